// internal_field_gauss: zero-field signal of a magnetically ordered powder,
// Gaussian distribution of the internal field
//   f(t) = P1 · [2/3 · cos(ω t + φ) · exp(−σ²t²/2) + 1/3 · exp(−λ_L t)] + P6
//   P1  amplitude (data)
//   P2  ω, angular frequency of the internal field, γ_µ·B_int (rad/µs)
//   P3  φ, phase (rad)
//   P4  σ, Gaussian width of the internal field as a rate (µs⁻¹)
//   P5  λ_L, relaxation rate of the longitudinal third (µs⁻¹)
//   P6  baseline (data)
// Source: in a powder the internal field is isotropically oriented; the 2/3
// of the polarisation transverse to it precesses, the 1/3 along it only
// relaxes through fluctuations (Yaouanc and Dalmas de Réotier, Muon Spin
// Rotation, Relaxation, and Resonance (Oxford, 2011), ch. 6). A Gaussian
// spread of the field's magnitude damps the precession as exp(−σ²t²/2).
// Limits: t = 0 gives P1·(2cos φ + 1)/3 + P6 (P1 + P6 for φ = 0); ω = φ = 0
// and σ = λ_L = 0 give P1 + P6 at every time; σ = 0 is internal_field_lorentz
// with λ_T = 0. t < 0: the Gaussian factor is even, the longitudinal
// exponential grows (as in cos_expdamp).
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double q = double(P[3]) * t;
  const double T = relax::vm::cos(double(P[1]) * t + double(P[2])) * relax::vm::exp(-0.5 * q * q);
  const double L = relax::vm::exp(-(double(P[4]) * t));
  const double G = (2.0 * T + L) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[5]));
}
