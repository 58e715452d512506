// The fitter's models of the original nineteen's closed forms
// (catalogue::Plugin::model, relax/NAME/NAME_model.cpp): each formula in
// double, rounded once, must lie within one unit in the last place of float
// of the same formula evaluated in long double (glibc's expl, cosl, powl,
// with the exact thirds) over dense time tables and several parameter sets.
// Their exported entries, which round intermediates to single precision,
// keep their bits: a digest of their values over the same tables is the one
// the previous build (commit 17aaf0e, before these models existed) gave.
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "relax/catalogue.h"
#include "relax/tests/support.h"

namespace {

using namespace relax_test;
using LD = long double;
using Formula = std::function<LD(const std::vector<float>&, LD)>;

LD thirds_gauss(float delta, LD t) {
  const LD x2 = (LD(delta) * t) * (LD(delta) * t);
  return (1.0L + 2.0L * (1.0L - x2) * expl(-x2 / 2.0L)) / 3.0L;
}
LD precession(const std::vector<float>& P, LD t) { return cosl(LD(P[1]) * t + LD(P[2])); }
LD stretch(float lambda, float beta, LD t) { return expl(-powl(LD(lambda) * t, LD(beta))); }

// The formulas as each plug-in's header writes them (P1 = P[0]).
const std::map<std::string, Formula>& formulas() {
  static const std::map<std::string, Formula> f = {
      {"cos_expdamp", [](auto& P, LD t) { return precession(P, t) * P[0] * expl(-LD(P[3]) * t) + P[4]; }},
      {"cos_quaddamp",
       [](auto& P, LD t) {
         const LD st = LD(P[3]) * t;
         return precession(P, t) * P[0] * expl(-st * st) + P[4];
       }},
      {"cos_damped_plus_decay",
       [](auto& P, LD t) {
         return precession(P, t) * P[0] * expl(-LD(P[3]) * t) + LD(P[4]) * expl(-LD(P[5]) * t) + P[6];
       }},
      {"kubo_gauss", [](auto& P, LD t) { return LD(P[0]) * thirds_gauss(P[1], t) + P[2]; }},
      {"kubo_lorentz",
       [](auto& P, LD t) {
         const LD x = LD(P[1]) * t;
         return LD(P[0]) * (1.0L + 2.0L * (1.0L - x) * expl(-x / 2.0L)) / 3.0L + P[2];
       }},
      {"kubo_gauss_damped",
       [](auto& P, LD t) { return expl(-LD(P[2]) * t) * P[0] * thirds_gauss(P[1], t) + P[3]; }},
      {"kubo_gauss_stretched",
       [](auto& P, LD t) { return stretch(P[2], P[3], t) * P[0] * thirds_gauss(P[1], t) + P[4]; }},
      {"stretched_decay", [](auto& P, LD t) { return stretch(P[1], P[2], t) * P[0] + P[3]; }},
      {"stretched_plus_decay",
       [](auto& P, LD t) { return stretch(P[1], P[2], t) * P[0] + LD(P[3]) * expl(-LD(P[4]) * t) + P[5]; }},
      {"quadratic", [](auto& P, LD t) { return LD(P[0]) * t * t + LD(P[1]) * t + P[2]; }},
  };
  return f;
}

// Parameter sets met in fits: weak and strong transverse fields (ω up to
// 600 rad/µs, 7 kG), slow and fast damping, β below and above 1, and
// baselines of either sign.
const std::map<std::string, std::vector<std::vector<float>>>& parameter_sets() {
  static const std::map<std::string, std::vector<std::vector<float>>> s = {
      {"cos_expdamp", {{0.2f, 85.1f, 0.3f, 0.8f, 0.01f}, {1, 1.5f, -1.2f, 0.05f, 0}, {0.25f, 600, 2.9f, 3.5f, -0.02f}}},
      {"cos_quaddamp", {{0.2f, 85.1f, 0.3f, 0.4f, 0.01f}, {1, 1.5f, -1.2f, 0.05f, 0}, {0.25f, 600, 2.9f, 1.7f, -0.02f}}},
      {"cos_damped_plus_decay",
       {{0.2f, 85.1f, 0.3f, 0.8f, 0.05f, 0.1f, 0.01f}, {1, 13.6f, 0, 0.3f, -0.4f, 0.02f, 0.5f}}},
      {"kubo_gauss", {{0.25f, 0.35f, 0.02f}, {1, 3.1f, 0}, {1, 0.05f, -0.3f}}},
      {"kubo_lorentz", {{0.25f, 0.35f, 0.02f}, {1, 2.2f, 0}}},
      {"kubo_gauss_damped", {{0.25f, 0.35f, 0.1f, 0.02f}, {1, 3.1f, 0.8f, 0}}},
      {"kubo_gauss_stretched", {{0.25f, 0.35f, 0.1f, 0.7f, 0.02f}, {1, 3.1f, 0.8f, 2.0f, 0}}},
      {"stretched_decay", {{0.2f, 0.8f, 0.5f, 0.01f}, {1, 2.5f, 1.0f, 0}, {1, 0.3f, 1.8f, -0.1f}}},
      {"stretched_plus_decay", {{0.2f, 0.8f, 0.5f, 0.1f, 3.0f, 0.01f}, {1, 2.5f, 1.0f, 0.5f, 0.05f, 0}}},
      {"quadratic", {{1, 2, 3}, {-0.5f, 3.0f, 1.25f}, {1e-3f, -0.2f, 7.0f}}},
  };
  return s;
}

// −2 … 32 µs in steps of 0.0005 (68 001 times, the negative ones and t = 0
// included), and a few edges.
std::vector<float> table() {
  std::vector<float> t;
  for (int i = -4000; i <= 64000; ++i) t.push_back(float(i) * 0.0005f);
  for (float x : {1e-30f, -1e-30f, 1e3f, 1e4f}) t.push_back(x);
  return t;
}

// The spacing of floats at x (at the float nearest to x; the subnormal
// spacing below the normal range).
LD float_ulp(LD x) {
  const float f = std::fabs(float(x));
  if (f < FLT_MIN) return LD(std::numeric_limits<float>::denorm_min());
  return LD(std::nextafter(f, INFINITY)) - LD(f);
}

TEST(RelaxModels, EveryClosedFormOfTheNineteenHasAModelAndNoCurve) {
  for (const auto& [name, formula] : formulas()) {
    const catalogue::Plugin* p = catalogue::find(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_NE(p->model, nullptr) << name;
    EXPECT_EQ(p->curve, nullptr) << name;  // its curve would have the entry's bits
  }
  // The toolkit's own closed forms: their model is their curve entry.
  for (const catalogue::Plugin& p : catalogue::plugins())
    if (p.curve) {
      EXPECT_EQ(p.model, p.curve) << p.name;
    }
  // The nineteen that keep running sums or tables, and the multi-dataset one
  // with its trace, have neither.
  for (const char* name : {"kubo_gauss_field", "kubo_lorentz_field", "kubo_dynamic", "gauss_dynamic",
                           "multi_kubo_gauss_damped"})
    EXPECT_EQ(catalogue::find(name)->model, nullptr) << name;
}

TEST(RelaxModels, WithinOneUlpOfFloatOfTheFormulaInLongDouble) {
  const std::vector<float> t = table();
  std::vector<float> out(t.size());
  for (const auto& [name, formula] : formulas()) {
    const catalogue::Plugin* p = catalogue::find(name);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->model, nullptr);
    LD worst = 0;
    for (const std::vector<float>& P : parameter_sets().at(name)) {
      p->model(P.data(), t.data(), out.data(), std::int64_t(t.size()));
      for (std::size_t i = 0; i < t.size(); ++i) {
        const LD ref = formula(P, LD(t[i]));
        if (std::isnan(ref)) {
          EXPECT_TRUE(std::isnan(out[i])) << describe(name, P, t[i]);
          continue;
        }
        const LD e = fabsl(LD(out[i]) - ref) / float_ulp(ref);
        worst = std::max(worst, e);
        if (!(e <= 1.0L)) ADD_FAILURE() << describe(name, P, t[i]) << ": " << out[i] << ", " << double(e) << " ulp";
      }
    }
    RecordProperty(name + "_worst_ulp", std::to_string(double(worst)));
  }
}

// The model is the formula wherever the entry's value is defined: not a
// number at the same times (a negative base to a non-integral β), both at
// t = not-a-number.
TEST(RelaxModels, NotANumberWhereTheEntryGivesOne) {
  const std::vector<float> t = {-1.0f, -0.25f, 0.0f, 0.5f, kNaN};
  for (const auto& [name, sets] : parameter_sets()) {
    const catalogue::Plugin* p = catalogue::find(name);
    for (const std::vector<float>& P : sets) {
      std::vector<float> out(t.size());
      p->model(P.data(), t.data(), out.data(), std::int64_t(t.size()));
      for (std::size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(std::isnan(out[i]), std::isnan(call(name, P, t[i]))) << describe(name, P, t[i]);
    }
  }
}

// FNV-1a over the bits of the exported entries' values on the table above:
// the values of the previous build's modules (commit 17aaf0e, run with
// KELVRA_MODULE_DIR pointing at them), so the entries the host calls are the
// same floats as before.
TEST(RelaxModels, ExportedEntriesKeepThePreviousBuildsBits) {
  const std::map<std::string, std::uint64_t> previous = {
#include "relax/tests/model_curve_digests.inc"
  };
  std::vector<float> t = table();
  t.resize(t.size() / 8);  // a point-by-point pass is slower; −2 … 2.25 µs
  for (const auto& [name, sets] : parameter_sets()) {
    std::uint64_t h = 14695981039346656037ULL;
    // How far the entry's values are from the model's (for the record).
    std::int64_t apart = 0;
    std::vector<float> model(t.size());
    for (const std::vector<float>& P : sets) {
      catalogue::find(name)->model(P.data(), t.data(), model.data(), std::int64_t(t.size()));
      for (std::size_t i = 0; i < t.size(); ++i) {
        const float v = call(name, P, t[i]);
        const std::uint32_t b = bits(v);
        for (int k = 0; k < 4; ++k) h = (h ^ ((b >> (8 * k)) & 0xff)) * 1099511628211ULL;
        if (std::isfinite(v) && std::isfinite(model[i])) apart = std::max(apart, ulps(v, model[i]));
      }
    }
    RecordProperty(name + "_entry_ulps_from_model", std::to_string(apart));
    const auto it = previous.find(name);
    const std::uint64_t before = it == previous.end() ? 0 : it->second;
    EXPECT_EQ(h, before) << "{\"" << name << "\", " << h << "ULL},";
  }
}

}  // namespace
