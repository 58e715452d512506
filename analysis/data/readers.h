// The readers behind read_run, one per format, and the checks every run
// passes before anything downstream sees it.
#ifndef ANALYSIS_DATA_READERS_H
#define ANALYSIS_DATA_READERS_H

#include <string>
#include <string_view>

#include "analysis/data/run.h"

namespace analysis {

// ISIS muon NeXus, v1 (HDF4) or v2 (HDF5), through the NeXus library.
Run read_nexus(const std::string& path, const std::string& format);
// PSI-BIN ("1N"): a 1024-byte header, then 32-bit counts in records.
Run read_psibin(std::string_view bytes, const std::string& name);
// The toolkit's text histograms (text_histograms.h describes them).
Run read_text_histograms(std::string_view bytes, const std::string& name);

// Throws DataError "<file>: <what>" unless the run is whole and consistent:
// at least one histogram and bin, every period and histogram of one length,
// a finite positive bin width, per-histogram t0 and good bins inside the
// histogram, dead times finite and not negative, counts not negative, one
// label per histogram. Fills labels left empty with the histogram numbers.
void validate_run(Run& run);

[[noreturn]] void data_error(const std::string& file, const std::string& what);

}  // namespace analysis

#endif
