// The main job's simulation check over many seeds: mc_dynamic_gauss at the
// main job's inputs (HW = 5 G, TH = 1 µs, D = π/2, PW = 0.01 µs, N = 2·10^9
// weight units, about 400 000 muons) with MC_SEED = 1 … 40, each spectrum
// compared with its theory (tools/mc_theory.h) in sixteen 0.5 µs windows.
//
// Counters: chi2_mean, the mean chi-square over the seeds; chi2_expected and
// chi2_mean_sd, what it is on average when the theory is right and the
// standard deviation of a 40-seed mean (Student's t pulls); gauss_chi2_mean,
// the same for a Gaussian without the cut at the cut's width (the comparison
// mc_compare made before it modelled the cut: 23.5 there). The benchmark
// fails (SkipWithError) when chi2_mean lies more than 3 standard deviations
// from chi2_expected: the simulator and its theory then disagree.
//
//   build/bin/toolkit_bench --benchmark_filter=mc_compare
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/loader.h"
#include "runtime/tests/fixture.h"
#include "tools/mc_theory.h"

namespace {

void BM_mc_compare_seeds(benchmark::State& state) {
  constexpr int kSeeds = 40;
  constexpr float kD = 1.5707964f;
  const double hw = 5.0, th = 1.0, amplitude = std::sin(double(kD)) / (3.0 * double(kD));
  const mc_theory::CutGaussDynamic theory(hw, th, 3.0, 8.1);
  kelvra::Plugin gauss("kubo_dynamic_field");
  const float P[5] = {float(amplitude), float(mc_theory::kGammaMu * hw * std::sqrt(theory.variance_fraction())),
                      float(1.0 / th), 0.0f, 0.0f};
  kelvra::ScratchDir dir;
  setenv("KELVRA_TRACE_DIR", dir.path().c_str(), 1);
  kelvra::CommandRun run("mc_dynamic_gauss");
  run.params.set_int("N", 2000000000);
  run.params.set_real("PW", 0.01f);
  run.params.set_real("HW", float(hw));
  run.params.set_real("HL", 0.0f);
  run.params.set_real("D", kD);
  run.params.set_int("RUNNO", 1);
  run.params.set_real("TH", float(th));
  double sum = 0, sum_gauss = 0, expected = 0, variance = 0;
  for (auto _ : state) {
    sum = sum_gauss = expected = variance = 0;
    for (int seed = 1; seed <= kSeeds; ++seed) {
      setenv("MC_SEED", std::to_string(seed).c_str(), 1);
      run.run();
      const auto& t = run.result("XPT").values;
      const auto& a = run.result("YPT").values;
      const auto& e = run.result("YERR").values;
      std::vector<mc_theory::Bin> bins;
      for (std::size_t i = 0; i < t.size(); ++i)
        if (e[i] > 0) bins.push_back({double(t[i]), double(a[i])});
      const double width = double(t[1]) - double(t[0]);
      const auto c = mc_theory::compare(
          bins, [&](double x) { return amplitude * theory.bin_average(x, width); }, 0.5, 8.0);
      sum += c.chi2;
      expected += c.expected;
      variance += c.spread * c.spread;
      sum_gauss += mc_theory::compare(bins, [&](double x) { return double(gauss(P, float(x))); }, 0.5, 8.0).chi2;
    }
  }
  unsetenv("MC_SEED");
  unsetenv("KELVRA_TRACE_DIR");
  const double mean = sum / kSeeds, want = expected / kSeeds, sd = std::sqrt(variance) / kSeeds;
  state.counters["chi2_mean"] = mean;
  state.counters["chi2_expected"] = want;
  state.counters["chi2_mean_sd"] = sd;
  state.counters["gauss_chi2_mean"] = sum_gauss / kSeeds;
  if (std::fabs(mean - want) > 3 * sd) {
    char why[160];
    std::snprintf(why, sizeof why, "mean chi-square %.2f over %d seeds, expected %.2f +- %.2f", mean, kSeeds, want,
                  sd);
    state.SkipWithError(why);
  }
}
BENCHMARK(BM_mc_compare_seeds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
