// One field segment's spin rotation: each sine and cosine taken once
// (mc::rotate_spin) against the straightforward form with every value taken
// where the formula names it (the reference, same bits), on the same fields.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "montecarlo/common/spin.h"
#include "montecarlo/tests/mc_spin_reference.h"

namespace {

struct Segments {
  std::vector<double> B, alpha;
  Segments() {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> field(0.0, 5.0);
    std::uniform_real_distribution<double> angle(0.0, 3.0);
    for (int i = 0; i < 4096; ++i) {
      for (int k = 0; k < 3; ++k) B.push_back(field(rng));
      alpha.push_back(angle(rng));
    }
  }
};

template <void (*Rotate)(double*, double, double, double, double)>
void rotate_segments(benchmark::State& state) {
  static const Segments seg;
  double S[3] = {0, 0, 1};
  for (auto _ : state) {
    for (size_t i = 0; i < seg.alpha.size(); ++i) Rotate(S, seg.B[3 * i], seg.B[3 * i + 1], seg.B[3 * i + 2], seg.alpha[i]);
    benchmark::DoNotOptimize(S);
  }
  state.counters["segments/s"] =
      benchmark::Counter(double(seg.alpha.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_mc_rotate_spin_reference(benchmark::State& state) { rotate_segments<mc_test::reference_rotate_spin>(state); }
void BM_mc_rotate_spin(benchmark::State& state) { rotate_segments<mc::rotate_spin>(state); }

}  // namespace

BENCHMARK(BM_mc_rotate_spin_reference);
BENCHMARK(BM_mc_rotate_spin);
