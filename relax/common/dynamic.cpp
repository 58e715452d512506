#include <cmath>
#include <limits>

#include "relax/common/relax.h"

namespace relax {

DynamicCache::DynamicCache() noexcept {
  for (int e = 0; e < kCacheEntries; ++e) {
    width[e] = kEmptyWidth;
    rate[e] = 0.0f;
    for (int k = 0; k < kGridPoints; ++k) table[e][k] = 0.0;
  }
  for (int k = 0; k < kGridPoints; ++k) gs[k] = 0.0;
  fill = 0;
}

namespace {

// Fills G(1) … G(4000) of `G` for (Δ, ν). Each outer step k runs a chain
// of inner steps from j = k − 1 down to 2; every inner step multiplies what
// has been summed so far by (1 − q), which builds the powers (1 − q)^(j−2) of
// the closed form without computing them. The order of the additions within
// a chain is part of the result's rounding and is kept as written.
// 3998·3999/2 inner steps.
//
// Counting a chain's steps s = 0, 1, … (j = k − 1 − s), step s of chain k is
//   A ← (1 − q)·A + (q·G(2 + s))·GS(k − 1 − s),
// so the chains k0 … k0 + B − 1 of a block share G(2 + s) and read GS
// contiguously. Their first k0 − 2 steps need only G values of earlier
// blocks and run in lockstep; the last b steps of lane b need the lanes
// before it and run serially once those are done. Every chain performs its
// own operations in its own order, exactly as the one-chain-at-a-time loop
// does, so the table is the same to the last bit; the lockstep lets the
// independent chains overlap instead of waiting on one long dependency.
constexpr int kLanes = 32;  // divides the 4000 grid points

void BUILD(double* G, double* GS, DynamicSeed seed, float delta, float nu) {
  const double d = delta;
  const double q = double(nu) * kGridStep;
  const double keep = 1.0 - q;
  for (int k = 1; k <= kGridPoints; ++k) {
    const double X = (double(k - 1) * kGridStep * d) * (double(k - 1) * kGridStep * d);
    if (seed == DynamicSeed::KuboToyabe) {
      GS[k - 1] = std::exp(-(X / 2.0)) * ((1.0 - X) * kTwoThirdsD) + kOneThirdD;
    } else {
      GS[k - 1] = std::exp(-(X / 2.0)) * kTwoThirdsD + kOneThirdD;
    }
  }
  static_assert(kGridPoints % kLanes == 0, "blocks must tile the grid");
  for (int k0 = 1; k0 <= kGridPoints; k0 += kLanes) {
    // Lane b is chain k = k0 + b; A starts at GS(k), index k − 1.
    double A[kLanes];
    for (int b = 0; b < kLanes; ++b) A[b] = GS[k0 + b - 1];
    const int shared = k0 > 2 ? k0 - 2 : 0;  // steps every lane of the block takes
    for (int s = 0; s < shared; ++s) {
      const double g = q * G[1 + s];            // G(2 + s)
      const double* gs = GS + (k0 - 2 - s);     // GS(k0 − 1 − s), lane 0
      for (int b = 0; b < kLanes; ++b) A[b] = keep * A[b] + g * gs[b];
    }
    for (int b = 0; b < kLanes; ++b) {
      const int k = k0 + b;
      for (int s = shared; s <= k - 3; ++s) A[b] = keep * A[b] + (q * G[1 + s]) * GS[k - 2 - s];
      G[k - 1] = A[b];
    }
  }
}

}  // namespace

double DYNAMIC_G(DynamicCache& cache, DynamicSeed seed, const float* P, float t) {
  const float delta = P[1];
  const float nu = P[2];

  // Look-up: exact equality on both keys; a not-a-number matches nothing.
  int entry = -1;
  for (int e = 0; e < kCacheEntries; ++e) {
    if (cache.width[e] == delta && cache.rate[e] == nu) {
      entry = e;
      break;
    }
  }
  if (entry < 0) {
    // Round-robin: 1, 2, …, 25, 1, … whatever was used most recently.
    cache.fill += 1;
    if (cache.fill > kCacheEntries || cache.fill < 1) cache.fill = 1;
    entry = cache.fill - 1;
    cache.width[entry] = delta;
    cache.rate[entry] = nu;
    BUILD(cache.table[entry], cache.gs, seed, delta, nu);
  }

  const double* G = cache.table[entry];
  const double m = double(std::fabs(t)) / kGridStep;
  // |t| ≳ 1.7·10⁷ µs, ±∞ or not-a-number: no grid index exists, and
  // truncating such a value would be undefined.
  if (!(m < 2147483648.0)) return std::numeric_limits<double>::quiet_NaN();
  int i = static_cast<int>(m);
  // Clamp at 3998 so that G(i + 2) is at most G(4000): beyond the last grid
  // point the value is extrapolated along the last segment.
  if (i > kGridPoints - 2) i = kGridPoints - 2;
  const float f = static_cast<float>(m - double(i));
  return (1.0 - double(f)) * G[i] + double(f) * G[i + 1];
}

}  // namespace relax
