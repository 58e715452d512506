#include "montecarlo/lattice/lattice_field.h"

#include <cmath>

#include "montecarlo/common/random.h"

namespace mc {

void lattice_field(const Crystal& xtal, const float muon[3], float HL, float B2[3]) {
  const float a = xtal.a, b = xtal.b, c = xtal.c;
  const float XM = muon[0], YM = muon[1], ZM = muon[2];
  const float *x = xtal.x, *y = xtal.y, *z = xtal.z, *mu = xtal.mu;
  float S[3] = {0, 0, 0};
  for (int i = 0; i < xtal.n; ++i) {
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
  B2[0] = float(double(Bx) * Bx);
  B2[1] = float(double(By) * By);
  B2[2] = float(double(Bz) * Bz);
}

}  // namespace mc
