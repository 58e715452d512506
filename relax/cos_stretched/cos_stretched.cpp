// cos_stretched: precession damped by a stretched exponential
//   f(t) = P1 · cos(ω t + φ) · exp(−(λ t)^β) + P6
//   P1  amplitude (data)
//   P2  ω, angular precession frequency (rad/µs)
//   P3  φ, phase (rad)
//   P4  λ, damping rate (µs⁻¹)
//   P5  β, stretching exponent (dimensionless)
//   P6  baseline (data)
// Source: the transverse-field precession signal with the Kohlrausch
// (stretched-exponential) envelope of a distribution of relaxation rates,
// e.g. C. P. Lindsey and G. D. Patterson, J. Chem. Phys. 73, 3348 (1980).
// The damping is the toolkit's stretched factor exp(−(λt)^β): the power's
// base is λ·t, the minus sign applied after it.
// Limits: β = 1 is cos_expdamp's formula (without its rounded damping
// factor); β = 2 a Gaussian damping exp(−λ²t²); λ = 0 (β > 0) the undamped
// cosine; t = 0 (β > 0) gives P1·cos φ + P6; β = 0 gives e⁻¹ damping at every
// time. t < 0: a negative base with a non-integral β has no real power and
// gives not-a-number, an integral β the real value (β = 1 grows).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double c = relax::vm::cos(double(P[1]) * t + double(P[2]));
  const double D = relax::vm::exp(-relax::vm::pow(double(P[3]) * t, double(P[4])));
  return static_cast<float>(c * D * double(P[0]) + double(P[5]));
}
