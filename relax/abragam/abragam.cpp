// abragam: relaxation of a Gaussian line narrowed by fluctuations
//   f(t) = P1 · exp(−(Δ²/ν²) · (e^(−ν|t|) − 1 + ν|t|)) + P4
//   P1  amplitude (data)
//   P2  Δ, rms width of the field distribution as a rate (µs⁻¹)
//   P3  ν, fluctuation rate, the inverse correlation time (µs⁻¹)
//   P4  baseline (data)
// Source: A. Abragam, The Principles of Nuclear Magnetism (Oxford, 1961),
// ch. X: a precessing spin in a Gaussian field of second moment Δ² whose
// correlation decays as e^(−ν|τ|) loses phase coherence as
// exp(−Δ² ∫₀ᵗ (t − τ) e^(−ντ) dτ) (Anderson and Weiss, RMP 25, 269 (1953)).
// In µSR it describes the transverse-field envelope, or one field component.
// Evaluated as exp(−Δ²t² · φ(ν|t|)) with φ(x) = (e^(−x) − 1 + x)/x²: a power
// series for |x| < 1/2, where the closed form cancels, the closed form
// (with expm1) beyond; so both limits are exact:
//   ν = 0 (slow, static): exp(−Δ²t²/2), the Gaussian envelope;
//   ν ≫ Δ, ν|t| ≫ 1 (fast): exp(−(Δ²/ν)|t| + Δ²/ν²) → exp(−Δ²|t|/ν),
//   motional narrowing.
// t = 0 gives exactly P1 + P4; Δ = 0 gives P1 + P4 at every time. Even in t
// (the correlation depends on |τ|). Every ν the double range holds is
// handled; a negative ν goes through the same formula.
// Computed in double, rounded once.
#include <array>
#include <cmath>

#include "relax/common/plugin.h"

namespace {

// 1/(n + 2)! for n = 0 … 16; for |x| < 1/2 the first term left out is below
// 10⁻²² of φ.
constexpr int kTerms = 17;
constexpr std::array<double, kTerms> kInvFact = [] {
  std::array<double, kTerms> c{};
  double f = 1.0;
  for (int n = 0; n < kTerms; ++n) {
    f /= double(n + 2);
    c[n] = f;
  }
  return c;
}();

// φ(x) = (e^(−x) − 1 + x)/x² = Σₙ (−x)ⁿ/(n + 2)!, φ(0) = 1/2.
double PHI(double x) {
  if (std::fabs(x) < 0.5) {
    double s = 0.0;
    for (int n = kTerms - 1; n >= 0; --n) s = kInvFact[n] - x * s;
    return s;
  }
  return (std::expm1(-x) + x) / (x * x);
}

}  // namespace

float relax_entry(const float* P, const float* X) {
  const double t = std::fabs(double(*X));
  const double d = double(P[1]) * t;
  const double G = std::exp(-(d * d * PHI(double(P[2]) * t)));
  return static_cast<float>(G * double(P[0]) + double(P[3]));
}
