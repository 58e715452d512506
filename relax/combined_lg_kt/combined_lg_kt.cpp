// combined_lg_kt: static zero-field Kubo–Toyabe relaxation of combined
// Gaussian and Lorentzian fields
//   f(t) = P1 · [1/3 + 2/3 · (1 − σ²t² − λ|t|) · exp(−σ²t²/2 − λ|t|)] + P4
//   P1  amplitude (data)
//   P2  σ, Gaussian width of each field component as a rate (µs⁻¹)
//   P3  λ, Lorentzian half-width of each field component as a rate (µs⁻¹)
//   P4  baseline (data)
// Source: for an isotropic static field distribution whose components have
// the characteristic function p(t), the zero-field polarisation is
// G(t) = 1/3 + 2/3 · d/dt[t·p(t)] (Kubo and Toyabe 1967; Hayano et al.,
// PRB 20, 850 (1979)). Each component a Voigt profile, the convolution of a
// Gaussian and a Lorentzian, has p(t) = exp(−σ²t²/2 − λ|t|), which gives the
// bracket above (the "Voigtian" Kubo–Toyabe function in its product form,
// Crook and Cywinski, J. Phys.: Condens. Matter 9, 1149 (1997)).
// Limits: λ = 0 is the static Gaussian Kubo–Toyabe function, σ = 0 the static
// Lorentzian one in its standard form (kubo_lorentz_standard); t = 0 gives
// exactly P1 + P4; σ = λ = 0 gives P1 + P4 at every time. Even in t. Where
// the exponential underflows the bracket is exactly 1/3.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double t = std::fabs(double(*X));
  const double q = double(P[1]) * t;
  const double g = q * q;
  const double l = double(P[2]) * t;
  const double e = relax::vm::exp(-(0.5 * g + l));
  const double k = e == 0.0 ? 0.0 : (1.0 - g - l) * e;
  const double G = (1.0 + 2.0 * k) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[3]));
}
