// The longitudinal-field plug-ins read their running integrals from tables
// of partial sums; each value must be, to the bit, what summing from τ = 0
// gives (relax/tests/reference.h), whatever order the times and parameter
// sets arrive in. Zero weights (Δ = 0, a subnormal Δ, a = 0) take no sum at
// all and must still give the summed value; the step bound must give the
// sum up to the bound.
#include <algorithm>
#include <cstring>
#include <random>

#include "relax/common/relax.h"
#include "relax/tests/reference.h"
#include "relax/tests/support.h"

namespace {

using namespace relax_test;

struct Model {
  const char* name;
  std::vector<float> P;  // P2 is the width, P3 the field
};

// Parameter sets: physical ones, and the edges of the arithmetic.
std::vector<Model> models() {
  std::vector<Model> m;
  for (float width : {0.35f, 1.3f}) {
    m.push_back({"kubo_gauss_field", {0.9f, width, 23, 0.05f}});
    m.push_back({"kubo_gauss_field_damped", {0.9f, width, 61, 0.2f, 0.05f}});
    m.push_back({"kubo_lorentz_field", {0.9f, width, 23, 0.05f}});
    m.push_back({"kubo_lorentz_field_plus_exp", {0.9f, width, 61, 0.7f, 0.3f}});
    m.push_back({"kubo_lorentz_field_plus_stretched", {0.9f, width, 61, 0.7f, 0.3f, 0.6f, 0.2f, 1.1f, 1.4f, 0.01f}});
  }
  return m;
}

// Times of one curve: 0 … t_max on a bin grid, plus a few negative ones.
std::vector<float> curve(int points, float t_max) {
  std::vector<float> t;
  for (int k = 0; k < points; ++k) t.push_back(float(double(k) * t_max / (points - 1)));
  for (float x : {-0.0005f, -1.7f, -12.0f}) t.push_back(x);
  return t;
}

// Evaluates `times` of `m` through the plug-in and compares every value with
// the summed reference, bit for bit. Not-a-number matches not-a-number: where
// two of them meet in one operation, which one the result carries is the
// compiler's choice of operand order, not the formula's.
void expect_same(const Model& m, const std::vector<float>& times, const char* pattern) {
  for (float t : times) {
    const float got = call(m.name, m.P, t), want = relax_ref::lf_plugin(m.name, m.P, t);
    if (std::isnan(got) && std::isnan(want)) continue;
    EXPECT_EQ(bits(got), bits(want)) << describe(m.name, m.P, t) << " [" << pattern << "]: got " << got << ", want " << want;
  }
}

TEST(RelaxLfTable, EveryCallOrderGivesTheSummedValues) {
  std::mt19937 rng(12345);
  for (const Model& m : models()) {
    std::vector<float> up = curve(90, 12.0f);
    std::vector<float> down(up.rbegin(), up.rend());
    std::vector<float> shuffled = up;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<float> repeated;
    for (float t : {3.1f, 3.1f, 0.4f, 3.1f, 0.0f, 0.0f, 7.25f, 7.25f}) repeated.push_back(t);
    // Each pattern with a parameter set of its own, so each starts on a
    // fresh table: the width steps by one unit in the last place.
    Model fresh = m;
    for (const auto& [times, pattern] : {std::pair{down, "decreasing"}, {up, "increasing"}, {shuffled, "shuffled"},
                                         {repeated, "repeated"}}) {
      fresh.P[1] = std::nextafter(fresh.P[1], 10.0f);
      expect_same(fresh, times, pattern);
    }
  }
}

// A fitter's patterns: parameter sets alternating point by point (more sets
// than the tables have slots, so slots are taken over and filled again), and
// one parameter stepped slightly between curves.
TEST(RelaxLfTable, AlternatingAndSteppedParameterSets) {
  for (const char* name : {"kubo_gauss_field", "kubo_lorentz_field", "kubo_lorentz_field_plus_exp"}) {
    std::vector<Model> sets;
    for (int s = 0; s <= relax::kTableSlots; ++s) sets.push_back({name, {1, 0.4f + 0.17f * s, 15.0f + 9 * s, 0, 0.3f}});
    sets.back().P[3] = 0.5f;  // for plus_exp: a fraction; for the others a baseline
    const std::vector<float> times = curve(40, 9.0f);
    for (float t : times)
      for (const Model& m : sets) expect_same(m, {t}, "alternating point by point");
    Model stepped{name, {1, 0.8f, 30.0f, 0, 0.3f}};
    for (int c = 0; c < 4; ++c) {
      stepped.P[c % 2 ? 2 : 1] *= 1.0001f;  // Δ and the field in turn
      expect_same(stepped, times, "small step between curves");
    }
  }
}

// Past the table's last step (131.072 µs with the 0.001 step, 1310.72 µs
// with the 0.01 step) the loop continues from the stored sum; far past the
// weight's support it has stopped.
TEST(RelaxLfTable, TimesBeyondTheTable) {
  const Model rows[] = {
      {"kubo_gauss_field", {1, 0.08f, 20, 0}},  // the weight underflows at 180 µs
      {"kubo_gauss_field_damped", {1, 0.1f, 20, 0.01f, 0}},
      {"kubo_lorentz_field", {1, 0.5f, 20, 0}},  // at 208 µs
      {"kubo_lorentz_field_plus_exp", {1, 0.05f, 20, 1, 0}},  // at 2079 µs
  };
  for (const Model& m : rows)
    expect_same(m, {1.0f, 131.07f, 131.075f, 150.0f, 250.0f, 131.0f, 1310.7f, 1310.73f, 1600.0f, 2500.0f, 1.0e5f, 3.0e6f},
                "beyond the table");
}

// Zero weights give what the sum gives, without summing: compared with the
// summed reference on times short enough to sum, across the fields that
// make the sum or the closed part not-a-number.
TEST(RelaxLfTable, ZeroWeightsGiveTheSummedValues) {
  const float fields[] = {40, -40, 1e-40f, -3e-39f, 1e-44f, 1e30f, 3.4e38f, kNaN, 0, kInf};
  const float gauss_widths[] = {0.0f, -0.0f, 1e-40f, -1.4e-45f, 1e-30f};
  const float lorentz_widths[] = {0.0f, -0.0f};
  const std::vector<float> times = {0.0f, 0.0004f, 0.001f, 0.35f, 2.6f, 4.9f, -3.0f, 1.5e-30f, kNaN};
  for (float field : fields) {
    for (float d : gauss_widths) {
      expect_same({"kubo_gauss_field", {0.8f, d, field, 0.15f}}, times, "zero Gaussian weight");
      expect_same({"kubo_gauss_field_damped", {0.8f, d, field, 0.3f, -0.0f}}, times, "zero Gaussian weight");
    }
    for (float a : lorentz_widths) {
      expect_same({"kubo_lorentz_field", {0.8f, a, field, 0.15f}}, times, "zero Lorentzian weight");
      expect_same({"kubo_lorentz_field_plus_exp", {0.8f, a, field, 0.6f, 0.4f}}, times, "zero Lorentzian weight");
    }
  }
}

// Δ = 0 and a = 0 at the largest times a step count exists for: the sum
// would take 2·10⁹ steps; the closed value comes at once.
TEST(RelaxLfTable, ZeroWeightsAtHugeTimes) {
  const float t = 2147000.0f;
  run_rows({
      {"kubo_gauss_field", {1, 0, 0, 0}, t, {NAN, Tier::BitExact}, "no field: 0/0"},
      {"kubo_gauss_field", {0.8f, 0, 40, 0.15f}, t, {double(0.8f) + double(0.15f), Tier::BitExact}, "Δ = 0: G_G = 1"},
      {"kubo_gauss_field", {0.8f, 1e-40f, 40, 0.15f}, t, {double(0.8f) + double(0.15f), Tier::BitExact}, "subnormal Δ"},
      {"kubo_lorentz_field", {0.8f, 0, 40, 0.15f}, t, {double(0.8f) + double(0.15f), Tier::BitExact}, "a = 0: G_L = 1"},
      {"kubo_lorentz_field_plus_exp", {0.8f, 0, 40, 1, 0}, 2.1e7f, {0.8, Tier::BitExact}, "a = 0, coarse step"},
  });
}

// A weight that never underflows on the grid, yet is not zero in the field
// function: the sum takes kMaxSteps steps at most, and those are the loop's.
TEST(RelaxLfTable, StepBoundSumsTheFirstStepsOnly) {
  const float t_bound = 4194.3045f;  // kMaxSteps steps of 0.001f
  ASSERT_EQ(relax::STEP_COUNT(t_bound, relax::kStepFine), relax::kMaxSteps);
  const struct {
    bool lorentz;
    float width, omega, h;
  } rows[] = {{false, 2e-4f, 3e-3f, relax::kStepFine}, {true, 1e-4f, 0.02f, relax::kStepFine}, {true, -1e-4f, 0.02f, relax::kStepFine}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lorentz ? "Lorentzian" : "Gaussian");
    const float bounded = r.lorentz ? relax::INTE_LORENTZ(r.width, r.omega, t_bound, r.h) : relax::INTE(r.width, r.omega, t_bound);
    for (float t : {t_bound, 5000.0f, 1.0e6f}) {
      const float got = r.lorentz ? relax::INTE_LORENTZ_TABLED(r.width, r.omega, t, r.h) : relax::INTE_TABLED(r.width, r.omega, t);
      EXPECT_EQ(bits(got), bits(bounded)) << "t = " << t;
    }
    // Below the bound the tabled sum is the loop's at every step count.
    for (float t : {10.0f, 40.0f, 1000.0f}) {
      const float got = r.lorentz ? relax::INTE_LORENTZ_TABLED(r.width, r.omega, t, r.h) : relax::INTE_TABLED(r.width, r.omega, t);
      const float want = r.lorentz ? relax::INTE_LORENTZ(r.width, r.omega, t, r.h) : relax::INTE(r.width, r.omega, t);
      EXPECT_EQ(bits(got), bits(want)) << "t = " << t;
    }
  }
}

}  // namespace
