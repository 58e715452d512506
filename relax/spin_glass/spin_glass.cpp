// spin_glass: dynamic spin-glass relaxation of a dilute magnetic alloy
//   f(t) = P1 · [1/3 · exp(−√(Ω s)) + 2/3 · (1 − q a² s² / √(Ω s + q a² s²)) · exp(−√(Ω s + q a² s²))] + P5
//   s = |t|, Ω = 4a²(1 − q)/ν
//   P1  amplitude (data)
//   P2  a, half-width of the Lorentzian distribution of each field component
//       of the dilute moments, as a rate (µs⁻¹)
//   P3  ν, fluctuation rate of the dynamic part of the local field (µs⁻¹)
//   P4  q, order parameter: the fraction of a² that is static (0 … 1)
//   P5  baseline (data)
// Source: Y. J. Uemura, T. Yamazaki, D. R. Harshman, M. Senba and
// E. J. Ansaldo, PRB 31, 546 (1985): the local field splits into a static
// part (weight q) and a part fluctuating at rate ν, in the fast-fluctuation
// limit for the latter (ν ≫ a√(1 − q)).
// Limits: q = 1 is the static Lorentzian Kubo–Toyabe function
// 1/3 + 2/3(1 − as)e^(−as); q = 0 the root-exponential exp(−2a√(s/ν)) of the
// paramagnet; t = 0 gives exactly P1 + P5 (also for ν = 0); a = 0 gives
// P1 + P5 at every time; ν = 0 with q < 1 relaxes everything at once (P5 for
// t ≠ 0): the form has no slow-fluctuation limit; ν → ∞ leaves the static
// part alone, 1/3 + 2/3(1 − √q·as)e^(−√q·as), and every ν up to the double
// range is evaluated as written. q outside 0 … 1 or ν < 0
// make a square root of a negative number: not-a-number. Even in t.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double s = std::fabs(double(*X));
  const double a = P[1];
  const double q = P[3];
  const double u = 4.0 * a * a * (1.0 - q) * s / double(P[2]);  // Ω s
  const double as = a * s;
  const double w = q * as * as;  // q a² s²
  const double r1 = std::sqrt(u);
  const double r2 = std::sqrt(u + w);
  const double e1 = relax::vm::exp(-r1);
  const double e2 = relax::vm::exp(-r2);
  // w/r2 → 0 as r2 → 0 (w ≤ r2²), and the term vanishes with e2.
  double k = r2 == 0.0 ? e2 : (1.0 - w / r2) * e2;
  k = e2 == 0.0 ? e2 : k;
  // At t = 0 the polarisation is whole, whatever ν (ν = 0 makes 0/0 above).
  const double G = s != 0.0 ? (e1 + 2.0 * k) / 3.0 : 1.0;
  return static_cast<float>(G * double(P[0]) + double(P[4]));
}
