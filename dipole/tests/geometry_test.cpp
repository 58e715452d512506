// Cell matrix, point conversion and the 4 × 4 × 4 atom block.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dipole/dipole.h"

namespace {

using dipole::AtomTable;

AtomTable table;  // 400 kB: kept out of the stack

// A value as it is kept: through a volatile so that the optimiser cannot
// carry the unrounded double past the store.
template <typename Stored>
double kept(double x) {
  volatile Stored s = Stored(x);
  return s;
}


// The 64 cell offsets in the order the block lists them: stage-2 pass
// (shifts −{0,2}³, first index outermost), then stage-1 pass (+{0,1}³).
struct Offset {
  int p, q, r;
};
Offset block_offset(int copy) {
  const int s2 = copy / 8, s1 = copy % 8;
  const int i2 = (s2 >> 2) & 1, j2 = (s2 >> 1) & 1, k2 = s2 & 1;
  const int i1 = (s1 >> 2) & 1, j1 = (s1 >> 1) & 1, k1 = s1 & 1;
  return {i1 - 2 * i2, j1 - 2 * j2, k1 - 2 * k2};
}

TEST(DipoleBlock, OneAtomAtOriginInPassOrder) {
  table.POSX[0] = table.POSY[0] = table.POSZ[0] = 0.0f;
  table.NI[0] = 0.5f;
  table.GAM[0] = 2.675e8f;
  table.numat = 1;
  dipole::ATOMBLOCK(&table);
  ASSERT_EQ(table.numat, 64);
  // The first eight copies are the home cell's +{0,1}³ neighbours; copy 8 is
  // the first of stage 2's (0,0,2) pass, i.e. offset (0,0,−2).
  EXPECT_EQ(block_offset(1).r, 1);
  EXPECT_EQ(block_offset(8).r, -2);
  bool seen[4][4][4] = {};
  for (int n = 0; n < 64; ++n) {
    const Offset o = block_offset(n);
    SCOPED_TRACE("entry " + std::to_string(n + 1));
    EXPECT_EQ(table.POSX[n], float(o.p));
    EXPECT_EQ(table.POSY[n], float(o.q));
    EXPECT_EQ(table.POSZ[n], float(o.r));
    EXPECT_EQ(table.NI[n], 0.5f);
    EXPECT_EQ(table.GAM[n], 2.675e8f);
    seen[o.p + 2][o.q + 2][o.r + 2] = true;
  }
  for (int p = 0; p < 4; ++p)
    for (int q = 0; q < 4; ++q)
      for (int r = 0; r < 4; ++r) EXPECT_TRUE(seen[p][q][r]) << p - 2 << "," << q - 2 << "," << r - 2;
}

// Several atoms, some outside [0, 1): every copy is home position + offset in
// single precision, never wrapped back into the cell, atoms in home order
// within each copy.
TEST(DipoleBlock, PositionsReplicatedUnwrapped) {
  const float home[][5] = {
      // x, y, z, I, γ
      {0.25f, 0.5f, 0.75f, 0.5f, 1.0e8f},
      {-0.3f, 1.7f, 0.0f, 1.5f, 7.1118e7f},
      {2.5f, -1.25f, 0.999f, 1.0f, 1.934e7f},
  };
  const int N = 3;
  for (int n = 0; n < N; ++n) {
    table.POSX[n] = home[n][0];
    table.POSY[n] = home[n][1];
    table.POSZ[n] = home[n][2];
    table.NI[n] = home[n][3];
    table.GAM[n] = home[n][4];
  }
  table.numat = N;
  dipole::ATOMBLOCK(&table);
  ASSERT_EQ(table.numat, 64 * N);
  for (int copy = 0; copy < 64; ++copy) {
    const Offset o = block_offset(copy);
    for (int n = 0; n < N; ++n) {
      const int e = copy * N + n;
      SCOPED_TRACE("copy " + std::to_string(copy) + " atom " + std::to_string(n + 1));
      // Stage 1 adds i1 ∈ {0,1} and rounds, stage 2 subtracts 2·i2 and rounds
      // again; offset = i1 − 2·i2.
      const int i1 = ((o.p % 2) + 2) % 2, j1 = ((o.q % 2) + 2) % 2, k1 = ((o.r % 2) + 2) % 2;
      const float ex = float(double(float(double(home[n][0]) + i1)) - (i1 - o.p));
      const float ey = float(double(float(double(home[n][1]) + j1)) - (j1 - o.q));
      const float ez = float(double(float(double(home[n][2]) + k1)) - (k1 - o.r));
      EXPECT_EQ(table.POSX[e], ex);
      EXPECT_EQ(table.POSY[e], ey);
      EXPECT_EQ(table.POSZ[e], ez);
      EXPECT_NEAR(table.POSX[e], home[n][0] + o.p, 4e-7);
      EXPECT_EQ(table.NI[e], home[n][3]);
      EXPECT_EQ(table.GAM[e], home[n][4]);
    }
  }
}

TEST(DipoleBlock, EmptyHomeCellStaysEmpty) {
  table.numat = 0;
  dipole::ATOMBLOCK(&table);
  EXPECT_EQ(table.numat, 0);
}

// The largest home cell fills 64 × 312 = 19968 entries; the last entry is the
// last atom's copy at offset (−1, −1, −1) (stage 1 (1,1,1), stage 2 (2,2,2)).
TEST(DipoleBlock, LargestHomeCellFitsTable) {
  const int N = dipole::kMaxHomeAtoms;
  for (int n = 0; n < N; ++n) {
    table.POSX[n] = 0.001f * n;
    table.POSY[n] = 0.5f;
    table.POSZ[n] = 0.25f;
    table.NI[n] = 0.5f;
    table.GAM[n] = float(n);
  }
  table.POSX[dipole::kTableSize - 1] = 42.0f;  // beyond 19968: must stay untouched
  table.numat = N;
  dipole::ATOMBLOCK(&table);
  ASSERT_EQ(table.numat, 19968);
  EXPECT_EQ(table.GAM[19967], float(N - 1));
  EXPECT_EQ(table.POSY[19967], float(double(float(0.5 + 1)) - 2));
  EXPECT_EQ(table.POSX[dipole::kTableSize - 1], 42.0f);
}

// A pass that would run past the table's end writes nothing.
TEST(DipoleBlock, PassPastTableEndWritesNothing) {
  table.POSX[0] = 0.5f;
  table.POSX[dipole::kTableSize - 1] = 7.0f;
  int cursor = dipole::kTableSize - 1;
  dipole::UNITGEN(&table, 1, 0, 0, 2, &cursor);
  EXPECT_EQ(cursor, dipole::kTableSize - 1);
  EXPECT_EQ(table.POSX[dipole::kTableSize - 1], 7.0f);
  dipole::QUADGEN(&table, 2, 0, 0, 2, &cursor);
  EXPECT_EQ(cursor, dipole::kTableSize - 1);
  EXPECT_EQ(table.POSX[dipole::kTableSize - 1], 7.0f);
  cursor = dipole::kTableSize - 1;
  dipole::UNITGEN(&table, 1, 0, 0, 1, &cursor);  // exactly fits
  EXPECT_EQ(cursor, dipole::kTableSize);
  EXPECT_EQ(table.POSX[dipole::kTableSize - 1], 1.5f);
}

// Matrices against an independent double-precision construction from the
// edge vectors' textbook form; tolerance relative to the longest edge.
struct CellCase {
  const char* name;
  float a, b, c, alpha, beta, gamma;
};

TEST(DipoleCell, MatrixMatchesEdgeVectors) {
  const CellCase cases[] = {
      {"cubic copper", 3.615f, 3.615f, 3.615f, 90, 90, 90},
      {"orthorhombic", 4.0f, 5.5f, 7.25f, 90, 90, 90},
      {"hexagonal", 3.21f, 3.21f, 5.21f, 90, 90, 120},
      {"monoclinic", 5.1f, 6.2f, 7.3f, 90, 104.5f, 90},
      {"triclinic", 6.0f, 7.0f, 8.0f, 75.0f, 85.0f, 95.0f},
  };
  const double pi = 3.14159265358979323846;
  for (const CellCase& k : cases) {
    SCOPED_TRACE(k.name);
    float M[9];
    dipole::GETF2C(M, k.a, k.b, k.c, k.alpha, k.beta, k.gamma);
    const double ca = std::cos(k.alpha * pi / 180), cb = std::cos(k.beta * pi / 180);
    const double cg = std::cos(k.gamma * pi / 180), sg = std::sin(k.gamma * pi / 180);
    const double cy = (ca - cb * cg) / sg;
    const double cz = std::sqrt(1 - cb * cb - cy * cy);
    const double ref[9] = {k.a, 0, 0, k.b * cg, k.b * sg, 0, k.c * cb, k.c * cy, k.c * cz};
    const double tol = 1e-6 * std::max({k.a, k.b, k.c});
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(M[e], ref[e], tol) << "element " << e;
    // Edge lengths and the angle between b and c follow from the columns.
    const double lb = std::hypot(M[3], M[4]), lc = std::sqrt(double(M[6]) * M[6] + double(M[7]) * M[7] + double(M[8]) * M[8]);
    EXPECT_NEAR(lb, k.b, 1e-5);
    EXPECT_NEAR(lc, k.c, 1e-5);
    EXPECT_NEAR((double(M[3]) * M[6] + double(M[4]) * M[7]) / (lb * lc), ca, 1e-6);
  }
}

// The matrix recipe with its stored terms (cα, cβ, cγ, sγ, v, V) held in
// Stored: float as the calculator keeps them, or double for comparison.
// Degrees to radians with the single-precision factor, products in double,
// each element rounded to single.
template <typename Stored>
void recipe_matrix(const CellCase& k, double out[9]) {
  const double deg = 0.017453292f;
  const double ca = kept<Stored>(std::cos(double(k.alpha) * deg));
  const double cb = kept<Stored>(std::cos(double(k.beta) * deg));
  const double cg = kept<Stored>(std::cos(double(k.gamma) * deg));
  const double sg = kept<Stored>(std::sin(double(k.gamma) * deg));
  const double v = kept<Stored>(std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
  const double V = kept<Stored>(double(k.a) * k.b * k.c * v);
  const double m[9] = {k.a, 0, 0, k.b * cg, k.b * sg, 0, k.c * cb, k.c * (ca - cb * cg) / sg, V / (double(k.a) * k.b * sg)};
  for (int e = 0; e < 9; ++e) out[e] = kept<float>(m[e]);
}

// Each stored value of the matrix recipe rounded to single precision: the
// angle terms cα, cβ, cγ, sγ, the closure factor v, the volume V and the nine
// elements. The reference follows the recipe step by step; the last check
// makes sure the table holds cells where keeping any of those terms in double
// would change at least one element, so the exact comparison has teeth.
TEST(DipoleCell, StoredTermsRoundedToSingle) {
  const CellCase cases[] = {
      {"hexagonal", 3.21f, 3.21f, 5.21f, 90, 90, 120},
      {"monoclinic", 5.1f, 6.2f, 7.3f, 90, 104.5f, 90},
      {"triclinic", 6.0f, 7.0f, 8.0f, 75.0f, 85.0f, 95.0f},
      {"triclinic, obtuse", 4.1f, 5.3f, 6.2f, 80, 95, 110},
      {"rhombohedral", 5.43f, 5.43f, 5.43f, 55.3f, 55.3f, 55.3f},
  };
  int sensitive = 0;
  for (const CellCase& k : cases) {
    SCOPED_TRACE(k.name);
    double ref[9], loose[9];
    recipe_matrix<float>(k, ref);
    recipe_matrix<double>(k, loose);
    float M[9];
    dipole::GETF2C(M, k.a, k.b, k.c, k.alpha, k.beta, k.gamma);
    bool differs = false;
    for (int e = 0; e < 9; ++e) {
      EXPECT_EQ(double(M[e]), ref[e]) << "element " << e;
      differs = differs || ref[e] != loose[e];
    }
    sensitive += differs;
  }
  EXPECT_GE(sensitive, 2) << "the cells no longer distinguish single from double intermediates";
}

// A right angle's cosine, from 90 × 0.017453292 evaluated in double, is about
// 1.2e-8, not 0: the off-diagonal elements are that fraction of b or c.
TEST(DipoleCell, RightAngledCellOffDiagonals) {
  float M[9];
  dipole::GETF2C(M, 2.0f, 3.0f, 5.0f, 90, 90, 90);
  EXPECT_EQ(M[0], 2.0f);
  EXPECT_FLOAT_EQ(M[4], 3.0f);
  EXPECT_FLOAT_EQ(M[8], 5.0f);
  EXPECT_EQ(M[1], 0.0f);
  EXPECT_EQ(M[2], 0.0f);
  EXPECT_EQ(M[5], 0.0f);
  const struct {
    const char* what;
    float value, edge;
  } off[] = {{"b·cos(gamma)", M[3], 3.0f}, {"c·cos(beta)", M[6], 5.0f}, {"c·(ca - cb·cg)/sg", M[7], 5.0f}};
  for (const auto& o : off) {
    SCOPED_TRACE(o.what);
    EXPECT_GT(o.value / o.edge, 1.1e-8);
    EXPECT_LT(o.value / o.edge, 1.3e-8);
  }
}

TEST(DipoleCell, UnitCubeConvertsPointsToThemselves) {
  float M[9];
  dipole::GETF2C(M, 1, 1, 1, 90, 90, 90);
  const float pts[][3] = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.125f}, {-2, 1, 0.9999993f}, {0.3f, -1.7f, 0.01f}};
  for (const auto& p : pts) {
    float x, y, z;
    dipole::F2C(M, p[0], p[1], p[2], &x, &y, &z);
    EXPECT_NEAR(x, p[0], 1e-7) << p[0] << "," << p[1] << "," << p[2];
    EXPECT_NEAR(y, p[1], 1e-7) << p[0] << "," << p[1] << "," << p[2];
    EXPECT_NEAR(z, p[2], 1e-7) << p[0] << "," << p[1] << "," << p[2];
  }
}

// F2C in a triclinic cell against M·p in double.
TEST(DipoleCell, PointConversionIsMatrixProduct) {
  float M[9];
  dipole::GETF2C(M, 6.0f, 7.0f, 8.0f, 75.0f, 85.0f, 95.0f);
  const float pts[][3] = {{0.1f, 0.2f, 0.3f}, {-2, -1, 1}, {0.9999993f, 0.5f, 0.0f}};
  for (const auto& p : pts) {
    float xc, yc, zc;
    dipole::F2C(M, p[0], p[1], p[2], &xc, &yc, &zc);
    const double rx = double(M[0]) * p[0] + double(M[3]) * p[1] + double(M[6]) * p[2];
    const double ry = double(M[4]) * p[1] + double(M[7]) * p[2];
    const double rz = double(M[8]) * p[2];
    EXPECT_EQ(xc, float(rx));
    EXPECT_EQ(yc, float(ry));
    EXPECT_EQ(zc, float(rz));
  }
  // A spread of points: each row is summed in double and rounded once, which
  // single-precision accumulation (two extra roundings) misses at some of them.
  unsigned seed = 2024u;
  auto uniform = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return float(-3 + 6 * (double(seed >> 8) / double(1u << 24)));
  };
  int single_differs = 0;
  for (int n = 0; n < 200; ++n) {
    const float p[3] = {uniform(), uniform(), uniform()};
    float xc, yc, zc;
    dipole::F2C(M, p[0], p[1], p[2], &xc, &yc, &zc);
    const double rx = double(M[0]) * p[0] + double(M[3]) * p[1] + double(M[6]) * p[2];
    const double ry = double(M[4]) * p[1] + double(M[7]) * p[2];
    ASSERT_EQ(xc, kept<float>(rx)) << "point " << n;
    ASSERT_EQ(yc, kept<float>(ry)) << "point " << n;
    ASSERT_EQ(zc, kept<float>(double(M[8]) * p[2])) << "point " << n;
    volatile float t0 = M[0] * p[0], t1 = M[3] * p[1], t2 = M[6] * p[2];
    volatile float s01 = t0 + t1;
    volatile float sx = s01 + t2;
    single_differs += sx != xc;
  }
  EXPECT_GT(single_differs, 0);
}

// The closure radicand straddling zero: a flat cell (alpha = beta + gamma)
// and angles just past it.
TEST(DipoleCell, ClosureRadicandSign) {
  const struct {
    float alpha, beta, gamma;
    int sign;  // of the radicand: +1, 0 (within rounding), −1
  } rows[] = {
      {90, 90, 90, +1}, {60, 60, 60, +1}, {120, 30, 90, 0}, {121, 30, 90, -1}, {170, 30, 90, -1}, {60, 60, 130, -1},
  };
  for (const auto& r : rows) {
    const dipole::CellAngles a = dipole::CELLANGLES(r.alpha, r.beta, r.gamma);
    SCOPED_TRACE(std::to_string(r.alpha) + "," + std::to_string(r.beta) + "," + std::to_string(r.gamma));
    if (r.sign > 0) {
      EXPECT_GT(a.radicand, 0.01);
    } else if (r.sign < 0) {
      EXPECT_LT(a.radicand, -0.01);
    } else {
      EXPECT_NEAR(a.radicand, 0.0, 1e-6);
    }
  }
  EXPECT_EQ(dipole::CELLANGLES(90, 90, 0).sg, 0.0f);
}

}  // namespace
