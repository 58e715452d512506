#include <cmath>

#include "relax/common/relax.h"

namespace relax {

double static_gauss(float delta, float t) {
  const double d = delta, x = t;
  const double E = std::exp(-(d * 0.5 * d * x * x));
  return (1.0 - d * d * x * x) * double(kTwoThirds) * E + double(kOneThird);
}

double stretched(float lambda, float beta, float t) {
  return std::exp(-std::pow(double(lambda) * double(t), double(beta)));
}

}  // namespace relax
