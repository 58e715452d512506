// kubo_dynamic: dynamic Gaussian Kubo–Toyabe relaxation (strong collisions)
//   f(t) = F(Δ, ν, |t|) · P1 + P4, rounded once (F is not rounded)
//   P1  amplitude (data)
//   P2  Δ, width of the static Gaussian field distribution as a rate (µs⁻¹)
//   P3  ν, field-fluctuation rate (µs⁻¹)
//   P4  baseline (data)
// F interpolates a 4000-point table (step 0.008 µs) seeded by the static
// Kubo–Toyabe function. t = 0: P1 · 1.0000000298 + P4 (1.0 for P1 = 1,
// P4 = 0). ν = 0: the static function sampled every 0.008 µs and interpolated.
// Even in t. Beyond 31.992 µs: the line through the last two grid points.
#include "relax/common/plugin.h"
#include "relax/common/relax.h"

namespace {
// This plug-in's own 25 tables, set aside when the library is loaded.
relax::DynamicCache cache;
}  // namespace

float relax_entry(const float* P, const float* X) {
  const double F = relax::DYNAMIC_G(cache, relax::DynamicSeed::KuboToyabe, P, *X);
  return static_cast<float>(F * double(P[0]) + double(P[3]));
}
