// The dipolar field of a crystal's nuclear moments at the muon, for one draw
// of the moment directions and of the powder orientation.
//
// For each atom i the vector d from the atom to the muon, r = |d| and
// u = d/r, q = r³·a·b·c; a moment direction m is drawn isotropically
// (θ = π·u₁ accepted with probability sin θ, then φ = 2π·u₃), and with
// cos α = u·m, sin α = √|1 − cos²α| and v = u × m the field
//   S += (μ·10.1·cos α/q)·u + (μ·5.05·sin α/q)·(v/sin α)
// is added. 5.05 G is the dipolar field at 1 Å of one nuclear magneton.
// Both parts keep the magnitude 5.05·μ·√(1 + 3cos²α)/q of the dipole field
// 5.05·μ·(3(m·u)u − m)/q; the transverse part points along u × m instead of
// across u in the (u, m) plane, which leaves its statistics unchanged since
// the azimuth of m about u is uniform. The sum is then turned to an
// isotropic direction (a powder: cos Θ = 1 − 2u₄, Φ = 2π·u₅) and "HL" is
// added along z. π is 3.14159 throughout.
//
// Every named quantity (d, r², r, u, q, θ, φ, m, cos α, sin α, v, S, M,
// cos Θ, sin Θ, Φ and the components) is held in single precision; each
// right-hand side is evaluated in double and rounded once when assigned.
//
// Draws, in order: two per θ attempt and one for φ for each atom, then two
// for the powder orientation.
#ifndef MONTECARLO_LATTICE_LATTICE_FIELD_H
#define MONTECARLO_LATTICE_LATTICE_FIELD_H

#include <cmath>

#include "montecarlo/common/mc.h"

namespace mc {

constexpr float kPiDipole = 3.14159f;  // π inside the dipolar sum

// Atoms i = 0..n−1 (none when n ≤ 0); returns Bx², By², Bz².
static void lattice_field(const float* x, const float* y, const float* z, const float* mu, float a, float b,
                          float c, float XM, float YM, float ZM, int n, float HL, float* Bx2, float* By2,
                          float* Bz2) {
  float S[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const float d[3] = {float(double(XM) - double(x[i])), float(double(YM) - double(y[i])),
                        float(double(ZM) - double(z[i]))};
    const float r2 = float((double(d[1]) * d[1] + double(d[0]) * d[0]) + double(d[2]) * d[2]);
    const float r = float(std::sqrt(double(r2)));
    const float u[3] = {float(double(d[0]) / r), float(double(d[1]) / r), float(double(d[2]) / r)};
    const float q = float(double(r) * r * r * a * b * c);
    float theta;
    for (;;) {
      theta = float(double(kPiDipole) * uniform());
      const float u2 = uniform();
      if (std::sin(double(theta)) >= double(u2)) break;
    }
    const float phi = float(2.0 * double(kPiDipole) * uniform());
    const double st = std::sin(double(theta));
    const float m[3] = {float(st * std::cos(double(phi))), float(st * std::sin(double(phi))),
                        float(std::cos(double(theta)))};
    const float cos_a = float((double(u[0]) * m[0] + double(u[1]) * m[1]) + double(u[2]) * m[2]);
    const float sin_a = float(std::sqrt(std::fabs(1.0 - double(cos_a) * cos_a)));
    const float v[3] = {float(double(u[1]) * m[2] - double(m[1]) * u[2]),
                        float(double(m[0]) * u[2] - double(u[0]) * m[2]),
                        float(double(u[0]) * m[1] - double(m[0]) * u[1])};
    // The coefficients are parts of the update expressions, not stored
    // values, so they stay in double until S is assigned.
    const double radial = double(mu[i]) * 10.1 * cos_a / q;
    for (int k = 0; k < 3; ++k) S[k] = float(double(S[k]) + radial * u[k]);
    if (sin_a != 0.0f) {
      const double across = double(mu[i]) * 5.05 * sin_a / q;
      for (int k = 0; k < 3; ++k) S[k] = float(double(S[k]) + across * (double(v[k]) / sin_a));
    }
  }
  const float M = float(std::sqrt(double(S[2]) * S[2] + (double(S[0]) * S[0] + double(S[1]) * S[1])));
  const float cos_t = float(1.0 - 2.0 * double(uniform()));
  const float sin_t = float(std::sqrt(1.0 - double(cos_t) * cos_t));
  const float Phi = float(2.0 * double(kPiDipole) * uniform());
  const float Bx = float(double(M) * sin_t * std::cos(double(Phi)));
  const float By = float(double(M) * sin_t * std::sin(double(Phi)));
  const float Bz = float(double(M) * cos_t + double(HL));
  *Bx2 = float(double(Bx) * Bx);
  *By2 = float(double(By) * By);
  *Bz2 = float(double(Bz) * Bz);
}

}  // namespace mc

#endif
