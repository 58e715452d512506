// libFuzzer harness: the PSI-BIN reader, then the reduction of whatever it
// accepted, over arbitrary bytes. Either a DataError or a whole run; never a
// read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/data/reduction.h"
#include "analysis/data/run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const analysis::Run run = analysis::read_run_bytes(bytes, "fuzz.bin");
    analysis::AsymmetrySpec setup;
    setup.forward.histograms = {1};
    setup.backward.histograms = {run.histograms()};
    setup.forward.background = analysis::BinRange{0, 3};
    setup.reduction.pack = 4;
    (void)analysis::asymmetry(run, setup);
  } catch (const analysis::DataError&) {
  }
  return 0;
}
