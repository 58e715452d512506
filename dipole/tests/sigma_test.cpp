// One nucleus's term (SYGMA) and σ at a site (DEPOLCALC).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dipole/dipole.h"
#include "dipole/tests/reference.h"

namespace {

using dipole::AtomTable;

AtomTable table;
float TX[dipole::kTableSize], TY[dipole::kTableSize], TZ[dipole::kTableSize];

// Relative tolerance for the quoted four-figure values.
constexpr double kFourFigures = 5e-4;
// Relative tolerance against a double-precision reference: single-precision
// coordinates and distances perturb each r⁻⁶ by a few 1e-7 relative.
constexpr double kSinglePrecisionSum = 1e-5;

double single_term_sigma(float I, float gam, float r_angstrom) {
  // A table holding one atom at distance r along x; the site at the origin.
  float M[9];
  dipole::GETF2C(M, 1.0f, 1.0f, 1.0f, 90, 90, 90);
  table.numat = 1;
  table.NI[0] = I;
  table.GAM[0] = gam;
  TX[0] = r_angstrom;
  TY[0] = 0.0f;
  TZ[0] = 0.0f;
  float xc, yc, zc;
  return dipole::DEPOLCALC(table, TX, TY, TZ, M, 0, 0, 0, &xc, &yc, &zc);
}

// The worked terms: γ = 1e8 rad s⁻¹ T⁻¹ at r = 1 Å (r⁻⁶ = 1e60 m⁻⁶).
TEST(DipoleSygma, WorkedTerms) {
  const struct {
    float I;
    double term;   // s⁻²
    double sigma;  // μs⁻¹
    double Q;      // spin correction, from 1 + 0.375(I + 1/2)/(I(I + 1))
  } rows[] = {
      {0.5f, 4.0328e11, 0.6350, 1.5},
      {1.0f, 9.1858e11, 0.9584, 1.28125},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("I = " + std::to_string(r.I));
    EXPECT_NEAR(dipole::SYGMA(1e8f, r.I, 1e60) / r.term, 1.0, kFourFigures);
    EXPECT_NEAR(single_term_sigma(r.I, 1e8f, 1.0f) / r.sigma, 1.0, kFourFigures);
    // The term from first principles: (4/9)·I(I+1)·γμ²·(μ0/4π)²·(γħ)²·Q/r⁶.
    const double mu = 1e8 * 1.05459e-34;
    const double ref = 0.44444 * r.I * (r.I + 1) * (8.516e8 * 8.516e8 * 1e-14) * mu * mu * r.Q * 1e60;
    EXPECT_NEAR(dipole::SYGMA(1e8f, r.I, 1e60) / ref, 1.0, 1e-4);
  }
}

// The term scales as γ² and r⁻⁶: a table of ratios against the I = 1/2 row.
TEST(DipoleSygma, ScalesWithGammaSquaredAndInverseSixthPower) {
  const double base = dipole::SYGMA(1e8f, 0.5f, 1e60);
  const struct {
    float gam;
    double r6;
    double ratio;
  } rows[] = {{2e8f, 1e60, 4.0}, {1e8f, 1e60 / 64, 1.0 / 64}, {5e7f, 2e60, 0.5}, {0.0f, 1e60, 0.0}};
  for (const auto& r : rows)
    EXPECT_NEAR(dipole::SYGMA(r.gam, 0.5f, r.r6) / base, r.ratio, 1e-6 * r.ratio + 1e-12) << r.gam << " " << r.r6;
}

// A nucleus on the site counts at r = 1e-14 m: r⁻⁶ ≈ 1e84, σ huge and finite
// (a proton: of order 1e12 μs⁻¹).
TEST(DipoleDepolcalc, NucleusOnSiteIsHugeButFinite) {
  const double s = single_term_sigma(0.5f, 2.6752e8f, 0.0f);
  EXPECT_TRUE(std::isfinite(s));
  // From the worked value: 0.6350 μs⁻¹ at 1 Å for γ = 1e8, scaled by γ and by
  // (1e-10/1e-14)³ for the r⁻⁶ under the square root.
  EXPECT_NEAR(s / (0.6350 * 2.6752 * 1e12), 1.0, 1e-3);
}

TEST(DipoleDepolcalc, EmptyTableGivesZero) {
  float M[9];
  dipole::GETF2C(M, 3.615f, 3.615f, 3.615f, 90, 90, 90);
  table.numat = 0;
  float xc, yc, zc;
  EXPECT_EQ(dipole::DEPOLCALC(table, TX, TY, TZ, M, 0.5f, 0.5f, 0.5f, &xc, &yc, &zc), 0.0);
  // The site's Cartesian coordinates are returned all the same.
  EXPECT_FLOAT_EQ(xc, 0.5f * 3.615f);
  EXPECT_FLOAT_EQ(zc, 0.5f * 3.615f);
}

// --- a crystal against an independent double-precision lattice sum ---------

using dipole_test::Crystal;
using dipole_test::kCrystals;
using dipole_test::reference_sigma;

double module_sigma(const Crystal& k, float x, float y, float z, const int shift[3]) {
  float M[9];
  for (int n = 0; n < k.n; ++n) {
    table.POSX[n] = k.atoms[n][0] + shift[0];
    table.POSY[n] = k.atoms[n][1] + shift[1];
    table.POSZ[n] = k.atoms[n][2] + shift[2];
    table.NI[n] = k.atoms[n][3];
    table.GAM[n] = k.atoms[n][4];
  }
  table.numat = k.n;
  dipole::ATOMBLOCK(&table);
  dipole::GETF2C(M, k.a, k.b, k.c, k.alpha, k.beta, k.gamma);
  dipole::CARTBLOCK(M, table, TX, TY, TZ);
  float xc, yc, zc;
  return dipole::DEPOLCALC(table, TX, TY, TZ, M, float(x + shift[0]), float(y + shift[1]), float(z + shift[2]), &xc,
                           &yc, &zc);
}

TEST(DipoleDepolcalc, LatticeSumMatchesDoubleReference) {
  const float sites[][3] = {{0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f}, {0.37f, 0.11f, 0.83f}, {0.01f, 0.0f, 0.99f}};
  const int none[3] = {0, 0, 0};
    for (const Crystal& k : kCrystals)
    for (const auto& s : sites) {
      SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(s[0]) + "," + std::to_string(s[1]) + "," +
                   std::to_string(s[2]));
      const double ref = reference_sigma(k, s[0], s[1], s[2]);
      EXPECT_NEAR(module_sigma(k, s[0], s[1], s[2], none) / ref, 1.0, kSinglePrecisionSum);
    }
}

// σ depends on relative positions only: moving the site and every atom by the
// same whole-cell vector leaves it unchanged to single-precision accuracy.
TEST(DipoleDepolcalc, WholeCellShiftInvariance) {
  const int shifts[][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 3}, {2, 3, -1}, {-5, 4, 7}};
  const int none[3] = {0, 0, 0};
  for (const Crystal& k : kCrystals) {
    const double base = module_sigma(k, 0.37f, 0.11f, 0.83f, none);
    for (const auto& sh : shifts) {
      SCOPED_TRACE(std::string(k.name) + " shifted by " + std::to_string(sh[0]) + "," + std::to_string(sh[1]) + "," +
                   std::to_string(sh[2]));
      // Coordinates near 7 carry an absolute rounding of ~5e-7 cells, about
      // 3e-6 Å: σ moves by a few 1e-6 relative at most at these sites.
      EXPECT_NEAR(module_sigma(k, 0.37f, 0.11f, 0.83f, sh) / base, 1.0, 2e-5);
    }
  }
}

}  // namespace
