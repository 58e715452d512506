// The runs in a folder, one row each, for choosing what to fit: what
// `kelvra runs DIR` prints and `kelvra.runs(DIR)` returns.
#ifndef ANALYSIS_DATA_RUN_TABLE_H
#define ANALYSIS_DATA_RUN_TABLE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/data/run.h"

namespace analysis {

struct RunRow {
  std::string file;   // the path, as the folder and its name
  std::string error;  // why a file of a run format could not be read; "" when it was
  std::string format, title, sample, start, field_state;
  int run = 0;
  // Nominal, and measured over the run (mean and spread) where the file logs it.
  std::optional<double> temperature_K, field_G;
  std::optional<Logged> measured_temperature, measured_field;
  std::optional<std::int64_t> good_frames;  // the whole run's
  int periods = 0, histograms = 0, bins = 0;
};

// Every regular file in `dir` (not its subfolders) whose first bytes are
// those of a run format, sorted by run number and then by file name. A file
// that cannot be read is listed with its error; files of other kinds are
// left out. Throws DataError when `dir` is no readable folder.
std::vector<RunRow> list_runs(const std::string& dir);

// As a JSON array of objects with the keys file, format, run, title, sample,
// start, temperature_K, field_G (nominal, null when absent),
// temperature_measured_K, temperature_spread_K, field_measured_G,
// field_spread_G (null where the file logs none), field_state, good_frames,
// periods, histograms, bins and error (null when read).
std::string runs_json(const std::vector<RunRow>& rows, int indent = 2);

// As CSV (RFC 4180): a line of the same names, then one line per run; an
// absent number is an empty field.
std::string runs_csv(const std::vector<RunRow>& rows);

}  // namespace analysis

#endif
