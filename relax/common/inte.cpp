#include <cmath>
#include <cstdint>
#include <cstring>

#include "relax/common/relax.h"

namespace relax {

int STEP_COUNT(float t, float h) {
  const double n = double(t) / double(h);
  // Guard the conversion: a not-a-number or out-of-range quotient would be
  // undefined behaviour to truncate. Such a count takes no step.
  if (!(n > -2147483649.0 && n < 2147483648.0)) return 0;
  return static_cast<int>(n);
}

namespace {

// Whether y = τ·ω stays finite over the whole grid: |y| grows with τ, so the
// last grid point decides.
float LAST_Y(int n, float h, float omega) {
  const float tau_n = static_cast<float>(double(n) * double(h));
  return static_cast<float>(double(tau_n) * double(omega));
}
bool FINITE_TAIL(int n, float h, float omega) { return std::isfinite(LAST_Y(n, h, omega)); }

// Both sums stop early where every remaining term provably leaves S as it is,
// so that a time of 10⁶ µs costs what the integrand's support costs, not 10⁹
// steps. The weight e only falls with τ (the exponent's factor Δ·0.5·Δ, or a
// when e has reached 0, is not negative), so once it has underflowed to 0
// every later term is a finite number times 0, a signed zero. Adding a zero
// leaves a non-zero S and +0 exactly as they are, but turns −0 into +0 when
// the zero is +0 (a sine ≥ +0). S can be −0: a first term −|sin y|·2⁻¹⁴⁹
// smaller than half the least subnormal rounds to −0. So the sum only stops
// once S is not −0; while it is, the loop goes on until a +0 term arrives or
// the grid ends, exactly as the whole grid would. A not-a-number S stays
// not-a-number.
bool SETTLED(float S) { return !(S == 0.0f && std::signbit(S)); }

// One grid step of either sum: τ is rounded to single precision at every
// point, as the sum's grid is; y, e and the new S are held in single
// precision. `width` is Δ (Gaussian weight e^(−Δ²τ²/2)) or a (Lorentzian
// weight e^(−aτ), integrand j₀(y)).
struct Step {
  float y, e, S;
};
inline Step GAUSS_STEP(int i, float h, double d, float omega, float S) {
  const float tau = static_cast<float>(double(i) * double(h));
  const float y = static_cast<float>(double(tau) * double(omega));
  const float e = static_cast<float>(std::exp(-(d * 0.5 * d * double(tau) * double(tau))));
  return {y, e, static_cast<float>(std::sin(double(y)) * double(e) + double(S))};
}
inline Step LORENTZ_STEP(int i, float h, double a, float omega, float S) {
  const float tau = static_cast<float>(double(i) * double(h));
  const float y = static_cast<float>(double(tau) * double(omega));
  const float e = static_cast<float>(std::exp(-(double(tau) * a)));
  return {y, e, static_cast<float>(std::sin(double(y)) / double(y) * double(e) + double(S))};
}

// The early stop without its finite-tail condition: the weight has
// underflowed, every later term is a signed zero (j₀(y) is finite for every
// finite y ≠ 0, and |y| only grows along the grid) and S is not −0.
inline bool SETTLES(bool lorentz, const Step& s) { return s.e == 0.0f && (!lorentz || s.y != 0.0f) && SETTLED(s.S); }

inline Step STEP(bool lorentz, int i, float h, double w, float omega, float S) {
  return lorentz ? LORENTZ_STEP(i, h, w, omega, S) : GAUSS_STEP(i, h, w, omega, S);
}

// The sum over steps first … n from S, stopping as described above; the
// finite-tail condition belongs to n, the last step asked for.
float SUM_FROM(bool lorentz, int first, int n, float h, double w, float omega, float S) {
  const bool finite_tail = n > 0 && FINITE_TAIL(n, h, omega);
  for (int i = first; i <= n; ++i) {
    const Step s = STEP(lorentz, i, h, w, omega, S);
    S = s.S;
    if ((finite_tail && SETTLES(lorentz, s)) || S != S) break;
  }
  return S;
}

// ---------------------------------------------------------------------------
// Tables of partial sums. A sum over n steps is the sum over its first n − 1
// steps plus one more term, and no term depends on n; only whether the loop
// may stop early does (the finite tail). So the partial sums S_1, S_2, … of
// one (kind, width, ω, h) serve every time: a slot stores them, summed by the
// very loop above in its order, extended on demand up to the steps a time
// asks for, and ended where that loop would stop for a finite tail (the
// weight has underflowed and S has settled) or at a not-a-number. A time
// whose last y is not finite sums, past the settled point, terms sin(±∞)·0:
// a not-a-number, which that step reproduces. Past the table's last step the
// loop goes on from the stored sum, as it would have.

struct Slot {
  std::uint32_t key[3];  // bit patterns of the width, ω and h
  bool lorentz;
  bool used;
  std::uint64_t last_use;
  int built;  // sums[0 … built − 1] hold S_1 … S_built
  int end;    // 0, or the step at which the sum ended; every later S_n is sums[end − 1]
  float sums[kTableSteps];
};

struct Tables {
  Slot slot[kTableSlots];
  std::uint64_t clock;
};
Tables tables;  // module-level: zero at load, every slot unused

std::uint32_t BITS(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The slot of this integrand: the one holding its key, else the one used
// least recently (unused slots first), cleared for it.
Slot& SLOT_FOR(bool lorentz, float width, float omega, float h) {
  const std::uint32_t key[3] = {BITS(width), BITS(omega), BITS(h)};
  Slot* victim = &tables.slot[0];
  for (Slot& s : tables.slot) {
    if (s.used && s.lorentz == lorentz && std::memcmp(s.key, key, sizeof key) == 0) {
      s.last_use = ++tables.clock;
      return s;
    }
    if (!s.used ? victim->used : (victim->used && s.last_use < victim->last_use)) victim = &s;
  }
  Slot& s = *victim;
  std::memcpy(s.key, key, sizeof key);
  s.lorentz = lorentz;
  s.used = true;
  s.last_use = ++tables.clock;
  s.built = 0;
  s.end = 0;
  return s;
}

// S_n, 1 ≤ n ≤ kMaxSteps, of the slot's integrand.
float PARTIAL_SUM(Slot& slot, int n, float h, double w, float omega) {
  const int want = n < kTableSteps ? n : kTableSteps;
  if (slot.end == 0 && slot.built < want) {
    float S = slot.built > 0 ? slot.sums[slot.built - 1] : (slot.lorentz ? 1.0f : 0.0f);
    for (int i = slot.built + 1; i <= want; ++i) {
      const Step s = STEP(slot.lorentz, i, h, w, omega, S);
      S = s.S;
      slot.sums[i - 1] = S;
      slot.built = i;
      if (SETTLES(slot.lorentz, s) || S != S) {
        slot.end = i;
        break;
      }
    }
  }
  if (slot.end != 0 && n >= slot.end) {
    const float S = slot.sums[slot.end - 1];
    if (S != S || FINITE_TAIL(n, h, omega)) return S;
    // The loop would not stop here: it adds signed zeros until the first
    // infinite y, whose term sin(±∞)·0 (or sin(±∞)/±∞·0) is not-a-number.
    return STEP(slot.lorentz, n, h, w, omega, S).S;
  }
  if (n <= kTableSteps) return slot.sums[n - 1];
  return SUM_FROM(slot.lorentz, kTableSteps + 1, n, h, w, omega, slot.sums[kTableSteps - 1]);
}

float TABLED(bool lorentz, float width, float omega, float t, float h) {
  int n = STEP_COUNT(t, h);
  const float S0 = lorentz ? 1.0f : 0.0f;
  float S = S0;
  if (n > 0) {
    if (n > kMaxSteps) n = kMaxSteps;
    S = PARTIAL_SUM(SLOT_FOR(lorentz, width, omega, h), n, h, double(width), omega);
  }
  return static_cast<float>(double(S) * double(h));
}

}  // namespace

float INTE(float delta, float omega, float t) {
  const float h = kStepFine;
  return static_cast<float>(double(SUM_FROM(false, 1, STEP_COUNT(t, h), h, delta, omega, 0.0f)) * double(h));
}

float INTE_LORENTZ(float a, float omega, float t, float h) {
  // S starts at 1, j₀(0)·e⁰: the integrand's limit at τ = 0.
  return static_cast<float>(double(SUM_FROM(true, 1, STEP_COUNT(t, h), h, a, omega, 1.0f)) * double(h));
}

float INTE_TABLED(float delta, float omega, float t) { return TABLED(false, delta, omega, t, kStepFine); }

float INTE_LORENTZ_TABLED(float a, float omega, float t, float h) { return TABLED(true, a, omega, t, h); }

float INTE_ZERO_WEIGHT(float omega, float t) {
  const float h = kStepFine;
  const int n = STEP_COUNT(t, h);
  if (n <= 0) return 0.0f;
  // With a weight that stays 1 (or falls from 1) and finite y, every term is
  // finite and so is the sum; a not-a-number comes only from a y that is not
  // finite, which the last one shows, and its term is that not-a-number.
  const float y = LAST_Y(n, h, omega);
  if (std::isfinite(y)) return 0.0f;
  return static_cast<float>(double(static_cast<float>(std::sin(double(y)))) * double(h));
}

float INTE_LORENTZ_ZERO_WEIGHT(float omega, float t, float h) {
  const int n = STEP_COUNT(t, h);
  if (n <= 0) return h;
  // e = 1 at every point: the terms j₀(y) lie in [−1, 1], so the sum is
  // finite unless some y is 0 (0/0; the first one shows it) or not finite
  // (the last one shows it); the first such term is the sum's not-a-number.
  const float y1 = LAST_Y(1, h, omega);
  const float y = y1 == 0.0f ? y1 : LAST_Y(n, h, omega);
  if (y != 0.0f && std::isfinite(y)) return h;
  return static_cast<float>(double(static_cast<float>(std::sin(double(y)) / double(y))) * double(h));
}

}  // namespace relax
