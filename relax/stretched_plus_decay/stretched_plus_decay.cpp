// stretched_plus_decay: stretched exponential plus an exponential
//   f(t) = exp(−(λ1 t)^β) · P1 + P4 · exp(−λ2 t) + P6
//   P1  amplitude of the stretched part (data)
//   P2  λ1 (µs⁻¹)   P3  β
//   P4  amplitude of the exponential part (data)
//   P5  λ2 (µs⁻¹)
//   P6  baseline (data)
// B = exp(−λ2 t) · P4 is held in single precision. t = 0, β > 0: P1 + P4 + P6.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float B = static_cast<float>(std::exp(-(double(P[4]) * double(t))) * double(P[3]));
  return static_cast<float>(relax::stretched(P[1], P[2], t) * double(P[0]) + double(B) + double(P[5]));
}
