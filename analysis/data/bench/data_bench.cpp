// Reading and reducing the shared HIFI run (NeXus v2, 64 histograms of 2048
// bins): the read alone, the reduction alone (two groups of 32, t0-aligned,
// dead-time corrected with the file's dead times, packed by 4, then the
// asymmetry), both together, and as the reference the plain read of the
// file's bytes, which the whole is to be dominated by.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "analysis/data/reduction.h"
#include "analysis/data/run.h"

namespace {

const std::string kHifi = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/HIFI00180594.nxs";

analysis::AsymmetrySpec hifi_setup() {
  analysis::AsymmetrySpec setup;
  setup.forward.histograms = analysis::parse_histogram_list("1-32");
  setup.backward.histograms = analysis::parse_histogram_list("33-64");
  setup.reduction.pack = 4;
  return setup;
}

void BM_data_file_bytes_hifi(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(kHifi, std::ios::binary | std::ios::ate);
    std::string bytes(std::size_t(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_data_file_bytes_hifi)->Unit(benchmark::kMillisecond);

void BM_data_read_hifi(benchmark::State& state) {
  for (auto _ : state) {
    analysis::Run run = analysis::read_run(kHifi);
    benchmark::DoNotOptimize(run.periods.data());
  }
}
BENCHMARK(BM_data_read_hifi)->Unit(benchmark::kMillisecond);

void BM_data_reduce_hifi(benchmark::State& state) {
  const analysis::Run run = analysis::read_run(kHifi);
  const analysis::AsymmetrySpec setup = hifi_setup();
  for (auto _ : state) {
    analysis::Series a = analysis::asymmetry(run, setup);
    benchmark::DoNotOptimize(a.value.data());
  }
}
BENCHMARK(BM_data_reduce_hifi)->Unit(benchmark::kMillisecond);

void BM_data_read_and_reduce_hifi(benchmark::State& state) {
  const analysis::AsymmetrySpec setup = hifi_setup();
  for (auto _ : state) {
    const analysis::Run run = analysis::read_run(kHifi);
    analysis::Series a = analysis::asymmetry(run, setup);
    benchmark::DoNotOptimize(a.value.data());
  }
}
BENCHMARK(BM_data_read_and_reduce_hifi)->Unit(benchmark::kMillisecond);

}  // namespace
