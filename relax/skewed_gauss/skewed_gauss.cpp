// skewed_gauss: precession in a skewed Gaussian field distribution
//   f(t) = P1 · [cos(ω t + φ) · C(t) − sin(ω t + φ) · S(t)] + P6
//   C(t) = (σ₋ e^(−σ₋²t²/2) + σ₊ e^(−σ₊²t²/2)) / (σ₋ + σ₊)
//   S(t) = (2/√π) · (σ₊ F(σ₊t/√2) − σ₋ F(σ₋t/√2)) / (σ₋ + σ₊)
//   F(y) = e^(−y²) ∫₀ʸ e^(u²) du, Dawson's function (DLMF 7.2.5);
//   (2/√π)·σF(σt/√2) = σ e^(−σ²t²/2) erfi(σt/√2)
//   P1  amplitude (data)
//   P2  ω, angular frequency at the peak of the distribution (rad/µs)
//   P3  φ, phase (rad)
//   P4  σ₋, width of the half-Gaussian below the peak, as a rate (µs⁻¹)
//   P5  σ₊, width of the half-Gaussian above the peak, as a rate (µs⁻¹)
//   P6  baseline (data)
// The distribution: the field asymmetry of a vortex lattice (a long tail
// towards high fields in a type-II superconductor) is modelled by a
// two-piece normal distribution of precession frequencies,
//   p(ω′) = √(2/π)/(σ₋ + σ₊) · exp(−(ω′ − ω)²/(2σ∓²)), σ₋ below ω, σ₊ above,
// continuous at its peak ω, with mean ω + √(2/π)(σ₊ − σ₋). Its signal is
// ∫ p(ω′) cos(ω′t + φ) dω′ = Re[e^(i(ωt + φ)) (C + iS)], derived here from
// the half-line transforms ∫₀^∞ e^(−x²/(2σ²)) cos(xt) dx = σ√(π/2) e^(−σ²t²/2)
// and ∫₀^∞ e^(−x²/(2σ²)) sin(xt) dx = √2 σ F(σt/√2) (Dawson's function as
// the sine transform of a Gaussian, DLMF §7.7). A closed form: no numerical
// integral. At long times C(t) decays as a Gaussian but S(t) only as t⁻³
// (the second derivative of p jumps at the peak).
// F: a power series for |y| < 0.2; Rybicki's sampling formula
// F(y) = lim_{h→0} π^(−1/2) Σ_{m odd} e^(−(y − mh)²)/m (G. B. Rybicki,
// Computers in Physics 3, 85 (1989)) with h = 1/4 and 2·14 samples about the
// nearest even grid point, whose error e^(−(π/2h)²) is below 10⁻¹⁵; the
// asymptotic series 1/(2y)·Σ (2n−1)!!/(2y²)ⁿ for |y| ≥ 50. Relative error
// below 10⁻¹⁵ throughout; the samples' Gaussian weights are a fixed table.
// Limits: σ₋ = σ₊ = σ is the Gaussian-damped cosine cos(ωt + φ)e^(−σ²t²/2)
// (S = 0); σ₋ = σ₊ = 0 the undamped cosine (the 0/0 is taken as its limit);
// t = 0 gives P1·cos φ + P6. The widths enter through their magnitudes.
// t < 0 is the same transform at −t: C is even, S odd.
// Computed in double, rounded once.
#include <array>
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

namespace {

constexpr double kStep = 0.25;      // h of the sampling formula
constexpr int kSamples = 14;        // odd m = 1, 3, …, 27 on each side
constexpr double kInvSqrtPi = 0.56418958354775628695;  // π^(−1/2)
constexpr double kInvSqrt2 = 0.70710678118654752440;

const std::array<double, kSamples> kWeight = [] {
  std::array<double, kSamples> w{};
  for (int i = 0; i < kSamples; ++i) {
    const double mh = double(2 * i + 1) * kStep;
    w[i] = std::exp(-(mh * mh));
  }
  return w;
}();

// F(y) for y ≥ 0. The three forms are all computed and one selected (no
// branch, so that the curve loop vectorises); a form outside its range may
// give any value, never the one used.
inline double DAWSON_POS(double y) {
  // y < 0.2: F(y) = y Σₙ (−2y²)ⁿ / (2n + 1)!!, eleven terms.
  const double z = -2.0 * y * y;
  double s = 1.0;
#pragma GCC unroll 16
  for (int n = 10; n >= 1; --n) s = 1.0 + z / double(2 * n + 1) * s;
  const double small = y * s;
  // y ≥ 50: 1 + v + 3v² + 15v³ + 105v⁴ + 945v⁵ over 2y.
  const double v = 1.0 / (2.0 * y * y);
  const double large = (1.0 + v * (1.0 + v * (3.0 + v * (15.0 + v * (105.0 + v * 945.0))))) / (2.0 * y);
  // Samples at y − m h about the even grid point n₀h nearest y:
  // e^(−(p − mh)²) = e^(−p²) · e^(2pmh) · e^(−(mh)²), p = y − n₀h ∈ [−h, h].
  // The nearest integer by adding and subtracting 1.5·2⁵² (ties to even, as
  // nearbyint in the default rounding; y is below 50 where it is used).
  const double shifter = 6755399441055744.0;
  const double n0 = 2.0 * ((0.5 * y / kStep + shifter) - shifter);
  const double p = y - n0 * kStep;
  const double g = relax::vm::exp(2.0 * p * kStep);  // e^(2ph)
  const double g2 = g * g;
  double up = g;  // e^(2pmh) for m = 1, 3, …
  double sum = 0.0;
#pragma GCC unroll 16
  for (int i = 0; i < kSamples; ++i) {
    const double m = double(2 * i + 1);
    sum += kWeight[i] * (up / (n0 + m) + 1.0 / ((n0 - m) * up));
    up *= g2;
  }
  const double middle = kInvSqrtPi * relax::vm::exp(-(p * p)) * sum;
  return y < 0.2 ? small : (y >= 50.0 ? large : middle);
}

// F is odd.
inline double DAWSON(double y) {
  const double f = DAWSON_POS(std::fabs(y));
  return y < 0.0 ? -f : f;
}

}  // namespace

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double sm = std::fabs(double(P[3]));
  const double sp = std::fabs(double(P[4]));
  const double width = sm + sp;
  const double qm = sm * t, qp = sp * t;
  const double C0 = (sm * relax::vm::exp(-0.5 * qm * qm) + sp * relax::vm::exp(-0.5 * qp * qp)) / width;
  const double S0 = 2.0 * kInvSqrtPi * (sp * DAWSON(qp * kInvSqrt2) - sm * DAWSON(qm * kInvSqrt2)) / width;
  // Both widths zero: the undamped cosine (the 0/0 above taken as its limit).
  const double C = width != 0.0 ? C0 : 1.0;
  const double S = width != 0.0 ? S0 : 0.0;
  const double theta = double(P[1]) * t + double(P[2]);
  double sin_theta, cos_theta;
  relax::vm::sincos(theta, sin_theta, cos_theta);
  const double G = cos_theta * C - sin_theta * S;
  return static_cast<float>(G * double(P[0]) + double(P[5]));
}
