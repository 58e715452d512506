// noakes_kalvius_dynamic_zf: zero-field relaxation by fluctuating Gaussian
// fields (Abragam form) averaged over a Gaussian distribution of widths
//   f(t) = P1 · (1 + 4R²Δ₀²Θ)^(−1/2) · exp(−2Δ₀²Θ/(1 + 4R²Δ₀²Θ)) + P5,
//   Θ = (e^(−ν|t|) − 1 + ν|t|)/ν²
//   P1  amplitude (data)
//   P2  Δ₀, centre of the distribution of Gaussian widths (µs⁻¹)
//   P3  R, rms spread of the widths relative to Δ₀ (dimensionless)
//   P4  ν, fluctuation rate, the inverse correlation time (µs⁻¹)
//   P5  baseline (data)
// Source: D. R. Noakes and G. M. Kalvius, PRB 56, 2352 (1997); Yaouanc and
// Dalmas de Réotier, Muon Spin Rotation, Relaxation, and Resonance (Oxford,
// 2011), §6.4.1.3. For one width Δ, two field components transverse to the
// muon spin fluctuating with correlation e^(−ν|τ|) give exp(−2Δ²Θ) (twice
// abragam's exponent: keren at zero field); with Δ Gaussian about Δ₀ with
// rms spread W = RΔ₀ the average ⟨exp(−2Δ²Θ)⟩ is the closed form above,
// exactly. This is musrfit's dynamicNKZF (Δ₀, R, ν), term for term. Like
// the Abragam form it holds for ν ≳ Δ₀: at ν = 0 it is the Gaussian average
// of exp(−Δ²t²), not the static Kubo–Toyabe function (gauss_broadened_kt).
// Θ is evaluated without cancellation (relax/common/correlation.h), so
// ν → 0 needs no switch (musrfit switches to t²/2 below ν = 10⁻⁶ µs⁻¹).
// Limits: t = 0 gives exactly P1 + P5; R = 0 is keren's zero-field form
// exp(−2Δ₀²Θ); fast fluctuations (ν ≫ Δ₀) give exp(−2Δ₀²|t|/ν) for
// RΔ₀ ≪ √ν/|t|. Even in t (musrfit returns 1 for t < 0).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/correlation.h"
#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double s = std::fabs(double(*X));
  const double d = P[1];
  const double r = P[2];
  const double q = d * d * relax::memory_theta(double(P[3]), s);  // Δ₀²Θ
  const double den = 1.0 + 4.0 * (r * r) * q;
  const double G = relax::vm::exp(-2.0 * q / den) / std::sqrt(den);
  return static_cast<float>(G * double(P[0]) + double(P[4]));
}
