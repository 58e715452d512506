// libFuzzer harness: NeXus v1 (HDF4) files of arbitrary bytes through the
// HDF4 reading program (kelvra-hdf4-read), started for each input as every
// command starts it. HDF4 crashes, aborts and loops on damaged files; in that
// process each of these is a clean refusal (a DataError), not a finding. A
// finding is a fault in this process: the spawn, the pipe, the codec, the
// checks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "analysis/data/readers.h"
#include "analysis/data/run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "nexus1-fuzz-" + std::to_string(::getpid()) + ".nxs";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    analysis::Run run = analysis::read_nexus(path, "nexus1", 2.0);
    analysis::validate_run(run);
  } catch (const analysis::DataError&) {
  }
  std::remove(path.c_str());
  return 0;
}
