// kubo_lorentz_field_plus_stretched: a fraction of longitudinal-field
// Lorentzian Kubo–Toyabe, the rest a stretched exponential, plus a second
// stretched component and a baseline
//   V    = (G_L(a, ω, t) · f + (1 − f) · exp(−(λ1 t)^β1)) · P1   (single precision)
//   f(t) = exp(−(λ2 t)^β2) · P7 + V + P10,  integral step 0.01 µs
//   P1  amplitude of the first component (data)
//   P2  a, Lorentzian width as a rate (µs⁻¹)
//   P3  longitudinal field (G)
//   P4  f, fraction of the first component in the Kubo–Toyabe term
//   P5  λ1 (µs⁻¹)   P6  β1
//   P7  amplitude of the second component (data)
//   P8  λ2 (µs⁻¹)   P9  β2
//   P10 baseline (data)
// β1 = 1 with P7 = P10 = 0: kubo_lorentz_field_plus_exp. t = 0: not-a-number.
// Zero field: not finite.
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float omega = relax::FIELD_OMEGA(P[2]);
  const double GL = relax::LORENTZ_FIELD(P[1], omega, t, relax::kStepCoarse);
  const double rest = (1.0 - double(P[3])) * relax::stretched(P[4], P[5], t);
  const float V = static_cast<float>((GL * double(P[3]) + rest) * double(P[0]));
  return static_cast<float>(relax::stretched(P[7], P[8], t) * double(P[6]) + double(V) + double(P[9]));
}
