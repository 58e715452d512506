// Model::evaluate takes a plug-in's model curve where the catalogue gives
// one: for the toolkit's closed forms their curve entries, whose values are,
// bit for bit, the exported entries' points (called here one by one, as the
// host calls them); for a closed form of the original nineteen its formula
// in double (catalogue::Plugin::model); for the others the exported entry
// point by point. Multiplied and summed in the order of the text, on a grid
// long enough for the vector loop, with a shifted factor and a scale.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "analysis/fit/model.h"
#include "relax/catalogue.h"
#include "runtime/loader.h"

namespace {

using analysis::fit::Model;

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(ModelCurves, CurveEntriesGiveTheExportedEntriesProducts) {
  ASSERT_NE(catalogue::find("cos_stretched")->curve, nullptr);
  ASSERT_NE(catalogue::find("gauss_decay")->curve, nullptr);
  ASSERT_EQ(catalogue::find("kubo_gauss")->curve, nullptr);
  const catalogue::Curve kubo_gauss_model = catalogue::find("kubo_gauss")->model;
  ASSERT_NE(kubo_gauss_model, nullptr);
  ASSERT_EQ(catalogue::find("kubo_gauss_field")->model, nullptr);
  Model m("cos_stretched(asym, gamma_mu*field, phase, rate, beta, 0) * gauss_decay(1, sigma, 0)@(shift)"
          " - 0.5*kubo_gauss(a2, delta, 0) + kubo_gauss_field(a3, delta, 50, 0)");
  ASSERT_EQ(m.parameters(), (std::vector<std::string>{"asym", "field", "phase", "rate", "beta", "sigma", "shift",
                                                      "a2", "delta", "a3"}));
  const double v[] = {0.2, 71.0, 0.3, 0.4, 1.5, 0.35, 0.125, 0.1, 0.6, 0.05};
  std::vector<double> t;
  for (int i = 0; i < 1001; ++i) t.push_back(0.013 + 0.016 * i);
  std::vector<double> out(t.size());
  m.evaluate(v, t.data(), t.size(), out.data());

  kelvra::Plugin cs("cos_stretched"), gd("gauss_decay"), kf("kubo_gauss_field");
  const float pc[] = {0.2f, float(0.0851615503 * 71.0), 0.3f, 0.4f, 1.5f, 0.0f};
  const float pg[] = {1.0f, 0.35f, 0.0f};
  const float pk[] = {0.1f, 0.6f, 0.0f};
  const float pf[] = {0.05f, 0.6f, 50.0f, 0.0f};
  std::vector<float> tf(t.size()), kg(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) tf[i] = float(t[i]);
  kubo_gauss_model(pk, tf.data(), kg.data(), std::int64_t(t.size()));
  int wrong = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double first = (1.0 * double(cs(pc, float(t[i])))) * double(gd(pg, float(t[i] - 0.125)));
    const double second = -0.5 * double(kg[i]);
    const double third = 1.0 * double(kf(pf, float(t[i])));
    const double want = ((0.0 + first) + second) + third;
    if (bits(out[i]) != bits(want) && ++wrong <= 3) ADD_FAILURE() << "t = " << t[i] << ": " << out[i] << " against " << want;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
