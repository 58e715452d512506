// Fits from many starts, each judged against a minimum found without the
// fitter: a fit either reaches it or says it did not converge; it never
// ends above its start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "analysis/fit/fitter.h"
#include "analysis/fit/run.h"
#include "analysis/fit/tests/campaign.h"

namespace {

using namespace analysis::fit;

const std::string kExamples = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/";

// MUSR 32482 with its amplitude bounded at 0 and the phase started anywhere:
// from a phase far from the right one the amplitude shrinks onto 0 first,
// where field, phase and rate have neither slope nor curvature.
TEST(Campaign, Musr32482FromAnyPhase) {
  RunOptions o;
  o.evaluate = true;
  o.console = std::fopen("/dev/null", "w");
  const FitRun run = fit_run(kExamples + "musr_32482.toml", o);
  std::fclose(o.console);
  const Model model(run.problem.model);
  constexpr int kStarts = 24;
  int reached = 0;
  for (int k = 0; k < kStarts; ++k) {
    auto p = run.problem.parameters;
    for (auto& q : p)
      if (q.name == "phase") q.value = campaign::musr_phase(k, kStarts);
    const Result r = fit(model, run.runs[0].blocks, p);
    const bool at = std::abs(r.chi2 - campaign::kMusrMinimum) < 0.01;
    reached += at;
    EXPECT_TRUE(at || !r.converged) << "phase " << p[2].value << ": converged at chi2 " << r.chi2;
    EXPECT_LE(r.chi2, evaluate(model, run.runs[0].blocks, p).chi2) << "phase " << p[2].value;
  }
  EXPECT_GE(reached, 23) << "of " << kStarts;
}

// The scan of the reference itself: on noise-free data of known parameters
// it finds χ² = 0 (the data are the model), so its search covers the minimum.
TEST(Campaign, ScanFindsANoiseFreeMinimum) {
  Block b = campaign::tf_block(1);
  for (std::size_t i = 0; i < b.value.size(); ++i)
    b.value[i] = 0.2 * std::exp(-0.3 * b.time_us[i]) * std::cos(kGammaMu * 71.0 * b.time_us[i] + 0.3) + 0.01;
  EXPECT_LT(campaign::tf_scan_minimum(b, 66, 76), 1e-12);
}

// A synthetic TF run, starts within ±5 G of the field and at any phase:
// at least 97 % reach the scan's minimum and none is called converged
// elsewhere.
TEST(Campaign, TfRunFromRandomStarts) {
  const Block b = campaign::tf_block(11);
  const double reference = campaign::tf_scan_minimum(b, 66, 76);
  const Model model(campaign::kTfModel);
  std::mt19937_64 rng(29);
  constexpr int kStarts = 40;
  int reached = 0;
  for (int k = 0; k < kStarts; ++k) {
    const auto p = campaign::tf_start(rng);
    const Result r = fit(model, {b}, p);
    const bool at = std::abs(r.chi2 - reference) < 0.01;
    reached += at;
    EXPECT_TRUE(at || !r.converged) << "field " << p[1].value << " phase " << p[2].value << ": converged at chi2 "
                                    << r.chi2 << " against " << reference;
    EXPECT_GE(r.chi2, reference - 0.01);
  }
  EXPECT_GE(reached, 39) << "of " << kStarts;
}

}  // namespace

namespace {

// At 10 kG a derivative step from the value (10 G) would turn the phase by
// radians; the parameter's step (0.05 G) sets it instead. The fit
// converges, and its field error is the curvature of χ²: the field scanned
// over ±2σ with every other parameter refitted (the profile), a parabola
// through the scan gives σ = √(1/a) for χ² = a·(B − B̂)² + c.
TEST(Campaign, HighFieldErrorFromTheGivenStep) {
  const Block b = campaign::tf_block(3, 10000.0, 2000, 0.005);
  const Model model(campaign::kTfModel);
  std::vector<Parameter> p = {{"asym", 0.2, {}, 0.0, 0.4, false},
                              {"field", 10000.02, 0.05, {}, {}, false},
                              {"phase", 0.3, {}, {}, {}, false},
                              {"rate", 0.3, {}, 0.0, {}, false},
                              {"base", 0.0, {}, {}, {}, false}};
  const Result r = fit(model, {b}, p);
  ASSERT_TRUE(r.converged) << r.stop_reason;
  const double best = r.parameters[1].value, sigma = r.parameters[1].error;
  ASSERT_GT(sigma, 0.0);
  // The profile at B̂ ± 2σ, each point refitted from the best values with
  // the field fixed; with the minimum itself, three points of the parabola.
  std::vector<Parameter> at = p;
  for (std::size_t k = 0; k < at.size(); ++k) at[k].value = r.parameters[k].value;
  at[1].fixed = true;
  double rise[2];
  for (int side = 0; side < 2; ++side) {
    at[1].value = best + (side == 0 ? -2 : 2) * sigma;
    const Result q = fit(model, {b}, at);
    ASSERT_TRUE(q.converged) << q.stop_reason;
    rise[side] = q.chi2 - r.chi2;
  }
  const double a = (rise[0] + rise[1]) / (2 * 4 * sigma * sigma);
  EXPECT_NEAR(std::sqrt(1 / a) / sigma, 1.0, 0.05) << "rises " << rise[0] << ", " << rise[1];
}

}  // namespace

namespace {

// One histogram at 1 to 6 counts a bin (N0 = 6, fitted by likelihood with
// amplitude, field, phase, rate, N0 and background free, three of them
// bounded), each fit started at the values the data were drawn from: the
// fit ends at or below its start's deviance, every time.
TEST(Campaign, LowCountFitsNeverEndAboveTheirStart) {
  const auto t = synthetic::times(1000, 0.004, 0.1);
  const Model m("cos_expdamp(asym, gamma_mu*field, phase, rate, 0)");
  const std::vector<Parameter> start = {{"asym", 0.25, {}, 0.0, 0.4, false}, {"field", 100, {}, {}, {}, false},
                                        {"phase", 0.3, {}, {}, {}, false},   {"rate", 0.5, {}, 0.0, {}, false},
                                        {"N0", 6, {}, 0.0, {}, false},       {"N_bkg", 0.2, {}, 0.0, {}, false}};
  Options o;
  o.statistic = Statistic::likelihood;
  for (int s = 0; s < 60; ++s) {
    std::mt19937_64 rng(100 + s);
    Block b;
    b.kind = Block::Kind::histogram;
    b.time_us = t;
    b.value = synthetic::histogram(
        t, 6, +1, [](double x) { return 0.25 * std::exp(-0.5 * x) * std::cos(kGammaMu * 100 * x + 0.3); }, 0.2, rng);
    b.error.assign(t.size(), 1.0);
    b.index = {0, 1, 2, 3};
    b.n0_index = 4;
    b.nbkg_index = 5;
    const double from = evaluate(m, {b}, start, o).chi2;
    const Result r = fit(m, {b}, start, o);
    EXPECT_LE(r.chi2, from) << "data set " << s << ": " << r.stop_reason;
  }
}

}  // namespace
