// dipole_width on the copper cell (a = 3.615 Å, fcc, ⁶³Cu-like nuclei with
// I = 3/2, γ = 7.1118e7 rad s⁻¹ T⁻¹): one site, and the full volume scan with
// its 1030301-record output file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kelvra/fixture.h"

namespace {

void copper(kelvra::CommandRun& run, int flag, const std::string& fname) {
  run.params.set_real("A", 3.615f);
  run.params.set_real("B", 3.615f);
  run.params.set_real("C", 3.615f);
  run.params.set_real("alpha", 90);
  run.params.set_real("beta", 90);
  run.params.set_real("gamma", 90);
  run.params.set_int("flag", flag);
  run.params.set_real("mux", 0.5f);
  run.params.set_real("muy", 0.5f);
  run.params.set_real("muz", 0.5f);
  run.params.set_int("IPrRes", 0);
  run.params.set_string("fname", fname);
  run.params.set_string("infname", "Cu octahedral site");
  run.params.set_int("INDEX", 0);
  run.params.set_int("numat", 4);
  run.params.set_real_array("NI", {1.5f, 1.5f, 1.5f, 1.5f});
  run.params.set_real_array("GAM", {7.1118e7f, 7.1118e7f, 7.1118e7f, 7.1118e7f});
  run.params.set_real_array("POSX", {0, 0.5f, 0.5f, 0});
  run.params.set_real_array("POSY", {0, 0.5f, 0, 0.5f});
  run.params.set_real_array("POSZ", {0, 0, 0.5f, 0.5f});
  run.params.set_int("Scan", 4);
}

void BM_dipole_copper_single_site(benchmark::State& state) {
  kelvra::ScratchDir dir;
  kelvra::CommandRun run("dipole_width");
  copper(run, 1, "copper_site.txt");
  for (auto _ : state) run.run();
}
BENCHMARK(BM_dipole_copper_single_site)->Unit(benchmark::kMicrosecond);

void BM_dipole_copper_volume_scan(benchmark::State& state) {
  kelvra::ScratchDir dir;
  kelvra::CommandRun run("dipole_width");
  copper(run, 0, "copper_volume.txt");
  for (auto _ : state) run.run();
  state.counters["sites/s"] = benchmark::Counter(1030301.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_dipole_copper_volume_scan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
