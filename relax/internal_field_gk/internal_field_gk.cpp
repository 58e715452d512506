// internal_field_gk: zero-field signal of an ordered magnet whose local field
// vector has a Gaussian spread about its mean (Gauss–Kornilov)
//   f(t) = P1 · [α · (cos ωt − (σ²t/ω) sin ωt) · exp(−σ²t²/2)
//                + (1 − α) · exp(−(λt)^β)] + P7
//   P1  amplitude (data)
//   P2  α, precessing fraction (dimensionless; 2/3 in a powder)
//   P3  ω, angular frequency of the mean internal field, γ_µ·B₀ (rad/µs)
//   P4  σ, Gaussian width of each field component as a rate (µs⁻¹)
//   P5  λ, relaxation rate of the longitudinal fraction (µs⁻¹)
//   P6  β, its stretching exponent (dimensionless)
//   P7  baseline (data)
// Source: E. I. Kornilov and V. Yu. Pomjakushin, Phys. Lett. A 153, 364
// (1991), in the form musrfit documents for its internFldGK: the precession
// of a Gaussian-broadened internal field, whose extra −(σ²t/ω) sin ωt term
// makes the ω → 0 limit the static Gaussian Kubo–Toyabe shape. musrfit's
// arguments are (α, ν, σ, λ, β) with ν in MHz: here ω = 2πν. The cosine
// carries no phase and no 2/3 of its own; α is the whole transverse weight.
// (σ²t/ω) sin ωt is evaluated as σ²t² · sin(ωt)/(ωt), with sin(x)/x = 1 at
// x = 0, so ω → 0 is the exact limit α(1 − σ²t²)e^(−σ²t²/2) (the static
// Gaussian Kubo–Toyabe shape) with no switch.
// The stretched factor is the toolkit's exp(−(λt)^β) (as in cos_stretched):
// t < 0 with a non-integral β gives not-a-number.
// Limits: t = 0 (β > 0) gives exactly P1 + P7; σ = 0 is a plain cosine.
// Even in ω.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double a = P[1];
  const double x = double(P[2]) * t;
  double sin_x, cos_x;
  relax::vm::sincos(x, sin_x, cos_x);
  const double sinc = x == 0.0 ? 1.0 : sin_x / x;
  const double st = double(P[3]) * t;
  const double s2 = st * st;
  const double T = (cos_x - s2 * sinc) * relax::vm::exp(-0.5 * s2);
  const double L = relax::vm::exp(-relax::vm::pow(double(P[4]) * t, double(P[5])));
  const double G = a * T + (1.0 - a) * L;
  return static_cast<float>(G * double(P[0]) + double(P[6]));
}
