// bessel_damped: precession in an incommensurate magnetic structure
//   f(t) = P1 · J₀(ω t + φ) · exp(−λ t) + P5
//   P1  amplitude (data)
//   P2  ω, angular frequency of the largest field, γ_µ·B_max (rad/µs)
//   P3  φ, phase (rad)
//   P4  λ, exponential damping rate (µs⁻¹)
//   P5  baseline (data)
// Source: a field B_max·sin(θ) with θ uniform over the period of an
// incommensurate spin-density wave has the field distribution
// 1/(π√(B_max² − B²)), whose cosine transform is J₀(γ_µ B_max t):
// L. P. Le et al., PRB 48, 7284 (1993); see also Yaouanc and Dalmas de
// Réotier, Muon Spin Rotation, Relaxation, and Resonance (Oxford, 2011).
// J₀ and the exponential are relax/common/vecmath.h's (branch-free, so the
// curve entry vectorises; J₀ within a few ulp of its amplitude √(2/(πx))).
// Limits: ω = 0, φ = 0: the exponential P1·exp(−λt) + P5; t = 0:
// P1·J₀(φ) + P5; λ = 0: undamped; t < 0: the damping grows, as in
// cos_expdamp. For large arguments J₀ falls as √(2/(π x)).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double J = relax::vm::j0(double(P[1]) * t + double(P[2]));
  const double D = relax::vm::exp(-(double(P[3]) * t));
  return static_cast<float>(J * D * double(P[0]) + double(P[4]));
}
