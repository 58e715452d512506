// The spin rotation of one field segment written the straightforward way:
// each frame's three components from precess_x, precess_y and precess_z,
// every sine and cosine taken where the formula names it. The tests hold
// mc::rotate_spin to it bit for bit; the benchmarks time both.
#ifndef MONTECARLO_TESTS_MC_SPIN_REFERENCE_H
#define MONTECARLO_TESTS_MC_SPIN_REFERENCE_H

#include <cmath>

#include "montecarlo/common/spin.h"

namespace mc_test {

inline void reference_rotate_spin(double S[3], double Bx, double By, double Bz, double alpha) {
  const double mag = std::sqrt(Bx * Bx + By * By + Bz * Bz);
  const double t1 = mc::polar(Bx, mag), p1 = mc::azimuth(By, Bz);
  const double a1 = mc::precess_x(t1, p1, alpha), b1 = mc::precess_y(t1, p1, alpha), c1 = mc::precess_z(t1, alpha);
  const double t2 = mc::polar(By, mag), p2 = mc::azimuth(Bz, Bx);
  const double a2 = mc::precess_x(t2, p2, alpha), b2 = mc::precess_y(t2, p2, alpha), c2 = mc::precess_z(t2, alpha);
  const double t3 = mc::polar(Bz, mag), p3 = mc::azimuth(Bx, By);
  const double a3 = mc::precess_x(t3, p3, alpha), b3 = mc::precess_y(t3, p3, alpha), c3 = mc::precess_z(t3, alpha);
  const double Sx = S[0], Sy = S[1], Sz = S[2];
  S[0] = (Sx * c1 + Sy * b2) + Sz * a3;
  S[1] = (Sx * a1 + Sy * c2) + Sz * b3;
  S[2] = (Sx * b1 + Sy * a2) + Sz * c3;
}

}  // namespace mc_test

#endif
