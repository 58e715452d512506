// kubo_lorentz_field: longitudinal-field Lorentzian Kubo–Toyabe relaxation
//   f(t) = G_L(a, ω, t) · P1 + P4,  ω = P3 · 0.085137166, integral step 0.001 µs
//   P1  amplitude (data)
//   P2  a, Lorentzian width as a rate (µs⁻¹)
//   P3  longitudinal field (G)
//   P4  baseline (data)
// t = 0: not-a-number (j₀ and j₁ are 0/0 there). 0 < t < 0.001:
// P1 · (1 − (1 + (a/ω)²) · a · 0.001) + P4. Zero field: not finite.
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float omega = relax::FIELD_OMEGA(P[2]);
  return static_cast<float>(relax::LORENTZ_FIELD(P[1], omega, t, relax::kStepFine) * double(P[0]) +
                            double(P[3]));
}
