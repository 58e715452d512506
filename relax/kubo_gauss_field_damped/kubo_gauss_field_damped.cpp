// kubo_gauss_field_damped: longitudinal-field Gaussian Kubo–Toyabe times an exponential
//   f(t) = G_G(Δ, ω, t) · P1 · exp(−λ t) + P5,  ω = P3 · 0.085137166
//   P1  amplitude (data)
//   P2  Δ, Gaussian width as a rate (µs⁻¹)
//   P3  longitudinal field (G)
//   P4  λ, exponential relaxation rate (µs⁻¹)
//   P5  baseline (data)
// t = 0: P1 + P5. λ = 0: kubo_gauss_field. Zero field: not finite.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float omega = relax::FIELD_OMEGA(P[2]);
  return static_cast<float>(relax::GAUSS_FIELD(P[1], omega, t) * double(P[0]) *
                                std::exp(-(double(P[3]) * double(t))) +
                            double(P[4]));
}
