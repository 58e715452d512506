#include "montecarlo/common/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "host/kelvradll.h"
#include "montecarlo/common/checks.h"
#include "montecarlo/common/muon.h"
#include "montecarlo/common/random.h"
#include "montecarlo/common/trace.h"
#include "host/refuse.h"
#include "support/console.h"
#include "support/env.h"

namespace mc {
namespace {

struct Storage {
  const Traits* traits = nullptr;
  Inputs in;
  RunNames names;
  Model model;
  Tally tally;
  std::int64_t progress = 0;
};
Storage g;

// One tally per thread of a threaded run; untouched (and so never paged in)
// by a run on one thread.
Tally g_tallies[kMaxThreads];

void print_line(const char* text) { host::print(std::string_view(text, std::strlen(text))); }

void print_progress() {
  char line[40];
  std::snprintf(line, sizeof line, "Muons Simulated %10lld%s", static_cast<long long>(g.progress * kProgressStep),
                g.traits->progress_keep_blanks ? "  " : "");
  print_line(line);
  g.progress += 1;
}

// The shared state of a threaded loop.
struct Loop {
  std::atomic<std::int64_t> total{0};
  std::atomic<bool> done{false};
  MuonFn simulate = nullptr;
  std::uint32_t seed = 0;
  std::uint32_t stride = 0;
  int threads = 1;
};

constexpr int kBatch = 64;

// Thread t: simulates a batch of muons, then adds to the shared total the
// longest prefix of the batch that does not pass "N" plus the muon that
// reaches it, and tallies exactly those, so the run stops where one thread
// would have: at the first muon with which the total reaches "N". The rest of
// the batch is dropped. Batches shrink as the total nears "N", so little is
// simulated in vain.
void worker(Loop& loop, int t) {
  set_seed(advance(loop.seed, std::uint32_t(t) * loop.stride));
  Tally& mine = g_tallies[t];
  mine.clear();
  const std::int64_t N = g.in.N;
  Outcome batch[kBatch];
  while (!loop.done.load(std::memory_order_relaxed)) {
    std::int64_t cur = loop.total.load(std::memory_order_relaxed);
    if (cur >= N) break;
    const std::int64_t per_muon = mine.muons > 0 ? std::max<std::int64_t>(1, mine.total / mine.muons) : 5000;
    const std::int64_t ahead = (N - cur) / per_muon / (4 * loop.threads);
    const int n = int(std::clamp<std::int64_t>(ahead, 1, kBatch));
    for (int i = 0; i < n; ++i) batch[i] = loop.simulate(g.model);
    for (;;) {
      if (cur >= N) {
        loop.done.store(true, std::memory_order_relaxed);
        break;
      }
      std::int64_t sum = 0;
      int k = 0;
      while (k < n) {
        sum += Tally::weight(batch[k++]);
        if (cur + sum >= N) break;
      }
      if (loop.total.compare_exchange_weak(cur, cur + sum, std::memory_order_relaxed)) {
        for (int i = 0; i < k; ++i) mine.add(batch[i]);
        if (cur + sum >= N) loop.done.store(true, std::memory_order_relaxed);
        break;
      }
    }
    // Console lines come from the calling thread only.
    if (t == 0) {
      const std::int64_t total = loop.total.load(std::memory_order_relaxed);
      while (total > g.progress * kProgressStep) print_progress();
    }
  }
}

void simulate_threaded(MuonFn simulate, std::uint32_t seed, int threads) {
  Loop loop;
  loop.simulate = simulate;
  loop.seed = seed;
  loop.threads = threads;
  loop.stride = std::uint32_t(0x100000000ull / std::uint64_t(threads));
  std::thread pool[kMaxThreads];
  int started = 1;
  try {
    for (; started < threads; ++started) pool[started] = std::thread(worker, std::ref(loop), started);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones running finish the run.
  }
  worker(loop, 0);
  for (int t = 1; t < started; ++t) pool[t].join();
  g.tally.clear();
  for (int t = 0; t < started; ++t) g.tally.merge(g_tallies[t]);
  while (g.tally.total > g.progress * kProgressStep) print_progress();
}

}  // namespace

Inputs& inputs() { return g.in; }
const RunNames& names() { return g.names; }

void begin(const Traits& traits) {
  g.traits = &traits;
  name_traces(traits.module);
  g.names = make_names(traits, g.in.RUNNO);
}

bool thread_count(const Traits& traits, int* threads) {
  *threads = 1;
  if (support::env_count("MC_THREADS", kMaxThreads, threads) != support::EnvCount::invalid) return true;
  host::refuse(traits.module, support::Consequence::nothing_handed_back,
                  "MC_THREADS = \"%.40s\" is not a thread count from 1 to %d", std::getenv("MC_THREADS"), kMaxThreads);
  return false;
}

void start(const Traits& traits, float field_width) {
  g.traits = &traits;
  g.progress = 0;
  g.model = derive(traits, g.in, field_width);
  if (traits.unit10) trace_real(10, g.model.width);
  g.tally.clear();
}

void print_seed(std::uint32_t seed, std::uint32_t tick, int threads) {
  char line[128];
  if (threads > 1)
    std::snprintf(line, sizeof line,
                  "generator seed %u on %d threads (repeat with MC_SEED=%u MC_THREADS=%d, statistically)", seed,
                  threads, tick, threads);
  else
    std::snprintf(line, sizeof line, "generator seed %u (repeat with MC_SEED=%u)", seed, tick);
  print_line(line);
}

void simulate(MuonFn simulate, std::uint32_t seed, int threads) {
  if (threads > 1) {
    simulate_threaded(simulate, seed, threads);
    return;
  }
  set_seed(seed);
  for (;;) {
    g.tally.add(simulate(g.model));
    if (g.tally.total > g.progress * kProgressStep) print_progress();
    if (g.tally.total >= g.in.N) break;
  }
}

void finish(void* results, void (*extra_log)(std::FILE*)) { mc::finish(results, g.model, g.names, g.tally, extra_log); }

namespace {

Outcome dynamic_muon(const Model& m) { return simulate_muon(m); }
Outcome lorentz_muon(const Model& m) { return simulate_static_muon(m, StaticField::Lorentz); }
Outcome gauss_muon(const Model& m) { return simulate_static_muon(m, StaticField::Gauss5); }

}  // namespace

void field_model_entry(void* params, void* results, const Traits& traits, FieldModel kind) {
  Inputs& in = g.in;
  const bool dynamic = kind == FieldModel::DynamicGauss;
  host::get_int(params, "N", &in.N);
  host::get_real(params, "PW", &in.PW);
  host::get_real(params, "HW", &in.HW);
  host::get_real(params, "HL", &in.HL);
  host::get_real(params, "D", &in.D);
  host::get_int(params, "RUNNO", &in.RUNNO);
  if (dynamic) host::get_real(params, "TH", &in.TH);

  begin(traits);
  trace_int(99, in.N);
  trace_real(99, in.PW);
  trace_real(99, in.HW);
  trace_real(99, in.HL);
  trace_real(99, in.D);
  trace_int(99, in.RUNNO);
  trace_line(99, g.names.tag);

  int threads = 1;
  if (!check_N_and_D(traits, in) || !check_PW(traits, in) ||
      !check_HW(traits, in, /*gaussian=*/kind != FieldModel::StaticLorentz) || !check_HL(traits, in) ||
      (dynamic && !check_TH(traits, in)) || !check_RUNNO(traits, in) || !thread_count(traits, &threads))
    return;

  start(traits, in.HW);
  const std::uint32_t tick = clock_tick();
  print_seed(tick, tick, threads);
  simulate(dynamic ? dynamic_muon : kind == FieldModel::StaticLorentz ? lorentz_muon : gauss_muon, tick, threads);
  finish(results, nullptr);
}

}  // namespace mc
