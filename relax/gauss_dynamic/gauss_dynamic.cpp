// gauss_dynamic: strong-collision dynamics of a Gaussian decay to one third
//   f(t) = F′ · P1 + P4, F′ = F(Δ, ν, |t|) held in single precision
//   P1  amplitude (data)
//   P2  Δ, width as a rate (µs⁻¹)
//   P3  ν, field-fluctuation rate (µs⁻¹)
//   P4  baseline (data)
// The table is seeded by GS = 1/3 + 2/3 · exp(−(Δt)²/2), without the
// Kubo–Toyabe factor (1 − (Δt)²). t = 0: P1 · 1.0000000298 + P4 (via F′ = 1.0).
// ν = 0: the static form sampled every 0.008 µs. Even in t.
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

namespace {
relax::DynamicCache cache;
}  // namespace

float relax_entry(const float* P, const float* X) {
  const float F = static_cast<float>(relax::DYNAMIC_G(cache, relax::DynamicSeed::Gaussian, P, *X));
  return static_cast<float>(double(F) * double(P[0]) + double(P[3]));
}
