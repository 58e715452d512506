// The fitter's models of the original nineteen's closed forms
// (catalogue::Plugin::model: the formula in double, one vectorised call per
// grid) against the path they replace in fits, the exported entry called
// once per point, on the same 2000-point grid (0 … 16 µs) in the same run:
// BM_relax_model_NAME against BM_relax_model_scalar_NAME, ns per point in
// the "ns/point" counter.
#include <benchmark/benchmark.h>

#include <vector>

#include "relax/catalogue.h"
#include "runtime/loader.h"

namespace {

std::vector<float> grid() {
  std::vector<float> t(2000);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = 0.008f * float(i);
  return t;
}

void model(benchmark::State& state, const char* name, std::vector<float> P) {
  const catalogue::Curve curve = catalogue::find(name)->model;
  const std::vector<float> t = grid();
  std::vector<float> out(t.size());
  for (auto _ : state) {
    curve(P.data(), t.data(), out.data(), std::int64_t(t.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns/point"] =
      benchmark::Counter(double(t.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void scalar(benchmark::State& state, const char* name, std::vector<float> P) {
  kelvra::Plugin plugin(name);
  const std::vector<float> t = grid();
  std::vector<float> out(t.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < t.size(); ++i) out[i] = plugin(P.data(), t[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns/point"] =
      benchmark::Counter(double(t.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

#define MODEL_BENCH(name, ...)                                                          \
  void BM_relax_model_##name(benchmark::State& s) { model(s, #name, __VA_ARGS__); }         \
  void BM_relax_model_scalar_##name(benchmark::State& s) { scalar(s, #name, __VA_ARGS__); } \
  BENCHMARK(BM_relax_model_##name);                                                     \
  BENCHMARK(BM_relax_model_scalar_##name)

MODEL_BENCH(cos_expdamp, {0.2f, 6.05f, 0.3f, 0.4f, 0.01f});
MODEL_BENCH(cos_quaddamp, {0.2f, 6.05f, 0.3f, 0.2f, 0.01f});
MODEL_BENCH(cos_damped_plus_decay, {0.2f, 6.05f, 0.3f, 0.4f, 0.05f, 0.1f, 0.01f});
MODEL_BENCH(kubo_gauss, {0.25f, 0.35f, 0.02f});
MODEL_BENCH(kubo_lorentz, {0.25f, 0.35f, 0.02f});
MODEL_BENCH(kubo_gauss_damped, {0.25f, 0.35f, 0.1f, 0.02f});
MODEL_BENCH(kubo_gauss_stretched, {0.25f, 0.35f, 0.1f, 0.7f, 0.02f});
MODEL_BENCH(stretched_decay, {1.0f, 0.3f, 1.4f, 0.0f});
MODEL_BENCH(stretched_plus_decay, {0.2f, 0.8f, 0.5f, 0.1f, 3.0f, 0.01f});
MODEL_BENCH(quadratic, {1.0f, 2.0f, 3.0f});

}  // namespace
