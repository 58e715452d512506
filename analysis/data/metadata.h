// A run's metadata as one JSON object: what `kelvra info --json` prints and
// what the Python package's load() gives as its metadata dict, so the two
// cannot drift apart.
#ifndef ANALYSIS_DATA_METADATA_H
#define ANALYSIS_DATA_METADATA_H

#include <string>

#include "analysis/data/run.h"

namespace analysis {

// Keys: format, file, run, title, sample, instrument, temperature_K, field_G
// (null when absent), temperature_text and field_text (as the file writes
// them, "" where it stores numbers), measured_temperature and measured_field
// (null where the file logs none, else {name, unit, mean, spread}: the
// temperature in K and the field in G, spread the standard deviation over
// the run or null), logs (every logged condition so), field_state (the
// file's TF, LF or ZF; "" where none), start, end, histograms, bins, periods,
// resolution_us, good_frames (the whole run's, null when the file has none),
// period_good_frames and period_labels (one per period; null and "" where
// the file has none), t0_bin, first_good_bin, last_good_bin, dead_time_us
// (as the file gives them, a NaN or infinite entry as null) and grouping
// (null when absent or all zeros: group 0 is no group), labels.
// Bytes of old titles that are not UTF-8 are replaced.
std::string metadata_json(const Run& run, int indent = 2);

}  // namespace analysis

#endif
