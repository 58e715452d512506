// Cell geometry: the cell matrix (GETF2C) and fractional-to-Cartesian
// conversion of one point (F2C).
#include <cmath>

#include "dipole/dipole.h"

namespace dipole {

// Degrees to radians with the single-precision factor 0.017453292. The
// product is not stored: the cosine is taken of the double product and only
// then rounded, which is why cos 90° comes out as about 1.2e-8 rather than
// the −4.4e-8 that a single-precision angle would give.
CellAngles CELLANGLES(float alpha, float beta, float gamma) {
  const double deg = 0.017453292f;
  CellAngles c;
  c.ca = static_cast<float>(std::cos(double(alpha) * deg));
  c.cb = static_cast<float>(std::cos(double(beta) * deg));
  c.cg = static_cast<float>(std::cos(double(gamma) * deg));
  c.sg = static_cast<float>(std::sin(double(gamma) * deg));
  const double ca = c.ca, cb = c.cb, cg = c.cg;
  c.radicand = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  return c;
}

void GETF2C(float M[9], float a, float b, float c, float alpha, float beta, float gamma) {
  const CellAngles ang = CELLANGLES(alpha, beta, gamma);
  // A radicand below zero (angles that cannot close a cell) gives NaN here
  // and sγ = 0 gives infinities below; the command refuses both before it
  // gets this far, and the NaN/∞ would otherwise reach every σ.
  const float v = static_cast<float>(std::sqrt(ang.radicand));
  const float V = static_cast<float>(double(a) * b * c * v);
  M[0] = a;
  M[1] = 0.0f;
  M[2] = 0.0f;
  M[3] = static_cast<float>(double(b) * ang.cg);
  M[4] = static_cast<float>(double(b) * ang.sg);
  M[5] = 0.0f;
  M[6] = static_cast<float>(double(c) * ang.cb);
  M[7] = static_cast<float>(double(c) * (double(ang.ca) - double(ang.cb) * ang.cg) / ang.sg);
  M[8] = static_cast<float>(double(V) / (double(a) * b * ang.sg));
}

void F2C(const float M[9], float x, float y, float z, float* xc, float* yc, float* zc) {
  *xc = static_cast<float>(double(M[0]) * x + double(M[3]) * y + double(M[6]) * z);
  *yc = static_cast<float>(double(M[1]) * x + double(M[4]) * y + double(M[7]) * z);
  *zc = static_cast<float>(double(M[2]) * x + double(M[5]) * y + double(M[8]) * z);
}

void CARTBLOCK(const float M[9], const AtomTable& t, float TX[], float TY[], float TZ[]) {
  for (int n = 0; n < t.numat; ++n) F2C(M, t.POSX[n], t.POSY[n], t.POSZ[n], &TX[n], &TY[n], &TZ[n]);
}

}  // namespace dipole
