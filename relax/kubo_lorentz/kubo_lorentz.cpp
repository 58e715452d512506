// kubo_lorentz: static zero-field Lorentzian Kubo–Toyabe relaxation
//   f(t) = P1 · [1/3 + 2/3 · (1 − a t) · exp(−a t / 2)] + P3
//   P1  amplitude (data)
//   P2  a, width of the Lorentzian field distribution as a rate (µs⁻¹)
//   P3  baseline (data)
// The exponent is half the rate of the linear factor, so the bracket dips to
// 0.0358 at a t = 3 (the depth of the Gaussian minimum) and is 0.0881 at
// a t = 2. t = 0: P1 · 1.0000000298 + P3; t = 1/a: P1 · 0.33333334 + P3;
// → P1 · 0.33333334 + P3 for a t → ∞. Not even in t: for a > 0 and t → −∞ the
// bracket grows without bound and overflows to +∞.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X, a = P[1];
  const double bracket =
      (1.0 - a * t) * double(relax::kTwoThirds) * std::exp(-(a * 0.5 * t)) + double(relax::kOneThird);
  return static_cast<float>(bracket * double(P[0]) + double(P[2]));
}
