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
// small x (relax/common/correlation.h), scaled so that no power of |w|
// overflows. Hence the limits hold
// exactly, without 0/0:
//   zero field: exp(−(2Δ²/ν²)(e^(−νs) − 1 + νs)), twice abragam's exponent;
//     fast fluctuations (ν ≫ Δ): exp(−2Δ²s/ν);
//   ν = 0: exp(−2Δ²(1 − cos ωs)/ω²); ν = 0 and zero field: exp(−Δ²t²);
//   high field (ω ≫ ν, Δ): exp(−2Δ²νs/(ω² + ν²)) at long times.
// t = 0 gives exactly P1 + P5; Δ = 0 gives P1 + P5 at every time. Even in t
// and in the field. Every ν and field the double range holds is handled.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/correlation.h"
#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

namespace {

constexpr double kGammaMu = 0.0851615503;  // rad µs⁻¹ G⁻¹

// Re φ(a + ib). Both forms are computed and one selected (no branch, so that
// the curve loop vectorises).
inline double REPHI(double a, double b) {
  const double r2 = a * a + b * b;
  // |w| < 1: the series Σₙ (−w)ⁿ/(n + 2)! by Horner in complex arithmetic,
  // written out in real and imaginary parts: s ← cₙ − w·s.
  double sr = 0.0, si = 0.0;
#pragma GCC unroll 32
  for (int n = relax::kMemoryTerms - 1; n >= 0; --n) {
    const double pr = a * sr - b * si;
    const double pi = a * si + b * sr;
    sr = relax::kMemoryInvFact[n] - pr;
    si = -pi;
  }
  // Beyond: numerator N = e^(−w) − 1 + w; Re φ = Re(N · conj(w)²)/|w|⁴.
  const double e = relax::vm::exp(-a);
  const double sh = relax::vm::sin(0.5 * b);
  const double re_n = relax::memory_numerator(a) - 2.0 * e * sh * sh;  // e^(−a)cos b − 1 + a
  const double im_n = b - e * relax::vm::sin(b);
  const double c = (a * a - b * b) / r2;
  const double s = 2.0 * a * b / r2;
  const double closed = (re_n * c + im_n * s) / r2;
  return r2 < 1.0 ? sr : closed;
}

}  // namespace

float relax_entry(const float* P, const float* X) {
  const double s = std::fabs(double(*X));
  const double omega = double(P[3]) * kGammaMu;
  const double d = double(P[1]) * s;
  const double exponent = 2.0 * d * d * REPHI(double(P[2]) * s, omega * s);
  const double G = relax::vm::exp(-exponent);
  return static_cast<float>(G * double(P[0]) + double(P[4]));
}
