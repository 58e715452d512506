// The factors of the original nineteen's closed forms as the fitter's models
// compute them (relax/NAME/NAME_model.cpp): the formulas of the exported
// entries (relax/common/relax.h) in double from the single-precision
// parameters and time, with no intermediate rounded to single precision,
// through relax/common/vecmath.h so that a loop over them vectorises. Each
// returns the unrounded double; the model rounds its value once.
//
// The products ω·t, λ·t and Δ·t of two floats are exact in double. The
// Kubo–Toyabe thirds are the exact 1/3 and 2/3 (the entries' 0.33333334 and
// 0.6666667 are their single-precision roundings).
#ifndef RELAX_COMMON_MODEL_FORMULAS_H
#define RELAX_COMMON_MODEL_FORMULAS_H

#include "relax/common/vecmath.h"

namespace relax::model {

// cos(ω t + φ), the sum carried in two doubles.
inline double precession(float omega, float phase, double t) {
  double hi, lo;
  vm::detail::two_sum(double(omega) * t, double(phase), hi, lo);
  return vm::cos_tail(hi, lo);
}

// e^(−λ t).
inline double decay(float lambda, double t) { return vm::exp(-(double(lambda) * t)); }

// exp(−(λ t)^β): the base λ·t, the minus sign after the power (not-a-number
// for a negative base and a non-integral β, as the entries).
inline double stretched(float lambda, float beta, double t) {
  return vm::exp(-vm::pow(double(lambda) * t, double(beta)));
}

// The static Gaussian Kubo–Toyabe bracket 1/3 + 2/3 (1 − Δ²t²) e^(−Δ²t²/2).
inline double static_gauss(float delta, double t) {
  const double x = double(delta) * t;
  const double x2 = x * x;
  return (1.0 + 2.0 * (1.0 - x2) * vm::exp(-0.5 * x2)) / 3.0;
}

// The static Lorentzian Kubo–Toyabe bracket 1/3 + 2/3 (1 − a t) e^(−a t/2).
inline double static_lorentz(float a, double t) {
  const double x = double(a) * t;
  return (1.0 + 2.0 * (1.0 - x) * vm::exp(-0.5 * x)) / 3.0;
}

}  // namespace relax::model

#endif
