// kubo_dynamic_stretched: dynamic Gaussian Kubo–Toyabe times a stretched exponential
//   f(t) = F′ · P1 · exp(−(λ t)^β) + P6, F′ = F(Δ, ν, |t|) held in single precision
//   P1  amplitude (data)
//   P2  Δ (µs⁻¹)
//   P3  ν, field-fluctuation rate (µs⁻¹)
//   P4  λ, rate of the stretched exponential (µs⁻¹)
//   P5  β, its exponent
//   P6  baseline (data)
// The dynamic part uses |t|, the stretched factor the signed t (so negative
// times with λ > 0 give not-a-number unless β is an integer). t = 0, β > 0:
// P1 + P6 (F′ = 1.0).
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

namespace {
relax::DynamicCache cache;
}  // namespace

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float F = static_cast<float>(relax::DYNAMIC_G(cache, relax::DynamicSeed::KuboToyabe, P, t));
  return static_cast<float>(double(F) * double(P[0]) * relax::stretched(P[3], P[4], t) + double(P[5]));
}
