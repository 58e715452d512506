// The reduction on small runs whose results are worked by hand: histogram
// lists, t0 alignment, dead-time correction and its variance, background
// subtraction with its variance, packing, asymmetry and its error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/data/reduction.h"
#include "analysis/data/tests/run_fixture.h"

using analysis::BinRange;
using analysis::DeadTime;
using analysis::GroupSpec;
using analysis::ReductionSpec;
using analysis_test::make_run;

namespace {

TEST(HistogramList, RangesAndSingles) {
  EXPECT_EQ(analysis::parse_histogram_list("1-4,7"), (std::vector<int>{1, 2, 3, 4, 7}));
  EXPECT_EQ(analysis::parse_histogram_list("33"), (std::vector<int>{33}));
  EXPECT_EQ(analysis::parse_histogram_list("5-5,2"), (std::vector<int>{5, 2}));
  for (const char* bad : {"", "0", "3-1", "1,,2", "1,", "a", "1-", "-3", "1 2", "1-2-3"})
    EXPECT_THROW(analysis::parse_histogram_list(bad), analysis::DataError) << bad;
}

TEST(BinAndT0Lists, OneOrTwoValues) {
  const auto one = analysis::parse_bin_ranges("48:1499");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, 48);
  EXPECT_EQ(one[0].last, 1499);
  const auto two = analysis::parse_bin_ranges("1:5,2:6");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].first, 2);
  EXPECT_EQ(analysis::parse_t0_list("39.5:41"), (std::vector<double>{39.5, 41}));
  for (const char* bad : {"", "5", "5:", ":5", "6:5", "1:2,3:4,5:6", "a:b", "-1:3"})
    EXPECT_THROW(analysis::parse_bin_ranges(bad), analysis::DataError) << bad;
  for (const char* bad : {"", "x", "1:2:3", "nan", "1:"}) EXPECT_THROW(analysis::parse_t0_list(bad), analysis::DataError) << bad;
}

TEST(GroupCounts, HistogramsAlignOnTheirT0) {
  // Histogram 2's t0 lies one bin later: its bin i+1 adds to bin i of the group.
  const analysis::Run run = make_run({{1, 2, 3, 4, 5}, {10, 20, 30, 40, 50}}, {1, 2});
  GroupSpec g;
  g.histograms = {1, 2};
  const analysis::Series s = analysis::group_counts(run, g, ReductionSpec{});
  // Default bins: histogram 2's bins 0..4 are the group's -1..3, so 0..3 overlap.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s.value, (std::vector<double>{1 + 20, 2 + 30, 3 + 40, 4 + 50}));
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(s.time_us[k], (double(k) - 1) * 0.01);
    EXPECT_DOUBLE_EQ(s.error[k], std::sqrt(s.value[k]));
  }
}

TEST(GroupCounts, DeadTimeCorrectionAndItsVariance) {
  // frames·Δt = 100·0.01 = 1 us; τ = 0.01 us: live fraction 1 − n/100.
  analysis::Run run = make_run({{50, 20, 0}, {50, 20, 0}}, {0, 0});
  run.dead_time_us = std::vector<double>{0.01, 0.0};
  GroupSpec g;
  g.histograms = {1};
  ReductionSpec red;
  const analysis::Series s = analysis::group_counts(run, g, red);
  EXPECT_DOUBLE_EQ(s.value[0], 100.0);                        // 50 / 0.5
  EXPECT_DOUBLE_EQ(s.error[0], std::sqrt(50.0 / 0.0625));     // n / live⁴
  EXPECT_DOUBLE_EQ(s.value[1], 20.0 / 0.8);
  EXPECT_DOUBLE_EQ(s.value[2], 0.0);
  EXPECT_DOUBLE_EQ(s.error[2], 1.0);  // an empty bin keeps the error of one count
  // Histogram 2 has dead time 0: left as it is.
  g.histograms = {2};
  EXPECT_EQ(analysis::group_counts(run, g, red).value, (std::vector<double>{50, 20, 0}));
  // Switched off, and given dead times instead of the file's.
  g.histograms = {1};
  red.dead_time = DeadTime::none;
  EXPECT_EQ(analysis::group_counts(run, g, red).value, (std::vector<double>{50, 20, 0}));
  red.dead_time = DeadTime::given;
  red.dead_time_us = {0.005, 0.0};
  EXPECT_DOUBLE_EQ(analysis::group_counts(run, g, red).value[0], 50.0 / 0.75);
}

TEST(GroupCounts, BackgroundMeanAndVarianceWithPacking) {
  const analysis::Run run = make_run({{10, 12, 14, 100, 104, 96, 90, 7}}, {3});
  GroupSpec g;
  g.histograms = {1};
  g.bins = BinRange{3, 7};
  g.background = BinRange{0, 2};
  ReductionSpec red;
  red.pack = 2;
  const analysis::Series s = analysis::group_counts(run, g, red);
  // Background 12 per bin, variance (10+12+14)/9 = 4; a pack of 2 subtracts
  // 24 and carries 2²·4 = 16 of it. Bin 7 is left over and dropped.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(s.value[0], 100 + 104 - 24);
  EXPECT_DOUBLE_EQ(s.error[0], std::sqrt(204.0 + 16.0));
  EXPECT_DOUBLE_EQ(s.value[1], 96 + 90 - 24);
  EXPECT_DOUBLE_EQ(s.error[1], std::sqrt(186.0 + 16.0));
  // A pack's time is the mean of its bins' times: bins 3,4 -> (3.5 − 3)·0.01.
  EXPECT_DOUBLE_EQ(s.time_us[0], 0.005);
  EXPECT_DOUBLE_EQ(s.time_us[1], 0.025);
}

TEST(GroupCounts, GivenT0MovesTheTimeAxisOnly) {
  const analysis::Run run = make_run({{5, 6, 7, 8}}, {1});
  GroupSpec g;
  g.histograms = {1};
  g.t0 = 2.5;
  const analysis::Series s = analysis::group_counts(run, g, ReductionSpec{});
  EXPECT_EQ(s.value, (std::vector<double>{5, 6, 7, 8}));
  EXPECT_DOUBLE_EQ(s.time_us[0], -0.025);
  EXPECT_DOUBLE_EQ(s.time_us[3], 0.005);
}

TEST(Asymmetry, ValueAndErrorFromTheBanks) {
  struct Case {
    std::int64_t F, B;
    double alpha;
  } cases[] = {{100, 60, 1.0}, {100, 60, 1.25}, {400, 0, 1.0}, {37, 81, 0.8}};
  for (const Case& c : cases) {
    const analysis::Run run = make_run({{c.F}, {c.B}}, {0, 0});
    analysis::AsymmetrySpec setup;
    setup.forward.histograms = {1};
    setup.backward.histograms = {2};
    setup.alpha = c.alpha;
    if (c.B == 0) {
      // An empty backward bank has the error of one count.
      const analysis::Series s = analysis::asymmetry(run, setup);
      ASSERT_EQ(s.size(), 1u);
      EXPECT_DOUBLE_EQ(s.value[0], 1.0);
      EXPECT_NEAR(s.error[0], 2 * std::sqrt(double(c.F) * c.F) / (double(c.F) * c.F), 1e-15);
      continue;
    }
    const analysis::Series s = analysis::asymmetry(run, setup);
    ASSERT_EQ(s.size(), 1u);
    const double F = double(c.F), B = double(c.B), a = c.alpha, S = F + a * B;
    EXPECT_NEAR(s.value[0], (F - a * B) / S, 1e-15);
    // σ_A² = (∂A/∂F)²·F + (∂A/∂B)²·B with ∂A/∂F = 2αB/S², ∂A/∂B = −2αF/S².
    const double dF = 2 * a * B / (S * S), dB = -2 * a * F / (S * S);
    EXPECT_NEAR(s.error[0], std::sqrt(dF * dF * F + dB * dB * B), 1e-15);
  }
  // F = 100, B = 60, α = 1: σ_A = 2·√(60²·100 + 100²·60)/160² = 0.0765466
  const analysis::Run run = make_run({{100}, {60}}, {0, 0});
  analysis::AsymmetrySpec setup;
  setup.forward.histograms = {1};
  setup.backward.histograms = {2};
  EXPECT_NEAR(analysis::asymmetry(run, setup).error[0], 0.0765466, 1e-7);
}

TEST(Asymmetry, BinsWithoutCountsAfterBackgroundAreLeftOut) {
  const analysis::Run run = make_run({{5, 5, 50, 5}, {5, 5, 40, 2}}, {0, 0});
  analysis::AsymmetrySpec setup;
  setup.forward.histograms = {1};
  setup.backward.histograms = {2};
  setup.forward.bins = setup.backward.bins = BinRange{2, 3};
  setup.forward.background = setup.backward.background = BinRange{0, 1};
  const analysis::Series s = analysis::asymmetry(run, setup);
  // Bin 3: F − 5 = 0, B − 5 = −3, F + B < 0: no asymmetry there.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_DOUBLE_EQ(s.time_us[0], 0.02);
  EXPECT_NEAR(s.value[0], (45.0 - 35.0) / 80.0, 1e-15);
}

}  // namespace
