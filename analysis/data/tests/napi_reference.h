// NeXus v1 files read as the toolkit read them before its HDF4 reading
// program: the NeXus library's path look-ups, in a forked child. Kept as the
// reference the program's direct HDF4 reading is compared with (tests) and
// timed against (benchmarks); not part of the toolkit itself.
#ifndef ANALYSIS_DATA_TESTS_NAPI_REFERENCE_H
#define ANALYSIS_DATA_TESTS_NAPI_REFERENCE_H

#include <string>

#include "analysis/data/run.h"

namespace analysis::reference {

// The Run of a v1 file, unvalidated, as the program's answer is; throws
// DataError as read_nexus does.
Run read_nexus1_through_napi(const std::string& path, double seconds);

}  // namespace analysis::reference

#endif
