// Each block's own statistic and degrees of freedom, as the figures' titles
// and the page show them.
#include "analysis/fit/views.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace analysis::fit;

// Two blocks sharing "field" (index 1); block 1 also uses asym (0), block 2
// phase_b (2) and a fixed parameter (3). Residuals chosen by hand: block 1
// has (data − model)/σ = 1, −2, 0 → χ² = 5; block 2 has 3, 0, 0, 1 → 10.
TEST(Views, PerBlockChi2AndNdf) {
  Block a, b;
  a.label = "a";
  a.time_us = {0, 1, 2};
  a.value = {1.1, 0.6, 1.0};
  a.error = {0.1, 0.2, 0.5};
  a.index = {0, 1};
  b.label = "b";
  b.time_us = {0, 1, 2, 3};
  b.value = {3, 0, 0, 1};
  b.error = {1, 1, 1, 1};
  b.index = {1, 2, 3};
  Result r;
  r.parameters.resize(4);
  r.parameters[3].fixed = true;
  std::vector<BlockCurve> curves(2);
  curves[0].model = {1.0, 1.0, 1.0};
  curves[1].model = {0, 0, 0, 0};
  const auto v = block_views({a, b}, r, curves);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_NEAR(v[0].chi2, 5.0, 1e-12);
  EXPECT_EQ(v[0].ndf, 3 - 2);
  EXPECT_NEAR(v[1].chi2, 10.0, 1e-12);
  EXPECT_EQ(v[1].ndf, 4 - 2);  // field and phase_b free, the fixed one not counted
  EXPECT_FALSE(v[0].histogram);
}

// A likelihood fit's share per block: 2 Σ (m − n + n ln(n/m)), with an
// empty bin contributing 2m. Counts 10, 0 against model 8, 2:
// 2(8 − 10 + 10 ln(10/8)) + 2·2 = 4.4629 (10 ln 1.25 = 2.23144).
TEST(Views, PerBlockLikelihoodRatio) {
  Block h;
  h.kind = Block::Kind::histogram;
  h.time_us = {0, 1};
  h.value = {10, 0};
  h.error = {std::sqrt(10.0), 1};
  h.index = {0};
  h.n0_index = 1;
  h.nbkg_index = 2;
  Result r;
  r.statistic = Statistic::likelihood;
  r.parameters.resize(3);
  r.parameters[1].value = 900;
  r.parameters[2].value = 4;
  std::vector<BlockCurve> curves(1);
  curves[0].model = {8, 2};
  const auto v = block_views({h}, r, curves);
  EXPECT_NEAR(v[0].chi2, 2 * (8 - 10 + 10 * std::log(1.25)) + 4, 1e-12);
  EXPECT_EQ(v[0].ndf, 2 - 3);
  EXPECT_TRUE(v[0].histogram);
  EXPECT_EQ(v[0].n0, 900);
  EXPECT_EQ(v[0].nbkg, 4);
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

}  // namespace
