// mu_minus_exp_tf: histogram of negative muons in a transverse field
//   f(t) = N0 · exp(−t/τ) · (1 + A · exp(−λt) · cos(ωt + φ))
//   P1  N0, counts at t = 0 (data)
//   P2  τ, lifetime of the negative muon in the sample (µs): a bound µ⁻
//       decays or is captured by the nucleus, so τ depends on the element
//       (2.197 µs in free decay, about 0.2 µs in iron, 0.08 µs in lead)
//   P3  A, relative amplitude of the precession (dimensionless)
//   P4  λ, damping rate of the precession (µs⁻¹)
//   P5  φ, phase (rad)
//   P6  ω, angular precession frequency (rad/µs)
// No baseline: a single histogram's background is added by the fit.
// Source: musrfit's muMinusExpTF, (N0, τ, A, λ, φ, ν) with φ in degrees and
// ν in MHz: here ω = 2πν and φ in radians; the same order otherwise.
// Limits: t = 0 gives N0·(1 + A cos φ); A = 0 the plain decay; τ = 0 gives
// not-a-number at t = 0 (0/0) and 0 beyond. t < 0: the exponentials grow.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double D = relax::vm::exp(-(t / double(P[1])));
  const double osc = double(P[2]) * relax::vm::exp(-(double(P[3]) * t)) * relax::vm::cos(double(P[5]) * t + double(P[4]));
  return static_cast<float>(double(P[0]) * D * (1.0 + osc));
}
