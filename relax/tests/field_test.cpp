// The longitudinal-field Kubo–Toyabe plug-ins and their running integrals.
// Step counts and the starting values of the sums are checked on the shared
// routines directly; the plug-ins are checked through their exported entries
// against the formulas written out with their roundings, against an accurate
// double-precision evaluation of the closed forms, and against each other.
#include <cmath>

#include "relax/common/relax.h"
#include "relax/tests/support.h"

namespace {

using namespace relax_test;

constexpr float h1 = 0.001f, h2 = 0.01f;

// The rectangle sums with an explicit step count, single-precision as written.
float gauss_sum(float d, float w, int n) {
  float S = 0.0f;
  for (int i = 1; i <= n; ++i) {
    const float tau = float(double(i) * h1);
    const float y = float(double(tau) * w);
    const float e = float(std::exp(-(double(d) * 0.5 * d * tau * tau)));
    S = float(std::sin(double(y)) * e + S);
  }
  return float(double(S) * h1);
}
float lorentz_sum(float a, float w, int n, float h) {
  float S = 1.0f;
  for (int i = 1; i <= n; ++i) {
    const float tau = float(double(i) * h);
    const float y = float(double(tau) * w);
    const float e = float(std::exp(-(double(tau) * a)));
    S = float(std::sin(double(y)) / y * e + S);
  }
  return float(double(S) * h);
}

TEST(RelaxField, StepCountsUseTheSinglePrecisionStep) {
  const struct {
    float t, h;
    int n;
    const char* why;
  } rows[] = {
      {1.0f, h1, 999, "0.001f is slightly above 0.001"},
      {1.0f, h2, 100, "0.01f is slightly below 0.01"},
      {10.0f, h1, 9999, "t = 10 with the fine step"},
      {10.0f, h2, 1000, "t = 10 with the coarse step"},
      {h1, h1, 1, "exactly one step"},
      {std::nextafter(h1, 0.0f), h1, 0, "just below one step"},
      {0.0f, h1, 0, "t = 0"},
      {-0.5f, h1, -499, "negative: −499.99997 truncated toward zero, no iteration"},
      {kNaN, h1, 0, "not-a-number"},
      {3e6f, h1, 0, "t/h beyond the 32-bit range"},
      {kInf, h2, 0, "infinite"},
      {-kInf, h2, 0, "minus infinite"},
  };
  for (const auto& r : rows) EXPECT_EQ(relax::STEP_COUNT(r.t, r.h), r.n) << "t = " << r.t << ", h = " << r.h << ": " << r.why;
}

TEST(RelaxField, RunningIntegralsSumTheGridTheyShould) {
  const float d = 0.7f, w = 3.4f, a = 0.6f;
  // t = 1.0 sums 999 fine steps, not 1000.
  EXPECT_EQ(relax::INTE(d, w, 1.0f), gauss_sum(d, w, 999));
  EXPECT_NE(relax::INTE(d, w, 1.0f), gauss_sum(d, w, 1000));
  EXPECT_EQ(relax::INTE_LORENTZ(a, w, 1.0f, h1), lorentz_sum(a, w, 999, h1));
  EXPECT_NE(relax::INTE_LORENTZ(a, w, 1.0f, h1), lorentz_sum(a, w, 1000, h1));
  EXPECT_EQ(relax::INTE_LORENTZ(a, w, 1.0f, h2), lorentz_sum(a, w, 100, h2));
  EXPECT_NE(relax::INTE_LORENTZ(a, w, 1.0f, h2), lorentz_sum(a, w, 99, h2));
  // Without a step the Gaussian sum is 0 and the Lorentzian one h · 1.
  const float none[] = {0.0f, 0.0005f, -3.0f, kNaN, 3e7f, kInf};  // 3e7/0.01 > 2³¹
  for (float t : none) {
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_EQ(relax::INTE(d, w, t), 0.0f);
    EXPECT_EQ(relax::INTE_LORENTZ(a, w, t, h1), h1);
    EXPECT_EQ(relax::INTE_LORENTZ(a, w, t, h2), h2);
  }
}

// G_G and G_L written out with their single-precision intermediates.
double ref_GG(float d, float field, float t) {
  const float w = float(double(field) * double(0.085137166f));
  const float x = float(double(w) * t);
  const float C1 = float((double(d) * 2 * d) / (double(w) * w));
  const float C2 = float((double(d) * 2 * d * d * d) / (double(w) * w * w));
  const float E = float(std::exp(-(double(d) * 0.5 * d * t * t)));
  const float A = float(1.0 - (1.0 - std::cos(double(x)) * E) * C1);
  const float B = float(double(gauss_sum(d, w, relax::STEP_COUNT(t, h1))) * C2);
  return double(A) + B;
}
// The closed-form part A of G_G alone, which is even in t.
double ref_A(float d, float field, float t) {
  const float w = float(double(field) * double(0.085137166f));
  const float x = float(double(w) * t);
  const float C1 = float((double(d) * 2 * d) / (double(w) * w));
  const float E = float(std::exp(-(double(d) * 0.5 * d * t * t)));
  return float(1.0 - (1.0 - std::cos(double(x)) * E) * C1);
}
double ref_GL(float a, float field, float t, float h) {
  const float w = float(double(field) * double(0.085137166f));
  const float R = float(double(a) / w);
  const float x = float(double(w) * t);
  const float E = float(std::exp(-(double(a) * t)));
  const float q = float(double(x) * x);
  const float u = float(std::sin(double(x)) / q);
  const float A = float(1.0 - (u - std::cos(double(x)) / x) * R * E);
  const float B = float(double(R) * R * (std::sin(double(x)) / x * E - 1.0));
  const float K = float((double(R) * R + 1.0) * a);
  const float C = float(double(lorentz_sum(a, w, relax::STEP_COUNT(t, h), h)) * K);
  return (double(A) - B) - C;
}

TEST(RelaxField, PinnedValuesFollowTheRoundingSteps) {
  const float times[] = {0.0004f, 0.25f, 1.0f, 2.345f, 6.0f, -1.5f};
  struct Set {
    float P1, width, field, extra, base;
  };
  const Set sets[] = {{1, 0.4f, 25, 0.15f, 0}, {0.23f, 1.3f, 310, 0.9f, 0.011f}, {2, 0.05f, 4.5f, 0.6f, -0.3f}};
  for (const Set& s : sets) {
    for (float t : times) {
      const double GG = ref_GG(s.width, s.field, t);
      run_rows({
          {"kubo_gauss_field", {s.P1, s.width, s.field, s.base}, t, {GG * s.P1 + s.base, Tier::BitExact}, "pinned"},
          {"kubo_gauss_field_damped", {s.P1, s.width, s.field, s.extra, s.base}, t,
           {GG * s.P1 * std::exp(-(double(s.extra) * t)) + s.base, Tier::BitExact}, "pinned"},
      });
      if (t <= 0) continue;  // the Lorentzian functions are not-a-number at t = 0 and odd below
      const double GL1 = ref_GL(s.width, s.field, t, h1), GL2 = ref_GL(s.width, s.field, t, h2);
      const double f = 0.7, l1 = s.extra;
      const double V = double(float((GL2 * f + (1.0 - f) * std::exp(-std::pow(l1 * t, 0.5))) * s.P1));
      run_rows({
          {"kubo_lorentz_field", {s.P1, s.width, s.field, s.base}, t, {GL1 * s.P1 + s.base, Tier::BitExact}, "pinned"},
          {"kubo_lorentz_field_plus_exp", {s.P1, s.width, s.field, 0.7f, s.extra}, t,
           {(GL2 * double(0.7f) + (1.0 - double(0.7f)) * std::exp(-(l1 * t))) * s.P1, Tier::FewUlp}, "pinned"},
          {"kubo_lorentz_field_plus_stretched", {s.P1, s.width, s.field, 0.7f, s.extra, 0.5f, 0.4f, 1.5f, 2.0f, s.base}, t,
           {std::exp(-std::pow(1.5 * t, 2.0)) * 0.4f + V + s.base, Tier::FewUlp}, "pinned"},
      });
    }
  }
  // Some pinned row must differ from a sum accumulated in double, or the pin
  // would not show that the running sum is held in single precision.
  int differing = 0;
  for (float t : {1.0f, 2.345f, 6.0f}) {
    double S = 0;
    const float w = float(310 * double(0.085137166f));
    for (int i = 1; i <= relax::STEP_COUNT(t, h1); ++i) {
      const double tau = i * double(h1);
      S += std::sin(tau * w) * std::exp(-(1.3 * 0.5 * 1.3 * tau * tau));
    }
    if (float(S * h1) != gauss_sum(1.3f, w, relax::STEP_COUNT(t, h1))) ++differing;
  }
  EXPECT_GT(differing, 0);
}

// Accurate closed forms by Simpson's rule on a fine grid, all in double.
double simpson(double t, const std::function<double(double)>& f) {
  const int n = 20000;
  const double dx = t / n;
  double s = f(0) + f(t);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4 : 2) * f(i * dx);
  return s * dx / 3;
}
double exact_GG(double d, double w, double t) {
  const double I = simpson(t, [&](double x) { return std::exp(-d * d * x * x / 2) * std::sin(w * x); });
  return 1 - 2 * d * d / (w * w) * (1 - std::exp(-d * d * t * t / 2) * std::cos(w * t)) + 2 * std::pow(d, 4) / std::pow(w, 3) * I;
}
double exact_GL(double a, double w, double t) {
  auto j0 = [](double x) { return x == 0 ? 1.0 : std::sin(x) / x; };
  const double x = w * t, R = a / w;
  const double j1 = std::sin(x) / (x * x) - std::cos(x) / x;
  const double I = simpson(t, [&](double s) { return j0(w * s) * std::exp(-a * s); });
  return 1 - R * j1 * std::exp(-a * t) - R * R * (j0(x) * std::exp(-a * t) - 1) - (1 + R * R) * a * I;
}

// The grid sums approximate the integrals. A right-end rectangle sum is off by
// about h/2 times the integrand's range, times the prefactor: C2·h/2 ≲ 2e-4
// for the Gaussian sets here. The Lorentzian sums weigh both ends of the grid
// by h and leave out the piece after n·h: (1 + R²)·a·h, up to 1e-3 with the
// fine and 1e-2 with the coarse step for a = 1. A wrong sign or factor in any
// term is off by far more.
TEST(RelaxField, ValuesApproachTheExactIntegrals) {
  const float times[] = {0.3f, 1.1f, 2.7f, 5.0f};
  const struct {
    float width, field;
  } sets[] = {{1.0f, 20.0f}, {0.5f, 80.0f}, {1.0f, 200.0f}};
  for (const auto& s : sets) {
    const double w = float(double(s.field) * double(0.085137166f));
    for (float t : times) {
      run_rows({
          {"kubo_gauss_field", {1, s.width, s.field, 0}, t, {exact_GG(s.width, w, t), Tier::Loose, 5e-4}, "integral"},
          {"kubo_lorentz_field", {1, s.width, s.field, 0}, t, {exact_GL(s.width, w, t), Tier::Loose, 2e-3}, "integral"},
          {"kubo_lorentz_field_plus_exp", {1, s.width, s.field, 1, 0}, t, {exact_GL(s.width, w, t), Tier::Loose, 2e-2},
           "integral"},
      });
    }
  }
}

TEST(RelaxField, WorkedValuesAndLimits) {
  const float big = 1e6f;  // so large a field that a/ω is negligible
  run_rows({
      // t = 0: A = 1 and B = 0 exactly.
      {"kubo_gauss_field", {0.8f, 1.3f, 40, 0.15f}, 0.0f, {double(0.8f) + double(0.15f), Tier::BitExact}, "t = 0"},
      {"kubo_gauss_field_damped", {0.8f, 1.3f, 40, 2.0f, 0.15f}, 0.0f, {double(0.8f) + double(0.15f), Tier::BitExact}, "t = 0"},
      // Δ = 0 with a field: G_G = 1 at every time.
      {"kubo_gauss_field", {0.8f, 0, 40, 0.15f}, 3.7f, {double(0.8f) + double(0.15f), Tier::BitExact}, "Δ = 0"},
      {"kubo_gauss_field", {0.8f, 0, 40, 0.15f}, -9.0f, {double(0.8f) + double(0.15f), Tier::BitExact}, "Δ = 0"},
      {"kubo_gauss_field_damped", {0.8f, 0, 40, 0, 0.15f}, 3.7f, {double(0.8f) + double(0.15f), Tier::BitExact}, "Δ = 0"},
      // Negative times keep only A, which is even in t.
      {"kubo_gauss_field", {1, 1.3f, 40, 0}, -2.0f, {ref_A(1.3f, 40, 2.0f), Tier::BitExact}, "negative t: A alone"},
      {"kubo_gauss_field", {1, 0.4f, 7, 0}, -0.9f, {ref_A(0.4f, 7, 0.9f), Tier::BitExact}, "negative t: A alone"},
      // Lorentzian functions at t = 0: 0/0 and 1/0.
      {"kubo_lorentz_field", {1, 0.5f, 40, 0}, 0.0f, {NAN, Tier::BitExact}, "t = 0"},
      {"kubo_lorentz_field_plus_exp", {1, 0.5f, 40, 0, 1}, 0.0f, {NAN, Tier::BitExact}, "t = 0, P4 = 0"},
      {"kubo_lorentz_field_plus_stretched", {1, 0.5f, 40, 0.5f, 1, 1, 0.2f, 1, 1, 0}, 0.0f, {NAN, Tier::BitExact}, "t = 0"},
      // Just after t = 0: 1 − (1 + R²)·a·h with R ≈ 0.
      {"kubo_lorentz_field", {1, 1, big, 0}, 0.0005f, {0.999, Tier::Loose, 2e-6}, "0 < t < h, fine step"},
      {"kubo_lorentz_field_plus_exp", {1, 1, big, 1, 0}, 0.005f, {0.99, Tier::Loose, 2e-6}, "0 < t < h, coarse step"},
      // P4 = 0: only the exponential remains for t > 0.
      {"kubo_lorentz_field_plus_exp", {1.5f, 0.5f, 40, 0, 0.8f}, 2.5f, {1.5 * std::exp(-(double(0.8f) * 2.5)), Tier::BitExact}, "P4 = 0"},
      // Times whose step count does not fit: no step is taken.
      {"kubo_gauss_field", {1, 1.3f, 40, 0}, kNaN, {NAN, Tier::BitExact}, "not-a-number time"},
      {"kubo_lorentz_field", {1, 1.3f, 40, 0}, kNaN, {NAN, Tier::BitExact}, "not-a-number time"},
  });
  // A huge time takes no step and stays finite in the Gaussian function.
  EXPECT_TRUE(std::isfinite(call("kubo_gauss_field", {1, 1.3f, 40, 0}, 3e7f)));
  EXPECT_TRUE(std::isfinite(call("kubo_lorentz_field_plus_exp", {1, 1.3f, 40, 0.5f, 0.1f}, 3e8f)));
}

TEST(RelaxField, ZeroFieldIsNotFinite) {
  for (float t : {0.0f, 0.4f, 2.0f, -1.0f}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_FALSE(std::isfinite(call("kubo_gauss_field", {1, 0.5f, 0, 0}, t)));
    EXPECT_FALSE(std::isfinite(call("kubo_gauss_field_damped", {1, 0.5f, 0, 0.2f, 0}, t)));
    EXPECT_FALSE(std::isfinite(call("kubo_lorentz_field", {1, 0.5f, 0, 0}, t)));
    EXPECT_FALSE(std::isfinite(call("kubo_lorentz_field_plus_exp", {1, 0.5f, 0, 0.5f, 0.3f}, t)));
    EXPECT_FALSE(std::isfinite(call("kubo_lorentz_field_plus_stretched", {1, 0.5f, 0, 0.5f, 0.3f, 1, 0.2f, 1, 1, 0}, t)));
  }
}

TEST(RelaxField, LimitingCasesAcrossModels) {
  for (float t : {0.003f, 0.77f, 2.5f, 8.0f}) {
    SCOPED_TRACE("t = " + std::to_string(t));
    // No damping: the damped Gaussian function is the undamped one.
    EXPECT_EQ(call("kubo_gauss_field_damped", {0.9f, 0.6f, 35, 0, 0.05f}, t), call("kubo_gauss_field", {0.9f, 0.6f, 35, 0.05f}, t));
    // All in the Kubo–Toyabe term: the two coarse-step Lorentzian functions agree.
    EXPECT_EQ(call("kubo_lorentz_field_plus_exp", {0.9f, 0.6f, 35, 1, 0.4f}, t),
              call("kubo_lorentz_field_plus_stretched", {0.9f, 0.6f, 35, 1, 0.4f, 0.5f, 0, 1, 1, 0}, t));
    // β1 = 1 and no second component: the stretched variant is the exponential one.
    EXPECT_EQ(call("kubo_lorentz_field_plus_exp", {0.9f, 0.6f, 35, 0.3f, 0.4f}, t),
              call("kubo_lorentz_field_plus_stretched", {0.9f, 0.6f, 35, 0.3f, 0.4f, 1, 0, 2, 0.5f, 0}, t));
  }
  // A strong field decouples the muon from the nuclear fields.
  EXPECT_NEAR(call("kubo_gauss_field", {1, 0.3f, 5000, 0}, 3.0f), 1.0, 1e-4);
  // The Lorentzian tail decouples only as a·π/(2ω): 1.1e-3 below 1 here.
  EXPECT_NEAR(call("kubo_lorentz_field", {1, 0.3f, 5000, 0}, 3.0f), 1.0 - 0.3 * M_PI / (2 * 5000 * 0.085137166), 3e-4);
}

}  // namespace

namespace {

// Far beyond the integrand's support every further step adds an exact zero, so
// a time of 10⁶ µs (10⁹ steps of 0.001) must give exactly what a time just past
// the support gives, and must not take minutes to do so.
TEST(RelaxField, TimesFarBeyondTheIntegrandsSupportAddNothing) {
  struct Row {
    const char* plugin;
    std::vector<float> P;
    float near_t;  // the weight has underflowed to 0 before this time
  };
  const Row rows[] = {
      {"kubo_gauss_field", {1, 1.0f, 40, 0.02f}, 60.0f},
      {"kubo_gauss_field_damped", {1, 1.0f, 40, 0.0f, 0.02f}, 60.0f},
      {"kubo_lorentz_field", {1, 1.0f, 40, 0.02f}, 200.0f},
      {"kubo_lorentz_field_plus_exp", {1, 1.0f, 40, 1.0f, 0.3f}, 200.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.plugin);
    const float near = call(r.plugin, r.P, r.near_t);
    ASSERT_TRUE(std::isfinite(near));
    EXPECT_EQ(call(r.plugin, r.P, 1.0e6f), near);
    EXPECT_EQ(call(r.plugin, r.P, 2.0e6f), near);
  }
  // The running integrals themselves.
  EXPECT_EQ(relax::INTE(1.0f, 3.4f, 1.0e6f), relax::INTE(1.0f, 3.4f, 60.0f));
  EXPECT_EQ(relax::INTE_LORENTZ(1.0f, 3.4f, 1.0e6f, relax::kStepFine),
            relax::INTE_LORENTZ(1.0f, 3.4f, 200.0f, relax::kStepFine));
}

}  // namespace
