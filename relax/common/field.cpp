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
  const float B = static_cast<float>(double(INTE(delta, omega, t)) * double(C2));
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
  const float C = static_cast<float>(double(INTE_LORENTZ(a, omega, t, h)) * double(K));
  return (double(A) - double(B)) - double(C);
}

}  // namespace relax
