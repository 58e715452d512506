// stretched_decay: stretched exponential relaxation
//   f(t) = exp(−(λ t)^β) · P1 + P4
//   P1  amplitude (data)
//   P2  λ, rate (µs⁻¹)
//   P3  β, stretching exponent
//   P4  baseline (data)
// β = 1: the plain exponential. t = 0 with β > 0: P1 + P4. At negative t
// with λ > 0 the base is negative: not-a-number unless β is an integer.
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  return static_cast<float>(relax::stretched(P[1], P[2], *X) * double(P[0]) + double(P[3]));
}
