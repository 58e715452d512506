#include "analysis/fit/fitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "analysis/fit/tests/synthetic.h"
#include "runtime/loader.h"

namespace {

using namespace analysis::fit;

constexpr double kAsym = 0.2, kField = 71.0, kPhase = 0.3, kRate = 0.25;
const char* const kTF = "cos_expdamp(asym, gamma_mu*field, phase, rate, 0)";

double tf(double t) { return kAsym * std::cos(kGammaMu * kField * t + kPhase) * std::exp(-kRate * t); }

Block tf_block(std::uint64_t seed, double n0 = 2000, double alpha_true = 1, double alpha_d = 1) {
  std::mt19937_64 rng(seed);
  Block b = synthetic::asymmetry(synthetic::times(850, 0.016, 0.1), n0, alpha_true, alpha_d, tf, rng);
  b.index = {0, 1, 2, 3};  // the model's names are in the order of the parameters below
  return b;
}

std::vector<Parameter> tf_start(double asym, double field, double phase, double rate) {
  return {{"asym", asym, {}, {}, {}, false},
          {"field", field, 0.5, {}, {}, false},
          {"phase", phase, {}, {}, {}, false},
          {"rate", rate, {}, 0.0, {}, false}};
}

const ParameterResult& named(const Result& r, const std::string& n) {
  for (const auto& p : r.parameters)
    if (p.name == n) return p;
  throw std::runtime_error("no parameter " + n);
}

// The start-value trap: started well away, the fit must move, land within
// its errors of the truth and report errors that are neither zero nor huge.
TEST(Fitter, StartedFarAwayMovesToTheAnswerWithErrors) {
  Model m(kTF);
  const Block b = tf_block(7);
  const Result r = fit(m, {b}, tf_start(0.1, 70.0, 0.0, 1.0));
  ASSERT_TRUE(r.converged) << r.message;
  const double truth[] = {kAsym, kField, kPhase, kRate};
  for (int k = 0; k < 4; ++k) {
    const auto& p = r.parameters[k];
    EXPECT_GT(p.error, 0) << p.name;
    EXPECT_LT(p.error, 0.2 * std::abs(truth[k]) + 0.05) << p.name;
    EXPECT_LT(std::abs(p.value - truth[k]), 4 * p.error) << p.name << " = " << p.value << " ± " << p.error;
  }
  EXPECT_EQ(r.ndf, r.points - 4);
  EXPECT_GT(r.p_value, 1e-4);
  EXPECT_NEAR(r.chi2_per_ndf, 1.0, 0.2);
  EXPECT_GT(r.evaluations, 10);
  // The trap itself: with a step of 1e-9 of the scale the single-precision
  // model does not change, the fit stays where it started, and no error can
  // be given (the check above would catch a fitter that fell into it).
  Options tiny;
  tiny.step_fraction = 1e-9;
  const Result stuck = fit(m, {b}, tf_start(0.1, 70.0, 0.0, 1.0), tiny);
  EXPECT_EQ(stuck.parameters[0].value, 0.1);
  EXPECT_FALSE(stuck.covariance_ok);
  EXPECT_TRUE(std::isnan(stuck.parameters[0].error));
}

// Over many noise draws the pulls (fit − truth)/error follow a unit normal:
// the errors are Δχ² = 1 errors, not scaled. Bounds are ±4 standard errors
// of the mean and of the width for 40 draws.
TEST(Fitter, PullsHaveMeanZeroAndUnitWidth) {
  Model m(kTF);
  const double truth[] = {kAsym, kField, kPhase, kRate};
  const int seeds = 40;
  std::vector<std::vector<double>> pulls(4);
  for (int s = 0; s < seeds; ++s) {
    const Result r = fit(m, {tf_block(100 + s, 800)}, tf_start(0.18, 71.2, 0.25, 0.3));
    ASSERT_TRUE(r.converged);
    for (int k = 0; k < 4; ++k) pulls[k].push_back((r.parameters[k].value - truth[k]) / r.parameters[k].error);
  }
  for (int k = 0; k < 4; ++k) {
    double mean = 0, var = 0;
    for (double p : pulls[k]) mean += p;
    mean /= seeds;
    for (double p : pulls[k]) var += (p - mean) * (p - mean);
    const double width = std::sqrt(var / (seeds - 1));
    EXPECT_LT(std::abs(mean), 4 / std::sqrt(double(seeds))) << k;
    EXPECT_GT(width, 1 - 4 / std::sqrt(2.0 * seeds)) << k;
    EXPECT_LT(width, 1 + 4 / std::sqrt(2.0 * seeds)) << k;
  }
}

TEST(Fitter, BoundsHoldAndFixedParametersStay) {
  Model m(kTF);
  const Block b = tf_block(11);
  auto start = tf_start(0.18, 71.0, 0.3, 0.05);
  start[3].max = 0.15;  // below the true 0.25
  start[2].fixed = true;
  start[2].value = 0.31;
  const Result r = fit(m, {b}, start);
  EXPECT_TRUE(named(r, "rate").at_bound);
  EXPECT_LE(named(r, "rate").value, 0.15);
  EXPECT_NEAR(named(r, "rate").value, 0.15, 1e-9);
  EXPECT_EQ(named(r, "phase").value, 0.31);
  EXPECT_TRUE(named(r, "phase").fixed);
  EXPECT_EQ(r.free, 3);
  EXPECT_EQ(r.ndf, r.points - 3);
  // The covariance is over the three free ones, phase left out.
  EXPECT_EQ(r.covariance_order, (std::vector<std::string>{"asym", "field", "rate"}));
  ASSERT_EQ(r.covariance.size(), 3u);
  EXPECT_GT(r.covariance[1][1], 0.0);
}

// Two detectors see the same precession with phases π apart: one shared
// field and rate, a phase per block through the block's own index.
TEST(Fitter, GlobalFitSharesParameters) {
  Model m(kTF);
  Block fwd = tf_block(21);
  std::mt19937_64 rng(22);
  Block back = synthetic::asymmetry(synthetic::times(850, 0.016, 0.1), 2000, 1, 1,
                                    [](double t) { return kAsym * std::cos(kGammaMu * kField * t + kPhase + M_PI) *
                                                          std::exp(-kRate * t); },
                                    rng);
  back.index = {0, 1, 4, 3};
  auto start = tf_start(0.15, 70.5, 0.0, 0.5);
  start.push_back({"phase_back", 3.0, {}, {}, {}, false});
  const Result r = fit(m, {fwd, back}, start);
  ASSERT_TRUE(r.converged);
  EXPECT_EQ(r.points, int(fwd.time_us.size() + back.time_us.size()));
  EXPECT_EQ(r.ndf, r.points - 5);
  EXPECT_LT(std::abs(named(r, "field").value - kField), 4 * named(r, "field").error);
  EXPECT_LT(std::abs(named(r, "phase_back").value - (kPhase + M_PI)), 4 * named(r, "phase_back").error);
  // Two blocks of the same statistics: the shared field is known about √2 better than from one.
  const Result one = fit(m, {fwd}, tf_start(0.15, 70.5, 0.0, 0.5));
  EXPECT_NEAR(named(r, "field").error / named(one, "field").error, 1 / std::sqrt(2.0), 0.12);
}

// A synthetic β-NMR run (times in seconds): ⁸Li implanted over a 4 s pulse
// and counted in 10 ms bins, forward and backward, with Poisson noise on
// counts that follow the probes alive, rising through the pulse and decaying
// after it. The truth is the definition summed probe by probe (midpoint rule
// over 20000 arrival times, independent of the plug-in's closed form); the
// pulsed SLR fit gives back the rate within its error.
TEST(Fitter, PulsedSlrOfABetaNmrRunRecoversItsRate) {
  const double tau = 1.2096, pulse = 4.0, a0 = 0.1, rate = 0.75;
  auto truth = [&](double t) {
    const double last = std::min(t, pulse), h = last / 20000;
    double num = 0, den = 0;
    for (int i = 0; i < 20000; ++i) {
      const double s = t - (i + 0.5) * h, alive = std::exp(-s / tau);
      num += alive * std::exp(-rate * s), den += alive;
    }
    return std::make_pair(a0 * num / den, den * h);  // the asymmetry, and the probes alive (in arrival-seconds)
  };
  std::mt19937_64 rng(2024);
  Block b;
  b.alpha_d = 1;
  for (int i = 0; i < 1000; ++i) {
    const double t = 0.005 + 0.01 * i;
    const auto [a, alive] = truth(t);
    const double n = 20000 * alive;  // counts per bin and detector at full population / τ
    const double F = double(std::poisson_distribution<long>(n * (1 + a))(rng));
    const double B = double(std::poisson_distribution<long>(n * (1 - a))(rng));
    if (F <= 0 || B <= 0) continue;
    b.time_us.push_back(t);  // seconds: the run's unit
    b.value.push_back((F - B) / (F + B));
    b.error.push_back(2 * std::sqrt(B * B * F + F * F * B) / ((F + B) * (F + B)));
  }
  b.index = {0, 1};
  Model m("pulsed_slr(asym, rate, 1, 4, 1.2096)");
  const Result r = fit(m, {b}, {{"asym", 0.05, {}, {}, {}, false}, {"rate", 2.0, {}, 0.0, {}, false}});
  ASSERT_TRUE(r.converged) << r.message;
  EXPECT_LT(std::abs(named(r, "rate").value - rate), 3 * named(r, "rate").error)
      << named(r, "rate").value << " ± " << named(r, "rate").error;
  EXPECT_LT(named(r, "rate").error, 0.05 * rate);
  EXPECT_LT(std::abs(named(r, "asym").value - a0), 3 * named(r, "asym").error);
}

// Data reduced with the wrong α: the fitted α undoes it.
TEST(Fitter, AlphaAsAParameter) {
  Model m(kTF);
  Block b = tf_block(31, 3000, 1.25, 1.0);
  b.alpha_index = 4;
  auto start = tf_start(0.15, 71.0, 0.3, 0.3);
  start.push_back({"alpha", 1.0, 0.05, 0.5, 2.0, false});
  const Result r = fit(m, {b}, start);
  ASSERT_TRUE(r.converged);
  EXPECT_LT(std::abs(named(r, "alpha").value - 1.25), 4 * named(r, "alpha").error);
  EXPECT_LT(std::abs(named(r, "asym").value - kAsym), 4 * named(r, "asym").error);
}

// A single histogram by Poisson likelihood: N0, the background and the
// asymmetry come back, and the likelihood-ratio χ² is near ndf.
TEST(Fitter, SingleHistogramByLikelihood) {
  Model m(kTF);
  std::mt19937_64 rng(41);
  const auto t = synthetic::times(1000, 0.016, 0.1);
  Block b;
  b.kind = Block::Kind::histogram;
  b.time_us = t;
  b.value = synthetic::histogram(t, 300, +1, tf, 2.0, rng);
  for (double c : b.value) b.error.push_back(std::sqrt(std::max(c, 1.0)));
  b.index = {0, 1, 2, 3};
  b.n0_index = 4;
  b.nbkg_index = 5;
  auto start = tf_start(0.1, 71.0, 0.2, 0.4);
  start.push_back({"N0", 250, {}, 0.0, {}, false});
  start.push_back({"N_bkg", 1.0, {}, 0.0, {}, false});
  Options o;
  o.statistic = Statistic::likelihood;
  const Result r = fit(m, {b}, start, o);
  ASSERT_TRUE(r.converged) << r.message;
  const double truth[] = {kAsym, kField, kPhase, kRate, 300, 2.0};
  for (int k = 0; k < 6; ++k)
    EXPECT_LT(std::abs(r.parameters[k].value - truth[k]), 4 * r.parameters[k].error) << r.parameters[k].name;
  EXPECT_NEAR(r.chi2 / r.ndf, 1.0, 0.2);
  EXPECT_NEAR(r.pearson_chi2 / r.ndf, 1.0, 0.25);
}

// Profile errors of a nearly parabolic χ² agree with the covariance errors.
TEST(Fitter, ProfileErrorsMatchCovarianceNearTheMinimum) {
  Model m(kTF);
  Options o;
  o.profile_errors = true;
  const Result r = fit(m, {tf_block(51)}, tf_start(0.18, 71.0, 0.3, 0.2), o);
  ASSERT_TRUE(r.converged);
  for (const auto& p : r.parameters) {
    ASSERT_TRUE(p.upper_error && p.lower_error) << p.name;
    EXPECT_NEAR(*p.upper_error / p.error, 1.0, 0.2) << p.name;
    EXPECT_NEAR(-*p.lower_error / p.error, 1.0, 0.2) << p.name;
  }
}

// A flat histogram N0·e^{−t/τ} + N_bkg at about one count per bin, fitted
// by likelihood. Its expected (Fisher) information is Σ m′m′ᵀ/m with
// m′ = (e^{−t/τ}, 1), inverted here in closed form at the fitted values;
// the quoted errors are its inverse, and the pulls over seeds have unit width.
TEST(Fitter, LikelihoodErrorsAreTheInverseFisherInformation) {
  Model m("cos_expdamp(asym, 0, 0, 0, 0)");  // a(t) = 0 with asym fixed at 0
  const double n0 = 1.5, bkg = 0.5;
  const auto t = synthetic::times(600, 0.016, 0.1);
  const std::vector<Parameter> start = {{"asym", 0, {}, {}, {}, true},
                                        {"N0", 1.2, {}, 0.0, {}, false},
                                        {"N_bkg", 0.7, {}, 0.0, {}, false}};
  Options o;
  o.statistic = Statistic::likelihood;
  const int seeds = 60;
  std::vector<double> pulls;
  for (int s = 0; s < seeds; ++s) {
    std::mt19937_64 rng(700 + s);
    Block b;
    b.kind = Block::Kind::histogram;
    b.time_us = t;
    b.value = synthetic::histogram(t, n0, +1, [](double) { return 0.0; }, bkg, rng);
    for (double c : b.value) b.error.push_back(std::sqrt(std::max(c, 1.0)));
    b.index = {0};
    b.n0_index = 1;
    b.nbkg_index = 2;
    const Result r = fit(m, {b}, start, o);
    ASSERT_TRUE(r.converged && r.covariance_ok) << r.message;
    const double a = r.parameters[1].value, c = r.parameters[2].value;
    double i00 = 0, i01 = 0, i11 = 0;
    for (double ti : t) {
      const double e = std::exp(-ti / kMuonLifetimeUs), mu = a * e + c;
      i00 += e * e / mu, i01 += e / mu, i11 += 1 / mu;
    }
    const double det = i00 * i11 - i01 * i01;
    EXPECT_NEAR(r.parameters[1].error / std::sqrt(i11 / det), 1.0, 1e-4) << s;
    EXPECT_NEAR(r.parameters[2].error / std::sqrt(i00 / det), 1.0, 1e-4) << s;
    EXPECT_NEAR(r.covariance[0][1] / (-i01 / det), 1.0, 1e-3) << s;  // N0, N_bkg: the free ones
    pulls.push_back((a - n0) / r.parameters[1].error);
  }
  double mean = 0, var = 0;
  for (double p : pulls) mean += p;
  mean /= seeds;
  for (double p : pulls) var += (p - mean) * (p - mean);
  const double width = std::sqrt(var / (seeds - 1));
  EXPECT_LT(std::abs(mean), 4 / std::sqrt(double(seeds)));
  EXPECT_GT(width, 1 - 4 / std::sqrt(2.0 * seeds));
  EXPECT_LT(width, 1 + 4 / std::sqrt(2.0 * seeds));
}

// A weak signal whose χ² flattens out: raising the rate can never add 1 to
// χ² (at most Σ(0.01·e^{−0.5t}/0.1)² ≈ 0.1), so the upper profile error is
// not found and says so (NaN), while the lower one stops at the bound 0.
TEST(Fitter, ProfileErrorThatNeverReachesOneIsNaN) {
  Model m("cos_expdamp(asym, 0, 0, rate, 0)");
  Block b;
  b.time_us = synthetic::times(50, 0.1, 0.1);
  for (double ti : b.time_us) b.value.push_back(0.01 * std::exp(-0.5 * ti)), b.error.push_back(0.1);
  b.index = {0, 1};
  Options o;
  o.profile_errors = true;
  const Result r = fit(m, {b}, {{"asym", 0.01, {}, {}, {}, true}, {"rate", 0.4, {}, 0.0, {}, false}}, o);
  ASSERT_TRUE(r.converged) << r.message;
  ASSERT_TRUE(r.parameters[1].upper_error && r.parameters[1].lower_error);
  EXPECT_TRUE(std::isnan(*r.parameters[1].upper_error)) << *r.parameters[1].upper_error;
  EXPECT_NEAR(*r.parameters[1].lower_error, -r.parameters[1].value, 1e-9);
}

TEST(Fitter, OneIterationDoesNotConverge) {
  Model m(kTF);
  Options o;
  o.max_iterations = 1;
  const Result r = fit(m, {tf_block(61)}, tf_start(0.1, 70.0, 0.0, 1.0), o);
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(r.parameters.size(), 4u);
}

TEST(Fitter, RefusesNothingToFit) {
  Model m(kTF);
  auto start = tf_start(0.1, 70.0, 0.0, 1.0);
  for (auto& p : start) p.fixed = true;
  EXPECT_THROW(fit(m, {tf_block(1)}, start), std::invalid_argument);
}

// Critical values of the χ² distribution (any statistics table): P = 0.05.
TEST(Fitter, PValueOfChiSquare) {
  EXPECT_NEAR(chi2_p_value(3.841459, 1), 0.05, 1e-6);
  EXPECT_NEAR(chi2_p_value(18.307038, 10), 0.05, 1e-6);
  EXPECT_NEAR(chi2_p_value(124.342113, 100), 0.05, 1e-6);
  EXPECT_TRUE(std::isnan(chi2_p_value(1, 0)));
}

}  // namespace

namespace {

bool has_warning(const Result& r, const std::string& part) {
  for (const auto& w : r.warnings)
    if (w.find(part) != std::string::npos) return true;
  return false;
}

// Each warning from a fit made to show it, and not from a clean fit.
TEST(FitterVerdict, WarningsNameWhatIsWrong) {
  Model m(kTF);
  const Result clean = fit(m, {tf_block(7)}, tf_start(0.18, 71.0, 0.3, 0.2));
  ASSERT_TRUE(clean.converged) << clean.stop_reason;
  EXPECT_TRUE(clean.warnings.empty()) << clean.warnings.front();

  // A wrong model (no damping for damped data): p far below 1e-3.
  Model undamped("cos_expdamp(asym, gamma_mu*field, phase, 0, 0)");
  Block b = tf_block(7);
  b.index = {0, 1, 2};
  auto start = tf_start(0.18, 71.0, 0.3, 0.2);
  start.pop_back();
  const Result misfit = fit(undamped, {b}, start);
  EXPECT_TRUE(has_warning(misfit, "p-value"));
  ASSERT_GT(misfit.chi2_per_ndf, 1.5);
  EXPECT_TRUE(has_warning(misfit, "quote profile errors"));
  EXPECT_FALSE(has_warning(clean, "quote profile errors"));

  // Two amplitudes of the same curve: only their sum is fixed by the data.
  Model twice("cos_expdamp(a1, gamma_mu*field, phase, rate, 0) + cos_expdamp(a2, gamma_mu*field, phase, rate, 0) * 1.001");
  Block b2 = tf_block(7);
  b2.index = {0, 1, 2, 3, 4};
  auto s2 = tf_start(0.1, 71.0, 0.3, 0.2);
  s2[0].name = "a1";
  s2.push_back({"a2", 0.1, {}, {}, {}, false});
  const Result r2 = fit(twice, {b2}, s2);
  EXPECT_TRUE(has_warning(r2, "correlation of a1 and a2")) << (r2.warnings.empty() ? "" : r2.warnings[0]);

  // A signal too weak for the data: asym = x ± (more than x).
  Model weak("cos_expdamp(asym, 0, 0, 0.5, 0)");
  Block w;
  w.time_us = synthetic::times(50, 0.1, 0.1);
  std::mt19937_64 rng(3);
  std::normal_distribution<double> noise(0, 0.1);
  for (double ti : w.time_us) w.value.push_back(0.002 * std::exp(-0.5 * ti) + noise(rng)), w.error.push_back(0.1);
  w.index = {0};
  const Result rw = fit(weak, {w}, {{"asym", 0.02, {}, {}, {}, false}});
  ASSERT_LT(std::abs(rw.parameters[0].value), rw.parameters[0].error);  // the case this fixture is for
  EXPECT_TRUE(has_warning(rw, "the error exceeds the value"));

  // An asymmetry of sparse groups: few counts per bin.
  Block sparse = tf_block(7);
  sparse.fewest_counts = 3;
  EXPECT_TRUE(has_warning(fit(m, {sparse}, tf_start(0.18, 71.0, 0.3, 0.2)), "histograms by likelihood"));

  // A rate the data barely fix: χ² far from parabolic in it, so the profile
  // errors are not the covariance one (the fixture's check: the profile's
  // two sides differ from each other by more than 20 %).
  {
    Model decay("cos_expdamp(0.2, 0, 0, rate, 0)");
    Block d;
    d.time_us = synthetic::times(40, 0.05, 0.0);
    std::mt19937_64 g(12);
    std::normal_distribution<double> e(0, 0.08);
    for (double ti : d.time_us) d.value.push_back(0.2 * std::exp(-3.0 * ti) + e(g)), d.error.push_back(0.08);
    d.index = {0};
    Options po;
    po.profile_errors = true;
    const Result r = fit(decay, {d}, {{"rate", 3.0, {}, 0.0, {}, false}}, po);
    ASSERT_TRUE(r.converged) << r.stop_reason;
    const auto& rate = r.parameters[0];
    ASSERT_TRUE(rate.lower_error && rate.upper_error);
    ASSERT_GT(*rate.upper_error / -*rate.lower_error, 1.2) << "the fixture's chi2 is not skewed enough";
    EXPECT_TRUE(has_warning(r, "differ from the covariance error"));
  }

  // Histogram counts of 1 to 6 a bin fitted by χ² (√N errors): a warning
  // pointing to the likelihood; by likelihood none. Counts of hundreds: none.
  for (const double n0 : {6.0, 600.0}) {
    Model flat("cos_expdamp(asym, 0, 0, 0, 0)");
    Block h;
    h.kind = Block::Kind::histogram;
    h.time_us = synthetic::times(400, 0.01, 0.1);
    std::mt19937_64 counts(8);
    h.value = synthetic::histogram(h.time_us, n0, +1, [](double) { return 0.0; }, 0.0, counts);
    for (double c : h.value) h.error.push_back(std::sqrt(std::max(c, 1.0)));
    h.index = {0};
    h.n0_index = 1;
    const std::vector<Parameter> p = {{"asym", 0, {}, {}, {}, true}, {"N0", n0, {}, 0.0, {}, false}};
    Options by;
    EXPECT_EQ(has_warning(fit(flat, {h}, p, by), "use method = \"likelihood\""), n0 < 10) << n0;
    by.statistic = Statistic::likelihood;
    EXPECT_FALSE(has_warning(fit(flat, {h}, p, by), "use method")) << n0;
  }
}

// Pearson's χ² of a likelihood fit is Σ(n − m)²/m at the fitted model;
// each block's χ² adds up to the whole.
TEST(FitterVerdict, PearsonChiSquareAndBlockShares) {
  Model m(kTF);
  std::mt19937_64 rng(41);
  const auto t = synthetic::times(400, 0.016, 0.1);
  Block b;
  b.kind = Block::Kind::histogram;
  b.time_us = t;
  b.value = synthetic::histogram(t, 5, +1, tf, 0.5, rng);  // few counts, many empty bins
  for (double c : b.value) b.error.push_back(std::sqrt(std::max(c, 1.0)));
  b.index = {0, 1, 2, 3};
  b.n0_index = 4;
  b.nbkg_index = 5;
  auto start = tf_start(0.2, 71.0, 0.3, 0.25);
  start.push_back({"N0", 5, {}, 0.0, {}, false});
  start.push_back({"N_bkg", 0.5, {}, 0.0, {}, false});
  Options o;
  o.statistic = Statistic::likelihood;
  const Result r = fit(m, {b, b}, start, o);
  // The model at the fitted values, both blocks being the same data.
  std::vector<double> values, model_at;
  for (const auto& p : r.parameters) values.push_back(p.value);
  block_model(m, b, values, b.time_us, model_at);
  double pearson = 0, deviance = 0;
  for (int k = 0; k < 2; ++k)
    for (std::size_t i = 0; i < t.size(); ++i) {
      const double n = b.value[i], mu = model_at[i];
      pearson += (n - mu) * (n - mu) / mu;
      deviance += 2 * (mu - n + (n > 0 ? n * std::log(n / mu) : 0.0));
    }
  EXPECT_NEAR(r.pearson_chi2 / pearson, 1.0, 1e-12);
  EXPECT_NEAR(r.chi2 / deviance, 1.0, 1e-9);
  ASSERT_EQ(r.block_chi2.size(), 2u);
  EXPECT_NEAR(r.block_chi2[0] + r.block_chi2[1], r.chi2, 1e-9 * r.chi2);
  EXPECT_EQ(r.block_ndf[0], int(t.size()) - 6);
  EXPECT_TRUE(r.p_value_asymptotic);
}

TEST(FitterVerdict, RefusesZeroErrorsAndAModelUndefinedAtTheStart) {
  Model m(kTF);
  Block b = tf_block(7);
  b.error[17] = 0;
  try {
    fit(m, {b}, tf_start(0.18, 71.0, 0.3, 0.2));
    ADD_FAILURE() << "a zero error was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("error 0"), std::string::npos) << e.what();
  }
  Model root("cos_expdamp(asym, gamma_mu*field, phase, rate, 0) * sqrt(rate - 1)");
  EXPECT_THROW(fit(root, {tf_block(7)}, tf_start(0.18, 71.0, 0.3, 0.2)), StartNotFinite);
}

// Nothing free: χ² at the given values, the sum written out here.
TEST(FitterVerdict, EvaluateGivesChiSquareAtTheValues) {
  Model m(kTF);
  const Block b = tf_block(7);
  const Result r = evaluate(m, {b}, tf_start(kAsym, kField, kPhase, kRate));
  double chi2 = 0;
  for (std::size_t i = 0; i < b.time_us.size(); ++i) chi2 += std::pow((b.value[i] - tf(b.time_us[i])) / b.error[i], 2);
  EXPECT_NEAR(r.chi2 / chi2, 1.0, 1e-5);  // the plug-in computes in single precision
  EXPECT_EQ(r.ndf, int(b.time_us.size()));
  EXPECT_EQ(r.free, 0);
}

}  // namespace

namespace {

// A private instance is a separate copy of the module: another entry
// address, the same values, and no copy left on disc.
TEST(PrivateInstance, IsAnotherCopyOfTheSameModule) {
  kelvra::Plugin shared("cos_expdamp"), mine("cos_expdamp", kelvra::PrivateInstance{});
  EXPECT_NE(reinterpret_cast<void*>(shared.entry), reinterpret_cast<void*>(mine.entry));
  const float P[] = {0.2f, 3.0f, 0.1f, 0.5f, 0.0f};
  for (float t : {0.0f, 0.3f, 4.0f}) EXPECT_EQ(shared(P, t), mine(P, t));
  EXPECT_FALSE(std::filesystem::exists(mine.library.path()));
}

// Started at 135 G the fit climbs to a false line near 136 G (χ² ≈ 5000
// against ≈ 880; from 125 G it now reaches the true one); sixteen starts over [20, 140] G
// find the true one, the same on one thread as on four.
TEST(GlobalSearch, StartsFindTheBetterMinimumWhateverTheThreads) {
  Model m(kTF);
  const Block b = tf_block(7);
  auto start = tf_start(0.18, 135.0, 0.3, 0.2);
  start[1].min = 20.0;
  start[1].max = 140.0;
  start[1].step.reset();
  start[3] = {"rate", kRate, {}, {}, {}, true};  // fixed: the landscape in field keeps its side minima
  const Result single = fit(m, {b}, start);
  Options o;
  o.starts = 16;
  o.threads = 1;
  const Result one = fit(m, {b}, start, o);
  o.threads = 4;
  const Result four = fit(m, {b}, start, o);
  ASSERT_TRUE(one.converged) << one.stop_reason;
  EXPECT_GT(single.chi2 - one.chi2, 10.0) << "the single fit was not trapped: the fixture shows nothing";
  EXPECT_LT(std::abs(named(one, "field").value - kField), 4 * named(one, "field").error);
  EXPECT_EQ(one.chi2, four.chi2);
  for (std::size_t k = 0; k < one.parameters.size(); ++k) EXPECT_EQ(one.parameters[k].value, four.parameters[k].value);
  EXPECT_EQ(one.starts, 16);
  EXPECT_GE(one.starts_at_best, 1);
  ASSERT_GE(one.minima.size(), 2u);
  EXPECT_NEAR(one.minima.front().chi2, one.chi2, 0.01);
  EXPECT_EQ(one.starts_at_best, one.minima.front().starts);
}

// The Halton points fill each range: bounded ones inside [min, max], open
// ones within value ± 5·step; the first point is the given start.
TEST(GlobalSearch, StartPointsCoverTheRanges) {
  const auto base = tf_start(0.2, 71.0, 0.3, 0.25);  // field: step 0.5, open; rate ≥ 0 without a top
  EXPECT_EQ(start_point(base, 0)[1].value, 71.0);
  double lo = 1e9, hi = -1e9;
  for (int k = 1; k < 64; ++k) {
    const auto p = start_point(base, k);
    lo = std::min(lo, p[1].value), hi = std::max(hi, p[1].value);
    EXPECT_GE(p[3].value, 0.0);
    EXPECT_LE(p[3].value, 0.25 + 5 * 0.25);
  }
  EXPECT_GE(lo, 71.0 - 2.5);
  EXPECT_LE(hi, 71.0 + 2.5);
  EXPECT_LT(lo, 71.0 - 2.0);  // and they spread over it
  EXPECT_GT(hi, 71.0 + 2.0);
}

}  // namespace

namespace {

// Profiles of different parameters run in parallel, each with its own model:
// the same errors, to the bit, as one after another.
TEST(GlobalSearch, ParallelProfilesEqualSerialOnes) {
  Model m(kTF);
  Options o;
  o.profile_errors = true;
  o.threads = 1;
  const Result one = fit(m, {tf_block(51)}, tf_start(0.18, 71.0, 0.3, 0.2), o);
  o.threads = 4;
  const Result four = fit(m, {tf_block(51)}, tf_start(0.18, 71.0, 0.3, 0.2), o);
  for (std::size_t k = 0; k < one.parameters.size(); ++k) {
    ASSERT_TRUE(one.parameters[k].lower_error && four.parameters[k].lower_error);
    EXPECT_EQ(*one.parameters[k].lower_error, *four.parameters[k].lower_error);
    EXPECT_EQ(*one.parameters[k].upper_error, *four.parameters[k].upper_error);
  }
  EXPECT_EQ(one.evaluations, four.evaluations);
}

}  // namespace

namespace {

// A flat histogram at about one count per bin, by likelihood. Against the
// right model the simulated p-value is an ordinary value; against a model
// that misses a real signal no toy reaches the data's χ² (p = 1/(toys + 1));
// one thread and four give the same p to the bit (one seed per toy).
TEST(SimulatedPValue, CalibratedAndIndependentOfThreads) {
  const auto t = synthetic::times(300, 0.02, 0.1);
  auto histogram_block = [&](double asym, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Block b;
    b.kind = Block::Kind::histogram;
    b.time_us = t;
    b.value = synthetic::histogram(t, 1.5, +1, [=](double ti) { return asym * std::cos(2.0 * ti); }, 0.5, rng);
    for (double c : b.value) b.error.push_back(std::sqrt(std::max(c, 1.0)));
    b.index = {0};
    b.n0_index = 1;
    b.nbkg_index = 2;
    return b;
  };
  Model flat("cos_expdamp(asym, 0, 0, 0, 0)");
  const std::vector<Parameter> start = {{"asym", 0, {}, {}, {}, true},
                                        {"N0", 1.2, {}, 0.0, {}, false},
                                        {"N_bkg", 0.7, {}, 0.0, {}, false}};
  Options o;
  o.statistic = Statistic::likelihood;
  o.toys = 40;
  o.threads = 1;
  const Result right = fit(flat, {histogram_block(0.0, 3)}, start, o);
  o.threads = 4;
  const Result right4 = fit(flat, {histogram_block(0.0, 3)}, start, o);
  ASSERT_EQ(right.toys_converged, 40);
  EXPECT_EQ(right.simulated_p_value, right4.simulated_p_value);
  EXPECT_GT(right.simulated_p_value, 1.0 / 41);
  ASSERT_EQ(right.pulls.size(), 2u);
  EXPECT_LT(std::abs(right.pulls[0].mean), 1.0);
  EXPECT_GT(right.pulls[0].width, 0.5);
  EXPECT_LT(right.pulls[0].width, 1.6);

  const Result wrong = fit(flat, {histogram_block(0.9, 3)}, start, o);
  EXPECT_NEAR(wrong.simulated_p_value, 1.0 / 41, 1e-12);
}

}  // namespace

namespace {

// Over 200 data sets drawn from the right model at about 1.5 counts per bin
// (a background and a short stretch of the decay, fitted by likelihood with
// 19 toys each, drawn from a seed of each set's own), the simulated p-values
// are uniform: each takes one of the 20 values j/20, j = 1..20, with
// probability 1/20, and the Kolmogorov–Smirnov
// distance of their distribution from that one stays below the 1 % critical
// value 1.6276/sqrt(200) = 0.1151 (the Kolmogorov distribution's 0.99
// quantile, from its series 2·Σ(−1)^(k−1)·exp(−2k²x²) solved by bisection; it
// is conservative for a discrete null). The asymptotic p-values of the same
// fits are not uniform: at these counts the deviance's mean per bin is about
// 1.15, not 1 (Σ over Poisson n at mean 1–1.7 of 2(μ − n + n·ln(n/μ))·P(n),
// summed once in Python), about 30 above ndf over 200 bins, so their distance
// from the uniform exceeds the same critical value.
// Simulated p-values over many correct-model data sets, each with toys
// seeded as given (the seed chosen per data set) or, by default, from the
// data themselves: uniform (Kolmogorov–Smirnov at 1 %, D < 1.6276/√sets
// over the toys' levels j/(toys + 1)), while the asymptotic p-values of
// these 1.5-count bins are not.
struct SeedCase {
  const char* name;
  bool given;
  int sets;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }

class SimulatedPValueSeeds : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SimulatedPValueSeeds, UniformOverCorrectModelLowCountData) {
  const SeedCase c = GetParam();
  constexpr int kToys = 19;
  const double critical = 1.6276236 / std::sqrt(double(c.sets));
  const auto t = synthetic::times(200, 0.005, 0.1);
  Model flat("cos_expdamp(asym, 0, 0, 0, 0)");
  const std::vector<Parameter> start = {{"asym", 0, {}, {}, {}, true},
                                        {"N0", 1.2, {}, 0.0, {}, false},
                                        {"N_bkg", 0.4, {}, 0.0, {}, false}};
  Options o;
  o.statistic = Statistic::likelihood;
  o.toys = kToys;
  std::vector<int> level(kToys + 2, 0);  // how many simulated p-values are j/(toys + 1)
  std::vector<double> asymptotic;
  for (int s = 0; s < c.sets; ++s) {
    std::mt19937_64 rng(5000 + s);
    Block b;
    b.kind = Block::Kind::histogram;
    b.time_us = t;
    b.value = synthetic::histogram(t, 1.5, +1, [](double) { return 0.0; }, 0.3, rng);
    for (double n : b.value) b.error.push_back(std::sqrt(std::max(n, 1.0)));
    b.index = {0};
    b.n0_index = 1;
    b.nbkg_index = 2;
    if (c.given) o.seed = 0x70000000ULL + 0x10000ULL * std::uint64_t(s);  // independent toys for each data set
    const Result r = fit(flat, {b}, start, o);
    ASSERT_TRUE(r.converged) << s;
    ASSERT_EQ(r.toys_converged, kToys) << s;
    EXPECT_EQ(r.seed_from_data, !c.given);
    EXPECT_EQ(r.toy_seed, c.given ? *o.seed : data_seed({b}));
    const double j = r.simulated_p_value * (kToys + 1);
    ASSERT_NEAR(j, std::round(j), 1e-9) << s;
    ++level[std::size_t(std::clamp(std::lround(j), 0L, long(kToys + 1)))];
    asymptotic.push_back(r.p_value);
  }
  ASSERT_EQ(level[0], 0);
  double simulated = 0;
  int below = 0;
  for (int j = 1; j <= kToys + 1; ++j) {
    below += level[std::size_t(j)];
    simulated = std::max(simulated, std::abs(double(below) / c.sets - double(j) / (kToys + 1)));
  }
  std::sort(asymptotic.begin(), asymptotic.end());
  double asym = 0;
  for (int i = 0; i < c.sets; ++i)
    asym = std::max({asym, double(i + 1) / c.sets - asymptotic[std::size_t(i)],
                     asymptotic[std::size_t(i)] - double(i) / c.sets});
  EXPECT_LT(simulated, critical) << "Kolmogorov-Smirnov distance of the simulated p-values";
  EXPECT_GT(asym, critical) << "Kolmogorov-Smirnov distance of the asymptotic p-values";
}

INSTANTIATE_TEST_SUITE_P(Seeds, SimulatedPValueSeeds,
                         ::testing::Values(SeedCase{"given", true, 200}, SeedCase{"from_the_data", false, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The toys' pull means of independent data sets, each fit with its default
// (data-derived) seed, scatter as 1/√toys: the sample standard deviation of
// 20 means of 30 unit-width pulls lies within [0.55, 1.55]/√30 (the 99.9 %
// range of √(χ²₁₉/19)). Toys shared between the data sets would make the
// means move together and scatter far less.
TEST(SimulatedPValue, PullMeansOfIndependentDataScatterAsOneOverRootToys) {
  constexpr int kSets = 20, kToys = 30;
  Model m(kTF);
  Options o;
  o.toys = kToys;
  std::vector<double> means;
  for (int s = 0; s < kSets; ++s) {
    const Result r = fit(m, {tf_block(300 + s, 800)}, tf_start(kAsym, kField, kPhase, kRate), o);
    ASSERT_TRUE(r.converged) << s;
    for (const auto& p : r.pulls)
      if (p.name == "field") means.push_back(p.mean);
  }
  ASSERT_EQ(means.size(), std::size_t(kSets));
  double mean = 0, var = 0;
  for (double x : means) mean += x / kSets;
  for (double x : means) var += (x - mean) * (x - mean) / (kSets - 1);
  const double spread = std::sqrt(var) * std::sqrt(double(kToys));
  EXPECT_GT(spread, 0.55);
  EXPECT_LT(spread, 1.55);
}

// The data's seed tells data apart: one changed count changes it, the same
// data give the same one.
TEST(SimulatedPValue, DataSeedFollowsTheData) {
  Block a = tf_block(1), b = a;
  EXPECT_EQ(data_seed({a}), data_seed({b}));
  b.value[400] = std::nextafter(b.value[400], 1.0);
  EXPECT_NE(data_seed({a}), data_seed({b}));
  EXPECT_NE(data_seed({a}), data_seed({a, a}));
}

}  // namespace

namespace {

// A stop asked for part-way through a long fit: each way a fit spends its
// time (one fit's iterations, starts, toys and profiles on a pool). The
// callback says stop on its k-th call, k a quarter of the calls the
// uninterrupted fit makes, so the stop falls inside the fit. The fit must
// throw Cancelled, ask only on the calling thread (the callback may take a
// lock only that thread may take) and end well before the whole fit would.
struct StopCase {
  const char* name;
  int starts, toys;
  bool profile;
  int points;  // enough to make the whole fit last a few tenths of a second
};

TEST(Cancel, StopsPartWayOnTheCallingThreadOnly) {
  const StopCase cases[] = {{"single fit", 1, 0, false, 40000},
                            {"starts on a pool", 96, 0, false, 850},
                            {"toys on a pool", 1, 120, false, 850},
                            {"profiles on a pool", 1, 0, true, 8000}};
  Model m(kTF);
  const auto caller = std::this_thread::get_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(7);
    Block b = synthetic::asymmetry(synthetic::times(c.points, 0.016 * 850 / c.points, 0.1), 2000.0 * 850 / c.points,
                                   1, 1, tf, rng);
    b.index = {0, 1, 2, 3};
    Options o;
    o.starts = c.starts;
    o.toys = c.toys;
    o.profile_errors = c.profile;
    o.threads = 3;
    auto start = tf_start(0.18, c.starts > 1 ? 115.0 : 60.0, 0.3, 0.2);
    start[1].min = 20.0;
    start[1].max = 140.0;
    int calls = 0;
    bool elsewhere = false;
    o.cancelled = [&] {
      elsewhere |= std::this_thread::get_id() != caller;
      ++calls;
      return false;
    };
    const Result whole = fit(m, {b}, start, o);
    ASSERT_TRUE(whole.converged) << whole.stop_reason;
    ASSERT_GE(calls, 8) << "too few questions to stop part-way";
    const int k = calls / 4;
    calls = 0;
    o.cancelled = [&] {
      elsewhere |= std::this_thread::get_id() != caller;
      return ++calls >= k;
    };
    EXPECT_THROW(fit(m, {b}, start, o), Cancelled);
    EXPECT_FALSE(elsewhere) << "the callback was called off the calling thread";
    // The question is asked between every iteration, start, toy and profile
    // step, so no question after the stop means no work after it either.
    EXPECT_EQ(calls, k) << "asked again after it said stop";
  }
}

}  // namespace

namespace {

// Counts N0·e^{−t/τ} + N_bkg out to 30 µs at N0 = 4: the tail is empty
// (about 0.002 counts expected per bin beyond 20 µs). With N_bkg free of
// bounds a likelihood fit must keep every bin's expected count above 0: a
// negative background would fit the empty tail "better" only by leaving the
// model's domain.
TEST(Feasibility, LikelihoodKeepsEveryExpectedCountPositive) {
  const auto t = synthetic::times(1500, 0.02, 0.1);
  Model flat("cos_expdamp(asym, 0, 0, 0, 0)");
  const std::vector<Parameter> start = {{"asym", 0, {}, {}, {}, true},
                                        {"N0", 4.0, {}, {}, {}, false},
                                        {"N_bkg", 0.01, {}, {}, {}, false}};
  Options o;
  o.statistic = Statistic::likelihood;
  for (int s = 0; s < 20; ++s) {
    std::mt19937_64 rng(900 + s);
    Block b;
    b.kind = Block::Kind::histogram;
    b.time_us = t;
    b.value = synthetic::histogram(t, 4.0, +1, [](double) { return 0.0; }, 0.0, rng);
    b.error.assign(t.size(), 1.0);
    b.index = {0};
    b.n0_index = 1;
    b.nbkg_index = 2;
    const Result r = fit(flat, {b}, start, o);
    std::vector<double> values, m;
    for (const auto& p : r.parameters) values.push_back(p.value);
    block_model(flat, b, values, b.time_us, m);
    EXPECT_GT(*std::min_element(m.begin(), m.end()), 0.0) << "data set " << s << ": N_bkg = " << values[2];
    EXPECT_LE(r.chi2, evaluate(flat, {b}, start, o).chi2) << s;
  }
}

// Outside the domain: a likelihood start expecting no counts somewhere, an
// evaluation there (not finite, not "converged"), and a block without any
// count at all are refused.
TEST(Feasibility, NoCountsExpectedIsRefused) {
  const auto t = synthetic::times(100, 0.05, 0.1);
  Model flat("cos_expdamp(asym, 0, 0, 0, 0)");
  Block b;
  b.kind = Block::Kind::histogram;
  b.time_us = t;
  b.value.assign(t.size(), 1.0);
  b.error.assign(t.size(), 1.0);
  b.index = {0};
  b.n0_index = 1;
  b.nbkg_index = 2;
  Options o;
  o.statistic = Statistic::likelihood;
  const std::vector<Parameter> negative = {{"asym", 0, {}, {}, {}, true},
                                           {"N0", 1.0, {}, {}, {}, false},
                                           {"N_bkg", -0.9, {}, {}, {}, false}};  // m < 0 beyond t = 0.23 µs
  EXPECT_THROW(fit(flat, {b}, negative, o), analysis::fit::StartNotFinite);
  const Result e = evaluate(flat, {b}, negative, o);
  EXPECT_FALSE(e.converged);
  EXPECT_FALSE(std::isfinite(e.chi2));
  b.value.assign(t.size(), 0.0);
  const std::vector<Parameter> fine = {{"asym", 0, {}, {}, {}, true},
                                       {"N0", 1.0, {}, {}, {}, false},
                                       {"N_bkg", 0.1, {}, {}, {}, false}};
  EXPECT_THROW(fit(flat, {b}, fine, o), std::invalid_argument);
}

}  // namespace

namespace {

// The profile error of a rate against the crossing of χ² = χ²_min + 1 found
// by bisection on the closed form: at a fixed rate λ the amplitude is linear,
// so χ²(λ) = Σy²w − (Σ y f w)²/Σ f² w with f = e^{−λt}, w = 1/σ². Both
// sides within 0.2 % (the profile stops within 0.002 of the rise of 1).
TEST(ProfileErrors, MatchTheClosedFormCrossingOfASkewedChiSquare) {
  Model decay("cos_expdamp(amp, 0, 0, rate, 0)");
  Block d;
  d.time_us = synthetic::times(40, 0.05, 0.0);
  std::mt19937_64 g(12);
  std::normal_distribution<double> e(0, 0.08);
  for (double ti : d.time_us) d.value.push_back(0.2 * std::exp(-3.0 * ti) + e(g)), d.error.push_back(0.08);
  d.index = {0, 1};
  auto chi2_at = [&](double rate) {
    double yy = 0, yf = 0, ff = 0;
    for (std::size_t i = 0; i < d.time_us.size(); ++i) {
      const double w = 1 / (d.error[i] * d.error[i]), f = std::exp(-rate * d.time_us[i]);
      yy += d.value[i] * d.value[i] * w, yf += d.value[i] * f * w, ff += f * f * w;
    }
    return yy - yf * yf / ff;
  };
  Options o;
  o.profile_errors = true;
  const Result r = fit(decay, {d}, {{"amp", 0.2, {}, {}, {}, false}, {"rate", 3.0, {}, 0.0, {}, false}}, o);
  ASSERT_TRUE(r.converged) << r.stop_reason;
  const double best = r.parameters[1].value, chi2_min = chi2_at(best);
  EXPECT_NEAR(r.chi2, chi2_min, 1e-4);  // the fit's minimum is the closed form's
  for (const double side : {-1.0, 1.0}) {
    double inner = best, outer = best + side * 3;  // χ² rises by more than 1 within 3 µs⁻¹ (checked)
    ASSERT_GT(chi2_at(outer) - chi2_min, 1.0);
    for (int it = 0; it < 100; ++it) {
      const double mid = 0.5 * (inner + outer);
      (chi2_at(mid) - chi2_min < 1 ? inner : outer) = mid;
    }
    const double crossing = 0.5 * (inner + outer) - best;
    const double profile = side < 0 ? *r.parameters[1].lower_error : *r.parameters[1].upper_error;
    EXPECT_NEAR(profile / crossing, 1.0, 2e-3) << "side " << side;
  }
}

}  // namespace

namespace {

// A parameter the model does not use: neither slope nor curvature, whatever
// the probes try. Not converged, and the reason names it.
TEST(FitterVerdict, AFlatDirectionIsNotConverged) {
  Model m("cos_expdamp(asym, gamma_mu*field, phase, rate, 0) + 0 * junk");
  Block b = tf_block(7);
  b.index.clear();
  auto start = tf_start(0.18, 71.0, 0.3, 0.2);
  start.push_back({"junk", 1.0, {}, {}, {}, false});
  for (const auto& name : m.parameters())
    for (std::size_t k = 0; k < start.size(); ++k)
      if (start[k].name == name) b.index.push_back(int(k));
  ASSERT_EQ(b.index.size(), 5u);
  const Result r = fit(m, {b}, start);
  EXPECT_FALSE(r.converged);
  EXPECT_NE(r.stop_reason.find("a saddle"), std::string::npos) << r.stop_reason;
  EXPECT_NE(r.stop_reason.find("junk with neither slope nor curvature"), std::string::npos) << r.stop_reason;
  EXPECT_LE(r.chi2, evaluate(m, {b}, start).chi2);
}

}  // namespace
