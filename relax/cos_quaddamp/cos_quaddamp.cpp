// cos_quaddamp: Gaussian-damped precession
//   f(t) = cos(ω t + φ) · P1 · exp(−(σ t)²) + P5
//   P1  amplitude (data)
//   P2  ω, angular precession frequency (rad/µs)
//   P3  φ, phase (rad)
//   P4  σ, Gaussian damping rate (µs⁻¹)
//   P5  baseline (data)
// The exponent has no factor ½: at t = 1/σ the damping is e⁻¹ ≈ 0.3679.
// D is held in single precision. t = 0: cos φ · P1 + P5. With φ = 0 the
// function is even in t.
#include <cmath>

#include "relax/common/plugin.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double st = double(P[3]) * t;
  const float D = static_cast<float>(std::exp(-(st * st)));
  return static_cast<float>(std::cos(double(P[1]) * t + double(P[2])) * double(P[0]) * double(D) +
                            double(P[4]));
}
