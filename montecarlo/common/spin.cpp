#include "montecarlo/common/spin.h"

#include <cmath>

#include "montecarlo/common/model.h"

namespace mc {

double precess_x(double theta, double phi, double alpha) {
  return 0.5 * std::sin(2.0 * theta) * std::cos(phi) * (1.0 - std::cos(alpha)) +
         std::sin(theta) * std::sin(phi) * std::sin(alpha);
}

double precess_y(double theta, double phi, double alpha) {
  return 0.5 * std::sin(2.0 * theta) * std::sin(phi) * (1.0 - std::cos(alpha)) -
         std::sin(theta) * std::cos(phi) * std::sin(alpha);
}

double precess_z(double theta, double alpha) {
  const double s = std::sin(theta), c = std::cos(theta);
  return s * s * std::cos(alpha) + c * c;
}

double azimuth(double p, double q) {
  double phi;
  if (p == 0.0) {
    phi = q == 0.0 ? 0.0 : (kPi / 2.0) * q / std::fabs(q);
  } else {
    phi = std::atan(q / p);
  }
  if (q > 0.0 && p < 0.0) phi += kPi;
  if (q < 0.0 && p < 0.0) phi -= kPi;
  // A field on the negative p axis (q = 0, p < 0) points at φ = π. Left at
  // arctan(0) = 0 it would stand for the opposite direction and turn the spin
  // the wrong way round in that frame.
  if (q == 0.0 && p < 0.0) phi = kPi;
  return phi;
}

double polar(double axial, double magnitude) {
  if (!(magnitude > 0.0)) return 0.0;
  double c = axial / magnitude;
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  return std::acos(c);
}

// The same products as precess_x/y/z, left to right, with every sine and
// cosine computed once: the functions are pure, so the values and therefore
// the results are the same bits, at a third of the library calls.
void precess(double axial, double p, double q, double magnitude, double cos_a, double sin_a, double out[3]) {
  const double theta = polar(axial, magnitude), phi = azimuth(p, q);
  const double sin_2t = std::sin(2.0 * theta), sin_t = std::sin(theta), cos_t = std::cos(theta);
  const double cos_p = std::cos(phi), sin_p = std::sin(phi);
  const double one_minus = 1.0 - cos_a;
  out[0] = 0.5 * sin_2t * cos_p * one_minus + sin_t * sin_p * sin_a;
  out[1] = 0.5 * sin_2t * sin_p * one_minus - sin_t * cos_p * sin_a;
  out[2] = sin_t * sin_t * cos_a + cos_t * cos_t;
}

void rotate_spin(double S[3], double Bx, double By, double Bz, double alpha) {
  const double mag = std::sqrt(Bx * Bx + By * By + Bz * Bz);
  const double cos_a = std::cos(alpha), sin_a = std::sin(alpha);
  double f1[3], f2[3], f3[3];
  precess(Bx, By, Bz, mag, cos_a, sin_a, f1);  // frame x: azimuth in the (y, z) plane
  precess(By, Bz, Bx, mag, cos_a, sin_a, f2);  // frame y: azimuth in the (z, x) plane
  precess(Bz, Bx, By, mag, cos_a, sin_a, f3);  // frame z: the standard frame
  const double Sx = S[0], Sy = S[1], Sz = S[2];
  S[0] = (Sx * f1[2] + Sy * f2[1]) + Sz * f3[0];
  S[1] = (Sx * f1[0] + Sy * f2[2]) + Sz * f3[1];
  S[2] = (Sx * f1[1] + Sy * f2[0]) + Sz * f3[2];
}

}  // namespace mc
