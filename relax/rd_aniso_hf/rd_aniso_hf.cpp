// rd_aniso_hf: zero-field muonium polarisation with a random anisotropic
// hyperfine interaction
//   f(t) = P1 · [1/6 · (1 − νt/2) · e^(−νt/2) + 1/3 · (1 − νt/4) · e^(−(νt + √6 λt)/4)] + P4
//   P1  amplitude (data)
//   P2  ν, strength of the random anisotropic part of the hyperfine
//       interaction as a rate (µs⁻¹; musrfit calls it a frequency and
//       uses it as written, without 2π)
//   P3  λ, relaxation rate (µs⁻¹)
//   P4  baseline (data)
// Source: R. E. Turner and D. R. Harshman, Phys. Rev. B 34, 4467 (1986).
// The visible muonium polarisation starts at 1/2 (the other half oscillates
// at the hyperfine frequency, far beyond the time resolution), so f(0) is
// P1/2 + P4. This is musrfit's rdAnisoHf (ν, λ) term for term; musrfit
// rounds √6 to 2.44949 (a relative difference of 4e-7 in λ).
// Limits: ν = λ = 0 gives P1/2 + P4 at every time; long times tend to 0.
// t < 0: the exponentials grow.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double n = double(P[1]) * t;
  const double l = double(P[2]) * t;
  const double G = (1.0 - 0.5 * n) * relax::vm::exp(-0.5 * n) / 6.0 +
                   (1.0 - 0.25 * n) * relax::vm::exp(-0.25 * (n + std::sqrt(6.0) * l)) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[3]));
}
