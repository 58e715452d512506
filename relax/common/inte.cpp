#include <cmath>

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
bool FINITE_TAIL(int n, float h, float omega) {
  const float tau_n = static_cast<float>(double(n) * double(h));
  return std::isfinite(static_cast<float>(double(tau_n) * double(omega)));
}

}  // namespace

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
namespace {
bool SETTLED(float S) { return !(S == 0.0f && std::signbit(S)); }
}  // namespace

float INTE(float delta, float omega, float t) {
  const float h = kStepFine;
  const int n = STEP_COUNT(t, h);
  const double d = delta;
  const bool finite_tail = n > 0 && FINITE_TAIL(n, h, omega);
  float S = 0.0f;
  for (int i = 1; i <= n; ++i) {
    // τ is rounded to single precision at every point, as the sum's grid is.
    const float tau = static_cast<float>(double(i) * double(h));
    const float y = static_cast<float>(double(tau) * double(omega));
    const float e = static_cast<float>(std::exp(-(d * 0.5 * d * double(tau) * double(tau))));
    S = static_cast<float>(std::sin(double(y)) * double(e) + double(S));
    if ((e == 0.0f && finite_tail && SETTLED(S)) || S != S) break;
  }
  return static_cast<float>(double(S) * double(h));
}

float INTE_LORENTZ(float a, float omega, float t, float h) {
  const int n = STEP_COUNT(t, h);
  const bool finite_tail = n > 0 && FINITE_TAIL(n, h, omega);
  float S = 1.0f;  // j₀(0)·e⁰: the integrand's limit at τ = 0
  for (int i = 1; i <= n; ++i) {
    const float tau = static_cast<float>(double(i) * double(h));
    const float y = static_cast<float>(double(tau) * double(omega));
    const float e = static_cast<float>(std::exp(-(double(tau) * double(a))));
    S = static_cast<float>(std::sin(double(y)) / double(y) * double(e) + double(S));
    // j₀(y) is finite for every finite y ≠ 0, and |y| only grows along the grid.
    if ((e == 0.0f && y != 0.0f && finite_tail && SETTLED(S)) || S != S) break;
  }
  return static_cast<float>(double(S) * double(h));
}

}  // namespace relax
