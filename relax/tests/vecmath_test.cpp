// The vectorisable elementary functions against the C library's long double
// functions (x87 extended precision, 64-bit significands: their own error is
// about 2⁻¹¹ of a double's ulp), over dense tables of arguments: the whole exp
// range down into gradual underflow, cos and sin out to 10⁵ rad and at the
// doubles nearest to multiples of π/2 (where the reduction cancels), log over
// every binade, pow over the bases and exponents of stretched exponentials,
// J₀ out to 10⁵ and around its zeros (against the C library's j0l).
// Errors are counted in units in the last place of the double nearest to the
// reference (J₀'s in ulps of its amplitude, see below). The special values
// follow the C library's own double functions.
#include <gtest/gtest.h>
#include <math.h>  // j0l, j1l (glibc, long double)

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "relax/common/vecmath.h"

namespace {

// |v − ref| in ulps of the double nearest ref (a subnormal's ulp is 2⁻¹⁰⁷⁴).
double ulps(double v, long double ref) {
  const double r = double(ref);
  if (std::isinf(r) || std::isinf(v)) return v == r ? 0.0 : std::numeric_limits<double>::infinity();
  int e = 0;
  std::frexp(r, &e);
  const long double ulp = std::ldexp(1.0L, std::max(e - 53, -1074));
  return double(std::fabs((long double)v - ref) / ulp);
}

struct Worst {
  double ulps = 0, at = 0;
  void note(double u, double x) {
    if (!(u <= ulps)) ulps = u, at = x;
  }
};

// Points spread over [lo, hi]: an even grid and a pseudo-random scatter
// (fixed seed), so that no multiple of a period or a power of two dominates.
std::vector<double> table(double lo, double hi, int n) {
  std::vector<double> x;
  std::uint64_t s = 0x9e3779b97f4a7c15ULL;
  for (int i = 0; i < n; ++i) {
    x.push_back(lo + (hi - lo) * double(i) / double(n - 1));
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    x.push_back(lo + (hi - lo) * double(s >> 11) * 0x1p-53);
  }
  return x;
}

TEST(VecMath, ExpWithinOneUlpOverTheWholeRange) {
  struct Range {
    double lo, hi;
  };
  // Ordinary arguments, the arguments of damping factors, and the ends:
  // gradual underflow below −708.4 and overflow near 709.78.
  for (const Range r : {Range{-1, 1}, Range{-50, 50}, Range{-708, 709.78}, Range{-745.1, -708.3}, Range{-1e-9, 1e-9}}) {
    Worst w;
    for (double x : table(r.lo, r.hi, 40000)) w.note(ulps(relax::vm::exp(x), std::exp((long double)x)), x);
    EXPECT_LE(w.ulps, 1.0) << "[" << r.lo << ", " << r.hi << "] worst at " << w.at;
  }
}

TEST(VecMath, ExpSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {0.0, -0.0, 709.79, 710.0, 1e300, inf, -745.2, -746.0, -1e300, -inf, 1e-320})
    EXPECT_EQ(relax::vm::exp(x), std::exp(x)) << x;
  EXPECT_TRUE(std::isnan(relax::vm::exp(std::nan(""))));
  // The smallest subnormal and the edge of gradual underflow.
  EXPECT_EQ(relax::vm::exp(-744.44007192138126), std::exp(-744.44007192138126));
}

TEST(VecMath, CosAndSinWithinOneUlp) {
  struct Range {
    double lo, hi;
  };
  // Phases, ω·t of a fit (up to 1e5 rad) and tiny arguments.
  for (const Range r : {Range{-M_PI, M_PI}, Range{-100, 100}, Range{-1e5, 1e5}, Range{1e5, 1.3e7}, Range{-1e-6, 1e-6}}) {
    Worst wc, ws;
    for (double x : table(r.lo, r.hi, 40000)) {
      wc.note(ulps(relax::vm::cos(x), std::cos((long double)x)), x);
      ws.note(ulps(relax::vm::sin(x), std::sin((long double)x)), x);
    }
    EXPECT_LE(wc.ulps, 1.0) << "cos [" << r.lo << ", " << r.hi << "] worst at " << wc.at;
    EXPECT_LE(ws.ulps, 1.0) << "sin [" << r.lo << ", " << r.hi << "] worst at " << ws.at;
  }
}

TEST(VecMath, CosAndSinNearMultiplesOfHalfPi) {
  // The doubles nearest k·π/2: the reduced argument is ~10⁻¹⁶ of x, and the
  // whole 143-bit reduction is needed.
  Worst wc, ws;
  for (int k = 1; k < 200000; k += 7) {
    const double x = double((long double)k * 1.57079632679489661923132169163975144L);
    for (double y : {x, std::nextafter(x, 0.0), std::nextafter(x, 1e9)}) {
      wc.note(ulps(relax::vm::cos(y), std::cos((long double)y)), y);
      ws.note(ulps(relax::vm::sin(y), std::sin((long double)y)), y);
    }
  }
  EXPECT_LE(wc.ulps, 1.0) << "cos worst at " << wc.at;
  EXPECT_LE(ws.ulps, 1.0) << "sin worst at " << ws.at;
}

TEST(VecMath, SincosIsSinAndCos) {
  for (double x : table(-1e5, 1e5, 20000)) {
    double s, c;
    relax::vm::sincos(x, s, c);
    EXPECT_EQ(s, relax::vm::sin(x)) << x;
    EXPECT_EQ(c, relax::vm::cos(x)) << x;
  }
}

TEST(VecMath, CosAndSinSpecialValues) {
  EXPECT_EQ(relax::vm::cos(0.0), 1.0);
  EXPECT_EQ(relax::vm::sin(0.0), 0.0);
  EXPECT_EQ(relax::vm::sin(-1e-300), -1e-300);
  for (double x : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_TRUE(std::isnan(relax::vm::cos(x))) << x;
    EXPECT_TRUE(std::isnan(relax::vm::sin(x))) << x;
  }
}

TEST(VecMath, LogWithinOneUlp) {
  Worst w;
  // Every binade, including the subnormals.
  for (int e = -1074; e < 1024; e += 1) {
    for (double m : {1.0, 1.1, 1.2345678901234, 1.41421356, 1.4142136, 1.5, 1.75, 1.999999999}) {
      const double x = std::ldexp(m, e);
      if (x == 0 || std::isinf(x)) continue;
      w.note(ulps(relax::vm::log(x), std::log((long double)x)), x);
    }
  }
  for (double x : table(0.5, 2.0, 40000)) w.note(ulps(relax::vm::log(x), std::log((long double)x)), x);
  EXPECT_LE(w.ulps, 1.0) << "worst at " << w.at;
}

TEST(VecMath, LogSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(relax::vm::log(1.0), 0.0);
  EXPECT_EQ(relax::vm::log(0.0), -inf);
  EXPECT_EQ(relax::vm::log(-0.0), -inf);
  EXPECT_EQ(relax::vm::log(inf), inf);
  EXPECT_TRUE(std::isnan(relax::vm::log(-1.0)));
  EXPECT_TRUE(std::isnan(relax::vm::log(std::nan(""))));
}

TEST(VecMath, PowWithinTwoUlps) {
  // (λt)^β of stretched exponentials: bases from 10⁻⁶ to 10³, exponents from
  // 0.05 to 3, and powers whose logarithm is larger (|y·ln x| up to 28; the
  // error grows by about |y·ln x|/30 ulp beyond, see vecmath.h).
  Worst w;
  for (double x : table(1e-4, 1e3, 3000))
    for (double y : {0.05, 0.3, 0.5, 0.7, 0.98, 1.0, 1.4, 1.5, 2.0, 2.5, 3.0, -0.5, -2.0})
      w.note(ulps(relax::vm::pow(x, y), std::pow((long double)x, (long double)y)), x);
  for (double y : table(-12, 12, 20000)) {
    const double x = 1.0 + std::fabs(y) * 0.75;  // |y ln x| ≤ 28
    w.note(ulps(relax::vm::pow(x, y), std::pow((long double)x, (long double)y)), y);
  }
  EXPECT_LE(w.ulps, 2.0) << "worst at " << w.at;
}

TEST(VecMath, PowSpecialValuesAsTheCLibrary) {
  const double inf = std::numeric_limits<double>::infinity();
  const double xs[] = {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 0.5, -0.5, inf, -inf, 1e-310, -8.0};
  const double ys[] = {0.0, -0.0, 1.0, -1.0, 2.0, 3.0, -3.0, 0.5, -0.5, 1.25, 1e300, -1e300, inf, -inf, 9007199254740993.0};
  for (double x : xs)
    for (double y : ys) {
      const double want = std::pow(x, y), got = relax::vm::pow(x, y);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << x << "^" << y;
      } else if (want == 0 || std::isinf(want)) {
        EXPECT_EQ(got, want) << x << "^" << y;
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << x << "^" << y;
      } else {
        EXPECT_LE(ulps(got, std::pow((long double)x, (long double)y)), 2.0) << x << "^" << y;
      }
    }
  EXPECT_EQ(relax::vm::pow(std::nan(""), 0.0), 1.0);
  EXPECT_EQ(relax::vm::pow(1.0, std::nan("")), 1.0);
  EXPECT_TRUE(std::isnan(relax::vm::pow(std::nan(""), 2.0)));
}

// J₀'s error in ulps of its amplitude: of 1 for |x| ≤ 1, of √(2/(π|x|))
// beyond (the envelope of the oscillation). Near a zero an error relative to
// J₀ itself means nothing; what a fit sees is the error against the size of
// the signal.
double j0_ulps(double x, long double ref) {
  const double ax = std::fabs(x);
  const double amplitude = ax <= 1 ? 1.0 : std::sqrt(2.0 / (M_PI * ax));
  int e = 0;
  std::frexp(amplitude, &e);
  return double(std::fabs((long double)relax::vm::j0(x) - ref) / std::ldexp(1.0L, e - 53));
}

TEST(VecMath, BesselJ0WithinAFewUlpsOfItsAmplitude) {
  struct Range {
    double lo, hi;
  };
  // Tiny arguments (J₀ = 1 − x²/4), the Chebyshev series' range, both sides
  // of its edge at 8, and the Hankel form out to 10⁵ (ω·t of a fit).
  // Measured: 1.2, 4.4, 3.6, 3.4, 3.1, 3.2 ulp (the C library's own double j0
  // on the same tables: 0.3, 3.2, 1.6, 3.8, 3.1, 3.5).
  for (const Range r : {Range{-1e-3, 1e-3}, Range{-8, 8}, Range{7.9, 8.5}, Range{8, 30}, Range{30, 1e3}, Range{1e3, 1e5}}) {
    Worst w;
    for (double x : table(r.lo, r.hi, 40000)) w.note(j0_ulps(x, ::j0l((long double)x)), x);
    EXPECT_LE(w.ulps, 6.0) << "[" << r.lo << ", " << r.hi << "] worst at " << w.at;
  }
}

TEST(VecMath, BesselJ0AroundItsZeros) {
  // The first 300 zeros (up to x ≈ 942), each found by Newton's method on
  // j0l from McMahon's β + 1/(8β), β = (k − ¼)π, and the 2000 doubles on
  // either side of it. Measured: 3.2 ulp of the amplitude, at the second zero
  // (the C library's j0, which treats the zeros apart: 0.14).
  Worst w;
  for (int k = 1; k <= 300; ++k) {
    const long double beta = (k - 0.25L) * 3.14159265358979323846264338327950288L;
    long double z = beta + 1.0L / (8.0L * beta);
    for (int i = 0; i < 6; ++i) z += ::j0l(z) / ::j1l(z);  // J₀' = −J₁
    ASSERT_LT(std::fabs(::j0l(z)), 1e-17L) << "zero " << k;
    double x = double(z);
    for (int i = 0; i < 2000; ++i) x = std::nextafter(x, 0.0);
    for (int i = 0; i < 4000; ++i, x = std::nextafter(x, 1e9)) w.note(j0_ulps(x, ::j0l((long double)x)), x);
  }
  EXPECT_LE(w.ulps, 6.0) << "worst at " << w.at;
}

TEST(VecMath, BesselJ0SpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(relax::vm::j0(0.0), 1.0);
  EXPECT_EQ(relax::vm::j0(-0.0), 1.0);
  EXPECT_EQ(relax::vm::j0(inf), 0.0);
  EXPECT_EQ(relax::vm::j0(-inf), 0.0);
  EXPECT_TRUE(std::isnan(relax::vm::j0(std::nan(""))));
  // Even, to the bit, on both forms.
  for (double x : {1e-300, 0.3, 2.404825557695773, 7.999999999999999, 8.0, 8.000000000000002, 13.55, 1e5})
    EXPECT_EQ(relax::vm::j0(-x), relax::vm::j0(x)) << x;
  // Just below 1 at tiny x: 1 − x²/4 rounds to 1 below x ≈ 2.1·10⁻⁸.
  EXPECT_EQ(relax::vm::j0(1e-9), 1.0);
  EXPECT_LT(relax::vm::j0(1e-7), 1.0);
}

}  // namespace
