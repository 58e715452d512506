// Intermediates that are held in single precision, one test per place where a
// value is rounded before it is used again. Each check pairs a reference that
// rounds where the formula does with an alternative that keeps the value in
// double: the plug-in (or shared routine) must equal the first on every row,
// and at least one row must tell the two apart, or the check would not show
// the rounding at all.
#include <cmath>
#include <functional>
#include <memory>

#include "relax/common/relax.h"
#include "relax/tests/support.h"

namespace {

using namespace relax_test;

// Runs `rows` through `got`, `ref` and `alt`; every row must give exactly
// `ref`, and some row must differ from `alt`.
template <class Row>
void pins_and_discriminates(const char* what, const std::vector<Row>& rows, const std::function<float(const Row&)>& got,
                            const std::function<float(const Row&)>& ref, const std::function<float(const Row&)>& alt) {
  int differing = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const float expected = ref(rows[i]);
    EXPECT_EQ(got(rows[i]), expected) << what << ", row " << i;
    if (alt(rows[i]) != expected) ++differing;
  }
  EXPECT_GT(differing, 0) << what << ": no row separates the single-precision intermediate from a double one";
}

// ---------------------------------------------------------------------------
// Dynamic functions: f = m − i is held in single precision before it weighs
// the two grid points, and gauss_dynamic rounds F before the amplitude.

// F at |t| from a grid function G(1 … 4000), with f rounded or not.
double interpolate(const double* G, float t, bool round_f) {
  const double m = double(std::fabs(t)) / 0.008;
  int i = int(m);
  if (i > 3998) i = 3998;
  const double f = round_f ? double(float(m - i)) : m - i;
  return (1.0 - f) * G[i] + f * G[i + 1];
}

const std::vector<float> kDynamicTimes = {0.0123f, 0.1f,  0.77f,  1.2345f, 2.0377f, 3.3333f, 5.5f, 7.77f,
                                          11.111f, 17.001f, 23.45f, 31.992f, 32.0f,  40.1f,   -6.66f};

TEST(RelaxRounding, DynamicInterpolationHoldsTheFractionInSinglePrecision) {
  auto c = std::make_unique<relax::DynamicCache>();
  const float P[4] = {1, 0.62f, 1.9f, 0};
  relax::DYNAMIC_G(*c, relax::DynamicSeed::KuboToyabe, P, 0);
  const double* G = c->table[0];
  int differing = 0;
  for (float t : kDynamicTimes) {
    const double expected = interpolate(G, t, true);
    // DYNAMIC_G hands F back unrounded, so the weights show in full.
    EXPECT_EQ(relax::DYNAMIC_G(*c, relax::DynamicSeed::KuboToyabe, P, t), expected) << "t = " << t;
    if (interpolate(G, t, false) != expected) ++differing;
  }
  EXPECT_GT(differing, 0);
  EXPECT_EQ(c->fill, 1);
}

TEST(RelaxRounding, DynamicPluginsRoundWhereTheyShould) {
  // Tables built by a cache of the test's own: the same recursion the plug-ins
  // run, checked against its closed form elsewhere.
  auto c = std::make_unique<relax::DynamicCache>();
  const float d = 0.62f, nu = 1.9f, amp = 0.7731f, base = 0.0317f;
  const float Pk[4] = {amp, d, nu, base};
  relax::DYNAMIC_G(*c, relax::DynamicSeed::KuboToyabe, Pk, 0);
  relax::DYNAMIC_G(*c, relax::DynamicSeed::Gaussian, std::vector<float>{amp, 0.41f, nu, base}.data(), 0);
  const double* Gk = c->table[0];
  const double* Gg = c->table[1];

  // kubo_dynamic: F · P1 + P4 rounded once, F itself not rounded.
  pins_and_discriminates<float>(
      "kubo_dynamic", kDynamicTimes, [&](float t) { return call("kubo_dynamic", {amp, d, nu, base}, t); },
      [&](float t) { return float(interpolate(Gk, t, true) * amp + base); },
      [&](float t) { return float(double(float(interpolate(Gk, t, true))) * amp + base); });
  // gauss_dynamic: F′ = F held in single precision, then F′ · P1 + P4.
  pins_and_discriminates<float>(
      "gauss_dynamic", kDynamicTimes, [&](float t) { return call("gauss_dynamic", {amp, 0.41f, nu, base}, t); },
      [&](float t) { return float(double(float(interpolate(Gg, t, true))) * amp + base); },
      [&](float t) { return float(interpolate(Gg, t, true) * amp + base); });
}

// ---------------------------------------------------------------------------
// Running integrals: τ = i·h is a single-precision grid point.

float gauss_sum(float d, float w, float t, bool round_tau) {
  const float h = 0.001f;
  const int n = relax::STEP_COUNT(t, h);
  float S = 0.0f;
  for (int i = 1; i <= n; ++i) {
    const double tau = round_tau ? double(float(double(i) * h)) : double(i) * h;
    const float y = float(tau * w);
    const float e = float(std::exp(-(double(d) * 0.5 * d * tau * tau)));
    S = float(std::sin(double(y)) * e + S);
  }
  return float(double(S) * h);
}

float lorentz_sum(float a, float w, float t, float h, bool round_tau) {
  const int n = relax::STEP_COUNT(t, h);
  float S = 1.0f;
  for (int i = 1; i <= n; ++i) {
    const double tau = round_tau ? double(float(double(i) * h)) : double(i) * h;
    const float y = float(tau * w);
    const float e = float(std::exp(-(tau * a)));
    S = float(std::sin(double(y)) / y * e + S);
  }
  return float(double(S) * h);
}

struct Integral {
  float width, omega, t;
};
const std::vector<Integral> kIntegrals = {{0.7f, 3.4f, 1.0f},    {1.3f, 26.39f, 2.345f}, {0.25f, 111.7f, 6.0f},
                                          {0.05f, 0.383f, 9.99f}, {2.2f, 851.4f, 0.75f},  {0.9f, 17.0f, 4.4f}};

TEST(RelaxRounding, RunningIntegralsStepOnASinglePrecisionGrid) {
  pins_and_discriminates<Integral>(
      "INTE", kIntegrals, [](const Integral& r) { return relax::INTE(r.width, r.omega, r.t); },
      [](const Integral& r) { return gauss_sum(r.width, r.omega, r.t, true); },
      [](const Integral& r) { return gauss_sum(r.width, r.omega, r.t, false); });
  for (float h : {relax::kStepFine, relax::kStepCoarse}) {
    pins_and_discriminates<Integral>(
        "INTE_LORENTZ", kIntegrals, [h](const Integral& r) { return relax::INTE_LORENTZ(r.width, r.omega, r.t, h); },
        [h](const Integral& r) { return lorentz_sum(r.width, r.omega, r.t, h, true); },
        [h](const Integral& r) { return lorentz_sum(r.width, r.omega, r.t, h, false); });
  }
}

// The sums stop early once the weight has underflowed to 0, where every later
// term is an exact zero; that must also leave the sign of a zero sum as the
// whole grid leaves it. With Δ so large that the first weight is the smallest
// subnormal and the next ones 0, a first term of −0.3 · 2⁻¹⁴⁹ rounds to −0;
// the later terms sin(y)·0 are −0 while sin(y) < 0 and +0 from the first
// sin(y) > 0 on, which turns the sum into +0.
TEST(RelaxRounding, EarlyStopKeepsTheSignOfAZeroSum) {
  const float w = float((2 * M_PI - 0.3) / 0.001);  // y_i ≈ −0.3·i modulo 2π
  const struct {
    float d, t;
  } rows[] = {{14373.0f, 0.0125f}, {14400.0f, 0.0125f}, {14400.0f, 0.05f}, {14373.0f, 1.0f}};
  for (const auto& r : rows) {
    const float full = gauss_sum(r.d, w, r.t, true);
    ASSERT_EQ(full, 0.0f);
    const float got = relax::INTE(r.d, w, r.t);
    EXPECT_EQ(got, full) << "Δ = " << r.d << ", t = " << r.t;
    EXPECT_EQ(std::signbit(got), std::signbit(full)) << "Δ = " << r.d << ", t = " << r.t;
  }
  // Before any positive sine the sum is still −0, and stays so.
  EXPECT_TRUE(std::signbit(gauss_sum(14400.0f, w, 0.0025f, true)));
  EXPECT_TRUE(std::signbit(relax::INTE(14400.0f, w, 0.0025f)));
}

// ---------------------------------------------------------------------------
// Lorentzian longitudinal-field function: K = (R·R + 1)·a and the first
// component V of the ten-parameter plug-in are held in single precision.

double GL(float a, float field, float t, float h, bool round_K) {
  const float w = float(double(field) * double(0.085137166f));
  const float R = float(double(a) / w);
  const float x = float(double(w) * t);
  const float E = float(std::exp(-(double(a) * t)));
  const float q = float(double(x) * x);
  const float u = float(std::sin(double(x)) / q);
  const float A = float(1.0 - (u - std::cos(double(x)) / x) * R * E);
  const float B = float(double(R) * R * (std::sin(double(x)) / x * E - 1.0));
  const double Kd = (double(R) * R + 1.0) * a;
  const double K = round_K ? double(float(Kd)) : Kd;
  const float C = float(double(lorentz_sum(a, w, t, h, true)) * K);
  return (double(A) - B) - C;
}

double stretched(float l, float b, float t) { return std::exp(-std::pow(double(l) * t, double(b))); }

struct Lorentz {
  float amp, a, field, t;
};
std::vector<Lorentz> lorentz_rows() {
  const Lorentz sets[] = {{1, 0.6f, 35, 0}, {0.913f, 1.3f, 12.5f, 0}, {1.7f, 0.21f, 3.3f, 0},
                          {0.33f, 2.9f, 140, 0}, {1, 0.45f, 7.77f, 0}, {2.2f, 0.8f, 61, 0}};
  std::vector<Lorentz> rows;
  for (const Lorentz& s : sets)
    for (float t : {0.41f, 0.77f, 1.0f, 2.345f, 3.9f, 6.0f}) rows.push_back({s.amp, s.a, s.field, t});
  return rows;
}
const std::vector<Lorentz> kLorentz = lorentz_rows();

TEST(RelaxRounding, LorentzianFieldFunctionsRoundKAndV) {
  pins_and_discriminates<Lorentz>(
      "kubo_lorentz_field K", kLorentz,
      [](const Lorentz& r) { return call("kubo_lorentz_field", {r.amp, r.a, r.field, 0.0123f}, r.t); },
      [](const Lorentz& r) { return float(GL(r.a, r.field, r.t, 0.001f, true) * r.amp + 0.0123f); },
      [](const Lorentz& r) { return float(GL(r.a, r.field, r.t, 0.001f, false) * r.amp + 0.0123f); });

  // (G_L·f + (1 − f)·s(λ1, β1, t))·P1 rounded to V, then s(λ2, β2, t)·P7 + V + P10.
  const float f = 0.7f, l1 = 0.35f, b1 = 0.6f, amp2 = 0.0271f, l2 = 1.1f, b2 = 1.7f, base = 0.0123f;
  auto V = [&](const Lorentz& r) {
    return (GL(r.a, r.field, r.t, 0.01f, true) * f + (1.0 - f) * stretched(l1, b1, r.t)) * r.amp;
  };
  pins_and_discriminates<Lorentz>(
      "kubo_lorentz_field_plus_stretched V", kLorentz,
      [&](const Lorentz& r) {
        return call("kubo_lorentz_field_plus_stretched", {r.amp, r.a, r.field, f, l1, b1, amp2, l2, b2, base}, r.t);
      },
      [&](const Lorentz& r) { return float(stretched(l2, b2, r.t) * amp2 + double(float(V(r))) + base); },
      [&](const Lorentz& r) { return float(stretched(l2, b2, r.t) * amp2 + V(r) + base); });

  // The five-parameter twin, exactly: (G_L·P4 + (1 − P4)·exp(−P5·t))·P1.
  pins_and_discriminates<Lorentz>(
      "kubo_lorentz_field_plus_exp", kLorentz,
      [&](const Lorentz& r) { return call("kubo_lorentz_field_plus_exp", {r.amp, r.a, r.field, f, l1}, r.t); },
      [&](const Lorentz& r) {
        return float((GL(r.a, r.field, r.t, 0.01f, true) * f + (1.0 - f) * std::exp(-(double(l1) * r.t))) * r.amp);
      },
      [&](const Lorentz& r) {  // the fine step instead of the coarse one
        return float((GL(r.a, r.field, r.t, 0.001f, true) * f + (1.0 - f) * std::exp(-(double(l1) * r.t))) * r.amp);
      });
}

// ---------------------------------------------------------------------------
// stretched_plus_decay: B = exp(−P5·t)·P4 is held in single precision.

TEST(RelaxRounding, StretchedPlusDecayRoundsTheExponentialPart) {
  struct P6 {
    float p1, l1, beta, p4, l2, base, t;
  };
  // The exponential part dominates, so that the rounding of B shows in the sum.
  std::vector<P6> rows;
  for (float p4 : {0.77f, 0.913f, 1.31f})
    for (float t : {0.05f, 0.2f, 0.37f, 1.0f, 2.9f, 7.25f}) rows.push_back({0.0625f, 0.43f, 0.6f, p4, 0.123f, 0.0117f, t});
  pins_and_discriminates<P6>(
      "stretched_plus_decay", rows,
      [](const P6& r) { return call("stretched_plus_decay", {r.p1, r.l1, r.beta, r.p4, r.l2, r.base}, r.t); },
      [](const P6& r) {
        const float B = float(std::exp(-(double(r.l2) * r.t)) * r.p4);
        return float(stretched(r.l1, r.beta, r.t) * r.p1 + double(B) + r.base);
      },
      [](const P6& r) {
        return float(stretched(r.l1, r.beta, r.t) * r.p1 + std::exp(-(double(r.l2) * r.t)) * r.p4 + r.base);
      });
}

}  // namespace
