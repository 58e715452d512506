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

// A value as it is kept: through a volatile so that the optimiser cannot
// carry the unrounded double past the store.
template <typename Stored>
double kept(double x) {
  volatile Stored s = Stored(x);
  return s;
}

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

// μ = γ·ħ and the spin correction Q are stored in single precision before
// the term is formed, and the term is the product in the order
// 0.44444·I·(I+1)·7252.225·μ·Q·r⁻⁶·μ in double. Keeping μ in double moves the
// term by parts in 1e8, far outside the double rounding of the product, so an
// exact comparison tells the two apart (checked by the last line).
TEST(DipoleSygma, MuAndQStoredInSingle) {
  const struct {
    float gam, I;
    double r6;
  } rows[] = {{2.6752e8f, 0.5f, 1e60},  {7.1118e7f, 1.5f, 3.7e58}, {1.639e7f, 2.5f, 2.2e57},
              {6.976e7f, 1.0f, 8.1e59}, {2.518e8f, 3.5f, 1.3e56}};
  int sensitive = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.gam) + " I = " + std::to_string(r.I));
    const double hbar = 1.05459e-34f;
    const double I = r.I;
    const double mu_d = double(r.gam) * hbar;
    const double Q_d = 1 + 0.375 * (I + 0.5) / (I * (I + 1));
    const double mu = kept<float>(mu_d), Q = kept<float>(Q_d);
    const double c0 = 0.44444f, c1 = 7252.225f;
    const double ref = c0 * I * (I + 1) * c1 * mu * Q * r.r6 * mu;
    const double loose = c0 * I * (I + 1) * c1 * mu_d * Q_d * r.r6 * mu_d;
    EXPECT_EQ(dipole::SYGMA(r.gam, r.I, r.r6), ref);
    sensitive += ref != loose;
  }
  EXPECT_GE(sensitive, 4);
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

// The contact guard replaces r only when it is exactly zero, and then by the
// single-precision value of 1e-14 m. A nucleus 1e-5 Å (1e-15 m) away is not
// guarded: σ ∝ r⁻³ makes it 1000 times the on-site value. Rows straddle the
// guard distance.
TEST(DipoleDepolcalc, ContactGuardOnlyAtExactZero) {
  const float gam = 2.6752e8f, I = 0.5f;
  auto sigma_at = [&](double r_metres) {
    const double inv = 1.0 / r_metres, q = inv * inv;
    return std::sqrt(dipole::SYGMA(gam, I, q * q * q)) / 1e6;
  };
  const double guard = 1e-14f;
  const struct {
    float angstrom;   // the atom's distance from the site
    double metres;    // the distance the sum must use
  } rows[] = {{0.0f, guard}, {1e-5f, double(float(1e-5f * double(1e-10f)))},
              {1e-4f, double(float(1e-4f * double(1e-10f)))}, {2e-4f, double(float(2e-4f * double(1e-10f)))}};
  for (const auto& r : rows) {
    SCOPED_TRACE("atom " + std::to_string(r.angstrom) + " Å from the site");
    const double s = single_term_sigma(I, gam, r.angstrom);
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_DOUBLE_EQ(s, sigma_at(r.metres));
  }
  EXPECT_NEAR(single_term_sigma(I, gam, 1e-5f) / single_term_sigma(I, gam, 0.0f), 1000.0, 1e-3);
  // The guard is the single-precision 1e-14, not the decimal one: σ ∝ r⁻³
  // moves by 3·(1e-14 − 1e-14f)/1e-14 ≈ 3.6e-8 relative between the two.
  EXPECT_GT(std::fabs(sigma_at(1e-14) / sigma_at(guard) - 1), 1e-8);
}

// σ by the stated steps: dx = (tx − xc)·1e-10 and r = sqrt(dx² + dy² + dz²)
// kept in single precision (or, for the comparison variants, in double or
// with the decimal 1e-10), (1/r)² and its cube in double, terms summed in
// table order.
struct Variant {
  bool dx_single, r_single, scale_single;
};
double stepwise_sigma(const float M[9], const float site[3], int N, Variant v) {
  float sx, sy, sz;
  dipole::F2C(M, site[0], site[1], site[2], &sx, &sy, &sz);
  const double m = v.scale_single ? double(1e-10f) : 1e-10;
  double S = 0;
  for (int n = 0; n < N; ++n) {
    double d[3] = {(double(TX[n]) - sx) * m, (double(TY[n]) - sy) * m, (double(TZ[n]) - sz) * m};
    if (v.dx_single)
      for (double& c : d) c = kept<float>(c);
    double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (v.r_single) r = kept<float>(r);
    const double q = (1 / r) * (1 / r);
    S += dipole::SYGMA(table.GAM[n], table.NI[n], q * q * q);
  }
  return std::sqrt(S) / 1e6;
}

// The module must agree with the stated steps to the last bits of the sum's
// rounding at every site; each looser variant must differ at some site, so
// the comparison has teeth (a single-precision change of one r moves σ by
// about 1e-8 relative, the double rounding of the sum by about 1e-16).
TEST(DipoleDepolcalc, DistancesStoredInSingle) {
  float M[9];
  dipole::GETF2C(M, 4.1f, 5.3f, 6.2f, 80, 95, 110);
  const int N = 200;
  const float spins[] = {0.5f, 1.0f, 1.5f, 2.5f};
  const float gammas[] = {2.6752e8f, 1.934e7f, 7.1118e7f, 6.976e7f};
  unsigned seed = 12345u;
  auto uniform = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return double(seed >> 8) / double(1u << 24);
  };
  table.numat = N;
  for (int n = 0; n < N; ++n) {
    TX[n] = float(-8 + 20 * uniform());
    TY[n] = float(-10 + 16 * uniform());
    TZ[n] = float(-12 + 18 * uniform());
    table.NI[n] = spins[n % 4];
    table.GAM[n] = gammas[(n / 4) % 4];
  }
  const float sites[][3] = {{0.13f, 0.77f, 0.41f}, {0.5f, 0.5f, 0.5f}, {0.91f, 0.03f, 0.66f},
                            {0.29f, 0.61f, 0.07f}, {0.999f, 0.333f, 0.777f}};
  const Variant exact = {true, true, true};
  const struct {
    const char* what;
    Variant v;
  } loose[] = {{"dx in double", {false, true, true}},
               {"r in double", {true, false, true}},
               {"decimal 1e-10", {true, true, false}}};
  int differs[3] = {};
  for (const auto& st : sites) {
    SCOPED_TRACE(std::to_string(st[0]) + "," + std::to_string(st[1]) + "," + std::to_string(st[2]));
    const double ref = stepwise_sigma(M, st, N, exact);
    float xc, yc, zc;
    EXPECT_DOUBLE_EQ(dipole::DEPOLCALC(table, TX, TY, TZ, M, st[0], st[1], st[2], &xc, &yc, &zc), ref);
    float sx, sy, sz;
    dipole::F2C(M, st[0], st[1], st[2], &sx, &sy, &sz);
    EXPECT_EQ(xc, sx);
    EXPECT_EQ(yc, sy);
    EXPECT_EQ(zc, sz);
    for (int l = 0; l < 3; ++l) differs[l] += std::fabs(stepwise_sigma(M, st, N, loose[l].v) / ref - 1) > 1e-14;
  }
  for (int l = 0; l < 3; ++l) EXPECT_GT(differs[l], 0) << loose[l].what << " is not told apart";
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
