// internal_bessel_fraction: zero-field signal of an incommensurate magnetic
// structure, with the precessing fraction free
//   f(t) = P1 · [α · J₀(ω t + φ) · exp(−λ_T t) + (1 − α) · exp(−λ_L t)] + P7
//   P1  amplitude (data)
//   P2  α, fraction of the polarisation transverse to the internal field
//       (dimensionless; 2/3 in a powder)
//   P3  ω, angular frequency of the largest internal field, γ_µ·B_max (rad/µs)
//   P4  φ, phase (rad)
//   P5  λ_T, damping rate of the precessing fraction (µs⁻¹)
//   P6  λ_L, relaxation rate of the longitudinal fraction (µs⁻¹)
//   P7  baseline (data)
// Source: the field distribution 1/(π√(B_max² − B²)) of an incommensurate
// spin-density wave precesses as J₀(γ_µ B_max t) (L. P. Le et al., PRB 48,
// 7284 (1993)). This is musrfit's internBsl, argument order (α, φ, ν, λ_T,
// λ_L) with φ in degrees and ν in MHz: here ω = 2πν and φ in radians.
// J₀ (even) and the exponentials are relax/common/vecmath.h's, branch-free,
// so that the curve entry vectorises.
// Limits: α = 2/3 is internal_bessel; t = 0 gives
// P1·(α J₀(φ) + 1 − α) + P7; t < 0: both exponentials grow.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double a = P[1];
  const double T = relax::vm::j0(double(P[2]) * t + double(P[3])) * relax::vm::exp(-(double(P[4]) * t));
  const double L = relax::vm::exp(-(double(P[5]) * t));
  const double G = a * T + (1.0 - a) * L;
  return static_cast<float>(G * double(P[0]) + double(P[6]));
}
