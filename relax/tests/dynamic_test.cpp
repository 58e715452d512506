// Strong-collision dynamic relaxation: the table recursion and the
// round-robin cache of DYNAMIC_G inspected on a cache object of its own, and
// the three dynamic plug-ins through their exported entries.
#include <cmath>
#include <memory>

#include "relax/common/relax.h"
#include "relax/tests/support.h"

namespace {

using namespace relax_test;
using relax::DynamicCache;
using relax::DynamicSeed;

constexpr int kPoints = 4000;

// The static tables as the grid samples them, in double.
double GS_kt(int k, double d) {
  const double X = ((k - 1) * 0.008 * d) * ((k - 1) * 0.008 * d);
  return std::exp(-(X / 2)) * ((1 - X) * double(0.6666667f)) + double(0.33333334f);
}
double GS_gauss(int k, double d) {
  const double X = ((k - 1) * 0.008 * d) * ((k - 1) * 0.008 * d);
  return std::exp(-(X / 2)) * double(0.6666667f) + double(0.33333334f);
}

// Linear interpolation of a grid function G(1 … 4000) at |t|.
template <class G>
double interpolate(G&& g, float t) {
  const double m = double(std::fabs(t)) / 0.008;
  int i = int(m);
  if (i > 3998) i = 3998;
  const float f = float(m - i);
  return (1.0 - f) * g(i + 1) + double(f) * g(i + 2);
}

std::unique_ptr<DynamicCache> fresh() { return std::make_unique<DynamicCache>(); }

double lookup(DynamicCache& c, float d, float nu, float t = 0.5f) {
  const float P[3] = {1, d, nu};
  return relax::DYNAMIC_G(c, DynamicSeed::KuboToyabe, P, t);
}

TEST(RelaxDynamicCache, StartsEmpty) {
  auto c = fresh();
  EXPECT_EQ(c->fill, 0);
  for (int e = 0; e < relax::kCacheEntries; ++e) {
    EXPECT_EQ(c->width[e], -999.0f) << "entry " << e + 1;
    EXPECT_EQ(c->rate[e], 0.0f) << "entry " << e + 1;
    EXPECT_EQ(c->table[e][0], 0.0) << "entry " << e + 1;
    EXPECT_EQ(c->table[e][kPoints - 1], 0.0) << "entry " << e + 1;
  }
}

// The recursion against its closed form
//   G(k) = (1 − q)^(k−2)·GS(k) + q·Σ_{j=2}^{k−1} (1 − q)^(j−2)·G(k − j + 1)·GS(j).
TEST(RelaxDynamicCache, TableFollowsTheStrongCollisionRecursion) {
  auto c = fresh();
  const float d = 0.9f, nu = 2.5f;
  lookup(*c, d, nu);
  const double* G = c->table[0];
  const double q = double(nu) * 0.008;
  EXPECT_EQ(G[0], GS_kt(1, d));  // 1.0000000298
  EXPECT_EQ(G[0], double(0.6666667f) + double(0.33333334f));
  EXPECT_EQ(G[1], GS_kt(2, d));
  EXPECT_DOUBLE_EQ(G[2], (1 - q) * GS_kt(3, d) + q * G[1] * GS_kt(2, d));
  for (int k : {4, 5, 17, 200, 1000}) {
    double sum = 0;
    for (int j = 2; j <= k - 1; ++j) sum += std::pow(1 - q, j - 2) * G[k - j] * GS_kt(j, d);
    const double closed = std::pow(1 - q, k - 2) * GS_kt(k, d) + q * sum;
    EXPECT_NEAR(G[k - 1], closed, 1e-12) << "k = " << k;
  }
  // The scratch static table is the one this fill built.
  EXPECT_EQ(c->gs[123], GS_kt(124, d));
}

TEST(RelaxDynamicCache, FillsRoundRobinWhateverWasUsedLast) {
  auto c = fresh();
  auto pair = [](int i) { return std::make_pair(0.05f * i, 0.5f); };
  for (int i = 1; i <= 25; ++i) {
    lookup(*c, pair(i).first, pair(i).second);
    EXPECT_EQ(c->fill, i);
    EXPECT_EQ(c->width[i - 1], pair(i).first) << "entry " << i;
    EXPECT_EQ(c->rate[i - 1], pair(i).second) << "entry " << i;
  }
  // Entry 1's pair used last, then a 26th pair: entry 1 is replaced anyway.
  lookup(*c, pair(1).first, pair(1).second);
  EXPECT_EQ(c->fill, 25);
  lookup(*c, 7.0f, 0.25f);
  EXPECT_EQ(c->fill, 1);
  EXPECT_EQ(c->width[0], 7.0f);
  EXPECT_EQ(c->rate[0], 0.25f);
  EXPECT_EQ(c->width[1], pair(2).first);
  // Calling the 26th pair again finds it in entry 1 without a build.
  c->gs[0] = -1;  // a build would overwrite the scratch table
  lookup(*c, 7.0f, 0.25f);
  EXPECT_EQ(c->fill, 1);
  EXPECT_EQ(c->gs[0], -1);
  // A counter outside 1 … 25 restarts at entry 1.
  for (int bad : {26, 1000, -3}) {
    c->fill = bad;
    lookup(*c, 8.0f + bad, 0.25f);
    EXPECT_EQ(c->fill, 1) << "counter " << bad;
    EXPECT_EQ(c->width[0], 8.0f + bad) << "counter " << bad;
  }
}

TEST(RelaxDynamicCache, FoundPairChangesNothing) {
  auto c = fresh();
  lookup(*c, 0.4f, 1.0f);
  lookup(*c, 0.6f, 1.0f);
  const double before = c->table[0][777];
  c->gs[5] = -1;
  const double v1 = lookup(*c, 0.4f, 1.0f, 3.3f);
  EXPECT_EQ(c->fill, 2);
  EXPECT_EQ(c->gs[5], -1);
  EXPECT_EQ(c->table[0][777], before);
  EXPECT_EQ(lookup(*c, 0.4f, 1.0f, 3.3f), v1);
}

TEST(RelaxDynamicCache, NotANumberAlwaysRefills) {
  auto c = fresh();
  const float nan = std::nanf("");
  EXPECT_TRUE(std::isnan(lookup(*c, nan, 1.0f)));
  EXPECT_EQ(c->fill, 1);
  EXPECT_TRUE(std::isnan(lookup(*c, nan, 1.0f)));
  EXPECT_EQ(c->fill, 2);
  lookup(*c, 1.0f, nan);
  lookup(*c, 1.0f, nan);
  EXPECT_EQ(c->fill, 4);
}

TEST(RelaxDynamicCache, EmptyMarkerMatchesTheFirstEmptyEntry) {
  auto c = fresh();
  EXPECT_EQ(lookup(*c, -999.0f, 0.0f), 0.0);  // entry 1, never built: all zeros
  EXPECT_EQ(c->fill, 0);
  lookup(*c, 0.3f, 0.1f);
  EXPECT_EQ(lookup(*c, -999.0f, 0.0f, 12.0f), 0.0);  // entry 2 now
  EXPECT_EQ(c->fill, 1);
}

TEST(RelaxDynamicCache, TimesWithoutAGridIndexGiveNotANumber) {
  auto c = fresh();
  for (float t : {kNaN, kInf, -kInf, 1.8e7f, -3e9f}) EXPECT_TRUE(std::isnan(lookup(*c, 0.3f, 0.1f, t))) << "t = " << t;
  EXPECT_EQ(c->fill, 1);  // one build, then every call found the pair
  EXPECT_FALSE(std::isnan(lookup(*c, 0.3f, 0.1f, 1.6e7f)));
}

// ν = 0: q = 0, so G(k) = GS(k) and the plug-ins give the static function
// sampled every 0.008 µs and interpolated linearly.
TEST(RelaxDynamic, ZeroRateIsTheSampledStaticFunction) {
  const float times[] = {0.0f, 0.004f, 0.5f, 1.2345f, 7.77f, 31.992f, 32.0f, 40.0f, -0.5f, -13.1f};
  const float d = 0.85f;
  for (float t : times) {
    const double Fkt = interpolate([&](int k) { return GS_kt(k, d); }, t);
    const double Fg = interpolate([&](int k) { return GS_gauss(k, d); }, t);
    const double s = std::exp(-std::pow(0.2 * double(t), 2.0));
    run_rows({
        {"kubo_dynamic", {1.5f, d, 0, 0.1f}, t, {Fkt * double(1.5f) + double(0.1f), Tier::BitExact}, "ν = 0"},
        {"gauss_dynamic", {1.5f, d, 0, 0.1f}, t, {double(float(Fg)) * double(1.5f) + double(0.1f), Tier::BitExact}, "ν = 0"},
        {"kubo_dynamic_stretched", {1.5f, d, 0, 0.2f, 2, 0.1f}, t,
         {double(float(Fkt)) * double(1.5f) * s + double(0.1f), Tier::BitExact}, "ν = 0, signed t in the power"},
    });
  }
  // And close to the closed-form static function between grid points: the
  // interpolation error is below (0.008)²/8·max|G''| ≈ 2e-5 for Δ = 0.85.
  for (float t : {0.0123f, 1.0f, 2.0377f, 5.5f}) {
    EXPECT_NEAR(call("kubo_dynamic", {1, d, 0, 0}, t), call("kubo_gauss", {1, d, 0}, t), 2e-5) << "t = " << t;
  }
}

TEST(RelaxDynamic, WorkedValues) {
  run_rows({
      // t = 0: F = G(1) = 1.0000000298, rounded once to 1.
      {"kubo_dynamic", {1, 0.7f, 3.0f, 0}, 0.0f, {1.0, Tier::BitExact}, "t = 0"},
      {"gauss_dynamic", {1, 0.7f, 3.0f, 0}, 0.0f, {1.0, Tier::BitExact}, "t = 0"},
      {"kubo_dynamic_stretched", {1, 0.7f, 3.0f, 0.5f, 0.8f, 0}, 0.0f, {1.0, Tier::BitExact}, "t = 0"},
      // Negative base with non-integral β in the stretched factor.
      {"kubo_dynamic_stretched", {1, 0.7f, 3.0f, 0.5f, 0.8f, 0}, -1.0f, {NAN, Tier::BitExact}, "signed t in the power"},
      // (−999, 0) while entries are still empty: F = 0, the baseline alone.
      {"kubo_dynamic", {2, -999.0f, 0, 0.25f}, 3.0f, {0.25, Tier::BitExact}, "empty marker"},
      {"gauss_dynamic", {2, -999.0f, 0, 0.25f}, 3.0f, {0.25, Tier::BitExact}, "empty marker"},
      // No grid index: not-a-number.
      {"kubo_dynamic", {1, 0.7f, 3.0f, 0}, kNaN, {NAN, Tier::BitExact}, "not-a-number time"},
      {"kubo_dynamic", {1, 0.7f, 3.0f, 0}, 2e7f, {NAN, Tier::BitExact}, "|t|/0.008 beyond 2³¹"},
  });
}

// Through the plug-in: beyond the grid the line through the last two points
// (|t| = 32 µs gives i = 3998, f = 2: F = 2·G(4000) − G(3999)), even in t, and
// a repeated pair gives the same value however the calls interleave.
TEST(RelaxDynamic, ExtrapolationSymmetryAndRepeatedPairs) {
  auto c = fresh();
  const float P[4] = {1, 0.45f, 0.8f, 0};
  relax::DYNAMIC_G(*c, DynamicSeed::KuboToyabe, P, 0);
  const double* G = c->table[0];
  EXPECT_EQ(call("kubo_dynamic", {1, 0.45f, 0.8f, 0}, 32.0f), float(2.0 * G[3999] - G[3998]));
  EXPECT_EQ(call("kubo_dynamic", {1, 0.45f, 0.8f, 0}, 31.992f), float(interpolate([&](int k) { return G[k - 1]; }, 31.992f)));
  for (float t : {0.3f, 2.22f, 16.0f, 35.0f}) {
    const float first = call("kubo_dynamic", {1, 0.45f, 0.8f, 0}, t);
    EXPECT_EQ(call("kubo_dynamic", {1, 0.45f, 0.8f, 0}, -t), first) << "t = " << t;
    call("kubo_dynamic", {1, 1.5f, 0.8f, 0}, t);
    EXPECT_EQ(call("kubo_dynamic", {1, 0.45f, 0.8f, 0}, t), first) << "t = " << t;
    EXPECT_EQ(first, float(interpolate([&](int k) { return G[k - 1]; }, t))) << "t = " << t;
  }
}

// Fast fluctuations narrow the relaxation (motional narrowing): for ν ≫ Δ the
// function decays as exp(−2Δ²t/ν) at late times and lies above the static one.
TEST(RelaxDynamic, FastFluctuationsNarrowTheRelaxation) {
  const float d = 0.5f, nu = 10.0f;
  for (float t : {2.0f, 5.0f, 10.0f}) {
    const double narrowed = std::exp(-2.0 * d * d / (nu * nu) * (std::exp(-nu * t) - 1 + nu * t));
    EXPECT_NEAR(call("kubo_dynamic", {1, d, nu, 0}, t), narrowed, 0.02) << "t = " << t;
    EXPECT_GT(call("kubo_dynamic", {1, d, nu, 0}, t), call("kubo_dynamic", {1, d, 0, 0}, t)) << "t = " << t;
  }
}

}  // namespace
