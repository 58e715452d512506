// The NeXus v1 reading the toolkit had before its HDF4 reading program (the
// NeXus library in a forked child of the calling process), callable from
// Python through ctypes, so python/bench/fit_bench.py times it from inside
// the interpreter against the toolkit's reading in the same run.
#include "analysis/data/readers.h"
#include "analysis/data/tests/napi_reference.h"

// The number of histograms read, or -1 for a refusal.
extern "C" int kelvra_bench_read_v1_napi_fork(const char* path) {
  try {
    analysis::Run run = analysis::reference::read_nexus1_through_napi(path, analysis::kHdf4Seconds);
    analysis::validate_run(run);
    return run.histograms();
  } catch (const analysis::DataError&) {
    return -1;
  }
}
