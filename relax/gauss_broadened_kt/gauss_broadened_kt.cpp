// gauss_broadened_kt: static zero-field Gaussian Kubo–Toyabe relaxation
// averaged over a Gaussian distribution of Gaussian widths
//   f(t) = P1 · [1/3 + 2/3 · u^(−3/2) · (1 − Δ₀²t²/u) · exp(−Δ₀²t²/(2u))] + P4
//   u = 1 + R²Δ₀²t²
//   P1  amplitude (data)
//   P2  Δ₀, centre of the distribution of Gaussian widths (µs⁻¹)
//   P3  R, rms spread of the widths relative to Δ₀ (dimensionless)
//   P4  baseline (data)
// Source: Noakes and Kalvius, PRB 56, 2352 (1997). Their form is an exact
// average, no numerical integral is needed: with each field component
// Gaussian of width Δ and Δ itself Gaussian about Δ₀ with rms spread W = RΔ₀,
// ⟨exp(−Δ²t²/2)⟩ = u^(−1/2) exp(−Δ₀²t²/(2u)), u = 1 + W²t², and the
// relation G = 1/3 + 2/3 · d/dt[t·p(t)] turns it into the bracket above.
// (Written with Δ_eff² = Δ₀²(1 + R²) it is the same function.)
// Limits: R = 0 is the static Gaussian Kubo–Toyabe function with Δ = Δ₀;
// t = 0 gives exactly P1 + P4; Δ₀ = 0 gives P1 + P4 at every time; for
// R Δ₀ t → ∞ the bracket tends to 1/3 (slowly, as u^(−3/2), where the
// unbroadened function's dip is filled in). Even in t, Δ₀ and R.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double d = double(P[1]) * t;
  const double d2 = d * d;
  const double w = double(P[2]) * d;
  const double inv = 1.0 / (1.0 + w * w);  // 1/u
  const double x = d2 * inv;               // Δ₀²t²/u, bounded by 1/R²
  const double e = relax::vm::exp(-0.5 * x);
  const double k = e == 0.0 ? 0.0 : inv * std::sqrt(inv) * (1.0 - x) * e;
  const double G = (1.0 + 2.0 * k) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[3]));
}
