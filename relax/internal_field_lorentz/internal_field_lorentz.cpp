// internal_field_lorentz: zero-field signal of a magnetically ordered powder,
// Lorentzian distribution of the internal field
//   f(t) = P1 · [2/3 · cos(ω t + φ) · exp(−λ_T t) + 1/3 · exp(−λ_L t)] + P6
//   P1  amplitude (data)
//   P2  ω, angular frequency of the internal field, γ_µ·B_int (rad/µs)
//   P3  φ, phase (rad)
//   P4  λ_T, damping rate of the precessing two thirds (µs⁻¹)
//   P5  λ_L, relaxation rate of the longitudinal third (µs⁻¹)
//   P6  baseline (data)
// Source: as internal_field_gauss (the powder's 2/3 : 1/3 split; Yaouanc
// and Dalmas de Réotier, Muon Spin Rotation, Relaxation, and Resonance
// (Oxford, 2011), ch. 6), with a Lorentzian spread of the field, or
// fluctuations, damping the precession exponentially.
// Limits: λ_T = λ_L = λ with ω = φ = 0 is exp(−λt) exactly; t = 0 gives
// P1·(2cos φ + 1)/3 + P6; t < 0: both exponentials grow (as in cos_expdamp).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double T = relax::vm::cos(double(P[1]) * t + double(P[2])) * relax::vm::exp(-(double(P[3]) * t));
  const double L = relax::vm::exp(-(double(P[4]) * t));
  const double G = (2.0 * T + L) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[5]));
}
