// Reduction of a run to what a fit uses: grouped, t0-aligned, dead-time
// corrected, background-subtracted and packed histograms, and the
// forward/backward asymmetry with errors. All in double precision, all from
// one description that the command line (`kelvra asymmetry`) and the fit file
// share.
#ifndef ANALYSIS_DATA_REDUCTION_H
#define ANALYSIS_DATA_REDUCTION_H

#include <optional>
#include <string>
#include <vector>

#include "analysis/data/run.h"

namespace analysis {

// An inclusive range of bins, counted from 0.
struct BinRange {
  int first = 0;
  int last = 0;
};

// One group of histograms and how to read it; unset fields come from the run.
struct GroupSpec {
  std::vector<int> histograms;       // counted from 1
  std::optional<double> t0;          // bin; default: the run's t0 of the group's first histogram
  std::optional<BinRange> bins;      // good bins; default: the run's
  std::optional<BinRange> background;  // bins whose mean is subtracted (continuous sources)
};

enum class DeadTime { file, none, given };

struct ReductionSpec {
  int period = 1;  // counted from 1
  DeadTime dead_time = DeadTime::file;
  std::vector<double> dead_time_us;  // per histogram, for DeadTime::given
  int pack = 1;
};

struct AsymmetrySpec {
  GroupSpec forward, backward;
  double alpha = 1.0;
  ReductionSpec reduction;
};

// A reduced series: one row per (packed) bin, time in µs from t0.
struct Series {
  std::vector<double> time_us, value, error;
  std::size_t size() const { return time_us.size(); }
};

// A group as the reduction resolves it: every default filled in from the run.
struct GroupPlan {
  std::vector<int> members;  // histograms, counted from 0
  std::vector<int> shift;    // member's bin = group's bin + shift (t0 alignment)
  double t0 = 0;             // in the group's (its first histogram's) bins
  BinRange bins;             // the good bins used
  std::optional<BinRange> background;
};

// Checks the group against the run (histograms present, t0, bins and
// background inside every member once aligned) and resolves its defaults.
// Throws DataError naming the file and what is wrong.
GroupPlan plan_group(const Run& run, const GroupSpec& group);

// "1-16,33" -> {1, ..., 16, 33}. Throws DataError naming the text.
std::vector<int> parse_histogram_list(const std::string& text);

// "a/b/c" split at every '/' (empty items kept): {"a", "b", "c"}.
std::vector<std::string> split_items(const std::string& text, char separator);

// "48:1499" -> {48, 1499}; "48:1499,50:1501" -> two ranges (forward's,
// backward's). Throws DataError naming the text.
std::vector<BinRange> parse_bin_ranges(const std::string& text);

// "39" -> {39}; "39.5:41" -> {39.5, 41} (forward's, backward's). Throws DataError.
std::vector<double> parse_t0_list(const std::string& text);

// A group's counts: summed, aligned, corrected, background subtracted, packed;
// errors from Poisson statistics plus the background's variance.
Series group_counts(const Run& run, const GroupSpec& group, const ReductionSpec& reduction);

// A = (F − αB)/(F + αB) with σ_A = 2α·√(B²σ_F² + F²σ_B²)/(F + αB)².
Series asymmetry(const Run& run, const AsymmetrySpec& setup);

}  // namespace analysis

#endif
