// Fits of the shared runs through the fit file: a fitted α, the low-count
// warning, the sequences' start modes.
//
// A fitted α on the MUSR run 32482 (analysis/fit/examples/musr_32482.toml
// with alpha as a parameter): the data are reduced once with α = 1, so the
// minimum cannot depend on where α starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "analysis/fit/calibrate.h"
#include "analysis/fit/fitfile.h"
#include "analysis/fit/load.h"
#include "analysis/fit/run.h"

namespace {

using namespace analysis::fit;

const std::string kExamples = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/";

Result fit_from(double alpha_start) {
  std::ifstream in(kExamples + "musr_32482.toml");
  std::stringstream text;
  text << in.rdbuf();
  std::string s = std::regex_replace(text.str(), std::regex("alpha = 1\\.0"), "alpha = \"alpha\"");
  s = std::regex_replace(s, std::regex("base  = \\{ value = 0\\.0 \\}[^\\n]*"), "base  = { value = 0.0, fixed = true }");
  s = std::regex_replace(s, std::regex("\\[model\\]"),
                         "alpha = { value = " + std::to_string(alpha_start) + ", min = 0.5, max = 2.0 }\n\n[model]");
  // The data file is named relative to the fit file: made absolute here.
  const std::string here = "alpha_" + std::to_string(alpha_start) + ".toml";
  s = std::regex_replace(s, std::regex("\\.\\./\\.\\./\\.\\./data/runs/"), std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/");
  std::ofstream(here) << s;
  const FitProblem f = read_fit_file(here);
  const auto model = build_model(f);
  const auto blocks = load_blocks(f, *model);
  EXPECT_EQ(blocks[0].alpha_d, 1.0);
  return fit(*model, blocks, f.parameters, f.options);
}

TEST(FitAlpha, ChiSquareDoesNotDependOnTheStartOfAlpha) {
  const Result a = fit_from(0.9), b = fit_from(1.136), c = fit_from(1.3);
  ASSERT_TRUE(a.converged && b.converged && c.converged) << a.stop_reason << b.stop_reason << c.stop_reason;
  EXPECT_NEAR(b.chi2 / a.chi2, 1.0, 1e-6) << a.chi2 << " " << b.chi2;
  EXPECT_NEAR(c.chi2 / a.chi2, 1.0, 1e-6) << a.chi2 << " " << c.chi2;
  double alpha = 0;
  for (const auto& p : a.parameters)
    if (p.name == "alpha") alpha = p.value;
  for (const Result* r : {&b, &c})
    for (const auto& p : r->parameters)
      if (p.name == "alpha") EXPECT_NEAR(p.value, alpha, 1e-4 * alpha);
}

// fit.txt of a fitted α shows the data as the data layer reduces them at the
// fitted α ((F − αB)/(F + αB) with its error, the same run loaded with α fixed
// there), says which α in its header, and its residual is data − model.
TEST(FitAlpha, CurveFileShowsTheDataAtTheFittedAlpha) {
  fit_from(1.1);  // writes alpha_1.100000.toml
  std::filesystem::remove_all("alpha_curve");
  RunOptions o;
  o.out_dir = "alpha_curve";
  o.figures = "none";
  o.console = std::fopen("/dev/null", "w");
  ASSERT_EQ(run_fit_file("alpha_1.100000.toml", o), 0);
  std::fclose(o.console);
  const auto j = nlohmann::json::parse(std::ifstream("alpha_curve/fit.json"));
  const double alpha = j["parameters"]["alpha"]["value"];
  ASSERT_GT(std::abs(alpha - 1.0), 0.05);  // far enough from the α the data were reduced with

  std::ifstream in("alpha_curve/fit.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  char said[64];
  std::snprintf(said, sizeof said, "%.9g", alpha);
  EXPECT_NE(text.find("# alpha: data re-formed at the fitted alpha = " + std::string(said) + " (reduced with alpha = 1)"),
            std::string::npos) << text.substr(0, 400);

  std::ifstream file_in("alpha_1.100000.toml");
  std::string fixed((std::istreambuf_iterator<char>(file_in)), {});
  fixed = std::regex_replace(fixed, std::regex("alpha = \"alpha\""), "alpha = " + std::string(said));
  fixed = std::regex_replace(fixed, std::regex("alpha = \\{[^\\n]*"), "");
  std::ofstream("alpha_fixed.toml") << fixed;
  const FitProblem f = read_fit_file("alpha_fixed.toml");
  const auto model = build_model(f);
  const auto at_alpha = load_blocks(f, *model)[0];

  std::istringstream rows(text);
  std::string row;
  std::size_t i = 0;
  while (std::getline(rows, row)) {
    if (row.empty() || row[0] == '#') continue;
    std::istringstream cols(row);
    double t, data, error, m, residual;
    cols >> t >> data >> error >> m >> residual;
    ASSERT_LT(i, at_alpha.time_us.size());
    EXPECT_NEAR(t, at_alpha.time_us[i], 1e-9);
    EXPECT_NEAR(data, at_alpha.value[i], 1e-7) << t;
    EXPECT_NEAR(error, at_alpha.error[i], 1e-7 * at_alpha.error[i]) << t;
    EXPECT_NEAR(residual, data - m, 1e-8) << t;
    ++i;
  }
  EXPECT_EQ(i, at_alpha.time_us.size());
}

// Re-formed at α the data are (F − αB)/(F + αB): for F = 150, B = 50 and
// α = 1.5 reduced at α = 1 (A₁ = 0.5), A = 75/225 = 1/3, and its error
// follows dA/dA₁ = 4α/((1 + A₁) + α(1 − A₁))² = 6/2.25².
TEST(FitAlpha, ReformAtAlpha) {
  Block b;
  b.value = {0.5};
  b.error = {0.01};
  std::vector<double> v, e;
  reform_at_alpha(b, 1.5, v, e);
  EXPECT_NEAR(v[0], 1.0 / 3, 1e-15);
  EXPECT_NEAR(e[0], 0.01 * 6 / (2.25 * 2.25), 1e-15);
}

}  // namespace

namespace {

// MUSR run 32482 out to 30 µs: after some fourteen lifetimes the last bins
// hold only a few counts per group, so the asymmetry fit warns and points to a likelihood fit; over 0.1–10 µs
// it does not.
TEST(FitWarnings, FewCountsUnderAnAsymmetry) {
  std::ifstream in(kExamples + "musr_32482.toml");
  std::stringstream text;
  text << in.rdbuf();
  std::string s = std::regex_replace(text.str(), std::regex("\\.\\./\\.\\./\\.\\./data/runs/"),
                                     std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/");
  for (const char* range : {"[0.1, 10.0]", "[0.1, 30.0]"}) {
    std::ofstream("late.toml") << std::regex_replace(s, std::regex("range = \\[0\\.1, 10\\.0\\]"),
                                                     std::string("range = ") + range);
    const FitProblem f = read_fit_file("late.toml");
    const auto model = build_model(f);
    const auto blocks = load_blocks(f, *model);
    const Result r = fit(*model, blocks, f.parameters, f.options);
    bool warned = false;
    for (const auto& w : r.warnings) warned = warned || w.find("by likelihood") != std::string::npos;
    EXPECT_EQ(warned, std::string(range) == "[0.1, 30.0]") << range << ": fewest " << blocks[0].fewest_counts;
  }
}

}  // namespace

namespace {

// [sequence] start = "best": each run from the previous result and from the
// file's values, the lower χ² kept: never worse than either mode alone.
TEST(FitSequence, BestStartIsNoWorseThanPreviousOrFile) {
  std::ifstream in(kExamples + "gps_sequence.toml");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = std::regex_replace(text.str(), std::regex("\\.\\./\\.\\./\\.\\./data/runs/"),
                                           std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/");
  std::map<std::string, std::vector<double>> chi2;
  for (const char* mode : {"previous", "file", "best"}) {
    std::ofstream("seq_" + std::string(mode) + ".toml")
        << std::regex_replace(s, std::regex("start = \"file\""), std::string("start = \"") + mode + "\"");
    RunOptions o;
    o.out_dir = std::string("seq_") + mode;
    o.console = std::fopen("/dev/null", "w");
    ASSERT_EQ(run_fit_file("seq_" + std::string(mode) + ".toml", o), 0) << mode;
    std::fclose(o.console);
    const auto j = nlohmann::json::parse(std::ifstream(o.out_dir + "/sequence.json"));
    for (const auto& run : j["runs"]) chi2[mode].push_back(run["chi2"].get<double>());
  }
  for (std::size_t k = 0; k < chi2["best"].size(); ++k) {
    EXPECT_LE(chi2["best"][k], chi2["previous"][k] + 1e-9) << k;
    EXPECT_LE(chi2["best"][k], chi2["file"][k] + 1e-9) << k;
  }
}

}  // namespace

namespace {

// kelvra calibrate alpha on the MUSR run: the α of the free-α fit of the
// fit file above (fit_from), within its error.
TEST(CalibrateAlpha, GivesTheAlphaOfAFreeAlphaFit) {
  const Result free = fit_from(1.0);
  double alpha = 0, error = 0;
  for (const auto& p : free.parameters)
    if (p.name == "alpha") alpha = p.value, error = p.error;
  AlphaSettings s;
  s.file = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/32482.NXS";
  s.forward = "1-16", s.backward = "17-32", s.dead_time = "none";
  const AlphaCalibration c = calibrate_alpha(s);
  ASSERT_TRUE(c.converged);
  EXPECT_GT(error, 0);
  EXPECT_NEAR(c.alpha, alpha, error);
  EXPECT_NEAR(c.field_G, 20.0, 0.5);  // the run's 20 G
  EXPECT_EQ(c.forward, "1-16");
  const auto j = nlohmann::json::parse(alpha_json(c));
  EXPECT_EQ(j["alpha"].get<double>(), c.alpha);
  EXPECT_EQ(j["backward"], "17-32");
}

// A synthetic TF run of known α: F = N e^(−t/τ)(1 + a(t)), B = (N/α)
// e^(−t/τ)(1 − a(t)), a(t) = 0.2 e^(−0.3t) cos(2π·0.01355342·50·t + 0.4), with
// N = 10⁶ counts per bin (rounding far below the counts' noise). Then
// (F − αB)/(F + αB) = a(t): the calibration must give α = 1.25 and 50 G.
TEST(CalibrateAlpha, RecoversTheAlphaOfASyntheticRun) {
  const double alpha = 1.25, dt = 0.01, t0 = 20, tau = 2.1969811, n = 1e6;
  const int bins = 1200;
  std::ofstream out("synthetic_tf.txt");
  out << "# format: kelvra histograms 1\n# field_G: 50\n# resolution_us: " << dt << "\n# t0_bin: " << t0 << " " << t0
      << "\n# first_good_bin: 25 25\n# time_us F B\n";
  char line[96];
  for (int i = 0; i < bins; ++i) {
    const double t = (i - t0) * dt;
    const double a = 0.2 * std::exp(-0.3 * t) * std::cos(2 * M_PI * 0.01355342 * 50 * t + 0.4);
    const double decay = i < t0 ? 0.0 : std::exp(-t / tau);
    std::snprintf(line, sizeof line, "%.10g %.0f %.0f\n", i * dt, std::round(n * decay * (1 + a)),
                  std::round(n / alpha * decay * (1 - a)));
    out << line;
  }
  out.close();
  AlphaSettings s;
  s.file = "synthetic_tf.txt", s.forward = "1", s.backward = "2", s.dead_time = "none", s.pack = 1;
  s.range_us = {0.1, 10.0};
  const AlphaCalibration c = calibrate_alpha(s);
  ASSERT_TRUE(c.converged);
  EXPECT_GT(c.alpha_error, 0);
  EXPECT_LT(c.alpha_error, 1e-3);
  EXPECT_NEAR(c.alpha, alpha, 3 * c.alpha_error) << c.alpha_error;
  EXPECT_NEAR(c.field_G, 50.0, 3 * c.field_error);
  EXPECT_NEAR(c.asymmetry, 0.2, 3 * c.asymmetry_error);
  EXPECT_NEAR(c.rate, 0.3, 3 * c.rate_error);

  // No field in the run and none given: refused, naming the file.
  std::ofstream("no_field.txt") << "# format: kelvra histograms 1\n# resolution_us: 0.01\n# time_us F B\n0 5 5\n0.01 5 5\n";
  s.file = "no_field.txt";
  try {
    calibrate_alpha(s);
    ADD_FAILURE() << "calibrated";
  } catch (const analysis::DataError& e) {
    EXPECT_NE(std::string(e.what()).find("no_field.txt"), std::string::npos) << e.what();
  }
}

}  // namespace

namespace {

// A synthetic run of known dead times: true counts T(t) = N0·e^(−t/τ_μ) + b
// per bin (N0 = 2·10⁴, b = 5), observed with the non-paralysable loss
// n = T/(1 + T·τ_d/(F·Δt)) (F = 10⁵ frames, Δt = 0.016 µs: about a fifth of
// the counts lost at t0 with τ_d = 0.02 µs), then Poisson-drawn. The
// calibration must give each histogram's τ_d within three of its errors, and
// a run of no dead time one that is zero within them.
TEST(CalibrateDeadTime, RecoversTheDeadTimesOfASyntheticRun) {
  const double taus[] = {0.02, 0.035, 0.0}, dt = 0.016, t0 = 10, frames = 1e5, n0 = 2e4, b = 5;
  const int bins = 2000;
  std::mt19937_64 rng(20270105);
  std::vector<std::vector<long long>> counts(3, std::vector<long long>(bins));
  for (int h = 0; h < 3; ++h)
    for (int i = 0; i < bins; ++i) {
      const double t = (i - t0) * dt;
      const double T = (i < t0 ? 0.0 : n0 * std::exp(-t / 2.1969811)) + b;
      std::poisson_distribution<long long> draw(T / (1 + T * taus[h] / (frames * dt)));
      counts[std::size_t(h)][std::size_t(i)] = draw(rng);
    }
  std::ofstream out("synthetic_dead.txt");
  out << "# format: kelvra histograms 1\n# resolution_us: " << dt << "\n# good_frames: 100000\n# t0_bin: 10 10 10\n"
      << "# first_good_bin: 12 12 12\n# time_us A B C\n";
  for (int i = 0; i < bins; ++i)
    out << i * dt << " " << counts[0][std::size_t(i)] << " " << counts[1][std::size_t(i)] << " " << counts[2][std::size_t(i)] << "\n";
  out.close();
  const DeadTimeCalibration c = calibrate_dead_time("synthetic_dead.txt");
  ASSERT_EQ(c.dead_time_us.size(), 3u);
  EXPECT_EQ(c.good_frames, 100000);
  for (int h = 0; h < 3; ++h) {
    SCOPED_TRACE(h);
    EXPECT_TRUE(c.converged[std::size_t(h)]);
    EXPECT_GT(c.dead_time_error_us[std::size_t(h)], 0);
    EXPECT_LT(c.dead_time_error_us[std::size_t(h)], 0.003);  // a measurement, not a bound
    EXPECT_NEAR(c.dead_time_us[std::size_t(h)], taus[h], 3 * c.dead_time_error_us[std::size_t(h)]);
    EXPECT_NEAR(c.n0[std::size_t(h)], n0, 0.02 * n0);
    EXPECT_LT(c.chi2[std::size_t(h)] / c.ndf[std::size_t(h)], 1.2);
  }
  // Without good frames there is no rate per frame to estimate from.
  EXPECT_THROW(calibrate_dead_time(std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/deltat_pta_gps_3110.bin"),
               analysis::DataError);  // PSI-BIN gives no good frames
}

}  // namespace
