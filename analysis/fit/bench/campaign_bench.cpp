// The start campaign: how often a fit from an ordinary start reaches the
// minimum, and how often it calls a wrong point converged, over starts
// spread as a user's would be (tests/campaign.h has the problems and the
// independent references; the test runs a fixed sample of the same).
// Printed beside MINUIT2's figures on the same problems, measured once by
// hand with iminuit 2.11.2 (python3-iminuit) by bench/iminuit_campaign.py
// on 2027-01-05: MUSR 32482, 200 phase starts: 189 reached χ² 285.168,
// 6 valid minima elsewhere; the TF run (the same recipe drawn by numpy),
// 400 starts: 398 reached the scan's minimum, 2 valid elsewhere. (The
// issue that asked for this quotes iminuit at 97 of 100 MUSR phase starts.)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/fitter.h"
#include "analysis/fit/load.h"
#include "analysis/fit/tests/campaign.h"

namespace {

using namespace analysis::fit;

void report(benchmark::State& state, int n, int reached, int wrong, double iminuit_reached, double iminuit_wrong) {
  state.counters["reached"] = double(reached) / n;
  state.counters["false_converged"] = double(wrong) / n;
  state.counters["iminuit_reached"] = iminuit_reached;
  state.counters["iminuit_false"] = iminuit_wrong;
  state.counters["reached_vs_iminuit"] = (double(reached) / n) / iminuit_reached;
}

void BM_campaign_musr_phase_starts(benchmark::State& state) {
  const FitProblem f = read_fit_file(std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/musr_32482.toml");
  const auto model = build_model(f);
  const auto blocks = load_blocks(f, *model);
  const int n = int(state.range(0));
  int reached = 0, wrong = 0;
  for (auto _ : state) {
    reached = wrong = 0;
    for (int k = 0; k < n; ++k) {
      auto p = f.parameters;
      for (auto& q : p)
        if (q.name == "phase") q.value = campaign::musr_phase(k, n);
      const Result r = fit(*model, blocks, p);
      const bool at = std::abs(r.chi2 - campaign::kMusrMinimum) < 0.01;
      reached += at;
      wrong += r.converged && !at;
    }
  }
  report(state, n, reached, wrong, 189.0 / 200, 6.0 / 200);
  std::printf("MUSR 32482, %d phase starts: %d reached chi2 %.3f, %d converged elsewhere (iminuit: 189/200, 6)\n", n,
              reached, campaign::kMusrMinimum, wrong);
}
BENCHMARK(BM_campaign_musr_phase_starts)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_campaign_tf_random_starts(benchmark::State& state) {
  const Block b = campaign::tf_block(11);
  const double reference = campaign::tf_scan_minimum(b, 66, 76);
  const Model model(campaign::kTfModel);
  const int n = int(state.range(0));
  int reached = 0, wrong = 0;
  for (auto _ : state) {
    reached = wrong = 0;
    std::mt19937_64 rng(2029);
    for (int k = 0; k < n; ++k) {
      const Result r = fit(model, {b}, campaign::tf_start(rng));
      const bool at = std::abs(r.chi2 - reference) < 0.01;
      reached += at;
      wrong += r.converged && !at;
    }
  }
  report(state, n, reached, wrong, 398.0 / 400, 2.0 / 400);
  std::printf("TF run, %d starts (field 71 +- 5 G, any phase): %d reached chi2 %.3f, %d converged elsewhere "
              "(iminuit: 398/400, 2)\n", n, reached, reference, wrong);
}
BENCHMARK(BM_campaign_tf_random_starts)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
