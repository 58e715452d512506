// kubo_lorentz_standard: static zero-field Lorentzian Kubo–Toyabe relaxation
//   f(t) = P1 · [1/3 + 2/3 · (1 − a|t|) · exp(−a|t|)] + P3
//   P1  amplitude (data)
//   P2  a, half-width at half maximum of the Lorentzian distribution of each
//       field component, expressed as a rate γ_µ·B_half (µs⁻¹)
//   P3  baseline (data)
// Source: the static Kubo–Toyabe function of an isotropic field distribution
// whose components are Lorentzian (dilute moments), R. Kubo and T. Toyabe in
// Magnetic Resonance and Relaxation (North-Holland, 1967); Uemura et al.,
// PRB 31, 546 (1985). Unlike the toolkit's kubo_lorentz (whose
// exponent is −a t/2), this is the form the literature uses: minimum
// 1/3 − (2/3)e⁻² = 0.2431 at a t = 2, back to 1/3 for a t → ∞.
// Limits: t = 0 gives exactly P1 + P3 (the thirds are exact, not the
// single-precision 0.33333334 + 0.6666667 of the older functions); a = 0 gives
// P1 + P3 at every finite time. Even in t (a static polarisation is): t < 0
// gives the value at |t|. Where exp(−a|t|) underflows the bracket is exactly
// 1/3 (also for |t| = ∞). Negative a goes through the same formula (it grows).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double x = double(P[1]) * std::fabs(double(*X));
  const double e = relax::vm::exp(-x);
  const double k = e == 0.0 ? 0.0 : (1.0 - x) * e;  // (1 − x)e⁻ˣ → 0, also for x = ∞
  const double G = (1.0 + 2.0 * k) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[2]));
}
