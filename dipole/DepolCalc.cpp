// σ at one muon site: the square root of the second-moment sum over the block.
#include <cmath>

#include "dipole/dipole.h"

namespace dipole {

double DEPOLCALC(const AtomTable& t, const float TX[], const float TY[], const float TZ[], const float M[9],
                 float x, float y, float z, float* xc, float* yc, float* zc) {
  const double ang = 1e-10f;         // Å to m, as its single-precision value
  const float contact = 1e-14f;      // m, a nucleus exactly on the site
  double S = 0.0;
  F2C(M, x, y, z, xc, yc, zc);
  const double sx = *xc, sy = *yc, sz = *zc;
  for (int n = 0; n < t.numat; ++n) {
    const float dx = static_cast<float>((double(TX[n]) - sx) * ang);
    const float dy = static_cast<float>((double(TY[n]) - sy) * ang);
    const float dz = static_cast<float>((double(TZ[n]) - sz) * ang);
    float r = static_cast<float>(std::sqrt(double(dx) * dx + double(dy) * dy + double(dz) * dz));
    // Without the guard a nucleus on the site would give 1/0; at 1e-14 m the
    // term is of order 1e84 m⁻⁶ times the prefactor: huge, still finite.
    if (r == 0.0f) r = contact;
    const double inv = 1.0 / double(r);
    const double q = inv * inv;
    const double r6 = q * q * q;
    S += SYGMA(t.GAM[n], t.NI[n], r6);
  }
  return std::sqrt(S) / 1e6;
}

}  // namespace dipole
