// The fit of an 850-point asymmetry with 5 free parameters and a two-plug-in
// closed-form model: one evaluation of the model, the whole fit, and as the
// reference the same two plug-ins called directly over the same times.
#include <benchmark/benchmark.h>

#include <cmath>

#include "analysis/data/reduction.h"
#include "analysis/data/run.h"
#include "analysis/fit/bench/legacy_fitter.h"
#include "analysis/fit/fitfile.h"
#include "analysis/fit/fitter.h"
#include "analysis/fit/load.h"
#include "analysis/fit/tests/synthetic.h"
#include "runtime/loader.h"

namespace {

using namespace analysis::fit;

const char* const kModel = "cos_expdamp(asym, gamma_mu*field, phase, 0, 0) * stretched_decay(1, rate, beta, 0)";

Block bench_block() {
  std::mt19937_64 rng(5);
  auto a = [](double t) { return 0.2 * std::cos(kGammaMu * 71.0 * t + 0.3) * std::exp(-std::pow(0.3 * t, 1.4)); };
  Block b = synthetic::asymmetry(synthetic::times(850, 0.016, 0.1), 2000, 1, 1, a, rng);
  b.index = {0, 1, 2, 3, 4};
  return b;
}

void BM_fit_reference_direct_plugins(benchmark::State& state) {
  kelvra::Plugin c("cos_expdamp"), s("stretched_decay");
  const Block b = bench_block();
  const float pc[] = {0.2f, float(kGammaMu * 71.0), 0.3f, 0.f, 0.f}, ps[] = {1.f, 0.3f, 1.4f, 0.f};
  std::vector<double> out(b.time_us.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const float t = float(b.time_us[i]);
      out[i] = double(c(pc, t)) * double(s(ps, t));
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_fit_reference_direct_plugins);

void BM_fit_model_evaluation(benchmark::State& state) {
  Model m(kModel);
  const Block b = bench_block();
  const double v[] = {0.2, 71.0, 0.3, 0.3, 1.4};
  std::vector<double> out(b.time_us.size());
  for (auto _ : state) {
    m.evaluate(v, b.time_us.data(), b.time_us.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_fit_model_evaluation);

void BM_fit_whole_850_points_5_free(benchmark::State& state) {
  Model m(kModel);
  const Block b = bench_block();
  const std::vector<Parameter> start = {{"asym", 0.15, {}, {}, {}, false},
                                        {"field", 70.5, 0.5, {}, {}, false},
                                        {"phase", 0.1, {}, {}, {}, false},
                                        {"rate", 0.5, {}, 0.0, {}, false},
                                        {"beta", 1.0, {}, 0.1, 3.0, false}};
  long evaluations = 0;
  for (auto _ : state) {
    const Result r = fit(m, {b}, start);
    evaluations = r.evaluations;
    benchmark::DoNotOptimize(r.chi2);
  }
  state.counters["evaluations"] = double(evaluations);
}
BENCHMARK(BM_fit_whole_850_points_5_free)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- Against the fitter of before (bench/legacy_fitter.cpp), in the same run.

namespace {

using analysis::fit::Block;

// B single-histogram blocks of the HIFI run (quartz, about −2 G): detectors
// spread over the forward (1–32) and backward (33–64) rings, one shared
// asymmetry per ring and one shared Gaussian width; each block its own N0
// and background, fitted by Poisson likelihood over 0.1–10 µs (bins packed
// by 4).
struct HifiFit {
  std::unique_ptr<Model> model;
  std::vector<Block> blocks;
  std::vector<Parameter> start;
  Options options;
};

std::string chi2_label(const Result& r) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "chi2=%.9g %s", r.chi2, r.converged ? "converged" : "not-converged");
  return buf;
}

HifiFit hifi_fit(int B) {
  static const analysis::Run run = analysis::read_run(std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/HIFI00180594.nxs");
  HifiFit h;
  h.model = std::make_unique<Model>("cos_quaddamp(asym, 0, 0, sigma, 0)");
  h.start = {{"asym_f", 0.15, {}, {}, {}, false}, {"asym_b", -0.15, {}, {}, {}, false},
             {"sigma", 0.2, {}, 0.0, {}, false}};
  analysis::ReductionSpec red;
  red.pack = 4;
  for (int k = 0; k < B; ++k) {
    const int hist = 1 + (k * 64) / B;
    analysis::GroupSpec g;
    g.histograms = {hist};
    const analysis::Series s = analysis::group_counts(run, g, red);
    Block b;
    b.kind = Block::Kind::histogram;
    b.label = "detector " + std::to_string(hist);
    for (std::size_t i = 0; i < s.size(); ++i)
      if (s.time_us[i] >= 0.1 && s.time_us[i] <= 10.0 && std::isfinite(s.value[i]))
        b.time_us.push_back(s.time_us[i]), b.value.push_back(s.value[i]), b.error.push_back(std::sqrt(std::max(s.value[i], 1.0)));
    b.index = {hist <= 32 ? 0 : 1, 2};
    b.n0_index = int(h.start.size());
    b.nbkg_index = int(h.start.size()) + 1;
    const double first = b.value.empty() ? 100.0 : std::max(1.0, b.value.front());
    h.start.push_back({"N0_" + std::to_string(hist), first, {}, 0.0, {}, false});
    h.start.push_back({"bkg_" + std::to_string(hist), 0.01 * first, {}, 0.0, {}, false});
    h.blocks.push_back(std::move(b));
  }
  h.options.statistic = Statistic::likelihood;
  return h;
}

template <bool Today>
void BM_fit_hifi_global(benchmark::State& state) {
  const HifiFit h = hifi_fit(int(state.range(0)));
  Result r;
  for (auto _ : state) {
    r = Today ? legacy::fit_today(*h.model, h.blocks, h.start, h.options) : fit(*h.model, h.blocks, h.start, h.options);
    benchmark::DoNotOptimize(&r);
  }
  state.counters["evaluations"] = double(r.evaluations);
  state.SetLabel(chi2_label(r));
}
BENCHMARK(BM_fit_hifi_global<false>)->Name("BM_fit_hifi_global_blocks")->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fit_hifi_global<true>)->Name("BM_fit_hifi_global_blocks_today")->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// The MUSR example (musr_32482.toml): evaluations and time, now and before.
template <bool Today>
void BM_fit_musr_example(benchmark::State& state) {
  const FitProblem f = read_fit_file(std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/musr_32482.toml");
  const auto model = build_model(f);
  const auto blocks = load_blocks(f, *model);
  Result r;
  for (auto _ : state) {
    r = Today ? legacy::fit_today(*model, blocks, f.parameters, f.options) : fit(*model, blocks, f.parameters, f.options);
    benchmark::DoNotOptimize(&r);
  }
  state.counters["evaluations"] = double(r.evaluations);
  state.SetLabel(chi2_label(r));
}
BENCHMARK(BM_fit_musr_example<false>)->Name("BM_fit_musr_example")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fit_musr_example<true>)->Name("BM_fit_musr_example_today")->Unit(benchmark::kMillisecond);

// A TF toy with no damping whose minimum lies on rate = 0, and the same toy
// damped (interior minimum) as the single-fit reference; with profile errors.
Block toy(bool damped) {
  std::mt19937_64 rng(901);
  const double rate = damped ? 0.3 : 0.0;
  Block b = synthetic::asymmetry(synthetic::times(600, 0.016, 0.1), 400, 1, 1,
                                 [=](double t) { return 0.2 * std::cos(kGammaMu * 71.0 * t + 0.3) * std::exp(-rate * t); }, rng);
  b.index = {0, 1, 2, 3};
  return b;
}

void BM_fit_toy(benchmark::State& state) {
  Model m("cos_expdamp(asym, gamma_mu*field, phase, rate, 0)");
  const Block b = toy(state.range(0) == 0);
  const std::vector<Parameter> start = {{"asym", 0.15, {}, {}, {}, false},
                                        {"field", 70.8, 0.5, {}, {}, false},
                                        {"phase", 0.2, {}, {}, {}, false},
                                        {"rate", 0.3, 0.1, 0.0, {}, false}};
  Options o;
  o.profile_errors = state.range(1) != 0;
  Result r;
  for (auto _ : state) {
    r = fit(m, {b}, start, o);
    benchmark::DoNotOptimize(&r);
  }
  state.counters["evaluations"] = double(r.evaluations);
  state.counters["at_bound"] = r.parameters[3].at_bound ? 1 : 0;
}
// A simulated p-value from 1000 toys on every core, as a ratio to the
// interior toy's single fit above.
void BM_fit_toy_simulated_p_value(benchmark::State& state) {
  Model m("cos_expdamp(asym, gamma_mu*field, phase, rate, 0)");
  const Block b = toy(true);
  const std::vector<Parameter> start = {{"asym", 0.15, {}, {}, {}, false},
                                        {"field", 70.8, 0.5, {}, {}, false},
                                        {"phase", 0.2, {}, {}, {}, false},
                                        {"rate", 0.3, 0.1, 0.0, {}, false}};
  Options o;
  o.toys = int(state.range(0));
  Result r;
  for (auto _ : state) {
    r = fit(m, {b}, start, o);
    benchmark::DoNotOptimize(&r);
  }
  state.counters["p"] = r.simulated_p_value;
}
BENCHMARK(BM_fit_toy_simulated_p_value)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: (0 interior | 1 on the bound, profile errors off | on).
BENCHMARK(BM_fit_toy)->ArgNames({"bounded", "profile"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The GPS example's first run: one fit, and a global search of 32 starts on
// every core (threads = 0) and on one, as ratios to the one fit.
void BM_fit_gps_starts(benchmark::State& state) {
  const FitProblem f = read_fit_file(std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/gps_sequence.toml");
  const auto model = build_model(f);
  const auto blocks = load_blocks(f, *model, sequence_run(f, 0));
  Options o = f.options;
  o.starts = int(state.range(0));
  o.threads = int(state.range(1));
  Result r;
  for (auto _ : state) {
    r = fit(*model, blocks, f.parameters, o);
    benchmark::DoNotOptimize(&r);
  }
  state.counters["evaluations"] = double(r.evaluations);
  state.SetLabel(chi2_label(r));
}
BENCHMARK(BM_fit_gps_starts)->ArgNames({"starts", "threads"})->Args({1, 1})->Args({32, 0})->Args({32, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
