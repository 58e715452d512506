// Each block's own statistic and degrees of freedom, as the figures' titles
// and the page show them: the fitter's (Result::block_chi2, block_ndf), the
// numbers fit.json has.
#include "analysis/fit/views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "analysis/fit/tests/synthetic.h"

namespace {

using namespace analysis::fit;

// A constant model: cos_expdamp(a, 0, 0, 0, 0) = a at every time.
const char* const kConstant = "cos_expdamp(asym, 0, 0, 0, 0)";

// Residuals chosen by hand, nothing fitted: block 1 at model 1 has
// (data − model)/σ = 1, −2, 0 → χ² = 5; block 2 at model 0 has 3, 0, 0, 1 →
// 10; every parameter counts as fixed, so ndf = the points.
TEST(Views, PerBlockChi2AtGivenValues) {
  Model m(kConstant);
  Block a, b;
  a.label = "a";
  a.time_us = {0, 1, 2};
  a.value = {1.1, 0.6, 1.0};
  a.error = {0.1, 0.2, 0.5};
  a.index = {0};
  b.label = "b";
  b.time_us = {0, 1, 2, 3};
  b.value = {3, 0, 0, 1};
  b.error = {1, 1, 1, 1};
  b.index = {1};
  const std::vector<Parameter> values = {{"asym_a", 1.0, {}, {}, {}, false}, {"asym_b", 0.0, {}, {}, {}, false}};
  const Result r = evaluate(m, {a, b}, values);
  const auto v = block_views({a, b}, r, model_curves(m, {a, b}, r));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NEAR(v[0].chi2, 5.0, 1e-12);
  EXPECT_NEAR(v[1].chi2, 10.0, 1e-12);
  EXPECT_EQ(v[0].ndf, 3);
  EXPECT_EQ(v[1].ndf, 4);
  EXPECT_EQ(r.block_chi2[0], v[0].chi2);
  EXPECT_FALSE(v[0].histogram);
}

// A likelihood block's share, 2 Σ (m − n + n ln(n/m)), an empty bin giving
// 2m: counts 10 and 0 against m = N0·e^0·(1 + 0) + N_bkg = 6 + 2 = 8 at t = 0
// give 2(8 − 10 + 10 ln 1.25) + 16 = 16.462871026284194 (Python's math.log).
TEST(Views, PerBlockLikelihoodRatioAtGivenValues) {
  Model m(kConstant);
  Block h;
  h.kind = Block::Kind::histogram;
  h.time_us = {0, 0};
  h.value = {10, 0};
  h.error = {std::sqrt(10.0), 1};
  h.index = {0};
  h.n0_index = 1;
  h.nbkg_index = 2;
  const std::vector<Parameter> values = {
      {"asym", 0.0, {}, {}, {}, false}, {"N0", 6.0, {}, {}, {}, false}, {"N_bkg", 2.0, {}, {}, {}, false}};
  Options o;
  o.statistic = Statistic::likelihood;
  const Result r = evaluate(m, {h}, values, o);
  const auto v = block_views({h}, r, model_curves(m, {h}, r));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NEAR(v[0].chi2, 16.462871026284194, 1e-12);
  EXPECT_TRUE(v[0].histogram);
  EXPECT_EQ(v[0].n0, 6);
  EXPECT_EQ(v[0].nbkg, 2);
  EXPECT_EQ(v[0].lifetime_us, kMuonLifetimeUs);
}

// The outputs' curves: the model at the block's times and on an even grid
// of 4 points per data point (at least 500, at most 20000) from the first
// to the last time. A constant asymmetry of 0.25 (exact in single
// precision) makes every value known; a histogram block adds the muon decay,
// N0·exp(−t/τ_μ)·(1 + a) + N_bkg, worked out here from its definition.
TEST(Views, ModelCurvesOnTheirOwnGrid) {
  const Model model("asym");
  Result r;
  r.parameters.resize(3);
  r.parameters[0].value = 0.25;
  r.parameters[1].value = 1000;
  r.parameters[2].value = 2;
  const struct {
    std::size_t points, fine;
  } cases[] = {{3, 500}, {200, 800}, {6000, 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    Block a;
    a.index = {0};
    for (std::size_t i = 0; i < c.points; ++i) a.time_us.push_back(0.1 + 0.01 * double(i));
    a.value = a.error = a.time_us;
    Block h = a;
    h.kind = Block::Kind::histogram;
    h.n0_index = 1;
    h.nbkg_index = 2;
    const auto curves = model_curves(model, {a, h}, r);
    ASSERT_EQ(curves.size(), 2u);
    for (const auto& curve : curves) {
      ASSERT_EQ(curve.model.size(), c.points);
      ASSERT_EQ(curve.fine_time.size(), c.fine);
      ASSERT_EQ(curve.fine_model.size(), c.fine);
      EXPECT_EQ(curve.fine_time.front(), a.time_us.front());
      EXPECT_DOUBLE_EQ(curve.fine_time.back(), a.time_us.back());
      const double step = (a.time_us.back() - a.time_us.front()) / double(c.fine - 1);
      EXPECT_NEAR(curve.fine_time[c.fine / 2] - curve.fine_time[c.fine / 2 - 1], step, 1e-12);
    }
    for (double m : curves[0].model) EXPECT_EQ(m, 0.25);
    for (double m : curves[0].fine_model) EXPECT_EQ(m, 0.25);
    for (std::size_t i = 0; i < c.fine; i += c.fine / 7) {
      const double t = curves[1].fine_time[i];
      EXPECT_NEAR(curves[1].fine_model[i], 1000 * std::exp(-t / 2.1969811) * 1.25 + 2, 1e-9) << t;
    }
  }
}

// After a fit, each block's share is the statistic summed here from the data
// and the model at the fitted values (the rule the figures used before they
// took the fitter's), and ndf counts the free parameters the block uses.
// Global χ² fit: both blocks share asym and field, each has its own phase,
// the damping rate is fixed; so each block has 3 free parameters.
TEST(Views, PerBlockSharesOfAGlobalFit) {
  Model m("cos_expdamp(asym, gamma_mu*field, phase, rate, 0)");
  std::mt19937_64 rng(11);
  auto signal = [](double phase) {
    return [=](double t) { return 0.2 * std::cos(kGammaMu * 71.0 * t + phase) * std::exp(-0.3 * t); };
  };
  Block a = synthetic::asymmetry(synthetic::times(400, 0.02, 0.1), 3000, 1, 1, signal(0.3), rng);
  Block b = synthetic::asymmetry(synthetic::times(300, 0.02, 0.1), 3000, 1, 1, signal(3.4), rng);
  a.index = {0, 1, 2, 4};
  b.index = {0, 1, 3, 4};
  const std::vector<Parameter> start = {{"asym", 0.18, {}, {}, {}, false},
                                        {"field", 70.8, 0.5, {}, {}, false},
                                        {"phase_a", 0.2, {}, {}, {}, false},
                                        {"phase_b", 3.3, {}, {}, {}, false},
                                        {"rate", 0.3, {}, {}, {}, true}};
  const Result r = fit(m, {a, b}, start);
  ASSERT_TRUE(r.converged) << r.message;
  std::vector<double> values;
  for (const auto& p : r.parameters) values.push_back(p.value);
  const auto v = block_views({a, b}, r, model_curves(m, {a, b}, r));
  ASSERT_EQ(v.size(), 2u);
  double total = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    const Block& blk = k == 0 ? a : b;
    std::vector<double> model;
    block_model(m, blk, values, blk.time_us, model);
    double s = 0;
    for (std::size_t i = 0; i < model.size(); ++i)
      s += (blk.value[i] - model[i]) * (blk.value[i] - model[i]) / (blk.error[i] * blk.error[i]);
    EXPECT_NEAR(v[k].chi2, s, 1e-9 * s) << k;
    EXPECT_EQ(v[k].ndf, int(blk.time_us.size()) - 3) << k;
    total += v[k].chi2;
  }
  EXPECT_NEAR(total, r.chi2, 1e-9 * r.chi2);
}

// A likelihood fit of one histogram (asymmetry, N0 and N_bkg free): its share
// is 2 Σ (m − n + n ln(n/m)) at the fitted values, ndf = points − 3.
TEST(Views, PerBlockShareOfALikelihoodFit) {
  Model m("cos_expdamp(asym, gamma_mu*field, 0.3, 0, 0)");
  std::mt19937_64 rng(12);
  const auto t = synthetic::times(500, 0.02, 0.1);
  Block h;
  h.kind = Block::Kind::histogram;
  h.time_us = t;
  h.value = synthetic::histogram(t, 30, +1, [](double x) { return 0.2 * std::cos(kGammaMu * 71.0 * x + 0.3); }, 1,
                                 rng);
  for (double n : h.value) h.error.push_back(std::sqrt(std::max(n, 1.0)));
  h.index = {0, 1};
  h.n0_index = 2;
  h.nbkg_index = 3;
  const std::vector<Parameter> start = {{"asym", 0.15, {}, {}, {}, false},
                                        {"field", 71.0, {}, {}, {}, true},
                                        {"N0", 25.0, {}, 0.0, {}, false},
                                        {"N_bkg", 0.5, {}, 0.0, {}, false}};
  Options o;
  o.statistic = Statistic::likelihood;
  const Result r = fit(m, {h}, start, o);
  ASSERT_TRUE(r.converged) << r.message;
  std::vector<double> values;
  for (const auto& p : r.parameters) values.push_back(p.value);
  std::vector<double> model;
  block_model(m, h, values, h.time_us, model);
  double s = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const double n = h.value[i], mu = model[i];
    s += 2 * (mu - n + (n > 0 ? n * std::log(n / mu) : 0.0));
  }
  const auto v = block_views({h}, r, model_curves(m, {h}, r));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NEAR(v[0].chi2, s, 1e-9 * s);
  EXPECT_EQ(v[0].ndf, int(t.size()) - 3);
}

// A 2000 G precession (γ_μ/2π · 2000 G = 27.1 MHz, a period of 36.9 ns) in
// bins of 1 ns: the automatic view pack of 16 (8000 points, at most 500
// shown) averages its amplitude down to sin(π·27.1·0.016)/(16 sin(π·27.1·0.001))
// = 0.72. The chosen pack keeps it: the shown points against
// A e^(−λt) cos(γ_μBt + φ) at their own times, worked here, lie within 3% of
// A of it and carry its full amplitude (their projection on it over its
// square). A histogram block is shown as its lifetime-corrected asymmetry,
// the same. At 20 G the automatic pack stays; in bins of 16 ns, 2.3 per
// period at 2000 G, no pack can show the precession, and a note says so.
TEST(Views, AutomaticPackingKeepsAHighFieldPrecession) {
  const Model m("cos_expdamp(asym, gamma_mu*field, phase, rate, 0)");
  const double A = 0.2, phase = 0.4, rate = 0.3, n0 = 2000, tau = kMuonLifetimeUs;
  struct Case {
    double field_G, dt_us;
    int points;
    bool histogram;
    bool kept_auto, noted;
  } cases[] = {
      {2000, 0.001, 8000, false, false, false},
      {2000, 0.001, 8000, true, false, false},
      {20, 0.001, 8000, false, true, false},
      {2000, 0.016, 500, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field_G) + " G, bins of " + std::to_string(c.dt_us) + " us" +
                 (c.histogram ? ", histogram" : ""));
    auto signal = [&](double t) { return A * std::exp(-rate * t) * std::cos(kGammaMu * c.field_G * t + phase); };
    Block b;
    b.label = "synthetic";
    b.index = {0, 1, 2, 3};
    for (int i = 0; i < c.points; ++i) {
      const double t = 0.005 + c.dt_us * i;
      b.time_us.push_back(t);
      // Noise-free: what the shown points lose is the packing's alone.
      const double v = c.histogram ? n0 * std::exp(-t / tau) * (1 + signal(t)) : signal(t);
      b.value.push_back(v);
      b.error.push_back(c.histogram ? std::sqrt(v) : 0.01);
    }
    std::vector<Parameter> values = {{"asym", A, {}, {}, {}, false},
                                     {"field", c.field_G, {}, {}, {}, false},
                                     {"phase", phase, {}, {}, {}, false},
                                     {"rate", rate, {}, {}, {}, false}};
    if (c.histogram) {
      b.kind = Block::Kind::histogram;
      b.n0_index = 4, b.nbkg_index = 5;
      values.push_back({"N0", n0, {}, {}, {}, false});
      values.push_back({"N_bkg", 0.0, {}, {}, {}, false});
    }
    Options o;
    if (c.histogram) o.statistic = Statistic::likelihood;
    const Result r = evaluate(m, {b}, values, o);
    const auto views = block_views({b}, r, model_curves(m, {b}, r));
    ASSERT_EQ(views.size(), 1u);
    const BlockViewChoice choice = block_view_options(views[0], {});
    EXPECT_EQ(choice.automatic, (c.points + 499) / 500);
    EXPECT_EQ(!choice.note.empty(), c.noted) << choice.note;
    if (c.kept_auto) {
      EXPECT_EQ(choice.options.view_pack, choice.automatic);
      continue;
    }
    EXPECT_LT(choice.options.view_pack, choice.automatic);
    // The page opens at that pack (its data's view.view_pack).
    {
      const std::string dir = ::testing::TempDir() + "views_page";
      std::filesystem::create_directories(dir);
      FitProblem f;
      write_fit_page(dir, f, views, nlohmann::ordered_json::object(), {});
      std::ifstream in(dir + "/fit.html");
      const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(page.find("\"view_pack\":" + std::to_string(choice.options.view_pack) + ","), std::string::npos);
    }
    // The shown points against the model at their times; and with the
    // automatic pack, the fault this guards against.
    auto deviation = [&](int pack, double* amplitude) {
      analysis::plot::ViewOptions vo;
      vo.view_pack = pack;
      const analysis::plot::DrawnBlock d = analysis::plot::drawn_block(views[0], vo);
      double worst = 0, yc = 0, cc = 0;
      for (std::size_t k = 0; k < d.x.size(); ++k) {
        const double model = signal(d.x[k]);
        worst = std::max(worst, std::abs(d.y[k] - model));
        yc += d.y[k] * model, cc += model * model;
      }
      *amplitude = yc / cc;
      return worst;
    };
    double kept = 0, lost = 0;
    EXPECT_LT(deviation(choice.options.view_pack, &kept), 0.03 * A) << "pack " << choice.options.view_pack;
    EXPECT_NEAR(kept, 1.0, 0.025);  // within kViewShapeTolerance (2%) of the half range, about A
    EXPECT_GT(deviation(choice.automatic, &lost), 0.2 * A);
    EXPECT_NEAR(lost, std::sin(M_PI * 0.013553882 * 2000 * 0.016) / (16 * std::sin(M_PI * 0.013553882 * 2000 * 0.001)),
                0.01);
  }
}

}  // namespace
