// noakes_kalvius_tf: transverse-field precession whose Gaussian damping is
// averaged over a Gaussian distribution of widths (static)
//   f(t) = P1 · u^(−1/2) · exp(−Δ₀²t²/(2u)) · cos(ωt + φ) + P6,
//   u = 1 + R²Δ₀²t²
//   P1  amplitude (data)
//   P2  ω, angular precession frequency, γ_µ·B_ext (rad/µs)
//   P3  φ, phase (rad)
//   P4  Δ₀, centre of the distribution of Gaussian widths (µs⁻¹)
//   P5  R, rms spread of the widths relative to Δ₀ (dimensionless)
//   P6  baseline (data)
// Source: D. R. Noakes and G. M. Kalvius, PRB 56, 2352 (1997); Yaouanc and
// Dalmas de Réotier, Muon Spin Rotation, Relaxation, and Resonance (Oxford,
// 2011), §6.4.1.3. With Δ Gaussian about Δ₀ with rms spread W = RΔ₀ the
// average ⟨exp(−Δ²t²/2)⟩ is u^(−1/2) exp(−Δ₀²t²/(2u)), u = 1 + W²t², exactly;
// the transverse-field counterpart of gauss_broadened_kt. This is musrfit's
// staticNKTF, (φ, ν, Δ₀, R) with φ in degrees and ν in MHz: here ω = 2πν
// and φ in radians. (musrfit returns 1 for t < 0; here the envelope is even
// in t and the cosine takes t as it is.)
// Limits: R = 0 is the Gaussian-damped precession exp(−Δ₀²t²/2)cos(ωt + φ);
// t = 0 gives P1·cos φ + P6; for RΔ₀t → ∞ the envelope falls as
// e^(−1/(2R²))/(RΔ₀t).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double d = double(P[3]) * t;
  const double w = double(P[4]) * d;
  const double u = 1.0 + w * w;
  const double E = relax::vm::exp(-0.5 * (d * d) / u) / std::sqrt(u);
  const double c = relax::vm::cos(double(P[1]) * t + double(P[2]));
  return static_cast<float>(E * c * double(P[0]) + double(P[5]));
}
