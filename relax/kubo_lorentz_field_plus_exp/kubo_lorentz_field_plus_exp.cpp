// kubo_lorentz_field_plus_exp: a fraction of longitudinal-field Lorentzian
// Kubo–Toyabe, the rest an exponential; no baseline
//   f(t) = (G_L(a, ω, t) · f + (1 − f) · exp(−λ t)) · P1,  integral step 0.01 µs
//   P1  amplitude (data)
//   P2  a, Lorentzian width as a rate (µs⁻¹)
//   P3  longitudinal field (G)
//   P4  f, fraction in the Kubo–Toyabe term
//   P5  λ, rate of the remaining exponential (µs⁻¹)
// f = 1: G_L · P1. f = 0: P1 · exp(−λt) for t > 0. t = 0: not-a-number for
// every f (0 · NaN is NaN). Zero field: not finite.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float omega = relax::FIELD_OMEGA(P[2]);
  const double GL = relax::LORENTZ_FIELD(P[1], omega, t, relax::kStepCoarse);
  const double rest = (1.0 - double(P[3])) * std::exp(-(double(P[4]) * double(t)));
  return static_cast<float>((GL * double(P[3]) + rest) * double(P[0]));
}
