// A simulator run: the one copy of its inputs, the run tag and trace
// records, the seed, the muon loop with its stop rule and progress lines,
// and the outputs.
//
// The muon loop runs on the calling thread unless the environment variable
// MC_THREADS asks for more (an integer from 1 to kMaxThreads). With one
// thread, a given seed fixes every output. With T threads, thread t draws
// from the stream that starts t·⌊2^32/T⌋ draws after the seed, keeps its own
// integer histograms, and the histograms are summed at the end: a result of
// the same model, statistically equivalent but not the same numbers. Threads
// are started by a run that asks for them and joined before it returns;
// nothing is started when the library is loaded.
#ifndef MONTECARLO_COMMON_RUN_H
#define MONTECARLO_COMMON_RUN_H

#include <cstdint>
#include <cstdio>

#include "montecarlo/common/detect.h"
#include "montecarlo/common/histograms.h"
#include "montecarlo/common/model.h"
#include "montecarlo/common/outputs.h"

namespace mc {

constexpr int kMaxThreads = 64;

// The run's inputs, read into here by the entry and read from here by the
// checks, the model and the log file.
Inputs& inputs();

// Makes the run tag and the file names from inputs().RUNNO and names the
// trace outputs after the module.
void begin(const Traits& traits);
const RunNames& names();

// The thread count MC_THREADS asks for: 1 when it is unset or empty. An
// entry that is not an integer from 1 to kMaxThreads is refused in one
// console line (false).
bool thread_count(const Traits& traits, int* threads);

// Derives the run's model from inputs() (unit 10 gets the field-bin width
// where the simulator keeps that trace) and clears the histograms.
void start(const Traits& traits, float field_width);

// Shows "generator seed <seed> (repeat with MC_SEED=<tick>)". With several
// threads the line names their count: which muons of each thread's stream
// make the total depends on timing, so such a run repeats only statistically.
void print_seed(std::uint32_t seed, std::uint32_t tick, int threads);

// Simulates muons from `seed` until the total weight reaches "N" (the test
// follows each muon), printing a progress line each time the total passes a
// multiple of 10^6. `simulate` must draw only through random.h and read only
// the model and storage that no thread writes during the loop.
using MuonFn = Outcome (*)(const Model&);
void simulate(MuonFn simulate, std::uint32_t seed, int threads);

// Writes the files and hands back the arrays (outputs.h).
void finish(void* results, void (*extra_log)(std::FILE*));

// The whole entry of the three field-model simulators: the reads "N", "PW",
// "HW", "HL", "D", "RUNNO" and, for the dynamic model, "TH"; the debug
// records "N", "PW", "HW", "HL", "D", "RUNNO" and the run tag on unit 99; the
// checks; the run; the outputs.
enum class FieldModel { DynamicGauss, StaticLorentz, StaticGauss };
void field_model_entry(void* params, void* results, const Traits& traits, FieldModel kind);

}  // namespace mc

#endif
