// The theory mc_compare holds a simulated dynamic Gaussian spectrum against.
#include "tools/mc_theory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "runtime/loader.h"

namespace {

constexpr double kHW = 5.0;  // G
const double kDelta = mc_theory::kGammaMu * kHW;

// Without an effective cut (8 HW leaves 10⁻¹⁵ of the distribution out) the
// static function is the Gaussian Kubo–Toyabe closed form.
TEST(McTheory, UncutStaticLimitIsTheKuboToyabeClosedForm) {
  const mc_theory::CutGaussDynamic g(kHW, 1e9, 8.0, 10.0);
  for (double t : {0.0, 0.3, 1.0, 2.5, 4.0, 7.0, 10.0}) {
    const double x = kDelta * t;
    EXPECT_NEAR(g.static_function(t), 1.0 / 3.0 + 2.0 / 3.0 * (1 - x * x) * std::exp(-x * x / 2), 1e-9) << t;
    EXPECT_NEAR(g(t), g.static_function(t), 1e-6) << t;  // ν = 10⁻⁹ µs⁻¹
  }
}

// Uncut and dynamic: the kubo_dynamic_field plug-in solves the same renewal
// equation by another method (FFT on three grids, errors below 4·10⁻⁷).
TEST(McTheory, UncutDynamicAgreesWithThePlugin) {
  kelvra::Plugin plugin("kubo_dynamic_field");
  for (double th : {0.2, 1.0, 5.0}) {
    const mc_theory::CutGaussDynamic g(kHW, th, 8.0, 8.0);
    const float P[5] = {1.0f, float(kDelta), float(1.0 / th), 0.0f, 0.0f};
    for (double t : {0.25, 1.0, 2.5, 5.0, 7.5})
      EXPECT_NEAR(g(t), plugin(P, float(t)), 2e-6) << "TH " << th << " t " << t;
  }
}

// The simulator's cut at 3 HW: the variance fraction is 1 − 6φ(3)/(2Φ(3) − 1),
// and the dynamic function is the one tools/tests/mc_theory_reference.py
// computes by another route (|B|'s distribution over a sphere of directions).
TEST(McTheory, CutAtThreeWidthsMatchesTheIndependentReference) {
  const mc_theory::CutGaussDynamic g(kHW, 1.0, 3.0, 8.0);
  const double phi3 = std::exp(-4.5) / std::sqrt(2 * 3.141592653589793);
  EXPECT_NEAR(g.variance_fraction(), 1 - 6 * phi3 / std::erf(3 / std::sqrt(2.0)), 1e-12);
  const struct {
    double t, g, G;
  } ref[] = {{1.0, 0.83560107, 0.87756958},
             {2.5, 0.28660978, 0.57393835},
             {5.0, 0.08574649, 0.26424218},
             {7.5, 0.29514235, 0.12446102}};
  for (const auto& r : ref) {
    EXPECT_NEAR(g.static_function(r.t), r.g, 2e-6) << r.t;
    EXPECT_NEAR(g(r.t), r.G, 2e-6) << r.t;
  }
  // The cut matters at the level the main job resolves: the Gaussian of the
  // same second moment lies 2 % higher at 7.5 µs.
  kelvra::Plugin plugin("kubo_dynamic_field");
  const float P[5] = {1.0f, float(kDelta * std::sqrt(g.variance_fraction())), 1.0f, 0.0f, 0.0f};
  EXPECT_GT(plugin(P, 7.5f) / g(7.5) - 1, 0.015);
}

// A bin of the simulation holds the muons decaying within it: the average
// weights G by the decay, and the first bin (centred at 0) only its half
// after the pulse.
TEST(McTheory, BinAverageWeightsByTheDecay) {
  const mc_theory::CutGaussDynamic g(kHW, 1.0, 3.0, 3.0);
  // Simpson's rule on a fine grid of the same integrand.
  auto direct = [&](double lo, double hi) {
    double num = 0, den = 0;
    const int n = 2000;
    for (int k = 0; k <= n; ++k) {
      const double s = lo + (hi - lo) * k / n, c = (k == 0 || k == n) ? 1 : (k % 2 ? 4 : 2);
      num += c * std::exp(-s / 2.19714) * g(s);
      den += c * std::exp(-s / 2.19714);
    }
    return num / den;
  };
  EXPECT_NEAR(g.bin_average(2.0, 0.016), direct(1.992, 2.008), 1e-7);
  EXPECT_NEAR(g.bin_average(0.0, 0.016), direct(0.0, 0.008), 1e-7);
  EXPECT_NEAR(g.bin_average(2.0, 0.5), direct(1.75, 2.25), 1e-7);
}

// The expected chi-square: pulls of windows whose error comes from their own
// scatter follow Student's t. Synthetic spectra with Gaussian noise about the
// model, 4000 of them, give a mean chi-square within 3 standard errors of it
// (and well away from the count of windows, 16, which ignores the t tails).
TEST(McTheory, ComparisonsExpectedChiSquareHoldsForPureNoise) {
  auto model = [](double t) { return 0.2 * std::exp(-0.3 * t); };
  std::mt19937_64 rng(12345);
  std::normal_distribution<double> noise(0.0, 0.01);
  double sum = 0, expected = 0, spread = 0;
  const int sets = 4000;
  for (int s = 0; s < sets; ++s) {
    std::vector<mc_theory::Bin> bins;
    for (int i = 0; i < 500; ++i) {
      const double t = 0.016 * i;
      bins.push_back({t, model(t) + noise(rng)});
    }
    const auto c = mc_theory::compare(bins, model, 0.5, 8.0);
    ASSERT_EQ(c.windows.size(), 16u);
    sum += c.chi2;
    expected = c.expected;
    spread = c.spread;
  }
  EXPECT_NEAR(expected, 16 * 30.0 / 28.0, 0.3);  // windows of 31 or 32 bins
  EXPECT_NEAR(sum / sets, expected, 3 * spread / std::sqrt(double(sets)));
  // An offset of a quarter of one bin's noise in every bin is caught.
  std::vector<mc_theory::Bin> shifted;
  for (int i = 0; i < 500; ++i) shifted.push_back({0.016 * i, model(0.016 * i) + 0.0025 + noise(rng)});
  const auto c = mc_theory::compare(shifted, model, 0.5, 8.0);
  EXPECT_GT(c.chi2, c.expected + 3 * c.spread);
}

}  // namespace
