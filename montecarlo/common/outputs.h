// The run tag, the three output files and the six arrays handed back.
//
// Each file is written under a temporary name in its folder, flushed, synced
// and renamed over the final name (support/atomic_file.h): a run that cannot
// finish a file (disk full, a read-only folder, a directory in the way)
// leaves the previous file exactly as it was and says so in one console line
// "<module>: could not create|write output file "<name>" (<reason>); the
// results are still handed back". The other files are still written, and the
// arrays, which do not depend on the files, are still handed back.
#ifndef MONTECARLO_COMMON_OUTPUTS_H
#define MONTECARLO_COMMON_OUTPUTS_H

#include <cstdio>

#include "montecarlo/common/histograms.h"
#include "montecarlo/common/model.h"

namespace mc {

struct RunNames {
  char tag[6] = "     ";
  char asymmetry[11] = {};
  char log[11] = {};
  char field[11] = {};
};
// The 5-character tag "%5d" of the run number ("*****" when it does not fit,
// which check_RUNNO refuses), and "R<tag>.DAT", "R<tag>.LOG", "F<tag><ext>".
RunNames make_names(const Traits& traits, int runno);

// Writes the asymmetry, log and field files (in that order) from `tally`,
// fills the six arrays (module storage, kept until the next run) and hands
// them back. `extra_log` appends
// module-specific log records.
void finish(void* results, const Model& m, const RunNames& names, const Tally& tally,
            void (*extra_log)(std::FILE*));

}  // namespace mc

#endif
