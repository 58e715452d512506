// keren: dynamic Gaussian relaxation in a longitudinal field (Keren)
//   f(t) = P1 · exp(−Γ(t)·t) + P5, with ω = γ_µ·B and s = |t|
//   Γt = 2Δ² [(ω² + ν²)νs + (ω² − ν²)(1 − e^(−νs) cos ωs) − 2νω e^(−νs) sin ωs] / (ω² + ν²)²
//   P1  amplitude (data)
//   P2  Δ, width of the Gaussian field distribution as a rate (µs⁻¹)
//   P3  ν, fluctuation rate (µs⁻¹)
//   P4  longitudinal field B (G); ω = γ_µ·B with the muon gyromagnetic ratio
//       γ_µ = 0.0851615503 rad µs⁻¹ G⁻¹ (2π × 13.553882 kHz/G), in double
//   P5  baseline (data)
// Source: A. Keren, PRB 50, 10039 (1994), the Abragam form generalised to a
// longitudinal field: Γt = 2Δ² ∫₀ˢ (s − τ) e^(−ντ) cos(ωτ) dτ. It holds where
// the relaxation is slow on the scale of 1/ν or 1/ω (ν ≳ Δ or ω ≫ Δ); it is
// not the static Kubo–Toyabe function at ν → 0 in low fields.
// Evaluated as Γt = 2Δ²s² · Re φ(z s), z = ν + iω, φ(w) = (e^(−w) − 1 + w)/w²:
// for |w| < 1 a power series in w (where the closed form cancels), beyond it
// the closed form with 1 − cos = 2 sin² and e^(−x) − 1 + x from a series for
// small x, scaled so that no power of |w| overflows. Hence the limits hold
// exactly, without 0/0:
//   zero field: exp(−(2Δ²/ν²)(e^(−νs) − 1 + νs)), twice abragam's exponent;
//     fast fluctuations (ν ≫ Δ): exp(−2Δ²s/ν);
//   ν = 0: exp(−2Δ²(1 − cos ωs)/ω²); ν = 0 and zero field: exp(−Δ²t²);
//   high field (ω ≫ ν, Δ): exp(−2Δ²νs/(ω² + ν²)) at long times.
// t = 0 gives exactly P1 + P5; Δ = 0 gives P1 + P5 at every time. Even in t
// and in the field. Every ν and field the double range holds is handled.
// Computed in double, rounded once.
#include <array>
#include <cmath>
#include <complex>

#include "relax/common/plugin.h"

namespace {

constexpr double kGammaMu = 0.0851615503;  // rad µs⁻¹ G⁻¹

constexpr int kTerms = 21;  // |w| < 1: 1/(kTerms + 2)! is below 10⁻²²
constexpr std::array<double, kTerms> kInvFact = [] {
  std::array<double, kTerms> c{};
  double f = 1.0;
  for (int n = 0; n < kTerms; ++n) {
    f /= double(n + 2);
    c[n] = f;  // 1/(n + 2)!
  }
  return c;
}();

// e^(−x) − 1 + x without cancellation.
double H(double x) {
  if (std::fabs(x) < 0.5) {
    double s = 0.0;
    for (int n = kTerms - 1; n >= 0; --n) s = kInvFact[n] - x * s;
    return x * x * s;
  }
  return std::expm1(-x) + x;
}

// Re φ(a + ib), φ(w) = (e^(−w) − 1 + w)/w² = Σₙ (−w)ⁿ/(n + 2)!.
double REPHI(double a, double b) {
  const double r2 = a * a + b * b;
  if (r2 < 1.0) {
    const std::complex<double> w(a, b);
    std::complex<double> s = 0.0;
    for (int n = kTerms - 1; n >= 0; --n) s = kInvFact[n] - w * s;
    return s.real();
  }
  // Numerator N = e^(−w) − 1 + w; Re φ = Re(N · conj(w)²)/|w|⁴.
  const double e = std::exp(-a);
  const double sh = std::sin(0.5 * b);
  const double re_n = H(a) - 2.0 * e * sh * sh;  // e^(−a)cos b − 1 + a
  const double im_n = b - e * std::sin(b);
  const double c = (a * a - b * b) / r2;
  const double s = 2.0 * a * b / r2;
  return (re_n * c + im_n * s) / r2;
}

}  // namespace

float relax_entry(const float* P, const float* X) {
  const double s = std::fabs(double(*X));
  const double omega = double(P[3]) * kGammaMu;
  const double d = double(P[1]) * s;
  const double exponent = 2.0 * d * d * REPHI(double(P[2]) * s, omega * s);
  const double G = std::exp(-exponent);
  return static_cast<float>(G * double(P[0]) + double(P[4]));
}
