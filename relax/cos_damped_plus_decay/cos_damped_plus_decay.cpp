// cos_damped_plus_decay: exponentially damped precession plus an exponential
//   f(t) = cos(ω t + φ) · P1 · exp(−λ1 t) + P5 · exp(−λ2 t) + P7
//   P1  amplitude of the precessing part (data)
//   P2  ω (rad/µs)   P3  φ (rad)   P4  λ1, its damping rate (µs⁻¹)
//   P5  amplitude of the non-precessing part (data)
//   P6  λ2, its relaxation rate (µs⁻¹)
//   P7  baseline (data)
// D, A = cos(ωt + φ) · P1 · D and B = exp(−λ2 t) · P5 are held in single
// precision. t = 0: cos φ · P1 + P5 + P7. P5 = 0: cos_expdamp with baseline
// P7, apart from the rounding of A.
#include <cmath>

#include "relax/common/plugin.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const float D = static_cast<float>(std::exp(-(double(P[3]) * t)));
  const float A = static_cast<float>(std::cos(double(P[1]) * t + double(P[2])) * double(P[0]) * double(D));
  const float B = static_cast<float>(std::exp(-(double(P[5]) * t)) * double(P[4]));
  return static_cast<float>(double(A) + double(B) + double(P[6]));
}
