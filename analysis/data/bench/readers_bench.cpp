// What reading a file in another process costs: the shared MUD run (4 ×
// 12800 bins) read in this process, and the same read done in a forked
// child whose Run comes back through the pipe (fork, the codec both ways,
// the reap), which must stay small beside the read; and the MUSR v1 run
// (32 × 1500 bins, HDF4) read as every command reads it, by the spawned
// HDF4 reading program, against the reading it replaced (the NeXus
// library's path look-ups in a forked child), kept as the reference; and
// the two parts of the program's read, its work and its start.
#include <benchmark/benchmark.h>

#include <string>

#include "analysis/data/hdf4_reader/hdf4_file.h"
#include "analysis/data/readers.h"
#include "analysis/data/run.h"
#include "analysis/data/tests/napi_reference.h"

namespace {

const std::string kRuns = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/";

// Every benchmark of this program reads its files afresh: a run kept from
// an earlier read (analysis::keep_runs) would time the copy, not the read.
// BM_data_read_musr_v1_kept times the kept path on its own.
const bool kReadAfresh = (analysis::keep_runs(0), true);

void BM_data_read_mud(benchmark::State& state) {
  for (auto _ : state) {
    analysis::Run run = analysis::read_run(kRuns + "000100.msr");
    benchmark::DoNotOptimize(run.periods.data());
  }
}
BENCHMARK(BM_data_read_mud)->Unit(benchmark::kMillisecond);

void BM_data_read_mud_in_child(benchmark::State& state) {
  const std::string path = kRuns + "000100.msr";
  for (auto _ : state) {
    analysis::Run run = analysis::read_in_child(path, "MUD", [&] { return analysis::read_run(path); }, 10);
    benchmark::DoNotOptimize(run.periods.data());
  }
}
BENCHMARK(BM_data_read_mud_in_child)->Unit(benchmark::kMillisecond);

// The reference: a forked child opening each path through the NeXus library.
void BM_data_read_musr_v1_napi_fork(benchmark::State& state) {
  const std::string path = kRuns + "32482.NXS";
  for (auto _ : state) {
    analysis::Run run = analysis::reference::read_nexus1_through_napi(path, 10);
    benchmark::DoNotOptimize(run.periods.data());
  }
}
BENCHMARK(BM_data_read_musr_v1_napi_fork)->Unit(benchmark::kMillisecond)->UseRealTime();

// The toolkit's reading: the HDF4 reading program, spawned.
void BM_data_read_musr_v1(benchmark::State& state) {
  for (auto _ : state) {
    analysis::Run run = analysis::read_run(kRuns + "32482.NXS");
    benchmark::DoNotOptimize(run.periods.data());
  }
}
BENCHMARK(BM_data_read_musr_v1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file read again by a process that keeps runs (a notebook fitting
// one run again and again): its bytes read and compared, the kept run copied.
void BM_data_read_musr_v1_kept(benchmark::State& state) {
  analysis::keep_runs(std::size_t(256) << 20);
  analysis::read_run(kRuns + "32482.NXS");
  for (auto _ : state) {
    analysis::Run run = analysis::read_run(kRuns + "32482.NXS");
    benchmark::DoNotOptimize(run.periods.data());
  }
  analysis::keep_runs(0);
}
BENCHMARK(BM_data_read_musr_v1_kept)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's work without its start: the same read in this process
// (never done outside the program but here, where the file is sound).
void BM_data_read_musr_v1_program_work(benchmark::State& state) {
  const std::string path = kRuns + "32482.NXS";
  for (auto _ : state) {
    analysis::Run run = analysis::read_nexus1_in_this_process(path);
    std::string answer = analysis::encode_run(run);
    benchmark::DoNotOptimize(answer.data());
  }
}
BENCHMARK(BM_data_read_musr_v1_program_work)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under it: the reading program started without a file, which
// answers at once (its usage, a refusal).
void BM_data_spawn_only(benchmark::State& state) {
  const std::string program = analysis::hdf4_reader_program();
  for (auto _ : state) {
    try {
      analysis::read_with_program("x", "HDF4", {program}, 10);
    } catch (const analysis::DataError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_data_spawn_only)->Unit(benchmark::kMillisecond)->UseRealTime();

// The HIFI run (NeXus v2) as every command reads it, by the HDF5 reading
// program started for the file, against the reference: the same read and
// checks through HDF5 in this process, as the toolkit read v2 files before
// HDF5's own faults on damaged images moved them out. The ratio is the
// price of the isolation: the program's start and the Run's trip through
// the pipe.
void BM_data_read_hifi_v2_in_process(benchmark::State& state) {
  const std::string path = kRuns + "HIFI00180594.nxs";
  for (auto _ : state) {
    analysis::Run run = analysis::read_nexus2_in_this_process(path);
    analysis::validate_run(run);
    benchmark::DoNotOptimize(run.periods.data());
  }
}
BENCHMARK(BM_data_read_hifi_v2_in_process)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_data_read_hifi_v2_isolated(benchmark::State& state) {
  const std::string path = kRuns + "HIFI00180594.nxs";
  for (auto _ : state) {
    analysis::Run run = analysis::read_nexus(path, "nexus2", analysis::kHdf4Seconds);
    analysis::validate_run(run);
    benchmark::DoNotOptimize(run.periods.data());
  }
}
BENCHMARK(BM_data_read_hifi_v2_isolated)->Unit(benchmark::kMillisecond)->UseRealTime();

// The HDF5 reading program's floor: started without a file's bytes to read
// (its usage, a refusal), as BM_data_spawn_only does for the HDF4 one.
void BM_data_spawn_only_hdf5(benchmark::State& state) {
  const std::string program = analysis::nexus2_reader_program();
  for (auto _ : state) {
    try {
      analysis::read_with_program("x", "HDF5", {program, "a", "b"}, 10);
    } catch (const analysis::DataError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_data_spawn_only_hdf5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
