// The automatic view pack chosen from the model (block_view_options) against
// the reference, drawing the block at the points' automatic pack
// (plot::drawn_block: what every figure does anyway): a 2000 G precession in
// bins of 1 ns, 8000 and 100000 points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "analysis/fit/views.h"

namespace {

using namespace analysis::fit;

analysis::plot::BlockView high_field(int points) {
  analysis::plot::BlockView v;
  v.label = "bench";
  for (int i = 0; i < points; ++i) {
    const double t = 0.005 + 0.001 * i;
    const double a = 0.2 * std::exp(-0.3 * t) * std::cos(kGammaMu * 2000 * t + 0.4);
    v.time_us.push_back(t), v.value.push_back(a), v.error.push_back(0.01), v.model.push_back(a);
  }
  const int fine = std::min(20000, std::max(500, 4 * points));
  for (int i = 0; i < fine; ++i) {
    const double t = v.time_us.front() + (v.time_us.back() - v.time_us.front()) * i / (fine - 1);
    v.fine_time.push_back(t);
    v.fine_model.push_back(0.2 * std::exp(-0.3 * t) * std::cos(kGammaMu * 2000 * t + 0.4));
  }
  return v;
}

void BM_view_choice(benchmark::State& state) {
  const analysis::plot::BlockView v = high_field(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(block_view_options(v, {}).options.view_pack);
}
BENCHMARK(BM_view_choice)->ArgName("points")->Arg(8000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_view_drawn_block_reference(benchmark::State& state) {
  const analysis::plot::BlockView v = high_field(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(analysis::plot::drawn_block(v, {}).x.size());
}
BENCHMARK(BM_view_drawn_block_reference)->ArgName("points")->Arg(8000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
