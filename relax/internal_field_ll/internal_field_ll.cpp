// internal_field_ll: zero-field signal of an ordered magnet whose local field
// vector has a Lorentzian spread about its mean (Lorentz–Larkin)
//   f(t) = P1 · [α · (cos ωt − (a/ω) sin ωt) · exp(−a t) + (1 − α) · exp(−λ t)] + P6
//   P1  amplitude (data)
//   P2  α, precessing fraction (dimensionless; 2/3 in a powder)
//   P3  ω, angular frequency of the mean internal field, γ_µ·B₀ (rad/µs)
//   P4  a, Lorentzian width of the field components as a rate (µs⁻¹)
//   P5  λ, relaxation rate of the longitudinal fraction (µs⁻¹)
//   P6  baseline (data)
// Source: M. I. Larkin et al., Physica B 289–290, 153 (2000), the Lorentzian
// counterpart of Kornilov's Gaussian form (internal_field_gk). This is
// musrfit's internFldLL, (α, ν, a, λ) with ν in MHz: here ω = 2πν.
// (a/ω) sin ωt is evaluated as a t · sin(ωt)/(ωt), with sin(x)/x = 1 at
// x = 0, so ω → 0 is the exact limit α(1 − at)e^(−at) (the static
// Lorentzian Kubo–Toyabe shape) with no switch.
// Limits: t = 0 gives exactly P1 + P6; a = 0 is a plain cosine; t < 0: both
// exponentials grow. Even in ω.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double al = P[1];
  const double x = double(P[2]) * t;
  double sin_x, cos_x;
  relax::vm::sincos(x, sin_x, cos_x);
  const double sinc = x == 0.0 ? 1.0 : sin_x / x;
  const double at = double(P[3]) * t;
  const double T = (cos_x - at * sinc) * relax::vm::exp(-at);
  const double L = relax::vm::exp(-(double(P[4]) * t));
  const double G = al * T + (1.0 - al) * L;
  return static_cast<float>(G * double(P[0]) + double(P[5]));
}
