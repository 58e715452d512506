// kubo_gauss_damped: static Gaussian Kubo–Toyabe times an exponential
//   f(t) = exp(−λ t) · P1 · g(Δ, t) + P4
//   P1  amplitude (data)
//   P2  Δ, Gaussian width as a rate (µs⁻¹)
//   P3  λ, exponential relaxation rate (µs⁻¹)
//   P4  baseline (data)
// K = P1 · g(Δ, t) is held in single precision before the damping is applied,
// so λ = 0 reproduces kubo_gauss up to that one rounding. t = 0: K + P4.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/relax.h"

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float K = static_cast<float>(double(P[0]) * relax::static_gauss(P[1], t));
  return static_cast<float>(std::exp(-(double(P[2]) * double(t))) * double(K) + double(P[3]));
}
