// The phase-memory integral of a field component whose correlation decays as
// e^(−ν|τ|) (Anderson–Weiss, Abragam):
//   Θ(ν, s) = ∫₀ˢ (s − τ) e^(−ντ) dτ = (e^(−νs) − 1 + νs)/ν²,
// shared by the dynamic Noakes–Kalvius plug-ins. Evaluated as s²·φ(νs) with
// φ(x) = (e^(−x) − 1 + x)/x² = Σₙ (−x)ⁿ/(n + 2)!: the series for |x| < 2,
// where the closed form cancels, the closed form beyond (e^(−x) − 1 + x is
// then above 1.13, and its exponential carries no cancellation), so ν = 0
// gives s²/2 exactly and ν → ∞ gives s/ν − 1/ν². Both are computed and one
// is selected: the plug-ins' curve loops vectorise through it. Double
// precision. (abragam's envelope is the same φ.)
#ifndef RELAX_COMMON_CORRELATION_H
#define RELAX_COMMON_CORRELATION_H

#include <array>
#include <cmath>

#include "relax/common/vecmath.h"

namespace relax {

// 1/(n + 2)! for n = 0 … 23: for |x| < 2 the first term left out is below
// 10⁻¹⁹ of φ.
inline constexpr int kMemoryTerms = 24;
inline constexpr std::array<double, kMemoryTerms> kMemoryInvFact = [] {
  std::array<double, kMemoryTerms> c{};
  double f = 1.0;
  for (int n = 0; n < kMemoryTerms; ++n) {
    f /= double(n + 2);
    c[n] = f;
  }
  return c;
}();

// Σₙ (−x)ⁿ/(n + 2)!, φ's series (kMemoryTerms terms, by Horner).
inline double memory_series(double x) {
  double s = 0.0;
#pragma GCC unroll 32
  for (int n = kMemoryTerms - 1; n >= 0; --n) s = kMemoryInvFact[n] - x * s;
  return s;
}

// e^(−x) − 1 + x = x²φ(x): x² times the series for |x| < 2, else as written.
inline double memory_numerator(double x) {
  const double closed = (relax::vm::exp(-x) - 1.0) + x;
  return std::fabs(x) < 2.0 ? x * x * memory_series(x) : closed;
}

inline double memory_phi(double x) {
  const double closed = ((relax::vm::exp(-x) - 1.0) + x) / (x * x);
  return std::fabs(x) < 2.0 ? memory_series(x) : closed;
}

inline double memory_theta(double nu, double s) { return s * s * memory_phi(nu * s); }

}  // namespace relax

#endif
