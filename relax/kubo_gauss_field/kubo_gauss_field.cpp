// kubo_gauss_field: longitudinal-field Gaussian Kubo–Toyabe relaxation
//   f(t) = G_G(Δ, ω, t) · P1 + P4,  ω = P3 · 0.085137166 rad µs⁻¹ G⁻¹
//   P1  amplitude (data)
//   P2  Δ, Gaussian width as a rate (µs⁻¹)
//   P3  longitudinal field (G)
//   P4  baseline (data)
// t = 0: exactly P1 + P4. Δ = 0 with a field: P1 + P4 at every time. Large
// field: → P1 + P4 (decoupling). Zero field divides by ω = 0: not finite.
// The running integral's partial sums, about t/0.001 steps, are kept in a
// table for the last few (Δ, ω) met: a curve of a new Δ sums its grid once,
// each point reads it (relax/common/relax.h, INTE_TABLED).
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float omega = relax::FIELD_OMEGA(P[2]);
  return static_cast<float>(relax::GAUSS_FIELD(P[1], omega, t) * double(P[0]) + double(P[3]));
}
