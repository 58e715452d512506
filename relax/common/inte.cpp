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

float INTE(float delta, float omega, float t) {
  const float h = kStepFine;
  const int n = STEP_COUNT(t, h);
  const double d = delta;
  float S = 0.0f;
  for (int i = 1; i <= n; ++i) {
    // τ is rounded to single precision at every point, as the sum's grid is.
    const float tau = static_cast<float>(double(i) * double(h));
    const float y = static_cast<float>(double(tau) * double(omega));
    const float e = static_cast<float>(std::exp(-(d * 0.5 * d * double(tau) * double(tau))));
    S = static_cast<float>(std::sin(double(y)) * double(e) + double(S));
  }
  return static_cast<float>(double(S) * double(h));
}

float INTE_LORENTZ(float a, float omega, float t, float h) {
  const int n = STEP_COUNT(t, h);
  float S = 1.0f;  // j₀(0)·e⁰: the integrand's limit at τ = 0
  for (int i = 1; i <= n; ++i) {
    const float tau = static_cast<float>(double(i) * double(h));
    const float y = static_cast<float>(double(tau) * double(omega));
    const float e = static_cast<float>(std::exp(-(double(tau) * double(a))));
    S = static_cast<float>(std::sin(double(y)) / double(y) * double(e) + double(S));
  }
  return static_cast<float>(double(S) * double(h));
}

}  // namespace relax
