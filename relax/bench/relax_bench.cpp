// One call of each relaxation plug-in through its exported entry, as a fitter
// makes it. The longitudinal-field functions are timed at t = 10 µs (9 999
// fine or 1 000 coarse integration steps); the dynamic functions with a table
// build on every call (a new Δ each iteration, so every call misses the
// cache) and with the pair found in the cache.
#include <benchmark/benchmark.h>

#include <vector>

#include "kelvra/fixture.h"
#include "kelvra/loader.h"

namespace {

void call_plugin(benchmark::State& state, const char* name, std::vector<float> P, float t) {
  kelvra::Plugin p(name);
  // The entry is reached through a pointer into a loaded library, so the call
  // cannot be hoisted; only the result is kept alive. (The time is not passed
  // through DoNotOptimize: with this compiler that clobbers a float in memory.)
  const float x = t;
  float value = 0;
  for (auto _ : state) {
    value = p.entry(P.data(), &x);
    benchmark::DoNotOptimize(value);
  }
  state.counters["value"] = value;
}

#define RELAX_BENCH(name, t, ...)                                                         \
  void BM_relax_##name(benchmark::State& state) { call_plugin(state, #name, {__VA_ARGS__}, t); } \
  BENCHMARK(BM_relax_##name)

RELAX_BENCH(kubo_gauss, 1.3f, 1, 0.7f, 0.01f);
RELAX_BENCH(kubo_lorentz, 1.3f, 1, 0.7f, 0.01f);
RELAX_BENCH(kubo_gauss_damped, 1.3f, 1, 0.7f, 0.2f, 0.01f);
RELAX_BENCH(kubo_gauss_stretched, 1.3f, 1, 0.7f, 0.2f, 0.6f, 0.01f);
RELAX_BENCH(cos_expdamp, 1.3f, 0.25f, 13.55f, 0.1f, 0.3f, 0.01f);
RELAX_BENCH(cos_quaddamp, 1.3f, 0.25f, 13.55f, 0.1f, 0.3f, 0.01f);
RELAX_BENCH(cos_damped_plus_decay, 1.3f, 0.25f, 13.55f, 0.1f, 0.3f, 0.1f, 1.1f, 0.01f);
RELAX_BENCH(stretched_decay, 1.3f, 1, 0.5f, 0.6f, 0.01f);
RELAX_BENCH(stretched_plus_decay, 1.3f, 1, 0.5f, 0.6f, 0.2f, 1.1f, 0.01f);
RELAX_BENCH(quadratic, 1.3f, 1, 2, 3);
RELAX_BENCH(kubo_gauss_field, 10.0f, 1, 0.7f, 30, 0.01f);
RELAX_BENCH(kubo_gauss_field_damped, 10.0f, 1, 0.7f, 30, 0.1f, 0.01f);
RELAX_BENCH(kubo_lorentz_field, 10.0f, 1, 0.7f, 30, 0.01f);
RELAX_BENCH(kubo_lorentz_field_plus_exp, 10.0f, 1, 0.7f, 30, 0.6f, 0.3f);
RELAX_BENCH(kubo_lorentz_field_plus_stretched, 10.0f, 1, 0.7f, 30, 0.6f, 0.3f, 0.8f, 0.2f, 0.1f, 1.5f, 0.01f);

void BM_relax_kubo_dynamic_cached(benchmark::State& state) { call_plugin(state, "kubo_dynamic", {1, 0.5f, 1.2f, 0.01f}, 3.3f); }
BENCHMARK(BM_relax_kubo_dynamic_cached);

void BM_relax_kubo_dynamic_build(benchmark::State& state) {
  kelvra::Plugin p("kubo_dynamic");
  float P[4] = {1, 0.5f, 1.2f, 0.01f};
  float t = 3.3f;
  for (auto _ : state) {
    P[1] += 1e-4f;  // a pair never met before: every call fills an entry
    benchmark::DoNotOptimize(p.entry(P, &t));
  }
}
BENCHMARK(BM_relax_kubo_dynamic_build)->Unit(benchmark::kMillisecond);

void BM_relax_multi_kubo_gauss_damped(benchmark::State& state) {
  kelvra::ScratchDir dir;  // the trace file lands here
  kelvra::Plugin p("multi_kubo_gauss_damped");
  const float P[16] = {3, 4, 1, 0, 2, 2, 5, 5, 10, 2, 0.8f, 0.3f, 0.6f, 0.9f, 0.1f, 0.05f};
  float t = 3.0f;
  for (auto _ : state) benchmark::DoNotOptimize(p.entry(P, &t));
}
BENCHMARK(BM_relax_multi_kubo_gauss_damped);

}  // namespace
