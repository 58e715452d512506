// stretched_kt: static zero-field stretched Kubo–Toyabe relaxation
//   f(t) = P1 · [1/3 + 2/3 · (1 − |σt|^β) · exp(−|σt|^β / β)] + P4
//   P1  amplitude (data)
//   P2  σ, width of the field distribution as a rate (µs⁻¹)
//   P3  β, shape exponent (dimensionless): 1 Lorentzian, 2 Gaussian
//   P4  baseline (data)
// Source: Crook and Cywinski, J. Phys.: Condens. Matter 9, 1149 (1997): the
// relation G(t) = 1/3 + 2/3 · d/dt[t·p(t)] with a stretched-exponential
// characteristic function p(t) = exp(−|σt|^β / β) of each field component.
// Limits: β = 2 is the static Gaussian Kubo–Toyabe function with Δ = σ;
// β = 1 the standard Lorentzian one with a = σ; t = 0 (β > 0) gives exactly
// P1 + P4; σ = 0 (β > 0) gives P1 + P4 at every time; β = 0 gives P1/3 + P4
// (the characteristic function vanishes); β < 0 has no finite value at t = 0.
// Even in t, and in σ: the power's base is |σt|. Where exp(−|σt|^β/β)
// underflows the bracket is exactly 1/3.
// Computed in double, rounded once.
#include <cmath>

#include "relax/common/plugin.h"
#include "relax/common/vecmath.h"

float relax_entry(const float* P, const float* X) {
  const double beta = P[2];
  const double y = relax::vm::pow(std::fabs(double(P[1]) * double(*X)), beta);
  const double e = relax::vm::exp(-(y / beta));
  const double k = e == 0.0 ? 0.0 : (1.0 - y) * e;
  const double G = (1.0 + 2.0 * k) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[3]));
}
