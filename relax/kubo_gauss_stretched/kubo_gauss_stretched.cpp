// kubo_gauss_stretched: static Gaussian Kubo–Toyabe times a stretched exponential
//   f(t) = exp(−(λ t)^β) · P1 · g(Δ, t) + P5
//   P1  amplitude (data)
//   P2  Δ, Gaussian width as a rate (µs⁻¹)
//   P3  λ, rate of the stretched exponential (µs⁻¹)
//   P4  β, stretching exponent
//   P5  baseline (data)
// K = P1 · g(Δ, t) is held in single precision. t = 0 with β > 0: K + P5.
// β = 1 gives kubo_gauss_damped exactly. At negative t with λ > 0 the base of
// the power is negative: not-a-number unless β is an integer.
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float K = static_cast<float>(double(P[0]) * relax::static_gauss(P[1], t));
  return static_cast<float>(relax::stretched(P[2], P[3], t) * double(K) + double(P[4]));
}
