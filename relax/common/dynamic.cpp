#include <cmath>
#include <cstring>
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
// blocks and run in lockstep, four lanes to a vector; the last b steps of
// lane b need the lanes before it and run in rounds, round r finishing lane r
// and taking one step of every later lane. Every chain performs its
// own operations in its own order, exactly as the one-chain-at-a-time loop
// does, so the table is the same to the last bit; the lockstep lets the
// independent chains overlap instead of waiting on one long dependency.
constexpr int kLanes = 32;  // divides the 4000 grid points

// The lockstep steps s = 0 … shared − 1 of the lanes A[0 … kLanes − 1] of
// the block starting at chain k0, four lanes to a vector. Each lane's
// operations are two products and a sum, in double, in the order written:
// the same on any instruction set without fused multiply-add, which the
// build forbids.
using Lanes4 = double __attribute__((vector_size(32)));
static_assert(kLanes == 32, "the lockstep holds its 32 lanes in eight vectors");

// Vectors pass by reference: by value they would change the calling
// convention between the two instruction sets.
__attribute__((always_inline)) inline void LOAD4(Lanes4& x, const double* p) { std::memcpy(&x, p, sizeof x); }
__attribute__((always_inline)) inline void STORE4(double* p, const Lanes4& x) { std::memcpy(p, &x, sizeof x); }
__attribute__((always_inline)) inline void STEP4(Lanes4& a, double keep, double g, const double* gs) {
  Lanes4 x;
  LOAD4(x, gs);
  a = keep * a + g * x;
}

// Eight named vectors, so that the compiler keeps all 32 lanes in registers
// across the steps instead of in memory.
__attribute__((always_inline)) inline void LOCKSTEP_BODY(double* A, const double* G, const double* GS, int k0,
                                                         int shared, double q, double keep) {
  Lanes4 a0, a1, a2, a3, a4, a5, a6, a7;
  LOAD4(a0, A), LOAD4(a1, A + 4), LOAD4(a2, A + 8), LOAD4(a3, A + 12);
  LOAD4(a4, A + 16), LOAD4(a5, A + 20), LOAD4(a6, A + 24), LOAD4(a7, A + 28);
  for (int s = 0; s < shared; ++s) {
    const double g = q * G[1 + s];         // G(2 + s)
    const double* gs = GS + (k0 - 2 - s);  // GS(k0 − 1 − s), lane 0
    STEP4(a0, keep, g, gs), STEP4(a1, keep, g, gs + 4), STEP4(a2, keep, g, gs + 8), STEP4(a3, keep, g, gs + 12);
    STEP4(a4, keep, g, gs + 16), STEP4(a5, keep, g, gs + 20), STEP4(a6, keep, g, gs + 24), STEP4(a7, keep, g, gs + 28);
  }
  STORE4(A, a0), STORE4(A + 4, a1), STORE4(A + 8, a2), STORE4(A + 12, a3);
  STORE4(A + 16, a4), STORE4(A + 20, a5), STORE4(A + 24, a6), STORE4(A + 28, a7);
}
void LOCKSTEP(double* A, const double* G, const double* GS, int k0, int shared, double q, double keep) {
  LOCKSTEP_BODY(A, G, GS, k0, shared, q, keep);
}
// The same with four lanes to an instruction where the processor has them.
__attribute__((target("avx"))) void LOCKSTEP_WIDE(double* A, const double* G, const double* GS, int k0, int shared,
                                                  double q, double keep) {
  LOCKSTEP_BODY(A, G, GS, k0, shared, q, keep);
}
bool WIDE() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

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
  const bool wide = WIDE();
  for (int k0 = 1; k0 <= kGridPoints; k0 += kLanes) {
    // Lane b is chain k = k0 + b; A starts at GS(k), index k − 1.
    alignas(32) double A[kLanes];
    for (int b = 0; b < kLanes; ++b) A[b] = GS[k0 + b - 1];
    const int shared = k0 > 2 ? k0 - 2 : 0;  // steps every lane of the block takes
    (wide ? LOCKSTEP_WIDE : LOCKSTEP)(A, G, GS, k0, shared, q, keep);
    // Lane b still has b steps s = shared + r, r = 0 … b − 1; step r reads
    // G(2 + s), the result of an earlier lane once the block's chains are
    // past G of earlier blocks. Round r completes lane r, then takes step r
    // of every lane after it (GS index k − 2 − s is b − r for k0 > 1).
    for (int r = 0; r < kLanes; ++r) {
      const int k = k0 + r;
      if (k <= 2 || shared == 0) {
        // The first block: its chains are short and read one another's
        // results from the start; one chain at a time.
        for (int s = 0; s <= k - 3; ++s) A[r] = keep * A[r] + (q * G[1 + s]) * GS[k - 2 - s];
        G[k - 1] = A[r];
        continue;
      }
      G[k - 1] = A[r];
      const double g = q * G[k - 1];  // G(k0 + r) = G(2 + s) for s = k0 − 2 + r
      for (int b = r + 1; b < kLanes; ++b) A[b] = keep * A[b] + g * GS[b - r];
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
