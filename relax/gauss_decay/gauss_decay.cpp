// gauss_decay: Gaussian relaxation of a static Gaussian field distribution
// along one axis (or the envelope of a precession in one)
//   f(t) = P1 · exp(−σ²t²/2) + P3
//   P1  amplitude (data)
//   P2  σ, Gaussian relaxation rate, the rms width of the field
//       distribution as a rate γ_µ·ΔB (µs⁻¹)
//   P3  baseline (data)
// Source: the Fourier transform of a Gaussian field distribution of rms
// width σ/γ_µ, e.g. Yaouanc and Dalmas de Réotier, Muon Spin Rotation,
// Relaxation, and Resonance (Oxford, 2011), ch. 6. This is musrfit's
// simpleGss, whose exponent carries the ½; cos_quaddamp's exp(−(σt)²) has
// none, so σ here is √2 times that plug-in's rate.
// Limits: t = 0 gives exactly P1 + P3; σ = 0 gives P1 + P3 at every time;
// at t = 1/σ the decay is e^(−½) ≈ 0.6065. Even in t and in σ.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double s = double(P[1]) * double(*X);
  const double G = relax::vm::exp(-0.5 * (s * s));
  return static_cast<float>(G * double(P[0]) + double(P[2]));
}
