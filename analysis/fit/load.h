// Reading and reducing the data a fit file names (the data layer does the
// work; this only applies the fit file's description), and the checks of a
// fit's set-up that need the data.
#ifndef ANALYSIS_FIT_LOAD_H
#define ANALYSIS_FIT_LOAD_H

#include <optional>
#include <string>
#include <vector>

#include <cmath>

#include "analysis/data/reduction.h"
#include "analysis/fit/fitfile.h"

namespace analysis::fit {

// What a sequence tabulates for a run.
struct RunFacts {
  std::string file;
  int run_number = 0;
  std::optional<double> temperature_K, field_G;
  std::string title;  // the run file's title
  // The measured conditions and every log the file holds (Run's).
  std::optional<Logged> measured_temperature, measured_field;
  std::vector<Logged> logs;
  std::string time_unit = "us";  // "s" for a beta-NMR run
};

// Where a run sits on a sequence's axis `against` ("temperature", "field",
// "run" or "log:NAME"): the measured mean where the file logs the condition
// (its spread as the error), else the nominal value (error 0); NaN for both
// where the run has neither (a log the file lacks).
struct AxisValue {
  double value = NAN, error = NAN;
};
AxisValue axis_value(const RunFacts& r, const std::string& against);

// The reduced series of data block `which` (whole, not cut to its range),
// from the run's file when `run` gives one instead of the block's own. Throws FitFileError
// naming the block when the file cannot be read or the reduction refuses (a
// sequence's run that cannot be read is named at sequence.files).
// With `fewest` (asymmetry blocks): the fewest counts in a bin of either
// group within the block's range, for the fitter's low-count warning.
Series reduce_block(const FitProblem& f, std::size_t which, const RunOverride& run = {}, RunFacts* facts = nullptr,
                    double* fewest = nullptr);

// Every block, reduced and cut to its range, from the files `run` gives (a
// sequence's run) or the blocks' own. Throws FitFileError. A range reaching more than
// a point beyond the data's end adds "FILE:LINE: KEY: fit range
// trimmed by the data (...)" to `warnings`.
std::vector<Block> load_blocks(const FitProblem& f, const Model& model, const RunOverride& run = {},
                               RunFacts* facts = nullptr, std::vector<std::string>* warnings = nullptr);

// The set-up mistakes found with the reduced blocks, one "FILE:LINE: KEY:
// what" each (`run`, when given, names a sequence's run in the message):
// fewer points than free parameters, points without an error in a χ² fit,
// a model that is not finite at the start values.
std::vector<std::string> check_blocks(const FitProblem& f, const Model& model, const std::vector<Block>& blocks,
                                      const std::string& run = {});

// The NeXus v2 runs of a sequence fitted on several threads are read by
// reading processes (nexus2_reader/), each serving one file at a time and
// kept for the next while the sequence is read: a process's HDF5 calls all
// take one lock, so threads of this process would read them one after the
// other. A scope holding a NexusReaders is such a sequence's reading (of
// `runs` runs): the processes are started as the runs ask for them, one per
// five runs at most (the others are read here), and ended with it. Outside
// one, every run is read in this process.
class NexusReaders {
 public:
  explicit NexusReaders(std::size_t runs);
  ~NexusReaders();
  NexusReaders(const NexusReaders&) = delete;
  NexusReaders& operator=(const NexusReaders&) = delete;
};

}  // namespace analysis::fit

#endif
