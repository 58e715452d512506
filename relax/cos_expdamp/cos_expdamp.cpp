// cos_expdamp: exponentially damped precession
//   f(t) = cos(ω t + φ) · P1 · exp(−λ t) + P5
//   P1  amplitude (data)
//   P2  ω, angular precession frequency (rad/µs)
//   P3  φ, phase (rad)
//   P4  λ, exponential damping rate (µs⁻¹)
//   P5  baseline (data)
// D = exp(−λt) is held in single precision. t = 0: cos φ · P1 + P5. Not even
// in t: the damping grows at negative times.
#include <cmath>

#include "relax/common/plugin.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const float D = static_cast<float>(std::exp(-(double(P[3]) * t)));
  return static_cast<float>(std::cos(double(P[1]) * t + double(P[2])) * double(P[0]) * double(D) +
                            double(P[4]));
}
