// libFuzzer harness: the text histogram reader, its writer on what it
// accepted (which must read back), and a reduction, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/data/reduction.h"
#include "analysis/data/run.h"
#include "analysis/data/text_histograms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  analysis::Run run;
  try {
    run = analysis::read_run_bytes(bytes, "fuzz.txt");
  } catch (const analysis::DataError&) {
    return 0;
  }
  // A run the reader accepted is written and read back unchanged.
  const analysis::Run again = analysis::read_run_bytes(analysis::format_text_histograms(run), "again.txt");
  if (!(again.periods[0].counts == run.periods[0].counts) || again.t0_bin != run.t0_bin) std::abort();
  try {
    analysis::GroupSpec g;
    g.histograms = {1};
    g.background = analysis::BinRange{0, 0};
    analysis::ReductionSpec red;
    red.pack = 2;
    (void)analysis::group_counts(run, g, red);
  } catch (const analysis::DataError&) {
  }
  return 0;
}
