// The spin-dynamics engine on one core, each case against the dense
// reference of the same run (spins::dense_reference: ρ stepped by the
// matrix exponential U = exp(−iHΔt), U ρ U† per time step); read the ratios.
//
//   BM_spins_fmuf_zf_1000            bent F–µ–F with the F–F coupling, zero-field powder
//                                    (exact average), 1000 times: diagonalise + lines + curve
//   BM_spins_fmuf_lf_1000/N          the same in 20 G longitudinal, a powder of N orientations
//   BM_spins_fmuf_lf_1000_threads/N/T  the same on T threads (wall time)
//   BM_spins_cluster6_1000           the muon and five nuclei (H1 ×3, F19, N14: dimension 96)
//                                    in an oblique 30 G field, a crystal, 1000 times
//   BM_spins_cluster6_zf_1000        the same cluster's zero-field powder
//   BM_spins_term_cached             a fit's evaluation at parameters already seen (the cache)
//   …_dense_reference                the reference for each
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "spins/engine.h"
#include "spins/term.h"

namespace {

using namespace spins;

Spin spin(const char* name, Vec3 where) {
  Spin s = spin_of(name);
  s.has_position = true;
  s.position = where;
  return s;
}

System fmuf(Experiment e) {
  System s;
  Spin mu;
  mu.gamma = kGammaMu;
  const double r = 1.17, th = 165 * M_PI / 180;
  s.spins = {mu, spin("F19", {0, 0, r}), spin("F19", {r * std::sin(th), 0, r * std::cos(th)})};
  s.experiment = e;
  s.field_G = e == Experiment::zf ? 0 : 20;
  s.threads = 1;
  return s;
}

System cluster(bool powder) {
  System s;
  Spin mu;
  mu.gamma = kGammaMu;
  s.spins = {mu, spin("H1", {1.0, 0.2, 0.1}), spin("H1", {-0.6, 0.9, -0.3}), spin("H1", {0.1, -1.1, 0.6}),
             spin("F19", {0.2, 0.3, -1.2}), spin("N14", {-1.4, -0.5, 0.4})};
  s.spins[5].has_efg = true;
  s.spins[5].efg = {Vec3{0.2, 0.05, 0}, Vec3{0.05, -0.35, 0.01}, Vec3{0, 0.01, 0.15}};
  s.experiment = Experiment::lf;
  s.field_G = powder ? 0 : 30;
  s.powder = powder;
  s.field_direction = {0.2, 0.4, 0.9};
  s.threads = 1;
  return s;
}

std::vector<double> times(std::size_t n, double dt) {
  std::vector<double> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = double(i) * dt;
  return t;
}

void run_engine(benchmark::State& state, const System& s, int orientations, double dt) {
  const auto t = times(1000, dt);
  std::vector<double> out(t.size());
  for (auto _ : state) {
    const Lines l = lines(s, orientations);
    evaluate(l, t.data(), t.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["lines"] = double(lines(s, orientations).size());
}

void run_reference(benchmark::State& state, const System& s, int orientations, double dt) {
  for (auto _ : state) {
    auto r = dense_reference(s, dt, 1000, orientations);
    benchmark::DoNotOptimize(r.data());
  }
}

void BM_spins_fmuf_zf_1000(benchmark::State& st) { run_engine(st, fmuf(Experiment::zf), 1, 0.02); }
void BM_spins_fmuf_zf_1000_dense_reference(benchmark::State& st) { run_reference(st, fmuf(Experiment::zf), 1, 0.02); }
void BM_spins_fmuf_lf_1000(benchmark::State& st) { run_engine(st, fmuf(Experiment::lf), int(st.range(0)), 0.02); }
void BM_spins_fmuf_lf_1000_dense_reference(benchmark::State& st) {
  run_reference(st, fmuf(Experiment::lf), int(st.range(0)), 0.02);
}
// The orientations shared out over threads (wall time; the others are one core).
void BM_spins_fmuf_lf_1000_threads(benchmark::State& st) {
  System s = fmuf(Experiment::lf);
  s.threads = int(st.range(1));
  run_engine(st, s, int(st.range(0)), 0.02);
}
void BM_spins_cluster6_1000(benchmark::State& st) { run_engine(st, cluster(false), 1, 0.01); }
void BM_spins_cluster6_1000_dense_reference(benchmark::State& st) { run_reference(st, cluster(false), 1, 0.01); }
void BM_spins_cluster6_zf_1000(benchmark::State& st) { run_engine(st, cluster(true), 1, 0.01); }
void BM_spins_cluster6_zf_1000_dense_reference(benchmark::State& st) { run_reference(st, cluster(true), 1, 0.01); }

void BM_spins_term_cached(benchmark::State& st) {
  Term term(TOOLKIT_SOURCE_DIR "/spins/examples/fmuf_bent.toml");
  const auto t = times(1000, 0.02);
  std::vector<double> out(t.size());
  const double v[2] = {1.17, 165.0};
  for (auto _ : st) {
    term.evaluate(v, t.data(), t.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_spins_fmuf_zf_1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spins_fmuf_zf_1000_dense_reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spins_fmuf_lf_1000)->Arg(233)->Arg(987)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spins_fmuf_lf_1000_dense_reference)->Arg(233)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_spins_fmuf_lf_1000_threads)->Args({987, 4})->Args({987, 8})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_spins_cluster6_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spins_cluster6_1000_dense_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spins_cluster6_zf_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spins_cluster6_zf_1000_dense_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spins_term_cached)->Unit(benchmark::kMicrosecond);

}  // namespace
