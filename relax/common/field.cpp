#include <cmath>

#include "relax/common/relax.h"

namespace relax {

float FIELD_OMEGA(float field) { return static_cast<float>(double(field) * double(kFieldToOmega)); }

double GAUSS_FIELD(float delta, float omega, float t) {
  const double d = delta, w = omega, tt = t;
  const float x = static_cast<float>(w * tt);
  const float C1 = static_cast<float>((d * 2.0 * d) / (w * w));
  const float C2 = static_cast<float>((d * 2.0 * d * d * d) / (w * w * w));
  const float E = static_cast<float>(std::exp(-(d * 0.5 * d * tt * tt)));
  const float A = static_cast<float>(1.0 - (1.0 - std::cos(double(x)) * double(E)) * double(C1));
  // A zero weight C2 (Δ = 0, a subnormal Δ, or Δ⁴ negligible against ω³)
  // makes B a signed zero, or the sum's not-a-number, and a signed zero
  // cannot change A + B while A is not zero: only the sum's not-a-number
  // matters, which needs no summing. Such a Δ has a weight that never
  // underflows, so summing would take every step of the grid.
  const float I = (C2 == 0.0f && A != 0.0f) ? INTE_ZERO_WEIGHT(omega, t) : INTE_TABLED(delta, omega, t);
  const float B = static_cast<float>(double(I) * double(C2));
  return double(A) + double(B);
}

double LORENTZ_FIELD(float a, float omega, float t, float h) {
  const double ad = a, w = omega, tt = t;
  const float R = static_cast<float>(ad / w);
  const float x = static_cast<float>(w * tt);
  const float E = static_cast<float>(std::exp(-(ad * tt)));
  const float q = static_cast<float>(double(x) * double(x));
  const float u = static_cast<float>(std::sin(double(x)) / double(q));
  const float A =
      static_cast<float>(1.0 - (double(u) - std::cos(double(x)) / double(x)) * double(R) * double(E));
  // The same exponential again, as a separate single-precision value.
  const float E2 = static_cast<float>(std::exp(-(ad * tt)));
  const float B =
      static_cast<float>(double(R) * double(R) * (std::sin(double(x)) / double(x) * double(E2) - 1.0));
  const float K = static_cast<float>((double(R) * double(R) + 1.0) * ad);
  // a = 0: K is a signed zero, and C = sum·K cannot change a non-zero A − B
  // unless the sum is not-a-number (see GAUSS_FIELD); with e = 1 at every
  // point the sum would otherwise take every step of the grid.
  const double AB = double(A) - double(B);
  const float I = (a == 0.0f && K == 0.0f && AB != 0.0) ? INTE_LORENTZ_ZERO_WEIGHT(omega, t, h) : INTE_LORENTZ_TABLED(a, omega, t, h);
  const float C = static_cast<float>(double(I) * double(K));
  return AB - double(C);
}

}  // namespace relax
