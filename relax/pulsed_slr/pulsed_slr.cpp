// pulsed_slr: β-NMR spin-lattice relaxation measured through a beam pulse.
//
// Probes (⁸Li) are implanted at a constant rate from t = 0 to the pulse's end
// Δ = P4 and decay with the lifetime τ = P5; each one's polarisation relaxes
// from its own arrival, R(s) = exp(−(λs)^β) with λ = P2, β = P3. The
// asymmetry at t is that of the probes still alive, each weighted by its
// survival e^(−s/τ), s = t − t' the time since its arrival t':
//
//   f(t) = P1 · ∫ e^(−s/τ) R(s) ds / ∫ e^(−s/τ) ds,  s from a = max(0, t − Δ) to t,
//
// 0 before the pulse (t < 0). For β = 1 both integrals are exponentials:
// with k = 1/τ + λ and L = t − a,
//
//   f(t) = P1 · e^(−λa) · [(1 − e^(−kL))/k] / [τ(1 − e^(−L/τ))],
//
// during the pulse (a = 0) P1·(1/(kτ))·(1 − e^(−kt))/(1 − e^(−t/τ)), after it
// the value at Δ relaxing as e^(−λ(t − Δ)). For β ≠ 1 the numerator is
// integrated numerically (adaptive Gauss–Legendre to 1e−12 of the value);
// where a = 0 the substitution s = L·x^m with mβ ≥ 2 takes away the cusp of
// (λs)^β at s = 0. Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"

namespace {

// ∫_0^L e^(−ku) du, to its limit L at k = 0.
double exp_integral(double k, double L) { return k == 0 ? L : -std::expm1(-k * L) / k; }

struct Integrand {
  double a, L, tau, lambda, beta;
  int m;  // power of the substitution u = L·x^m (1 where a > 0)
  // The numerator's integrand in x ∈ [0, 1], the factor e^(−a/τ) taken out
  // of both integrals.
  double operator()(double x) const {
    const double xm1 = m == 1 ? 1.0 : std::pow(x, m - 1);
    const double u = L * xm1 * x, du = L * m * xm1;
    return std::exp(-u / tau - std::pow(lambda * (a + u), beta)) * du;
  }
};

// Five-point Gauss–Legendre on [lo, hi].
double gauss5(const Integrand& f, double lo, double hi) {
  static constexpr double x[5] = {0.0, 0.5384693101056831, -0.5384693101056831, 0.9061798459386640,
                                  -0.9061798459386640};
  static constexpr double w[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665, 0.2369268850561891,
                                  0.2369268850561891};
  const double c = 0.5 * (lo + hi), h = 0.5 * (hi - lo);
  double s = 0;
  for (int i = 0; i < 5; ++i) s += w[i] * f(c + h * x[i]);
  return s * h;
}

// Halves [lo, hi] until the halves agree with the whole to tol; the depth
// bounds the work (2^24 panels at the very worst, never reached by smooth
// integrands).
double adaptive(const Integrand& f, double lo, double hi, double whole, double tol, int depth) {
  const double mid = 0.5 * (lo + hi);
  const double left = gauss5(f, lo, mid), right = gauss5(f, mid, hi);
  if (depth == 0 || std::abs(left + right - whole) <= tol) return left + right;
  return adaptive(f, lo, mid, left, 0.5 * tol, depth - 1) + adaptive(f, mid, hi, right, 0.5 * tol, depth - 1);
}

double pulsed(double t, double lambda, double beta, double pulse, double tau) {
  if (std::isnan(t) || std::isnan(lambda) || std::isnan(beta) || std::isnan(pulse) || std::isnan(tau)) return NAN;
  if (t < 0) return 0;
  const double a = t > pulse ? t - pulse : 0.0, L = t - a;
  if (L <= 0) return 1;  // t = 0: the first probes, unrelaxed
  const double denominator = exp_integral(1 / tau, L);
  if (beta == 1) return std::exp(-lambda * a) * exp_integral(1 / tau + lambda, L) / denominator;
  // The power is bounded before it becomes an integer: a β near 0 would make
  // 2/β overflow the conversion.
  int m = 1;
  if (a == 0 && beta > 0 && beta < 2) m = 2 / beta >= 64 ? 64 : int(std::ceil(2 / beta));
  const Integrand f{a, L, tau, lambda, beta, m};
  const double coarse = gauss5(f, 0, 1);
  return adaptive(f, 0, 1, coarse, 1e-12 * std::abs(coarse) + 1e-300, 24) / denominator;
}

}  // namespace

float relax_entry(const float* P, const float* X) {
  return static_cast<float>(double(P[0]) * pulsed(double(*X), double(P[1]), double(P[2]), double(P[3]), double(P[4])));
}
