// kubo_gauss: static zero-field Gaussian Kubo–Toyabe relaxation
//   f(t) = P1 · [1/3 + 2/3 · (1 − Δ²t²) · exp(−Δ²t²/2)] + P3
//   P1  amplitude (data)
//   P2  Δ, width of the Gaussian field distribution as a rate (µs⁻¹)
//   P3  baseline (data)
// t = 0: P1 · 1.0000000298 + P3 rounded once (1.0 for P1 = 1, P3 = 0).
// t = 1/Δ: P1 · 0.33333334 + P3. Minimum bracket 0.0358 at Δt = √3; the
// bracket recovers to 0.33333334 for Δt → ∞. Even in t. Δ = 0: constant
// P1 · 1.0000000298 + P3.
// The whole expression is one double evaluation rounded once.
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  return static_cast<float>(relax::static_gauss(P[1], t) * double(P[0]) + double(P[2]));
}
