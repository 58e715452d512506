// noakes_kalvius_dynamic_tf: transverse-field precession damped by
// fluctuating Gaussian fields (Abragam form), averaged over a Gaussian
// distribution of widths
//   f(t) = P1 · (1 + 2R²Δ₀²Θ)^(−1/2) · exp(−Δ₀²Θ/(1 + 2R²Δ₀²Θ)) · cos(ωt + φ) + P7,
//   Θ = (e^(−ν|t|) − 1 + ν|t|)/ν²
//   P1  amplitude (data)
//   P2  ω, angular precession frequency, γ_µ·B_ext (rad/µs)
//   P3  φ, phase (rad)
//   P4  Δ₀, centre of the distribution of Gaussian widths (µs⁻¹)
//   P5  R, rms spread of the widths relative to Δ₀ (dimensionless)
//   P6  ν, fluctuation rate, the inverse correlation time (µs⁻¹)
//   P7  baseline (data)
// Source: D. R. Noakes and G. M. Kalvius, PRB 56, 2352 (1997); Yaouanc and
// Dalmas de Réotier (Oxford, 2011), §6.4.1.3. For one width Δ the
// precession envelope is abragam's exp(−Δ²Θ); averaged over Δ Gaussian
// about Δ₀ with rms spread W = RΔ₀ it is the closed form above, exactly.
// This is musrfit's dynamicNKTF, (φ, ν, Δ₀, R, ν_c) with φ in degrees and
// the frequency in MHz: here ω = 2πν and φ in radians. Θ as in
// noakes_kalvius_dynamic_zf (relax/common/correlation.h).
// Limits: ν = 0 is noakes_kalvius_tf exactly (Θ = t²/2); R = 0 is
// abragam's envelope times the cosine; t = 0 gives P1·cos φ + P7. The
// envelope is even in t, the cosine takes t as it is (musrfit returns 1 for
// t < 0).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/correlation.h"
#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double d = P[3];
  const double r = P[4];
  const double q = d * d * relax::memory_theta(double(P[5]), std::fabs(t));  // Δ₀²Θ
  const double den = 1.0 + 2.0 * (r * r) * q;
  const double E = relax::vm::exp(-q / den) / std::sqrt(den);
  const double c = relax::vm::cos(double(P[1]) * t + double(P[2]));
  return static_cast<float>(E * c * double(P[0]) + double(P[6]));
}
