// An independent double-precision lattice sum for the dipole tests: the 64
// cells with offsets −2 … +1 along each edge, exact trigonometry, and the
// second-moment term written out from its physics,
//   (4/9)·I(I+1)·γμ²·(μ0/4π)²·(γħ)²·Q / r⁶,  Q = 1 + 0.375·(I + 1/2)/(I(I + 1)),
// with the coupling constant and prefactor at their nominal decimal values.
#ifndef DIPOLE_TESTS_REFERENCE_H
#define DIPOLE_TESTS_REFERENCE_H

#include <cmath>

namespace dipole_test {

struct Crystal {
  const char* name;
  float a, b, c, alpha, beta, gamma;
  int n;
  float atoms[4][5];  // x, y, z, I, γ
};

inline const Crystal kCopper = {"copper fcc",
                                3.615f, 3.615f, 3.615f, 90, 90, 90, 4,
                                {{0, 0, 0, 1.5f, 7.1118e7f},
                                 {0.5f, 0.5f, 0, 1.5f, 7.1118e7f},
                                 {0.5f, 0, 0.5f, 1.5f, 7.1118e7f},
                                 {0, 0.5f, 0.5f, 1.5f, 7.1118e7f}}};

inline const Crystal kCrystals[] = {
    kCopper,
    {"triclinic, three species",
     4.1f, 5.3f, 6.2f, 80, 95, 110, 3,
     {{0.1f, 0.2f, 0.3f, 0.5f, 2.6752e8f}, {0.6f, 0.4f, 0.8f, 2.5f, 6.976e7f}, {0.9f, 0.9f, 0.1f, 0.5f, 2.518e8f}}},
    {"hexagonal",
     3.21f, 3.21f, 5.21f, 90, 90, 120, 2,
     {{1.0f / 3, 2.0f / 3, 0.25f, 2.5f, 1.639e7f}, {2.0f / 3, 1.0f / 3, 0.75f, 2.5f, 1.639e7f}}},
};

// Cartesian position (Å) of a fractional point.
inline void cartesian(const Crystal& k, double u, double v, double w, double out[3]) {
  const double pi = 3.14159265358979323846;
  const double ca = std::cos(k.alpha * pi / 180), cb = std::cos(k.beta * pi / 180);
  const double cg = std::cos(k.gamma * pi / 180), sg = std::sin(k.gamma * pi / 180);
  const double cy = (ca - cb * cg) / sg, cz = std::sqrt(1 - cb * cb - cy * cy);
  out[0] = k.a * u + k.b * cg * v + k.c * cb * w;
  out[1] = k.b * sg * v + k.c * cy * w;
  out[2] = k.c * cz * w;
}

// σ in μs⁻¹ at the fractional site (x, y, z).
inline double reference_sigma(const Crystal& k, double x, double y, double z) {
  double site[3];
  cartesian(k, x, y, z, site);
  double S = 0;
  for (int p = -2; p <= 1; ++p)
    for (int q = -2; q <= 1; ++q)
      for (int r = -2; r <= 1; ++r)
        for (int n = 0; n < k.n; ++n) {
          double at[3];
          cartesian(k, k.atoms[n][0] + p, k.atoms[n][1] + q, k.atoms[n][2] + r, at);
          const double d2 = ((at[0] - site[0]) * (at[0] - site[0]) + (at[1] - site[1]) * (at[1] - site[1]) +
                             (at[2] - site[2]) * (at[2] - site[2])) * 1e-20;
          const double I = k.atoms[n][3], mu = k.atoms[n][4] * 1.05459e-34;
          const double Q = 1 + 0.375 * (I + 0.5) / (I * (I + 1));
          S += 0.44444 * I * (I + 1) * 7252.225 * mu * mu * Q / (d2 * d2 * d2);
        }
  return std::sqrt(S) / 1e6;
}

}  // namespace dipole_test

#endif
