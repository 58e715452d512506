// The closed-form plug-ins: the static zero-field Kubo–Toyabe functions and
// the precession and decay functions. Expected values come from the formulas
// written out here with their single-precision roundings, from hand-derived
// figures (the 0.0358 minima, 0.0881 at a·t = 2, e⁻¹ at σt = 1) and from
// identities between the models.
#include <cmath>
#include <functional>

#include "relax/tests/support.h"

namespace {

using namespace relax_test;

constexpr double c13 = double(0.33333334f);
constexpr double c23 = double(0.6666667f);

// Bracket of the static Gaussian function in double: E first, then the rest.
double g(double d, double t) {
  const double E = std::exp(-(d * 0.5 * d * t * t));
  return (1.0 - d * d * t * t) * c23 * E + c13;
}

// References, one per model, from the formulas with their roundings.
double ref_kubo_gauss(const std::vector<float>& P, float t) { return g(P[1], t) * P[0] + double(P[2]); }
double ref_kubo_lorentz(const std::vector<float>& P, float t) {
  const double a = P[1], x = t;
  return ((1.0 - a * x) * c23 * std::exp(-(a * 0.5 * x)) + c13) * P[0] + double(P[2]);
}
double ref_kubo_gauss_damped(const std::vector<float>& P, float t) {
  const float K = float(double(P[0]) * g(P[1], t));
  return std::exp(-(double(P[2]) * t)) * K + double(P[3]);
}
double ref_kubo_gauss_stretched(const std::vector<float>& P, float t) {
  const float K = float(double(P[0]) * g(P[1], t));
  return std::exp(-std::pow(double(P[2]) * t, double(P[3]))) * K + double(P[4]);
}
double ref_cos_expdamp(const std::vector<float>& P, float t) {
  const float D = float(std::exp(-(double(P[3]) * t)));
  return std::cos(double(P[1]) * t + P[2]) * P[0] * D + double(P[4]);
}
double ref_cos_quaddamp(const std::vector<float>& P, float t) {
  const float D = float(std::exp(-((double(P[3]) * t) * (double(P[3]) * t))));
  return std::cos(double(P[1]) * t + P[2]) * P[0] * D + double(P[4]);
}
double ref_cos_damped_plus_decay(const std::vector<float>& P, float t) {
  const float D = float(std::exp(-(double(P[3]) * t)));
  const float A = float(std::cos(double(P[1]) * t + P[2]) * P[0] * D);
  const float B = float(std::exp(-(double(P[5]) * t)) * P[4]);
  return double(A) + B + P[6];
}
double ref_stretched_decay(const std::vector<float>& P, float t) {
  return std::exp(-std::pow(double(P[1]) * t, double(P[2]))) * P[0] + double(P[3]);
}
double ref_stretched_plus_decay(const std::vector<float>& P, float t) {
  const float B = float(std::exp(-(double(P[4]) * t)) * P[3]);
  return std::exp(-std::pow(double(P[1]) * t, double(P[2]))) * P[0] + double(B) + P[5];
}
double ref_quadratic(const std::vector<float>& P, float t) {
  const double x = t;
  return (double(P[0]) * x * x + double(P[1]) * x) + P[2];
}

// The same models with every operation in single precision: what a naive
// float implementation gives. A pinned row is only meaningful if this differs.
float flt_kubo_gauss(const std::vector<float>& P, float t) {
  const float d = P[1];
  const float E = std::exp(-(d * 0.5f * d * t * t));
  return ((1.0f - d * d * t * t) * 0.6666667f * E + 0.33333334f) * P[0] + P[2];
}
float flt_kubo_lorentz(const std::vector<float>& P, float t) {
  const float a = P[1];
  return ((1.0f - a * t) * 0.6666667f * std::exp(-(a * 0.5f * t)) + 0.33333334f) * P[0] + P[2];
}
// And the damped form without the rounding of K: all in double.
double dbl_kubo_gauss_damped(const std::vector<float>& P, float t) {
  return std::exp(-(double(P[2]) * t)) * (double(P[0]) * g(P[1], t)) + double(P[3]);
}
double dbl_cos_damped_plus_decay(const std::vector<float>& P, float t) {
  return std::cos(double(P[1]) * t + P[2]) * P[0] * std::exp(-(double(P[3]) * t)) +
         std::exp(-(double(P[5]) * t)) * P[4] + P[6];
}

using Ref = std::function<double(const std::vector<float>&, float)>;

struct Pinned {
  const char* plugin;
  Ref ref;
  std::vector<std::vector<float>> params;
  std::vector<float> times;
};

// Every combination of parameters and times, bit-exact against its reference.
std::vector<Pinned> pinned_grid() {
  const std::vector<float> times = {0.0f, 0.013f, 0.37f, 1.0f, 1.7320508f, 2.9f, 7.25f, 15.0f, -0.8f};
  return {
      {"kubo_gauss", ref_kubo_gauss, {{1, 1, 0}, {0.2113f, 0.3771f, 0.0123f}, {-3.5f, 7.9f, 1.25f}}, times},
      {"kubo_lorentz", ref_kubo_lorentz, {{1, 1, 0}, {0.2113f, 0.3771f, 0.0123f}, {-3.5f, 2.9f, 1.25f}}, times},
      {"kubo_gauss_damped", ref_kubo_gauss_damped, {{0.2113f, 0.3771f, 0.11f, 0.0123f}, {1.3f, 2.1f, -0.4f, 0}}, times},
      {"kubo_gauss_stretched", ref_kubo_gauss_stretched,
       {{0.2113f, 0.3771f, 0.11f, 0.75f, 0.0123f}, {1.3f, 2.1f, 0.7f, 2.0f, 0}}, times},
      {"cos_expdamp", ref_cos_expdamp, {{0.25f, 13.55f, 0.3f, 0.21f, 0.01f}, {1, 85.1f, -1.2f, 1.5f, 0}}, times},
      {"cos_quaddamp", ref_cos_quaddamp, {{0.25f, 13.55f, 0.3f, 0.21f, 0.01f}, {1, 85.1f, -1.2f, 1.5f, 0}}, times},
      {"cos_damped_plus_decay", ref_cos_damped_plus_decay,
       {{0.25f, 13.55f, 0.3f, 0.21f, 0.07f, 0.9f, 0.01f}, {1, 85.1f, -1.2f, 1.5f, 0.3f, 0.05f, 0}}, times},
      {"stretched_decay", ref_stretched_decay, {{0.25f, 0.43f, 0.6f, 0.01f}, {1, 1.1f, 1.7f, 0}}, times},
      {"stretched_plus_decay", ref_stretched_plus_decay,
       {{0.25f, 0.43f, 0.6f, 0.11f, 2.2f, 0.01f}, {1, 1.1f, 1.7f, 0.3f, 0.9f, 0}}, times},
      {"quadratic", ref_quadratic, {{1, 2, 3}, {0.3f, -1.7f, 0.011f}}, times},
  };
}

TEST(RelaxClosedForm, PinnedValuesFollowTheRoundingSteps) {
  for (const Pinned& m : pinned_grid()) {
    for (const auto& P : m.params) {
      for (float t : m.times) {
        const float expected = float(m.ref(P, t));
        const std::string row = describe(m.plugin, P, t);
        if (std::isnan(expected)) {
          EXPECT_TRUE(std::isnan(call(m.plugin, P, t))) << row;
        } else {
          EXPECT_EQ(call(m.plugin, P, t), expected) << row;
        }
      }
    }
  }
}

// The pins above discriminate: for each model with a rounding choice, some
// pinned row differs from an all-float or an all-double evaluation.
TEST(RelaxClosedForm, PinnedRowsDistinguishOtherRoundings) {
  const std::vector<float> times = pinned_grid()[0].times;
  struct Alt {
    const char* plugin;
    Ref ref;
    Ref alt;
    std::vector<std::vector<float>> params;
  };
  const Alt alts[] = {
      {"kubo_gauss", ref_kubo_gauss, [](auto& P, float t) { return double(flt_kubo_gauss(P, t)); },
       {{0.2113f, 0.3771f, 0.0123f}, {-3.5f, 7.9f, 1.25f}}},
      {"kubo_lorentz", ref_kubo_lorentz, [](auto& P, float t) { return double(flt_kubo_lorentz(P, t)); },
       {{0.2113f, 0.3771f, 0.0123f}, {-3.5f, 2.9f, 1.25f}}},
      {"kubo_gauss_damped", ref_kubo_gauss_damped, dbl_kubo_gauss_damped,
       {{0.2113f, 0.3771f, 0.11f, 0.0123f}, {1.3f, 2.1f, -0.4f, 0}}},
      {"cos_damped_plus_decay", ref_cos_damped_plus_decay, dbl_cos_damped_plus_decay,
       {{0.25f, 13.55f, 0.3f, 0.21f, 0.07f, 0.9f, 0.01f}, {1, 85.1f, -1.2f, 1.5f, 0.3f, 0.05f, 0}}},
  };
  for (const Alt& a : alts) {
    int differing = 0;
    for (const auto& P : a.params)
      for (float t : times)
        if (float(a.ref(P, t)) != float(a.alt(P, t))) ++differing;
    EXPECT_GT(differing, 0) << a.plugin << ": no pinned row separates the rounding steps from the alternative";
  }
}

constexpr double kQuoted = 5e-5;  // the quoted four-decimal figures

TEST(RelaxClosedForm, WorkedValuesOfTheStaticFunctions) {
  const double one = c13 + c23;  // 1.0000000298: the bracket at t = 0
  run_rows({
      // t = 0: P1 · 1.0000000298 + P3, rounded once.
      {"kubo_gauss", {1, 1, 0}, 0.0f, {1.0, Tier::BitExact}, "t = 0 gives exactly 1"},
      {"kubo_gauss", {2.5f, 0.7f, 0.125f}, 0.0f, {2.5 * one + 0.125, Tier::BitExact}, "t = 0"},
      {"kubo_lorentz", {2.5f, 0.7f, 0.125f}, 0.0f, {2.5 * one + 0.125, Tier::BitExact}, "t = 0"},
      // t = 1/P2: the linear factor is exactly zero, leaving 0.33333334.
      {"kubo_gauss", {3, 2, 0.5f}, 0.5f, {3 * c13 + 0.5, Tier::BitExact}, "t = 1/Δ"},
      {"kubo_gauss", {3, 0.5f, 0.5f}, 2.0f, {3 * c13 + 0.5, Tier::BitExact}, "t = 1/Δ"},
      {"kubo_lorentz", {3, 2, 0.5f}, 0.5f, {3 * c13 + 0.5, Tier::BitExact}, "t = 1/a"},
      {"kubo_lorentz", {3, 0.25f, 0.5f}, 4.0f, {3 * c13 + 0.5, Tier::BitExact}, "t = 1/a"},
      // Minima: 1/3 − (4/3)·e^(−3/2) = 0.0358 at Δt = √3 and at a t = 3.
      {"kubo_gauss", {1, 1, 0}, 1.7320508f, {0.0358, Tier::Loose, kQuoted}, "Gaussian minimum"},
      {"kubo_gauss", {1, 2, 0}, 0.8660254f, {0.0358, Tier::Loose, kQuoted}, "Gaussian minimum"},
      {"kubo_lorentz", {1, 1, 0}, 3.0f, {0.0358, Tier::Loose, kQuoted}, "Lorentzian minimum"},
      {"kubo_lorentz", {1, 0.5f, 0}, 6.0f, {0.0358, Tier::Loose, kQuoted}, "Lorentzian minimum"},
      // a t = 2: 1/3 − (2/3)·e⁻¹ = 0.0881 (an exponent −a t would give 0.2431).
      {"kubo_lorentz", {1, 1, 0}, 2.0f, {0.0881, Tier::Loose, kQuoted}, "exponent is −a t / 2"},
      // Long times: the exponential underflows and exactly 0.33333334 remains.
      {"kubo_gauss", {2, 1, 0.25f}, 100.0f, {2 * c13 + 0.25, Tier::BitExact}, "Δt → ∞"},
      {"kubo_lorentz", {2, 1, 0.25f}, 3000.0f, {2 * c13 + 0.25, Tier::BitExact}, "a t → ∞"},
      // Δ = 0: the bracket is 1.0000000298 at every time.
      {"kubo_gauss", {2.5f, 0, 0.125f}, 5.0f, {2.5 * one + 0.125, Tier::BitExact}, "Δ = 0"},
      {"kubo_gauss", {2.5f, 0, 0.125f}, -1e30f, {2.5 * one + 0.125, Tier::BitExact}, "Δ = 0, huge t"},
      // Lorentzian at t → −∞: (1 − a t) e^(a t/2) overflows to +∞.
      {"kubo_lorentz", {1, 1, 0}, -3000.0f, {INFINITY, Tier::BitExact}, "overflow at negative t"},
      // At t = 0 the stretched factor is 1 for β > 0: K + P5.
      {"kubo_gauss_stretched", {2.5f, 0.7f, 0.3f, 0.5f, 0.125f}, 0.0f, {2.5 * one + 0.125, Tier::BitExact}, "t = 0"},
      // Negative base with a non-integral β: the real power has no value.
      {"kubo_gauss_stretched", {1, 0.7f, 0.3f, 0.5f, 0}, -1.0f, {NAN, Tier::BitExact}, "negative base"},
  });
}

TEST(RelaxClosedForm, WorkedValuesOfThePrecessionAndDecayFunctions) {
  const double e1 = double(float(std::exp(-1.0)));
  run_rows({
      {"quadratic", {1, 2, 3}, 0.0f, {3.0, Tier::BitExact}, "constant term"},
      {"quadratic", {1, 2, 3}, 2.0f, {11.0, Tier::BitExact}, "4 + 4 + 3"},
      {"quadratic", {1, 2, 3}, -1.0f, {2.0, Tier::BitExact}, "1 − 2 + 3"},
      // t = 0: cos φ · P1 + P5 (+ P7).
      {"cos_expdamp", {0.5f, 7.0f, 0.75f, 3.0f, 0.125f}, 0.0f,
       {std::cos(double(0.75f)) * 0.5 + 0.125, Tier::BitExact}, "t = 0"},
      {"cos_quaddamp", {0.5f, 7.0f, 0.75f, 3.0f, 0.125f}, 0.0f,
       {std::cos(double(0.75f)) * 0.5 + 0.125, Tier::BitExact}, "t = 0"},
      {"cos_damped_plus_decay", {0.5f, 7.0f, 0.75f, 3.0f, 0.25f, 2.0f, 0.125f}, 0.0f,
       {double(float(std::cos(double(0.75f)) * 0.5)) + 0.25 + 0.125, Tier::BitExact}, "t = 0"},
      // σt = 1: the Gaussian damping is e⁻¹, not e^(−1/2).
      {"cos_quaddamp", {1, 0, 0, 2, 0}, 0.5f, {e1, Tier::BitExact}, "e⁻¹ at t = 1/σ"},
      {"cos_quaddamp", {1, 0, 0, 0.25f, 0}, 4.0f, {0.3679, Tier::Loose, kQuoted}, "e⁻¹ at t = 1/σ"},
      {"cos_expdamp", {1, 0, 0, 2, 0}, 0.5f, {e1, Tier::BitExact}, "e⁻¹ at t = 1/λ"},
      // β = 1: the plain exponential; t = 0 with β > 0: P1 + P4.
      {"stretched_decay", {2, 0.5f, 1, 0.25f}, 3.0f, {2 * std::exp(-1.5) + 0.25, Tier::FewUlp}, "β = 1"},
      {"stretched_decay", {2, 0.5f, 0.35f, 0.25f}, 0.0f, {2.25, Tier::BitExact}, "t = 0"},
      {"stretched_decay", {2, 0.5f, 0, 0.25f}, 3.0f, {2 * std::exp(-1.0) + 0.25, Tier::FewUlp}, "β = 0: e⁻¹"},
      {"stretched_decay", {2, 0.5f, 0.5f, 0.25f}, -3.0f, {NAN, Tier::BitExact}, "negative base"},
      {"stretched_plus_decay", {2, 0.5f, 0.35f, 0.5f, 3, 0.25f}, 0.0f, {2.75, Tier::BitExact}, "t = 0"},
  });
}

// Identities between models: a vanishing rate or a unit exponent reduces one
// model to another, up to the rounding of one intermediate.
TEST(RelaxClosedForm, LimitingCasesAcrossModels) {
  const float times[] = {0.0f, 0.05f, 0.9f, 1.7320508f, 3.3f, 12.0f, -2.0f};
  for (float t : times) {
    SCOPED_TRACE("t = " + std::to_string(t));
    // λ = 0 damping: kubo_gauss_damped is kubo_gauss apart from the rounding of K.
    EXPECT_LE(ulps(call("kubo_gauss_damped", {1.7f, 0.45f, 0, 0.02f}, t), call("kubo_gauss", {1.7f, 0.45f, 0.02f}, t)), 1);
    // β = 1: the stretched factor is exactly the exponential.
    EXPECT_EQ(call("kubo_gauss_stretched", {1.7f, 0.45f, 0.3f, 1, 0.02f}, t),
              call("kubo_gauss_damped", {1.7f, 0.45f, 0.3f, 0.02f}, t));
    // No second component: cos_damped_plus_decay is cos_expdamp with baseline P7.
    EXPECT_LE(ulps(call("cos_damped_plus_decay", {0.3f, 8.5f, 0.2f, 0.6f, 0, 1.0f, 0.05f}, t),
                   call("cos_expdamp", {0.3f, 8.5f, 0.2f, 0.6f, 0.05f}, t)),
              kFewUlp);
    // No exponential part: stretched_plus_decay is stretched_decay.
    if (t >= 0) {
      EXPECT_EQ(call("stretched_plus_decay", {0.7f, 0.4f, 0.6f, 0, 2.0f, 0.1f}, t),
                call("stretched_decay", {0.7f, 0.4f, 0.6f, 0.1f}, t));
    }
  }
}

TEST(RelaxClosedForm, Symmetry) {
  const float times[] = {0.01f, 0.5f, 1.7320508f, 4.0f};
  for (float t : times) {
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_EQ(call("kubo_gauss", {1.1f, 0.8f, 0.1f}, t), call("kubo_gauss", {1.1f, 0.8f, 0.1f}, -t));
    EXPECT_EQ(call("cos_quaddamp", {1.1f, 9.0f, 0, 0.8f, 0.1f}, t), call("cos_quaddamp", {1.1f, 9.0f, 0, 0.8f, 0.1f}, -t));
    // Exponential damping grows at negative times.
    EXPECT_GT(call("cos_expdamp", {1, 0, 0, 0.8f, 0}, -t), call("cos_expdamp", {1, 0, 0, 0.8f, 0}, t));
    // The Lorentzian form is not even.
    EXPECT_NE(call("kubo_lorentz", {1, 0.8f, 0}, -t), call("kubo_lorentz", {1, 0.8f, 0}, t));
  }
  // A minimum: both neighbours of Δt = √3 lie higher.
  const float m = call("kubo_gauss", {1, 1, 0}, 1.7320508f);
  EXPECT_GT(call("kubo_gauss", {1, 1, 0}, 1.70f), m);
  EXPECT_GT(call("kubo_gauss", {1, 1, 0}, 1.76f), m);
}

}  // namespace
