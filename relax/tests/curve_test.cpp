// The curve entries of the catalogue: each gives, over a whole time grid,
// exactly the bits the plug-in's exported entry gives point by point (the
// same source compiled into the catalogue's library, its entry called in a
// loop), including at t = 0, negative and huge times (not-a-number where the
// entry gives one). The
// plug-ins defined point by point in single precision (the original
// nineteen) and those that keep tables between calls have none.
#include <cstring>
#include <set>
#include <string>

#include "relax/catalogue.h"
#include "relax/tests/support.h"

namespace {

using namespace relax_test;

TEST(RelaxCurves, EachCurveIsThePointEntryBitForBit) {
  const std::vector<float> times = {0.0f, 1e-7f, 0.013f, 0.37f, 1.0f, 1.7320508f, 2.9f, 7.25f, 31.9f, 64.0f,
                                    -0.8f, -5.0f, 1e4f, kNaN};
  int with_curve = 0;
  for (const catalogue::Plugin& p : catalogue::plugins()) {
    if (!p.curve) continue;
    ++with_curve;
    // Two parameter vectors: mild values, and one with zeros and a negative
    // that reach the plug-ins' special branches.
    for (int set = 0; set < 2; ++set) {
      std::vector<float> P(std::size_t(p.count()));
      for (std::size_t i = 0; i < P.size(); ++i)
        P[i] = set == 0 ? 0.3f + 0.17f * float(i) : (i % 3 == 1 ? 0.0f : (i % 3 == 2 ? -0.45f : 1.25f));
      std::vector<float> out(times.size(), -1.0f);
      p.curve(P.data(), times.data(), out.data(), std::int64_t(times.size()));
      for (std::size_t k = 0; k < times.size(); ++k) {
        const float point = call(std::string(p.name), P, times[k]);
        // A not-a-number is one whatever its sign bit (which fabs, inlined
        // or not, may leave either way).
        if (std::isnan(point) && std::isnan(out[k])) continue;
        EXPECT_EQ(bits(out[k]), bits(point)) << describe(std::string(p.name), P, times[k]) << ": curve " << out[k];
      }
    }
  }
  EXPECT_EQ(with_curve, 25);
}

// A long grid, so that most points pass through the vector body of the loop
// (every lane position) rather than its remainder: −50 … 10⁴ µs, t = 0 and
// the exp underflow range among them.
TEST(RelaxCurves, LongGridsThroughTheVectorLoopAreThePointEntry) {
  std::vector<float> times;
  for (int i = -250; i <= 1000; ++i)
    times.push_back(i < 0 ? 0.2f * float(i) : float(std::pow(10.0, 4.0 * i / 1000.0)) - 1.0f);
  for (const catalogue::Plugin& p : catalogue::plugins()) {
    if (!p.curve) continue;
    std::vector<float> P(std::size_t(p.count()));
    for (std::size_t i = 0; i < P.size(); ++i) P[i] = 0.3f + 0.17f * float(i);
    std::vector<float> out(times.size(), -1.0f);
    p.curve(P.data(), times.data(), out.data(), std::int64_t(times.size()));
    int wrong = 0;
    for (std::size_t k = 0; k < times.size(); ++k) {
      const float point = call(std::string(p.name), P, times[k]);
      if (std::isnan(point) && std::isnan(out[k])) continue;
      if (bits(out[k]) != bits(point) && ++wrong <= 3)
        ADD_FAILURE() << describe(std::string(p.name), P, times[k]) << ": curve " << out[k] << ", point " << point;
    }
    EXPECT_EQ(wrong, 0) << p.name;
  }
}

TEST(RelaxCurves, NoneForThePointByPointAndTabulatedPlugins) {
  const std::set<std::string> none = {"kubo_gauss", "kubo_lorentz", "kubo_gauss_damped", "kubo_gauss_stretched",
                                      "kubo_gauss_field", "kubo_dynamic", "kubo_dynamic_field",
                                      "kubo_lorentz_dynamic_field", "multi_kubo_gauss_damped", "quadratic"};
  for (const std::string& name : none) {
    const catalogue::Plugin* p = catalogue::find(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->curve, nullptr) << name;
  }
}

// An empty grid writes nothing; a grid of one is the point.
TEST(RelaxCurves, EmptyAndSingleGrids) {
  const catalogue::Plugin* p = catalogue::find("gauss_decay");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->curve, nullptr);
  const float P[3] = {2.0f, 0.5f, 0.25f}, t = 2.0f;
  float out = -7.0f;
  p->curve(P, &t, &out, 0);
  EXPECT_EQ(out, -7.0f);
  p->curve(P, &t, &out, 1);
  EXPECT_EQ(out, float(2.0 * std::exp(-0.5) + 0.25));
}

}  // namespace
