// One evaluation of a fit model (Model::evaluate) on an 850- and a 2000-point
// grid (t = 0.1 µs + 0.016 µs·i), reported as seconds per point
// ("per_point"). Each model is timed three times in the same run:
//   model_*      Model::evaluate as the fitter calls it: a plug-in with a
//                curve entry computes the grid in one vectorised call, the
//                original nineteen are called point by point;
//   scalar_*     the same plug-ins, arguments and products through their
//                exported entries one point at a time, the path every model
//                took before the curve entries (the cost of the argument
//                expressions, a few per call, is left out);
//   libm_*       the reference: that path with the point formulas as they
//                were before relax/common/vecmath.h, with the C library's
//                exp, cos and pow (copies kept here, called through a
//                pointer as an exported entry is).
// Read model_* as a ratio to the libm_* row of the same model and grid. The
// MUSR model cos_expdamp is one of the original nineteen (unchanged): its
// rows cost the same, and that is what the fitter pays per point for those
// plug-ins.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/fit/model.h"
#include "runtime/plugin_call.h"

namespace {

using analysis::fit::kGammaMu;
using analysis::fit::Model;

using Point = float (*)(const float* P, const float* X);

// The point formulas as they were with the C library's functions.
float libm_cos_stretched(const float* P, const float* X) {
  const double t = *X;
  const double c = std::cos(double(P[1]) * t + double(P[2]));
  const double D = std::exp(-std::pow(double(P[3]) * t, double(P[4])));
  return static_cast<float>(c * D * double(P[0]) + double(P[5]));
}

float libm_gauss_decay(const float* P, const float* X) {
  const double s = double(P[1]) * double(*X);
  const double G = std::exp(-0.5 * (s * s));
  return static_cast<float>(G * double(P[0]) + double(P[2]));
}

double libm_phi(double x) {
  constexpr std::array<double, 17> kInvFact = [] {
    std::array<double, 17> c{};
    double f = 1.0;
    for (int n = 0; n < 17; ++n) c[n] = f /= double(n + 2);
    return c;
  }();
  if (std::fabs(x) < 0.5) {
    double s = 0.0;
    for (int n = 16; n >= 0; --n) s = kInvFact[n] - x * s;
    return s;
  }
  return (std::expm1(-x) + x) / (x * x);
}

float libm_abragam(const float* P, const float* X) {
  const double t = std::fabs(double(*X));
  const double d = double(P[1]) * t;
  const double G = std::exp(-(d * d * libm_phi(double(P[2]) * t)));
  return static_cast<float>(G * double(P[0]) + double(P[3]));
}

float libm_internal_field_lorentz(const float* P, const float* X) {
  const double t = *X;
  const double T = std::cos(double(P[1]) * t + double(P[2])) * std::exp(-(double(P[3]) * t));
  const double L = std::exp(-(double(P[4]) * t));
  const double G = (2.0 * T + L) / 3.0;
  return static_cast<float>(G * double(P[0]) + double(P[5]));
}

struct Factor {
  const char* plugin;
  std::vector<float> P;
  Point libm = nullptr;  // the previous formula; nullptr: the exported entry (unchanged)
};

struct Case {
  const char* text;         // the model
  std::vector<double> values;  // its parameters, in order of first use
  std::vector<Factor> factors;  // the same model as plug-ins with their arguments
};

std::vector<double> grid(std::size_t n) {
  std::vector<double> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = 0.1 + 0.016 * double(i);
  return t;
}

const float kOmega = float(kGammaMu * 71.0);  // 71 G

const Case kCases[] = {
    {"cos_stretched(asym, gamma_mu*field, phase, rate, beta, 0)",
     {0.2, 71.0, 0.3, 0.3, 1.4},
     {{"cos_stretched", {0.2f, kOmega, 0.3f, 0.3f, 1.4f, 0.f}, &libm_cos_stretched}}},
    {"gauss_decay(asym, sigma, 0)", {0.2, 0.35}, {{"gauss_decay", {0.2f, 0.35f, 0.f}, &libm_gauss_decay}}},
    {"abragam(asym, delta, nu, 0)", {0.2, 0.4, 1.5}, {{"abragam", {0.2f, 0.4f, 1.5f, 0.f}, &libm_abragam}}},
    {"internal_field_lorentz(asym, gamma_mu*field, phase, lambda, lt, 0) * gauss_decay(1, sigma, 0)",
     {0.2, 71.0, 0.3, 0.5, 0.05, 0.35},
     {{"internal_field_lorentz", {0.2f, kOmega, 0.3f, 0.5f, 0.05f, 0.f}, &libm_internal_field_lorentz},
      {"gauss_decay", {1.f, 0.35f, 0.f}, &libm_gauss_decay}}},
    {"cos_expdamp(asym, gamma_mu*field, phase, rate, base)",
     {0.2, 71.0, 0.3, 0.3, 0.01},
     {{"cos_expdamp", {0.2f, kOmega, 0.3f, 0.3f, 0.01f}}}},
};

void per_point(benchmark::State& state, std::size_t n) {
  state.counters["per_point"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void model(benchmark::State& state, int which) {
  const Case& c = kCases[which];
  const std::size_t n = std::size_t(state.range(0));
  Model m(c.text);
  const std::vector<double> t = grid(n);
  std::vector<double> out(n);
  for (auto _ : state) {
    m.evaluate(c.values.data(), t.data(), n, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_point(state, n);
}

// The scalar path as Model::evaluate ran it before: per factor, each time
// rounded to single precision and the point formula called at it (the
// exported entry, or with `libm` the previous formula through a pointer the
// compiler cannot see through); the factors multiplied into the term in
// double.
void scalar(benchmark::State& state, int which, bool libm) {
  const Case& c = kCases[which];
  const std::size_t n = std::size_t(state.range(0));
  std::vector<kelvra::PluginCall> plugins;
  std::vector<Point> points;
  plugins.reserve(c.factors.size());
  for (const Factor& f : c.factors) {
    plugins.emplace_back(f.plugin);
    points.push_back(libm && f.libm ? f.libm : plugins.back().entry);
  }
  benchmark::DoNotOptimize(points.data());
  const std::vector<double> t = grid(n);
  std::vector<double> out(n), term(n), factor(n);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
    std::fill(term.begin(), term.end(), 1.0);
    for (std::size_t k = 0; k < plugins.size(); ++k) {
      const float* P = c.factors[k].P.data();
      const Point point = points[k];
      for (std::size_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(t[i]);
        factor[i] = double(point(P, &x));
      }
      for (std::size_t i = 0; i < n; ++i) term[i] *= factor[i];
    }
    for (std::size_t i = 0; i < n; ++i) out[i] += term[i];
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  per_point(state, n);
}

#define MODEL_BENCH(label, which)                                                                   \
  void BM_model_##label(benchmark::State& s) { model(s, which); }                                \
  void BM_model_scalar_##label(benchmark::State& s) { scalar(s, which, false); }                 \
  void BM_model_libm_##label(benchmark::State& s) { scalar(s, which, true); }                    \
  BENCHMARK(BM_model_##label)->Arg(850)->Arg(2000)->Unit(benchmark::kMicrosecond);             \
  BENCHMARK(BM_model_scalar_##label)->Arg(850)->Arg(2000)->Unit(benchmark::kMicrosecond);      \
  BENCHMARK(BM_model_libm_##label)->Arg(850)->Arg(2000)->Unit(benchmark::kMicrosecond)

MODEL_BENCH(cos_stretched, 0);
MODEL_BENCH(gauss_decay, 1);
MODEL_BENCH(abragam, 2);
MODEL_BENCH(internal_field_lorentz_times_gauss_decay, 3);
MODEL_BENCH(musr_cos_expdamp, 4);

}  // namespace
