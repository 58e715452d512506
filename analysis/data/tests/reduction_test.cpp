// The reduction on small runs whose results are worked by hand: histogram
// lists, t0 alignment, dead-time correction and its variance, background
// subtraction with its variance, packing, asymmetry and its error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/data/reduction.h"
#include "analysis/data/readers.h"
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

// A text run of a 5 MHz precession seen in antiphase by two banks, each bank's
// counts 10⁶·(1 ± 0.2·cos(2π·5·t)) (rounded to whole counts) at its own time
// t = (i − t0)·Δt, Δt = 0.01 µs, t0 = 10 (forward) and 14 (backward).
analysis::Run precession_run() {
  const double dt = 0.01, pi = std::acos(-1.0);
  std::string text = "# kelvra histograms 1\n# resolution_us: 0.01\n# good_frames: 100\n# t0_bin: 10 14\ntime_us F B\n";
  for (int i = 0; i < 240; ++i) {
    const double f = 1e6 * (1 + 0.2 * std::cos(2 * pi * 5 * (i - 10) * dt));
    const double b = 1e6 * (1 - 0.2 * std::cos(2 * pi * 5 * (i - 14) * dt));
    char line[80];
    std::snprintf(line, sizeof line, "%.10g %.0f %.0f\n", i * dt, std::round(f), std::round(b));
    text += line;
  }
  return analysis::read_run_bytes(text, "precession.txt");
}

TEST(Asymmetry, BanksWithDifferentT0PairByTime) {
  // One bin range for both banks (bins 20..200 as `--t0 10:14 --bins 20:200`
  // gives it): the forward bank's first bin lies at 0.10 µs, the backward's
  // at 0.06 µs, so forward row k pairs with backward row k + 4 per pack.
  // Then A = (F − B)/(F + B) = 0.2·cos(2π·5·t) averaged over a pack's
  // members, to the rounding of the counts (half a count in 10⁶: < 1e-6).
  const analysis::Run run = precession_run();
  const double pi = std::acos(-1.0);
  struct Case {
    int forward;         // histogram; with 2 forward, the forward bank starts later
    double t0_f, t0_b;   // given t0s, the run's own
    int pack;
    std::size_t rows;    // 181 bins (or 90 packs) less the 4 bins not in both
    double first_time;   // of the first paired row, the forward bank's
  } cases[] = {{1, 10, 14, 1, 177, 0.10}, {1, 10, 14, 2, 88, 0.105}, {2, 14, 10, 1, 177, 0.10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.forward) + " forward, pack " + std::to_string(c.pack));
    analysis::AsymmetrySpec setup;
    setup.forward.histograms = {c.forward};
    setup.backward.histograms = {3 - c.forward};
    setup.forward.t0 = c.t0_f;
    setup.backward.t0 = c.t0_b;
    setup.forward.bins = setup.backward.bins = BinRange{20, 200};
    setup.reduction.pack = c.pack;
    const analysis::Series s = analysis::asymmetry(run, setup);
    ASSERT_EQ(s.size(), c.rows);
    EXPECT_NEAR(s.time_us[0], c.first_time, 1e-12);
    for (std::size_t k = 0; k < s.size(); ++k) {
      double expected = 0;
      for (int m = 0; m < c.pack; ++m) {
        const double t = s.time_us[k] + (m - 0.5 * (c.pack - 1)) * 0.01;
        expected += 0.2 * std::cos(2 * pi * 5 * t) / c.pack;
      }
      EXPECT_NEAR(s.value[k], c.forward == 1 ? expected : -expected, 1e-6) << "t = " << s.time_us[k];
    }
  }
}

}  // namespace

// Two banks whose counts grow by 10 per bin from their own t0, n = 10000 +
// 10·(i − t0): wherever forward and backward points are simultaneous the two
// counts are equal and A = 0 exactly; a pairing k bins apart gives A = ±10k/(2n).
TEST(Asymmetry, PackedPointsPairAtTheSameOffsetFromEachT0) {
  struct Case {
    int t0_f, t0_b;        // whole bins
    BinRange asked_f, asked_b;
    BinRange used_f, used_b;  // worked by hand: offsets from t0 both cover
  } cases[] = {
      // The worked case: forward offsets 10..840, backward 7..839 -> 10..839.
      {160, 161, {170, 1000}, {168, 1000}, {170, 999}, {171, 1000}},
      // Equal t0s, unequal first and last bins: offsets 10..840 and 8..830 -> 10..830.
      {160, 160, {170, 1000}, {168, 990}, {170, 990}, {170, 990}},
      // t0s 10 apart: offsets 5..840 and 20..900 -> 20..840.
      {160, 150, {165, 1000}, {170, 1050}, {180, 1000}, {170, 990}},
  };
  const int L = 1100;
  for (const Case& c : cases)
    for (int pack : {1, 5, 9}) {
      SCOPED_TRACE("t0 " + std::to_string(c.t0_f) + "/" + std::to_string(c.t0_b) + ", pack " + std::to_string(pack));
      std::vector<std::int64_t> f, b;
      for (int i = 0; i < L; ++i) f.push_back(10000 + 10 * (i - c.t0_f)), b.push_back(10000 + 10 * (i - c.t0_b));
      const analysis::Run run = analysis_test::make_run({f, b}, {double(c.t0_f), double(c.t0_b)});
      analysis::AsymmetrySpec setup;
      setup.forward.histograms = {1};
      setup.backward.histograms = {2};
      setup.forward.bins = c.asked_f;
      setup.backward.bins = c.asked_b;
      setup.reduction.pack = pack;
      analysis::AsymmetryPlan plan;
      const analysis::Series s = analysis::asymmetry(run, setup, &plan);
      EXPECT_EQ(plan.forward.bins.first, c.used_f.first);
      EXPECT_EQ(plan.forward.bins.last, c.used_f.last);
      EXPECT_EQ(plan.backward.bins.first, c.used_b.first);
      EXPECT_EQ(plan.backward.bins.last, c.used_b.last);
      EXPECT_TRUE(plan.trimmed());
      ASSERT_EQ(plan.notes.size(), 1u);  // the given ranges were trimmed, and it is said
      EXPECT_NE(plan.notes[0].find("trimmed"), std::string::npos);
      ASSERT_EQ(s.size(), std::size_t((c.used_f.last - c.used_f.first + 1) / pack));
      EXPECT_NEAR(s.time_us[0], (c.used_f.first + 0.5 * (pack - 1) - c.t0_f) * 0.01, 1e-12);
      for (std::size_t k = 0; k < s.size(); ++k) ASSERT_EQ(s.value[k], 0.0) << "row " << k;
    }
}

TEST(GroupCounts, PeriodsCombineBeforeGroupingWithTheirVariancesAdded) {
  // One histogram, two periods of different good frames, dead time 0.01 µs:
  // each period is corrected with its own frames, c/(1 − c·τ/(F·Δt)), then
  // combined; the variance of c/f is c/f⁴, a difference adds the variances.
  analysis::Run run = analysis_test::make_run({{4000, 900}}, {0}, 0.01, 100000);
  run.periods.push_back(analysis::Period{{{1000, 300}}, 50000});
  run.dead_time_us = std::vector<double>{0.01};
  analysis::GroupSpec g;
  g.histograms = {1};
  g.bins = BinRange{0, 1};
  const double f1 = 1 - 4000 * 0.01 / (1e5 * 0.01), f2 = 1 - 1000 * 0.01 / (5e4 * 0.01);
  const double g1 = 1 - 900 * 0.01 / (1e5 * 0.01), g2 = 1 - 300 * 0.01 / (5e4 * 0.01);
  struct Case {
    const char* periods;
    double value0, var0, value1;
  } cases[] = {
      {"1-2", 4000 / f1 - 1000 / f2, 4000 / std::pow(f1, 4) + 1000 / std::pow(f2, 4), 900 / g1 - 300 / g2},
      {"1+2", 4000 / f1 + 1000 / f2, 4000 / std::pow(f1, 4) + 1000 / std::pow(f2, 4), 900 / g1 + 300 / g2},
      {"2", 1000 / f2, 1000 / std::pow(f2, 4), 300 / g2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.periods);
    analysis::ReductionSpec red;
    red.period = analysis::parse_periods(c.periods);
    EXPECT_EQ(red.period.text(), c.periods);
    const analysis::Series s = analysis::group_counts(run, g, red);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_NEAR(s.value[0], c.value0, 1e-9);
    EXPECT_NEAR(s.error[0], std::sqrt(c.var0), 1e-9);
    EXPECT_NEAR(s.value[1], c.value1, 1e-9);
  }
  analysis::ReductionSpec red;
  red.period = analysis::parse_periods("1-3");
  try {
    analysis::group_counts(run, g, red);
    ADD_FAILURE() << "period 3 of a two-period run was used";
  } catch (const analysis::ReductionError& e) {
    EXPECT_EQ(e.key, "period");
    EXPECT_NE(std::string(e.what()).find("period 3 asked for; the file has periods 1 to 2"), std::string::npos) << e.what();
  }
}

TEST(Asymmetry, RedMinusGreenIsTheDifferenceOfThePeriodsAsymmetries) {
  // A laser run of equal statistics in both periods: N(t) = 20000 e^(−t/τ),
  // F = N(1 + A), B = N(1 − A) rounded to whole counts, A₁ = 0.25 cos(2π·1.355t)
  // with the laser on, A₂ = 0.2 cos(2π·1.355t) e^(−0.5t) off; period 3 holds
  // period 1's counts again. Each row is worked here from the counts:
  // A = (F − αB)/(F + αB) per term with its own error, the terms' difference
  // and σ = √(σ₊² + σ₋²). (The asymmetry of the counts' differences,
  // (F₁ − F₂ − α(B₁ − B₂))/(F₁ − F₂ + α(B₁ − B₂)), divides by the rounding
  // noise here.)
  const int L = 400;
  const double dt = 0.01, tau = 2.1969811, w = 2 * M_PI * 1.355;
  std::vector<std::vector<std::int64_t>> p1(2), p2(2);
  std::vector<double> known;
  for (int i = 0; i < L; ++i) {
    const double t = i * dt, n = 20000 * std::exp(-t / tau);
    const double a1 = 0.25 * std::cos(w * t), a2 = 0.2 * std::cos(w * t) * std::exp(-0.5 * t);
    p1[0].push_back(std::llround(n * (1 + a1))), p1[1].push_back(std::llround(n * (1 - a1)));
    p2[0].push_back(std::llround(n * (1 + a2))), p2[1].push_back(std::llround(n * (1 - a2)));
    known.push_back(a1 - a2);
  }
  for (int i = 100; i < 104; ++i) p2[0][std::size_t(i)] = p2[1][std::size_t(i)] = 0;  // period 2 lost bins 100-103
  analysis::Run run = make_run(p1, {0, 0}, dt, 1000);
  run.periods.push_back(analysis::Period{p2, 1000});
  run.periods.push_back(analysis::Period{p1, 1000});
  struct Case {
    const char* periods;
    int pack;
    double alpha;
  } cases[] = {{"1-2", 1, 1.0}, {"1-2", 4, 1.1}, {"2-1", 1, 0.9}, {"1+3-2", 2, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.periods) + " pack " + std::to_string(c.pack));
    analysis::AsymmetrySpec setup;
    setup.forward.histograms = {1};
    setup.backward.histograms = {2};
    setup.alpha = c.alpha;
    setup.reduction.pack = c.pack;
    setup.reduction.period = analysis::parse_periods(c.periods);
    analysis::AsymmetryPlan plan;
    const analysis::Series s = analysis::asymmetry(run, setup, &plan);
    // The reference: each term's packed sums of the periods it names.
    const analysis::Periods& ps = setup.reduction.period;
    std::vector<double> t, v, e, dropped_t;
    std::vector<std::size_t> dropped_rows;
    for (int k = 0; k < L / c.pack; ++k) {
      double a[2], var[2];
      bool ok = true;
      for (int side = 0; side < 2; ++side) {
        double F = 0, B = 0;
        for (const analysis::PeriodTerm& term : ps.terms) {
          if ((term.sign < 0) != (side == 1)) continue;
          for (int i = k * c.pack; i < (k + 1) * c.pack; ++i)
            F += double(run.periods[std::size_t(term.period - 1)].counts[0][std::size_t(i)]),
                B += double(run.periods[std::size_t(term.period - 1)].counts[1][std::size_t(i)]);
        }
        const double sum = F + c.alpha * B;
        ok = ok && sum > 0;
        a[side] = (F - c.alpha * B) / sum;
        const double sa = 2 * c.alpha * std::sqrt(B * B * F + F * F * B) / (sum * sum);
        var[side] = sa * sa;
      }
      const double time = (k * c.pack + 0.5 * (c.pack - 1)) * dt;
      if (!ok) {
        dropped_rows.push_back(std::size_t(k)), dropped_t.push_back(time);
        continue;
      }
      t.push_back(time), v.push_back(a[0] - a[1]), e.push_back(std::sqrt(var[0] + var[1]));
    }
    ASSERT_EQ(s.size(), t.size());
    ASSERT_EQ(s.size(), std::size_t((L - 4) / c.pack));  // only the bins period 2 lost are left out
    ASSERT_EQ(plan.dropped_rows, dropped_rows);
    ASSERT_EQ(plan.dropped_us.size(), dropped_t.size());
    for (std::size_t k = 0; k < dropped_t.size(); ++k) EXPECT_NEAR(plan.dropped_us[k], dropped_t[k], 1e-12);
    // One run of consecutive points, said as a range.
    const std::string note = analysis::dropped_note(plan);
    char range[96];
    std::snprintf(range, sizeof range, "%zu point%s left out", dropped_t.size(), dropped_t.size() > 1 ? "s" : "");
    EXPECT_NE(note.find(range), std::string::npos) << note;
    std::snprintf(range, sizeof range, c.pack == 4 ? "t = %.10g us" : "t = %.10g to", dropped_t.front());
    EXPECT_NE(note.find(range), std::string::npos) << note;
    const double sign = c.periods[0] == '2' ? -1 : 1;
    for (std::size_t k = 0; k < s.size(); ++k) {
      ASSERT_NEAR(s.time_us[k], t[k], 1e-12) << k;
      EXPECT_NEAR(s.value[k], v[k], 1e-12) << k;
      EXPECT_NEAR(s.error[k], e[k], 1e-12) << k;
      // At α = 1 and whole bins the known difference itself, to the rounding
      // of the counts: half a count in each of F and B moves A by at most
      // 1/(F + B) = 1/(2N), a difference of two periods by 1/N.
      const std::size_t bin = std::size_t(std::lround(t[k] / dt));
      if (c.pack == 1 && c.alpha == 1.0) {
        EXPECT_NEAR(s.value[k], sign * known[bin], 1.0 / (20000 * std::exp(-t[k] / tau))) << k;
      }
    }
  }
  // A sum of periods is still the asymmetry of the summed counts.
  analysis::AsymmetrySpec setup;
  setup.forward.histograms = {1};
  setup.backward.histograms = {2};
  setup.reduction.period = analysis::parse_periods("1+2");
  const analysis::Series sum = analysis::asymmetry(run, setup);
  const double F = double(p1[0][7] + p2[0][7]), B = double(p1[1][7] + p2[1][7]);
  EXPECT_NEAR(sum.value[7], (F - B) / (F + B), 1e-12);
  EXPECT_EQ(sum.size(), std::size_t(L));  // bins 100-103 still hold period 1's counts
}

TEST(GroupCounts, AHistogramNamedTwiceIsRefused) {
  // Its muons would count twice; "1-3,2" and a grouping file's overlapping
  // ranges come to the same list.
  const analysis::Run run = make_run({{1, 2}, {3, 4}, {5, 6}}, {0, 0, 0});
  GroupSpec g;
  g.histograms = analysis::parse_histogram_list("1-3,2");
  try {
    analysis::group_counts(run, g, ReductionSpec{});
    ADD_FAILURE() << "histogram 2 was summed twice";
  } catch (const analysis::ReductionError& e) {
    EXPECT_EQ(e.key, "group.histograms");
    EXPECT_NE(std::string(e.what()).find("a group names histogram 2 twice"), std::string::npos) << e.what();
  }
  g.histograms = {3, 1};
  EXPECT_EQ(analysis::group_counts(run, g, ReductionSpec{}).value, (std::vector<double>{6, 8}));
}

TEST(CoAddedRuns, EqualOneRunOfTheSummedCountsAlignedOnEachT0) {
  // Run 1: t0 at bin 10, 60 bins; run 2: t0 at bin 13, 64 bins, so its bin
  // i + 3 lies at run 1's bin i. The run of summed counts is built here from
  // the arrays: c₁[i] + c₂[i + 3] for run 1's bins 0..59, t0 10.
  const int L1 = 60, L2 = 64;
  std::vector<std::vector<std::int64_t>> c1(2, std::vector<std::int64_t>(L1)), c2(2, std::vector<std::int64_t>(L2));
  for (int h = 0; h < 2; ++h) {
    for (int i = 0; i < L1; ++i) c1[std::size_t(h)][std::size_t(i)] = 500 + 37 * ((i * (h + 3)) % 11);
    for (int i = 0; i < L2; ++i) c2[std::size_t(h)][std::size_t(i)] = 300 + 23 * ((i * (h + 5)) % 7);
  }
  analysis::Run run1 = make_run(c1, {10, 10}, 0.01, 1000);
  analysis::Run run2 = make_run(c2, {13, 13}, 0.01, 2000);
  run2.file = "second.txt";
  std::vector<std::vector<std::int64_t>> sum(2, std::vector<std::int64_t>(L1));
  for (std::size_t h = 0; h < 2; ++h)
    for (std::size_t i = 0; i < std::size_t(L1); ++i) sum[h][i] = c1[h][i] + c2[h][i + 3];
  const analysis::Run summed = make_run(sum, {10, 10}, 0.01, 3000);
  const std::vector<const analysis::Run*> both{&run1, &run2};

  analysis::AsymmetrySpec setup;
  setup.forward.histograms = {1};
  setup.backward.histograms = {2};
  setup.alpha = 1.07;
  setup.reduction.dead_time = DeadTime::none;
  for (int pack : {1, 4}) {
    SCOPED_TRACE(pack);
    setup.reduction.pack = pack;
    analysis::AsymmetryPlan plan;
    const analysis::Series co = analysis::asymmetry(both, setup, &plan);
    const analysis::Series one = analysis::asymmetry(summed, setup);
    ASSERT_EQ(co.size(), one.size());
    ASSERT_EQ(co.size(), std::size_t(L1 / pack));
    for (std::size_t k = 0; k < co.size(); ++k) {
      EXPECT_DOUBLE_EQ(co.time_us[k], one.time_us[k]);
      EXPECT_NEAR(co.value[k], one.value[k], 1e-14) << k;
      EXPECT_NEAR(co.error[k], one.error[k], 1e-14) << k;
    }
    ASSERT_EQ(plan.forward.added.size(), 1u);
    EXPECT_EQ(plan.forward.added[0].offset, 3);
    ASSERT_FALSE(plan.notes.empty());
    EXPECT_NE(plan.notes.back().find("second.txt (t0 +3 bins)"), std::string::npos) << plan.notes.back();
  }
  // A t0 given is the first run's; each run still aligns on its own.
  setup.reduction.pack = 1;
  setup.forward.t0 = setup.backward.t0 = 10.25;
  EXPECT_EQ(analysis::asymmetry(both, setup).value, analysis::asymmetry(summed, setup).value);
  setup.forward.t0.reset(), setup.backward.t0.reset();

  // Dead times per run, each with its own frames: Σ c/(1 − c·τ/(F·Δt)) with
  // variance Σ c/(1 − c·τ/(F·Δt))⁴.
  run1.dead_time_us = std::vector<double>{0.005, 0.005};
  run2.dead_time_us = std::vector<double>{0.008, 0.008};
  GroupSpec g;
  g.histograms = {1};
  const analysis::Series s = analysis::group_counts(both, g, ReductionSpec{});
  ASSERT_EQ(s.size(), std::size_t(L1));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double a = double(c1[0][i]), b = double(c2[0][i + 3]);
    const double fa = 1 - a * 0.005 / (1000 * 0.01), fb = 1 - b * 0.008 / (2000 * 0.01);
    EXPECT_NEAR(s.value[i], a / fa + b / fb, 1e-9) << i;
    EXPECT_NEAR(s.error[i], std::sqrt(a / std::pow(fa, 4) + b / std::pow(fb, 4)), 1e-9) << i;
  }

  // Another bin width or number of histograms is refused, naming the run.
  analysis::Run wide = make_run(c2, {13, 13}, 0.02, 2000);
  wide.file = "wide.txt";
  analysis::Run three = make_run({c2[0], c2[1], c2[0]}, {13, 13, 13}, 0.01, 2000);
  three.file = "three.txt";
  const struct {
    const analysis::Run* run;
    const char* says;
  } refusals[] = {{&wide, "wide.txt: has bins of 0.020000 us and fixture.txt of 0.010000 us"},
                  {&three, "three.txt: has 3 histograms and fixture.txt has 2"}};
  for (const auto& r : refusals) {
    try {
      analysis::asymmetry({&run1, r.run}, setup);
      ADD_FAILURE() << r.says;
    } catch (const analysis::ReductionError& e) {
      EXPECT_EQ(e.key, "file");
      EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
    }
  }
}

TEST(PeriodList, SumsDifferencesAndMistakes) {
  EXPECT_EQ(analysis::parse_periods("2-1+3").terms.size(), 3u);
  EXPECT_EQ(analysis::parse_periods("2-1+3").terms[1].sign, -1);
  for (const char* bad : {"", "0", "1--2", "1+", "1+1", "a", "1,2", "-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(analysis::parse_periods(bad), analysis::DataError);
  }
}

TEST(GroupCounts, FileDeadTimesAppliedAsGivenAndNaNRefusedWhereUsed) {
  // The file's table: histogram 1 negative (a calibration fit's), 2
  // positive, 3 not a number. 10⁴ frames of 0.01 µs: a live time of 100 µs.
  analysis::Run run = analysis_test::make_run({{1000}, {1000}, {1000}}, {0, 0, 0}, 0.01, 10000);
  run.dead_time_us = std::vector<double>{-0.002, 0.003, std::nan("")};
  analysis::AsymmetrySpec setup;
  setup.forward.histograms = {1};
  setup.backward.histograms = {2};
  analysis::AsymmetryPlan plan;
  const analysis::Series s = analysis::asymmetry(run, setup, &plan);
  const double F = 1000 / (1 + 1000 * 0.002 / 100), B = 1000 / (1 - 1000 * 0.003 / 100);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_NEAR(s.value[0], (F - B) / (F + B), 1e-12);
  ASSERT_EQ(plan.notes.size(), 1u);
  EXPECT_NE(plan.notes[0].find("negative for histogram 1;"), std::string::npos) << plan.notes[0];

  setup.backward.histograms = {3};
  try {
    analysis::asymmetry(run, setup);
    ADD_FAILURE() << "a NaN dead time was applied";
  } catch (const analysis::ReductionError& e) {
    EXPECT_EQ(e.key, "dead_time");
    EXPECT_NE(std::string(e.what()).find("histogram 3 has dead time nan"), std::string::npos) << e.what();
  }
  setup.reduction.dead_time = analysis::DeadTime::none;  // the table ignored: no refusal, no warning
  const analysis::Series raw = analysis::asymmetry(run, setup, &plan);
  EXPECT_EQ(raw.value[0], 0.0);
  EXPECT_TRUE(plan.notes.empty());
}

TEST(GroupCounts, TheFilesOwnGroupsByNumber) {
  analysis::Run run = analysis_test::make_run({{1, 2}, {10, 20}, {100, 200}}, {0, 0, 0});
  run.grouping = std::vector<int>{2, 1, 2};
  analysis::GroupSpec g;
  g.file_group = 2;
  const analysis::Series s = analysis::group_counts(run, g, {});
  EXPECT_EQ(s.value, (std::vector<double>{101, 202}));
  for (auto [group, has_table, message] : {std::tuple{5, true, "the file's group 5 holds no histogram"},
                                           std::tuple{1, false, "the file has no grouping table"}}) {
    analysis::Run r = run;
    if (!has_table) r.grouping.reset();
    g.file_group = group;
    try {
      analysis::group_counts(r, g, {});
      ADD_FAILURE() << "group " << group << " was reduced";
    } catch (const analysis::ReductionError& e) {
      EXPECT_EQ(e.key, "group.group");
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}
