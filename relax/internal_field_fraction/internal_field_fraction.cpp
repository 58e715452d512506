// internal_field_fraction: zero-field signal of a magnetically ordered
// sample, with the precessing fraction free
//   f(t) = P1 · [α · cos(ω t + φ) · exp(−λ_T t) + (1 − α) · exp(−λ_L t)] + P7
//   P1  amplitude (data)
//   P2  α, fraction of the polarisation transverse to the internal field
//       (dimensionless; 2/3 in a powder, other values in textured samples
//       or single crystals)
//   P3  ω, angular frequency of the internal field, γ_µ·B_int (rad/µs)
//   P4  φ, phase (rad)
//   P5  λ_T, damping rate of the precessing fraction (µs⁻¹)
//   P6  λ_L, relaxation rate of the longitudinal fraction (µs⁻¹)
//   P7  baseline (data)
// Source: the polarisation component along the local field does not
// precess, the transverse one does (Yaouanc and Dalmas de Réotier, Muon Spin
// Rotation, Relaxation, and Resonance (Oxford, 2011), ch. 6). This is
// musrfit's internFld, whose argument order is (α, φ, ν, λ_T, λ_L) with φ in
// degrees and ν in MHz: here ω = 2πν and φ in radians.
// Limits: α = 2/3 is internal_field_lorentz; t = 0 gives
// P1·(α cos φ + 1 − α) + P7; α = 0 the plain exponential; t < 0: both
// exponentials grow (as in cos_expdamp).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double a = P[1];
  const double T = relax::vm::cos(double(P[2]) * t + double(P[3])) * relax::vm::exp(-(double(P[4]) * t));
  const double L = relax::vm::exp(-(double(P[5]) * t));
  const double G = a * T + (1.0 - a) * L;
  return static_cast<float>(G * double(P[0]) + double(P[6]));
}
