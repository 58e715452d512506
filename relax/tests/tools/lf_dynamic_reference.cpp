// Converged references for the dynamic longitudinal-field Kubo–Toyabe
// functions, made two independent ways from the closed static forms
// (evaluated in 113-bit __float128 so that the 2Δ²/ω² and 2Δ⁴/ω³ terms cancel
// harmlessly at weak field):
//   A  the renewal equation by the product trapezoid rule at steps h, h/2, h/4
//      with Richardson extrapolation of the h² and h⁴ terms;
//   B  numerical inversion of G̃(s) = g̃(s+ν)/(1 − ν g̃(s+ν)) on the Bromwich
//      line with Euler summation (Abate and Whitt, ORSA J. Comput. 7, 36
//      (1995)), g̃ by Gauss–Legendre quadrature of the static function.
// Nothing here shares code with the plug-ins' solver.
//
//   lf_dynamic_reference gauss|lorentz WIDTH NU FIELD T...
// prints one line per time: t, A (or "-" when the trapezoid would need more
// than 20000 steps), B (NaN when the sum would take too long), |A − B|.
#include <quadmath.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using q128 = __float128;
constexpr double kGamma = 0.0851615503;
constexpr int kQ = 10;
double gl_x[kQ], gl_w[kQ];

void gl_init() {
  for (int i = 0; i < kQ; ++i) {
    long double z = std::cos(M_PI * (i + 0.75) / (kQ + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      long double p0 = 1, p1 = z;
      for (int k = 2; k <= kQ; ++k) {
        long double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = kQ * (z * p1 - p0) / (z * z - 1);
      z -= p1 / dp;
    }
    gl_x[i] = double((1 - z) / 2);
    gl_w[i] = double(1 / ((1 - z * z) * dp * dp));
  }
}

struct Model {
  bool gauss;
  double width, nu, omega;
};

// Integrand of the closed form's running integral.
q128 integrand(const Model& M, q128 s) {
  if (M.gauss) return expq(-M.width * M.width * s * s / 2) * sinq(M.omega * s);
  const q128 y = M.omega * s;
  return (y == 0 ? q128(1) : sinq(y) / y) * expq(-M.width * s);
}

// Closed static form at t given the running integral I(t).
double closed(const Model& M, q128 t, q128 I) {
  const q128 d = M.width, w = M.omega;
  if (M.gauss) {
    const q128 x2 = d * d * t * t, e = expq(-x2 / 2);
    if (w == 0) return double(q128(1) / 3 + q128(2) / 3 * (1 - x2) * e);
    return double(1 - 2 * d * d / (w * w) * (1 - e * cosq(w * t)) + 2 * d * d * d * d / (w * w * w) * I);
  }
  const q128 e = expq(-d * t);
  if (w == 0) return double(q128(1) / 3 + q128(2) / 3 * (1 - d * t) * e);
  const q128 y = w * t, r = d / w;
  const q128 j0 = y == 0 ? q128(1) : sinq(y) / y;
  const q128 j1 = y == 0 ? q128(0) : sinq(y) / (y * y) - cosq(y) / y;
  return double(1 - r * j1 * e - r * r * (j0 * e - 1) - (1 + r * r) * d * I);
}

// g at the points τ_0 < τ_1 < … (running integral by 10-point Gauss–Legendre,
// sub-panels no longer than 0.2/(ω + 3·width)).
std::vector<double> static_at(const Model& M, const std::vector<double>& tau) {
  std::vector<double> g(tau.size());
  q128 I = 0, prev = 0;
  const double L = 0.2 / (M.omega + 3 * M.width);
  for (std::size_t k = 0; k < tau.size(); ++k) {
    const q128 b = tau[k];
    const int P = int(std::ceil(double(b - prev) / L)) + 1;
    const q128 Lp = (b - prev) / P;
    for (int p = 0; p < P; ++p)
      for (int q = 0; q < kQ; ++q) I += Lp * gl_w[q] * integrand(M, prev + Lp * (p + gl_x[q]));
    g[k] = closed(M, b, I);
    prev = b;
  }
  return g;
}

// A: product trapezoid at step h on [0, t]; returns G(t).
double trapezoid(const Model& M, double t, int n) {
  const double h = t / n;
  std::vector<double> tau(n + 1);
  for (int i = 0; i <= n; ++i) tau[i] = i * h;
  std::vector<double> g = static_at(M, tau), W(n + 1), G(n + 1);
  for (int i = 0; i <= n; ++i) W[i] = M.nu * std::exp(-M.nu * tau[i]) * g[i];
  G[0] = 1;
  for (int k = 1; k <= n; ++k) {
    double s = 0.5 * W[k] * G[0];
    for (int i = 1; i < k; ++i) s += W[i] * G[k - i];
    G[k] = (std::exp(-M.nu * tau[k]) * g[k] + h * s) / (1 - 0.5 * h * W[0]);
  }
  return G[n];
}

double method_a(const Model& M, double t) {
  // After extrapolation the step error is ~(νh)^6 in the kernel mass, which
  // the renewals multiply by νt: the step keeps that below 1e-9.
  const double kappa = M.nu + M.omega + 3 * M.width;
  double h = 0.1 / kappa;
  if (M.nu > 0) h = std::min(h, std::pow(1e-9 / (M.nu * t + 1), 1.0 / 6) / M.nu);
  const int n = std::max(16, int(std::ceil(t / h)));
  if (4 * n > 20000) return NAN;
  const double a1 = trapezoid(M, t, n), a2 = trapezoid(M, t, 2 * n), a4 = trapezoid(M, t, 4 * n);
  return (64 * a4 - 20 * a2 + a1) / 45;
}

// B: Euler inversion. g̃(p) = ∫₀^τc e^(−pτ) g dτ + g(τc) e^(−pτc)/p (g is
// constant to 1e-20 beyond τc).
double method_b(const Model& M, double t) {
  using C = std::complex<double>;
  const double A = 23.0;
  const int m = 20;
  const int n = 40 + int(std::ceil((M.omega + 3 * M.width + M.nu) * t / M_PI));
  const double re = A / (2 * t), pmax = M.nu + std::hypot(re, (n + m) * M_PI / t);
  const double settle = (M.gauss ? 12.0 : 50.0) / M.width;
  const double tc = std::min(settle, 46.0 / (re + M.nu) + 1e-9);
  const double L = 0.3 / (M.omega + 3 * M.width + pmax);
  const int P = int(std::ceil(tc / L));
  if (double(P) * kQ * (n + m) > 4e8) return NAN;  // too long a run
  std::vector<double> tau, wt;
  for (int p = 0; p < P; ++p)
    for (int q = 0; q < kQ; ++q) {
      tau.push_back((p + gl_x[q]) * tc / P);
      wt.push_back(gl_w[q] * tc / P);
    }
  std::vector<double> g = static_at(M, tau);
  const double gc = static_at(M, {tc})[0];
  auto gt = [&](C p) {
    C s = 0;
    for (std::size_t i = 0; i < tau.size(); ++i) s += wt[i] * std::exp(-p * tau[i]) * g[i];
    if (tc < settle) return s;  // the remainder is below e^(−46)
    return s + gc * std::exp(-p * tc) / p;
  };
  auto Gt = [&](C s) {
    const C x = gt(s + M.nu);
    return x / (1.0 - M.nu * x);
  };
  std::vector<double> partial(n + m + 1);
  double sum = 0.5 * Gt(C(re, 0)).real();
  partial[0] = sum;
  for (int k = 1; k <= n + m; ++k) {
    sum += (k % 2 ? -1 : 1) * Gt(C(re, k * M_PI / t)).real();
    partial[k] = sum;
  }
  double e = 0, binom = 1;
  for (int k = 0; k <= m; ++k) {
    e += binom * partial[n + k];
    binom = binom * (m - k) / (k + 1);
  }
  return std::exp(A / 2) / t * e / std::pow(2.0, m);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || (std::strcmp(argv[1], "gauss") && std::strcmp(argv[1], "lorentz"))) {
    std::fprintf(stderr, "usage: lf_dynamic_reference gauss|lorentz WIDTH NU FIELD T...\n");
    return 2;
  }
  gl_init();
  Model M{std::strcmp(argv[1], "gauss") == 0, std::atof(argv[2]), std::atof(argv[3]), kGamma * std::atof(argv[4])};
  for (int i = 5; i < argc; ++i) {
    const double t = std::atof(argv[i]);
    const double a = method_a(M, t), b = method_b(M, t);
    std::printf("%.17g %.12f %.12f %.3g\n", t, a, b, std::isnan(a) ? 0.0 : std::fabs(a - b));
  }
  return 0;
}
