// libFuzzer harness: NeXus v2 files (HDF5 images) of arbitrary bytes through
// the HDF5 reading program (kelvra-nexus2-read), started for each input as
// every command starts it, then the run's checks. The HDF5 library itself
// faults inside its own calls on some damaged images (a read past a block
// and a use after free under H5Aexists_by_name, a null copy under H5Lexists;
// fuzz/nexus2_library_faults/), and its sanitizer reports, its allocations
// beyond the program's means and its crashes end that process only: each is
// a clean refusal (a DataError), not a finding. A finding is a fault in this
// process: the spawn, the pipe, the codec, the checks.
//
// The program's reading is not seen by libFuzzer's coverage from here
// (another process), so its inputs are mutated blind: this harness tries the
// isolation, not the layouts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "analysis/data/readers.h"
#include "analysis/data/run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "nexus2-fuzz-" + std::to_string(::getpid()) + ".nxs";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    analysis::Run run = analysis::read_nexus(path, "nexus2", 2.0);
    analysis::validate_run(run);
  } catch (const analysis::DataError&) {
  }
  std::remove(path.c_str());
  return 0;
}
