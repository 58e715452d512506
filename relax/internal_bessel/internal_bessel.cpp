// internal_bessel: zero-field signal of a powder with incommensurate
// magnetic order
//   f(t) = P1 · [2/3 · J₀(ω t + φ) · exp(−λ_T t) + 1/3 · exp(−λ_L t)] + P6
//   P1  amplitude (data)
//   P2  ω, angular frequency of the largest internal field, γ_µ·B_max (rad/µs)
//   P3  φ, phase (rad)
//   P4  λ_T, damping rate of the precessing two thirds (µs⁻¹)
//   P5  λ_L, relaxation rate of the longitudinal third (µs⁻¹)
//   P6  baseline (data)
// Source: the incommensurate field distribution 1/(π√(B_max² − B²)) gives
// the precession J₀(γ_µ B_max t) (L. P. Le et al., PRB 48, 7284 (1993)); in a
// powder it carries 2/3 of the polarisation, 1/3 stays longitudinal (Yaouanc
// and Dalmas de Réotier, Muon Spin Rotation, Relaxation, and Resonance
// (Oxford, 2011)). J₀ (even) and the exponentials are relax/common/vecmath.h's,
// branch-free, so that the curve entry vectorises.
// Limits: ω = φ = 0 with λ_T = λ_L = λ is exp(−λt); t = 0 gives
// P1·(2J₀(φ) + 1)/3 + P6; t < 0: both exponentials grow (as in cos_expdamp).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double J = relax::vm::j0(double(P[1]) * t + double(P[2]));
  const double T = J * relax::vm::exp(-(double(P[3]) * t));
  const double L = relax::vm::exp(-(double(P[4]) * t));
  const double G = (2.0 * T + L) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[5]));
}
