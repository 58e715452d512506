// Spin systems as fit models: spins("FILE", ...) as a factor, and fits of
// synthetic F–µ–F runs recovering the complex's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/fit/fitter.h"
#include "analysis/fit/model.h"
#include "analysis/fit/tests/synthetic.h"
#include "spins/engine.h"
#include "spins/system_file.h"

namespace {

using namespace analysis::fit;

const std::string kBent = TOOLKIT_SOURCE_DIR "/spins/examples/fmuf_bent.toml";
const std::string kBentLF = TOOLKIT_SOURCE_DIR "/spins/examples/fmuf_bent_lf.toml";

// P(t) of a file at given values, by the engine directly.
struct Curve {
  spins::Lines lines;
  Curve(const std::string& file, const std::vector<double>& values) {
    const spins::System s = spins::SystemFile::read(file).instantiate(values);
    lines = spins::lines(s, spins::choose_orientations(s, nullptr, 0));
  }
  double operator()(double t) const {
    double p;
    spins::evaluate(lines, &t, 1, &p);
    return p;
  }
};

TEST(SpinsModel, FactorIsThePolarisationInDouble) {
  Model m("asym*spins(\"" + kBent + "\", r, theta) + bg");
  ASSERT_EQ(m.parameters(), (std::vector<std::string>{"asym", "r", "theta", "bg"}));
  const double v[] = {0.21, 1.19, 160.0, 0.01};
  std::vector<double> t;
  for (int i = 0; i < 300; ++i) t.push_back(0.04 * i);
  std::vector<double> out(t.size());
  m.evaluate(v, t.data(), t.size(), out.data());
  // (The engine point by point; the model sums the even grid by phasor steps: equal to rounding.)
  const Curve P(kBent, {1.19, 160.0});
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_NEAR(out[i], 0.21 * P(t[i]) + 0.01, 1e-13) << t[i];
  // An expression as an argument, and a plug-in factor beside it.
  Model m2("spins(\"" + kBent + "\", 1 + d, 2*half) * gauss_decay(asym, sigma, 0)");
  const double v2[] = {0.19, 80.0, 0.2, 0.1};
  m2.evaluate(v2, t.data(), t.size(), out.data());
  for (std::size_t i = 0; i < t.size(); i += 37)
    EXPECT_NEAR(out[i], P(t[i]) * 0.2 * std::exp(-0.005 * t[i] * t[i]), 2e-7) << t[i];
}

TEST(SpinsModel, MistakesAreModelErrors) {
  for (const std::string& text :
       std::vector<std::string>{"spins(\"" + kBent + "\", r)", "spins(" + kBent + ", r, theta)", "spins(\"nowhere.toml\", r, theta)",
        "spins(\"" + kBent + "\", r, theta)@(t0)", "spins(\"" + kBent + "\", r, theta = 2)"})
    EXPECT_THROW(Model{text}, ModelError) << text;
}

// A ZF run of a bent F–µ–F complex (F–F coupling included) drawn from the
// engine at r = 1.17 Å, θ = 165°; the fit from r = 1.23 Å finds r within
// its error.
TEST(SpinsModel, FitOfASyntheticRunRecoversTheDistance) {
  const Curve P(kBent, {1.17, 165.0});
  std::mt19937_64 rng(7);
  Block b = synthetic::asymmetry(synthetic::times(1200, 0.016, 0.05), 5000, 1, 1,
                                 [&](double t) { return 0.22 * P(t); }, rng);
  b.index = {0, 1, 2};
  Model m("asym*spins(\"" + kBent + "\", r, theta)");
  std::vector<Parameter> start = {{"asym", 0.2, {}, {}, {}, false},
                                  {"r", 1.23, 0.01, 0.9, 1.6, false},
                                  {"theta", 165.0, {}, {}, {}, true}};
  const Result r = fit(m, {b}, start);
  ASSERT_TRUE(r.converged) << r.stop_reason;
  const auto& rr = r.parameters[1];
  EXPECT_EQ(rr.name, "r");
  EXPECT_LT(std::abs(rr.value - 1.17), 4 * rr.error);
  EXPECT_GT(rr.error, 0.0);
  EXPECT_LT(rr.error, 0.01);
  EXPECT_LT(r.chi2_per_ndf, 1.3);
}

// A global fit of two runs of the bent complex, in zero field and in 20 G
// longitudinal (the powder on a 233-point grid), sharing the geometry and
// the asymmetry, each block with its own field fixed.
TEST(SpinsModel, GlobalFitOfZeroAndLongitudinalFieldSharesTheGeometry) {
  const Curve zf(kBentLF, {1.17, 160.0, 0.0}), lf(kBentLF, {1.17, 160.0, 20.0});
  std::mt19937_64 rng(11);
  const auto t = synthetic::times(900, 0.016, 0.05);
  Block a = synthetic::asymmetry(t, 6000, 1, 1, [&](double x) { return 0.2 * zf(x); }, rng);
  Block c = synthetic::asymmetry(t, 6000, 1, 1, [&](double x) { return 0.2 * lf(x); }, rng);
  // The model's names asym, r, theta, B → the fit's parameters.
  a.index = {0, 1, 2, 3};
  c.index = {0, 1, 2, 4};
  Model m("asym*spins(\"" + kBentLF + "\", r, theta, B)");
  std::vector<Parameter> start = {{"asym", 0.18, {}, {}, {}, false},
                                  {"r", 1.21, 0.01, 0.9, 1.6, false},
                                  {"theta", 170.0, 1.0, 90.0, 180.0, false},
                                  {"B_zf", 0.0, {}, {}, {}, true},
                                  {"B_lf", 20.0, {}, {}, {}, true}};
  const Result r = fit(m, {a, c}, start);
  ASSERT_TRUE(r.converged) << r.stop_reason;
  EXPECT_LT(std::abs(r.parameters[1].value - 1.17), 4 * r.parameters[1].error);
  EXPECT_LT(std::abs(r.parameters[2].value - 160.0), 4 * r.parameters[2].error);
  EXPECT_LT(r.parameters[2].error, 5.0);
  EXPECT_LT(r.chi2_per_ndf, 1.3);
}

}  // namespace
