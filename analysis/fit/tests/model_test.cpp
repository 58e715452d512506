#include "analysis/fit/model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/loader.h"

namespace {

using analysis::fit::Model;
using analysis::fit::ModelError;

// The model against the plug-ins called directly, with arguments rounded to
// single precision as the host hands them over.
TEST(Model, ProductOfTwoPlugInsWithArithmeticArguments) {
  Model m("cos_expdamp(asym, gamma_mu*field, phase, 0, 0) * stretched_decay(1, rate, beta, 0)");
  ASSERT_EQ(m.parameters(), (std::vector<std::string>{"asym", "field", "phase", "rate", "beta"}));
  const double v[] = {0.2, 71.0, 0.3, 0.4, 1.5};
  const std::vector<double> t = {0.0, 0.5, 3.25, 10.0};
  std::vector<double> out(t.size());
  m.evaluate(v, t.data(), t.size(), out.data());
  kelvra::Plugin c("cos_expdamp"), s("stretched_decay");
  const float pc[] = {0.2f, float(0.0851615503 * 71.0), 0.3f, 0.0f, 0.0f};
  const float ps[] = {1.0f, 0.4f, 1.5f, 0.0f};
  for (std::size_t i = 0; i < t.size(); ++i)
    EXPECT_EQ(out[i], double(c(pc, float(t[i]))) * double(s(ps, float(t[i])))) << t[i];
}

// Units as the catalogue gives them for a bare argument; a field through gamma_mu is in G.
TEST(Model, UnitsOfParametersFromTheCatalogue) {
  Model m("cos_expdamp(asym, gamma_mu * field, phase, rate, 0) + cos_expdamp(a2, w2, 2*phase, r2/2, 0)");
  EXPECT_EQ(m.unit("field"), "G");
  EXPECT_EQ(m.unit("phase"), "rad");
  EXPECT_EQ(m.unit("rate"), "µs⁻¹");
  EXPECT_EQ(m.unit("w2"), "rad/µs");
  EXPECT_EQ(m.unit("asym"), "");  // the data's own unit
  EXPECT_EQ(m.unit("r2"), "");    // only seen inside an expression
  // A phase in degrees, as musrfit set-ups give it and their translation writes it.
  Model deg("cos_expdamp(1, w, _pi/180*ph, 0, 0) + cos_expdamp(1, w, ph2 * _pi/180, 0, 0)");
  EXPECT_EQ(deg.unit("ph"), "°");
  EXPECT_EQ(deg.unit("ph2"), "°");
}

TEST(Model, SumsSignsAndScalarFactors) {
  Model m("kubo_gauss(a, d, 0) - 0.5*(1 - f) * stretched_decay(1, r, 1, 0) + 1e-3 * f");
  ASSERT_EQ(m.parameters(), (std::vector<std::string>{"a", "d", "f", "r"}));
  const double v[] = {0.25, 0.3, 0.2, 0.7};
  const double t = 2.0;
  double out = 0;
  m.evaluate(v, &t, 1, &out);
  kelvra::Plugin k("kubo_gauss"), s("stretched_decay");
  const float pk[] = {0.25f, 0.3f, 0.0f}, ps[] = {1.0f, 0.7f, 1.0f, 0.0f};
  const double expected = double(k(pk, 2.0f)) - 0.5 * (1 - 0.2) * double(s(ps, 2.0f)) + 1e-3 * 0.2;
  EXPECT_NEAR(out, expected, 1e-15);
}

// pi is a constant of the model as gamma_mu is, not a parameter.
TEST(Model, PiIsAConstant) {
  Model m("2*pi*a");
  ASSERT_EQ(m.parameters(), (std::vector<std::string>{"a"}));
  const double v[] = {0.25}, t = 1.0;
  double out = 0;
  m.evaluate(v, &t, 1, &out);
  EXPECT_EQ(out, 2 * 3.141592653589793 * 0.25);
}

// A factor written as an expression of the time t (µs) is evaluated at each
// time, in double: the ZF signal of an ordered powder written out against
// internal_field_fraction (its contract: P1·[α cos(ωt + φ) e^{−λ_T t} +
// (1 − α) e^{−λ_L t}] + P7), which rounds its result to single precision,
// and against the formula itself to double precision.
TEST(Model, AFactorOfTimeIsEvaluatedOverTheGrid) {
  Model m("asym*(2/3*cos(w*t)*exp(-lT*t) + exp(-lL*t)/3)");
  ASSERT_EQ(m.parameters(), (std::vector<std::string>{"asym", "w", "lT", "lL"}));
  Model p("internal_field_fraction(asym, 2/3, w, 0, lT, lL, 0)");
  const double v[] = {0.24, 8.5, 1.3, 0.05};
  const std::vector<double> t = {0.0, 0.013, 0.4, 1.75, 6.0};
  std::vector<double> a(t.size()), b(t.size());
  m.evaluate(v, t.data(), t.size(), a.data());
  p.evaluate(v, t.data(), t.size(), b.data());
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double x = t[i];
    EXPECT_NEAR(a[i], 0.24 * (2.0 / 3 * std::cos(8.5 * x) * std::exp(-1.3 * x) + std::exp(-0.05 * x) / 3), 1e-15) << x;
    EXPECT_NEAR(a[i], b[i], 3e-7 * 0.24) << x;  // single-precision arguments and result of the plug-in
  }
  // With plug-ins and scales in one product, and in a sum.
  Model mixed("0.5 * exp(-r*t) * kubo_gauss(1, d, 0) - 0.1*t");
  const double w[] = {0.7, 0.3};
  std::vector<double> c(t.size());
  mixed.evaluate(w, t.data(), t.size(), c.data());
  kelvra::Plugin k("kubo_gauss");
  const float pk[] = {1.0f, 0.3f, 0.0f};
  for (std::size_t i = 0; i < t.size(); ++i)
    EXPECT_NEAR(c[i], 0.5 * std::exp(-0.7 * t[i]) * double(k(pk, float(t[i]))) - 0.1 * t[i], 1e-15) << t[i];
  // A plug-in's arguments and its time shift are worked out once per
  // parameter set: t has no place in them.
  EXPECT_THROW(Model("kubo_gauss(1, d*t, 0)"), ModelError);
  EXPECT_THROW(Model("kubo_gauss(1, d, 0)@(t/2)"), ModelError);
}

// "@(EXPR)" after a call evaluates that plug-in at t − EXPR, the rest of the
// product at t: here cos(ω(t − d))·e^{−λt}, written out.
TEST(Model, TimeShiftOfOnePlugIn) {
  Model m("cos_expdamp(1, w, 0, 0, 0)@(d + 0.5*d) * cos_expdamp(1, 0, 0, rate, 0)");
  ASSERT_EQ(m.parameters().size(), 3u);  // w, d, rate
  EXPECT_EQ(m.unit("d"), "");            // not a bare name: the model does not tell
  Model bare("kubo_gauss(1, s, 0)@(tshift)");
  EXPECT_EQ(bare.unit("tshift"), "µs");
  const double v[] = {3.0, 0.2, 0.4};
  const std::vector<double> t = {0.0, 0.1, 0.7, 2.5};
  std::vector<double> out(t.size());
  m.evaluate(v, t.data(), t.size(), out.data());
  for (std::size_t i = 0; i < t.size(); ++i)
    EXPECT_NEAR(out[i], std::cos(3.0 * (t[i] - 0.3)) * std::exp(-0.4 * t[i]), 1e-6) << t[i];
  // Comparisons are expressions, not assignments.
  EXPECT_NO_THROW(Model("kubo_gauss(1, (s>=1)*s, 0)"));
}

TEST(Model, RefusesWhatCannotBeEvaluated) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"no_such_plugin(1, 2)", "unknown plug-in no_such_plugin"},
      {"kubo_gauss(1, 2)", "kubo_gauss takes 3 arguments, 2 given"},
      {"kubo_gauss(1, 2, 0, 4)", "takes 3 arguments, 4 given"},
      {"kubo_gauss(1, 2 +, 0)", "cannot read"},
      {"kubo_gauss(1, 2, 0", "unbalanced"},
      {"kubo_gauss(1, 2, 0) / 2", "must be a whole factor"},
      {"   ", "empty"},
      {"kubo_gauss(1, 2, 0) * ", "empty factor"},
      // Two datasets with four kernel parameters and no list: 3 + 2·2 = 7
      // positions (relax/common/multi_layout.h), only 3 passed.
      {"asym * multi_kubo_gauss_damped(2, 4, 0)", "layout implies 7 parameters, 3 given"},
      // A variable list entry counts as the one asking least (3 + 2 + 1 + 2 = 8).
      {"multi_kubo_gauss_damped(1, 2, 1, 0, 10, k, 0.5)", "layout implies 8 parameters, 7 given"},
      {"kubo_gauss(1, base=2, 0)", "assigns with \"=\""},
      {"kubo_gauss(1, 2, 0)@tshift", "written @(EXPR)"},
      {"kubo_gauss(1, 2, 0)@(a)(b)", "written @(EXPR)"},
      {"kubo_gauss(1, 2, 0)@()", "empty time shift"},
      {"asym@(tshift)", "right after a plug-in call"},
  };
  for (const auto& c : cases) {
    try {
      Model m(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << ": " << e.what();
    }
  }
}

// A layout that follows from a fit parameter cannot be checked until the
// parameter has a value: where it asks for more values than the model passes,
// the model is undefined there and the plug-in is never handed the vector.
TEST(Model, LayoutFromAParameterIsCheckedAtEveryEvaluation) {
  Model m("multi_kubo_gauss_damped(n, 0, 0, 0, 10)");
  const double t[] = {0.5, 2.0};
  double out[2] = {0, 0};
  const double one[] = {1.0};  // 3 + 2·1 = 5 positions: all passed
  m.evaluate(one, t, 2, out);
  EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]));
  const double two[] = {2.0};  // 3 + 2·2 = 7 positions, 5 passed
  m.evaluate(two, t, 2, out);
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

}  // namespace
