// The fast scan against the straightforward one: σ along a row of sites
// (SIGMAROW) and a whole volume plane against DEPOLCALC site by site, the
// threaded volume scan against the serial one, and the console fields
// against printf.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dipole/dipole.h"
#include "dipole/format.h"
#include "dipole/tests/reference.h"
#include "dipole/volume.h"

namespace {

using dipole::kSteps;
using dipole_test::Crystal;

// A crystal's block as the command builds it.
struct Built {
  dipole::AtomTable table;
  float M[9];
  float TX[dipole::kTableSize], TY[dipole::kTableSize], TZ[dipole::kTableSize];
  dipole::ScanBlock block;
};

void build(const Crystal& k, Built* b) {
  b->table.numat = k.n;
  for (int n = 0; n < k.n; ++n) {
    b->table.POSX[n] = k.atoms[n][0];
    b->table.POSY[n] = k.atoms[n][1];
    b->table.POSZ[n] = k.atoms[n][2];
    b->table.NI[n] = k.atoms[n][3];
    b->table.GAM[n] = k.atoms[n][4];
  }
  dipole::ATOMBLOCK(&b->table);
  dipole::GETF2C(b->M, k.a, k.b, k.c, k.alpha, k.beta, k.gamma);
  dipole::CARTBLOCK(b->M, b->table, b->TX, b->TY, b->TZ);
  dipole::SCANBLOCK(b->table, b->TX, b->TY, b->TZ, b->M, &b->block);
}

Built g_built;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Rows of sites of every kind: grid rows, sites on nuclei (the contact
// guard), sites outside the home cell, random sites, and non-finite ones.
TEST(DipoleSiteRow, EverySiteIsDepolcalcBitForBit) {
  Crystal spinless_nan = dipole_test::kCopper;
  spinless_nan.atoms[2][3] = NAN;
  std::vector<const Crystal*> crystals;
  for (const Crystal& k : dipole_test::kCrystals) crystals.push_back(&k);
  crystals.push_back(&spinless_nan);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(-1.5f, 2.5f);
  for (const Crystal* k : crystals) {
    SCOPED_TRACE(k->name);
    build(*k, &g_built);
    const Built& b = g_built;
    std::vector<float> x, y, z;
    for (int n = 0; n < k->n; ++n) {  // on each home-cell nucleus and on a shifted copy
      x.push_back(k->atoms[n][0]), y.push_back(k->atoms[n][1]), z.push_back(k->atoms[n][2]);
      x.push_back(k->atoms[n][0] - 1), y.push_back(k->atoms[n][1] + 1), z.push_back(k->atoms[n][2]);
    }
    x.push_back(NAN), y.push_back(0.5f), z.push_back(0.5f);
    x.push_back(INFINITY), y.push_back(0.5f), z.push_back(0.5f);
    while (x.size() < 3 * std::size_t(dipole::kMaxRow)) x.push_back(u(rng)), y.push_back(u(rng)), z.push_back(u(rng));
    for (std::size_t first = 0; first < x.size(); first += dipole::kMaxRow) {
      // Rows of every length up to the largest, so each vector tail is met.
      const int m = int(std::min<std::size_t>(dipole::kMaxRow - first / 40, x.size() - first));
      double sigma[dipole::kMaxRow];
      float xc[dipole::kMaxRow], yc[dipole::kMaxRow], zc[dipole::kMaxRow];
      dipole::SIGMAROW(b.block, &x[first], &y[first], &z[first], m, sigma, xc, yc, zc);
      for (int s = 0; s < m; ++s) {
        float rx, ry, rz;
        const double want =
            dipole::DEPOLCALC(b.table, b.TX, b.TY, b.TZ, b.M, x[first + s], y[first + s], z[first + s], &rx, &ry, &rz);
        ASSERT_TRUE(same_bits(sigma[s], want) || (std::isnan(sigma[s]) && std::isnan(want)))
            << "site (" << x[first + s] << ", " << y[first + s] << ", " << z[first + s] << "): " << sigma[s] << " vs "
            << want;
        ASSERT_TRUE(same_bits(xc[s], rx) && same_bits(yc[s], ry) && same_bits(zc[s], rz));
      }
    }
  }
}

// The 101 values by repeated single-precision addition, as the scan loop
// steps them, and one step past the end.
TEST(DipoleVolume, StepValuesAreRepeatedAddition) {
  float v[kSteps + 1];
  dipole::STEPVALUES(v);
  float c = 0.0f;
  for (int k = 0; k <= kSteps; ++k, c = float(double(c) + double(0.01f))) ASSERT_TRUE(same_bits(v[k], c)) << k;
  char last[16];
  std::snprintf(last, sizeof last, "%.7g", double(v[kSteps - 1]));
  EXPECT_STREQ(last, "0.9999993");
}

// The straightforward scan of one plane: DEPOLCALC at each site in loop
// order, each record formatted on its own.
std::string reference_plane(const Built& b, const float v[], int i) {
  std::string text;
  char rec[dipole::kMaxRecord];
  for (int j = 0; j < kSteps; ++j)
    for (int k = 0; k < kSteps; ++k) {
      float c[6] = {v[i], v[j], v[k], 0, 0, 0};
      const double sigma = dipole::DEPOLCALC(b.table, b.TX, b.TY, b.TZ, b.M, v[i], v[j], v[k], &c[3], &c[4], &c[5]);
      text.append(rec, dipole::PUTRECORD(rec, sigma, c, 6));
    }
  return text;
}

struct Collected {
  std::vector<std::string> planes;
  int stop_after = kSteps;
};

bool collect(int i, const dipole::Plane& p, void* ctx) {
  auto* c = static_cast<Collected*>(ctx);
  EXPECT_EQ(int(c->planes.size()), i);  // handed over in order
  c->planes.emplace_back(p.text, std::size_t(p.len));
  return int(c->planes.size()) < c->stop_after;
}

// Every thread count gives the serial scan's planes, in order, byte for byte;
// a consumer that stops ends the scan after its plane.
TEST(DipoleVolume, ThreadedScanIsTheSerialScan) {
  // A triclinic cell, so every element of the cell matrix is in play; one
  // nucleus keeps the nine full scans quick.
  const Crystal triclinic = {
      "triclinic proton", 4.1f, 5.3f, 6.2f, 80, 95, 110, 1, {{0.1f, 0.2f, 0.3f, 0.5f, 2.6752e8f}}};
  build(triclinic, &g_built);
  float v[kSteps + 1];
  dipole::STEPVALUES(v);
  const std::string first = reference_plane(g_built, v, 0), middle = reference_plane(g_built, v, 57),
                    last = reference_plane(g_built, v, kSteps - 1);
  Collected serial;
  ASSERT_EQ(dipole::VOLUMESCAN(g_built.block, v, 1, collect, &serial), kSteps);
  ASSERT_EQ(serial.planes.size(), std::size_t(kSteps));
  EXPECT_EQ(serial.planes[0], first);
  EXPECT_EQ(serial.planes[57], middle);
  EXPECT_EQ(serial.planes[kSteps - 1], last);
  for (int threads : {2, 3, dipole::kMaxThreads}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Collected c;
    ASSERT_EQ(dipole::VOLUMESCAN(g_built.block, v, threads, collect, &c), kSteps);
    ASSERT_EQ(c.planes.size(), std::size_t(kSteps));
    for (int i = 0; i < kSteps; ++i) ASSERT_EQ(c.planes[i], serial.planes[i]) << "plane " << i;
    Collected stopped;
    stopped.stop_after = 5;
    EXPECT_EQ(dipole::VOLUMESCAN(g_built.block, v, threads, collect, &stopped), 5);
    EXPECT_EQ(stopped.planes.size(), 5u);
  }
}

// The printf form the console fields were written with: "%.*f", then the
// Fortran rules for a field that is too narrow.
void printf_fixed(char* dst, int w, int d, double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e15) {
    std::memset(dst, '*', w);
    return;
  }
  char tmp[48];
  int n = std::snprintf(tmp, sizeof tmp, "%.*f", d, v);
  const char* s = tmp;
  if (n > w) {
    if (tmp[0] == '0' && tmp[1] == '.') {
      s = tmp + 1;
      --n;
    } else if (tmp[0] == '-' && tmp[1] == '0' && tmp[2] == '.') {
      tmp[1] = '-';
      s = tmp + 1;
      --n;
    }
  }
  if (n > w) {
    std::memset(dst, '*', w);
    return;
  }
  std::memset(dst, ' ', w - n);
  std::memcpy(dst + (w - n), s, n);
}

// The fields of the result and progress lines, over ties at every decimal
// (exactly representable halves such as 0.0625 and 2.5), the edges of each
// width, signed zeros, subnormals, the 1e15 limit, non-finite values, the
// scan coordinates and a spread of random magnitudes.
TEST(DipoleFormat, FixedFieldsMatchPrintf) {
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                0.0005,
                                -0.0005,
                                0.0015,
                                0.0625,
                                -0.0625,
                                0.125,
                                2.5,
                                0.05,
                                0.25,
                                9.9995,
                                9.9994999,
                                -9.9995,
                                99.95,
                                999.95,
                                9999999.999,
                                9999999.9995,
                                10000000.0,
                                -999999.9995,
                                1e15,
                                -1e15,
                                999999999999999.9,
                                4.9e-324,
                                -4.9e-324,
                                2.2250738585072014e-308,
                                1e-7,
                                0.9999993,
                                1.0000001,
                                98.0,
                                9.8,
                                100.0,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                903257753223.6538};
  for (int k = 0; k < 4096; ++k) values.push_back(k / 2048.0 - 1.0);  // every tie of a dyadic grid
  float v[kSteps + 1];
  dipole::STEPVALUES(v);
  for (float s : v) values.push_back(s), values.push_back(-s);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> expo(-12.0, 16.0);
  for (int k = 0; k < 200000; ++k) {
    const double x = std::pow(10.0, expo(rng)) * ((rng() & 1) ? 1 : -1);
    values.push_back(x);
    values.push_back(double(float(x)));  // single-precision values, as σ minima and coordinates are
  }
  const struct { int w, d; } fields[] = {{11, 3}, {5, 3}, {5, 1}};
  for (const auto& f : fields)
    for (double x : values) {
      char got[24], want[24];
      dipole::PUTFIXED(got, f.w, f.d, x);
      printf_fixed(want, f.w, f.d, x);
      ASSERT_EQ(std::string(got, f.w), std::string(want, f.w)) << "F" << f.w << "." << f.d << " of " << x;
    }
}

// A record reads back to exactly the values written, in the shortest text.
TEST(DipoleFormat, RecordsReadBackExactly) {
  const double sigmas[] = {0.0,    903257753223.6538,        0.3890912345678,
                           1e-300, -2.2250738585072014e-308, std::numeric_limits<double>::max()};
  const float coords[6] = {0.99999934f, -1.17549435e-38f, 3.4028235e38f, 1.4e-45f, 0.01f, -0.0f};
  for (double s : sigmas) {
    char rec[dipole::kMaxRecord];
    char* end = dipole::PUTRECORD(rec, s, coords, 6);
    ASSERT_LE(end - rec, dipole::kMaxRecord);
    ASSERT_EQ(rec[0], ' ');
    ASSERT_EQ(end[-1], '\n');
    const std::string text(rec + 1, end - 1);
    char* p = nullptr;
    const double back = std::strtod(text.c_str(), &p);
    EXPECT_TRUE(same_bits(back, s)) << text;
    for (float c : coords) {
      ASSERT_EQ(*p, ' ') << text;
      char* q = nullptr;
      EXPECT_TRUE(same_bits(std::strtof(p, &q), c)) << text;
      p = q;
    }
    EXPECT_EQ(*p, '\0');
  }
}

}  // namespace
