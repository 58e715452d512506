// Sequences of independent runs (start = "file", figures = "none") from
// reading to the written set, against one run alone in the same run of the
// benchmark: the ratios N-run/1-run for N = 15, 30, 60 on one thread and on
// every core give the growth with N. The runs are links to the shared MUSR
// run (NeXus v1), to the three GPS runs in turn (PSI-BIN), or to the HIFI
// run (NeXus v2, read through HDF5) in a temporary folder: a
// sequence's runs get folders named after their files. The counters split
// each iteration into fit_run (reading, reducing, fitting) and
// write_fit_run (tables, pages, the synced set), in seconds per iteration.
//
// Also profile errors, the parameters stepped on one thread and on every
// core, against the same fit without them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/fitter.h"
#include "analysis/fit/load.h"
#include "analysis/fit/run.h"

namespace {

namespace fs = std::filesystem;
using namespace analysis::fit;

const std::string kRuns = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/";
const std::string kExamples = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/";

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream o;
  o << in.rdbuf();
  return o.str();
}

void replace(std::string& s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  if (at == std::string::npos) throw std::runtime_error("bench set-up: \"" + from + "\" not in the example");
  s.replace(at, from.size(), to);
}

// The folder of links and fit files, made once for the process.
struct Setup {
  fs::path dir;
  Setup() {
    dir = fs::temp_directory_path() / ("kelvra_sequence_bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // MUSR 32482 (the example's block) and the three GPS runs, taken in turn.
    const char* gps[] = {"deltat_pta_gps_3110.bin", "deltat_pta_gps_3111.bin", "deltat_pta_gps_3112.bin"};
    for (int k = 1; k <= 60; ++k) {
      fs::create_symlink(kRuns + "32482.NXS", dir / ("musr_" + std::to_string(k) + ".NXS"));
      fs::create_symlink(kRuns + gps[(k - 1) % 3], dir / ("gps_" + std::to_string(k) + ".bin"));
      fs::create_symlink(kRuns + "HIFI00180594.nxs", dir / ("hifi_" + std::to_string(k) + ".nxs"));
    }
    // HIFI (quartz, about −2 G): the forward and backward rings, a static
    // Gaussian Kubo–Toyabe.
    const std::string hifi =
        "[[data]]\nforward = { histograms = \"1-32\" }\nbackward = { histograms = \"33-64\" }\npack = 4\n"
        "range = [0.1, 10.0]\n\n[parameters]\nasym = { value = 0.15 }\nsigma = { value = 0.2, min = 0.0 }\n"
        "base = { value = 0.0 }\n\n[fit]\nfigures = \"none\"\n\n[model]\nasymmetry = \"kubo_gauss(asym, sigma, base)\"\n";
    std::string hifi_one = hifi;
    replace(hifi_one, "[[data]]", "[[data]]\nfile = \"hifi_1.nxs\"");
    write("hifi_1.toml", hifi_one);
    std::string musr = slurp(kExamples + "musr_32482.toml");
    replace(musr, "[model]", "[fit]\nfigures = \"none\"\n\n[model]");
    std::string one = musr;
    replace(one, "../../../data/runs/32482.NXS", "musr_1.NXS");
    write("musr_1.toml", one);
    replace(musr, "file = \"../../../data/runs/32482.NXS\"\n", "");

    std::string g = slurp(kExamples + "gps_sequence.toml");
    replace(g, "[model]", "[fit]\nfigures = \"none\"\n\n[model]");
    g = g.substr(0, g.find("\n[sequence]") + 1);
    std::string gps_one = g;
    replace(gps_one, "[[data]]", "[[data]]\nfile = \"gps_1.bin\"");
    write("gps_1.toml", gps_one);

    // Sequences of the first N links, for the growth with N.
    for (int n : {15, 30, 60}) {
      std::string musr_files, gps_files, hifi_files;
      for (int k = 1; k <= n; ++k) {
        hifi_files += (k > 1 ? ", \"hifi_" : "\"hifi_") + std::to_string(k) + ".nxs\"";
        musr_files += (k > 1 ? ", \"musr_" : "\"musr_") + std::to_string(k) + ".NXS\"";
        gps_files += (k > 1 ? ", \"gps_" : "\"gps_") + std::to_string(k) + ".bin\"";
      }
      write("musr_" + std::to_string(n) + ".toml",
            musr + "\n[sequence]\nfiles = [" + musr_files + "]\nstart = \"file\"\nagainst = \"run\"\n");
      write("gps_" + std::to_string(n) + ".toml",
            g + "[sequence]\nfiles = [" + gps_files + "]\nstart = \"file\"\nagainst = \"temperature\"\n");
      write("hifi_" + std::to_string(n) + ".toml",
            hifi + "\n[sequence]\nfiles = [" + hifi_files + "]\nstart = \"file\"\nagainst = \"run\"\n");
    }
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

const Setup& setup() {
  static const Setup s;
  return s;
}

// One iteration: fit_run, then write_fit_run into a fresh folder. Args
// (runs: 1 is the fit of one run alone, the reference; threads, 0 = every core).
void BM_sequence(benchmark::State& state, const char* kind) {
  const Setup& s = setup();
  RunOptions o;
  o.threads = int(state.range(1));
  o.console = std::fopen("/dev/null", "w");
  const std::string file = std::string(kind) + "_" + std::to_string(state.range(0)) + ".toml";
  const std::string out = s.path("out_" + file);
  double fitting = 0, writing = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const FitRun run = fit_run(s.path(file), o);
    const auto t1 = std::chrono::steady_clock::now();
    write_fit_run(out, run, {}, 1);
    const auto t2 = std::chrono::steady_clock::now();
    fitting += std::chrono::duration<double>(t1 - t0).count();
    writing += std::chrono::duration<double>(t2 - t1).count();
    if (run.status() != 0) state.SkipWithError("a fit did not converge");
  }
  std::fclose(o.console);
  fs::remove_all(out);
  state.counters["fit_run_s"] = benchmark::Counter(fitting, benchmark::Counter::kAvgIterations);
  state.counters["write_s"] = benchmark::Counter(writing, benchmark::Counter::kAvgIterations);
}

void sequence_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"runs", "threads"})->Args({1, 1});
  for (int n : {15, 30, 60}) b->Args({n, 1})->Args({n, 0});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(BM_sequence, musr, "musr")->Apply(sequence_args);
BENCHMARK_CAPTURE(BM_sequence, gps, "gps")->Apply(sequence_args);
BENCHMARK_CAPTURE(BM_sequence, hifi, "hifi")->Apply(sequence_args);

// Profile errors of one fit (the MUSR example, 5 free parameters; the first
// GPS run, 8): Args (profile off | on, threads; 0 = every core).
void BM_sequence_profile_errors(benchmark::State& state, const char* example) {
  const FitProblem f = read_fit_file(kExamples + example);
  const auto model = build_model(f);
  const auto blocks = f.sequence ? load_blocks(f, *model, sequence_run(f, 0)) : load_blocks(f, *model);
  Options o = f.options;
  o.profile_errors = state.range(0) != 0;
  o.threads = int(state.range(1));
  Result r;
  for (auto _ : state) {
    r = fit(*model, blocks, f.parameters, o);
    benchmark::DoNotOptimize(&r);
  }
  state.counters["evaluations"] = double(r.evaluations);
}
BENCHMARK_CAPTURE(BM_sequence_profile_errors, musr, "musr_32482.toml")->ArgNames({"profile", "threads"})
    ->Args({0, 1})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_sequence_profile_errors, gps, "gps_sequence.toml")->ArgNames({"profile", "threads"})
    ->Args({0, 1})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
