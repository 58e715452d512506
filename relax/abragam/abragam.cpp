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
// Evaluated as exp(−Δ²t² · φ(ν|t|)) with φ(x) = (e^(−x) − 1 + x)/x², the
// phase-memory function of relax/common/correlation.h (a power series for
// |x| < 2, where the closed form cancels, the closed form beyond); so both
// limits are exact:
//   ν = 0 (slow, static): exp(−Δ²t²/2), the Gaussian envelope;
//   ν ≫ Δ, ν|t| ≫ 1 (fast): exp(−(Δ²/ν)|t| + Δ²/ν²) → exp(−Δ²|t|/ν),
//   motional narrowing.
// t = 0 gives exactly P1 + P4; Δ = 0 gives P1 + P4 at every time. Even in t
// (the correlation depends on |τ|). Every ν the double range holds is
// handled; a negative ν goes through the same formula.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/correlation.h"
#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = std::fabs(double(*X));
  const double d = double(P[1]) * t;
  const double G = relax::vm::exp(-(d * d * relax::memory_phi(double(P[2]) * t)));
  return static_cast<float>(G * double(P[0]) + double(P[3]));
}
