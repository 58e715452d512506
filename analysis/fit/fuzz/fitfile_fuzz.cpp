// libFuzzer harness: fit files of arbitrary bytes through the fit-file
// reader (TOML, then every key's checks), as `kelvra fit` reads them before
// any data. A refusal is a FitFileError (FILE:LINE: KEY: what) or another
// error of the command's one line; a fault, a hang or an allocation past the
// harness's memory limit is a finding. Files the text names (runs, grouping
// files) are looked up beside the harness, where there are none, and any
// device or FIFO a mutant names is refused by what it is. The seeds are the
// fit files of analysis/fit/examples (over the shared runs) and a sequence.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "analysis/fit/fitfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)analysis::fit::read_fit_text(text, "fuzz.toml");
  } catch (const std::exception&) {
  }
  return 0;
}
