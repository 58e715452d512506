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

// A refusal of the reduction that a setting caused: `key` names the setting
// ("forward.t0", "backward.bins", "group.histograms", "pack", "period",
// "dead_time", "alpha"), so that a fit file can point at the key to change.
struct ReductionError : DataError {
  ReductionError(std::string key_, const std::string& what) : DataError(what, {}, key_), key(std::move(key_)) {}
  std::string key;
};

// One group of histograms and how to read it; unset fields come from the run.
struct GroupSpec {
  std::vector<int> histograms;       // counted from 1
  std::optional<int> file_group;     // instead of histograms: the file's own group of this number
  std::optional<double> t0;          // bin; default: the run's t0 of the group's first histogram
  bool t0_from_data = false;         // t0s found from the prompt peaks (t0.h) instead
  std::optional<BinRange> bins;      // good bins; default: the run's
  std::optional<BinRange> background;  // bins whose mean is subtracted (continuous sources)
  // Counts per bin subtracted from every bin as a known constant (musrfit's
  // backgr.fix): the errors stay those of the counts, the constant has none.
  double fixed_background = 0;
};

enum class DeadTime { file, none, given };

// The periods a reduction uses: one period, or a sum or difference of
// periods ("1+2", "1-2": red − green, "1+3-2"). Counts of a group combine bin
// by bin before grouping (group_counts: a difference of counts, its variance
// the sum of the periods' variances). An asymmetry of a difference is the
// difference of asymmetries, A(added periods' counts) − A(subtracted periods'
// counts): a difference of counts of periods of equal statistics is mostly
// noise, and its asymmetry's denominator with it.
struct PeriodTerm {
  int period = 1;  // counted from 1
  int sign = 1;    // +1 or −1
};
struct Periods {
  std::vector<PeriodTerm> terms{PeriodTerm{}};
  Periods() = default;
  Periods(int p) : terms{PeriodTerm{p, 1}} {}  // NOLINT: a single period is written as its number
  std::string text() const;                     // "1", "1+2", "1-2"
  bool differenced() const;                     // some period is subtracted
  Periods added() const;                        // the added periods, summed
  Periods subtracted() const;                   // the subtracted periods, summed (none: empty)
};
// "2" -> period 2; "1+2", "1-2", "1+3-2". Throws DataError naming the text.
Periods parse_periods(const std::string& text);

struct ReductionSpec {
  Periods period;  // counted from 1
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
  double fixed_background = 0;  // counts per bin (GroupSpec::fixed_background)
  // Runs co-added to the first (plan_group of several runs): each run's own
  // plan of the group, and where it lies: the first run's bin i is the added
  // run's bin i + offset. The runs are the caller's, and must outlive the plan.
  struct Added;
  std::vector<Added> added;
};
struct GroupPlan::Added {
  const Run* run = nullptr;
  GroupPlan plan;
  int offset = 0;
};

// Checks the group against the run (histograms present, t0, bins and
// background inside every member once aligned) and resolves its defaults.
// Throws ReductionError naming the file, what is wrong and the setting.
GroupPlan plan_group(const Run& run, const GroupSpec& group);

// Co-added runs: the first run's group with every further run's counts added
// bin by bin, each run aligned on its own t0 (the group's first histogram's,
// from its file or its prompt peak; to the nearest bin, so the first run's
// t0 and bin numbering hold for the sum), each corrected for dead time with
// its own table and good frames. A t0 or bins given are the first run's;
// default good bins are those every run covers once aligned. Runs of another
// bin width or number of histograms are refused (key "file").
GroupPlan plan_group(const std::vector<const Run*>& runs, const GroupSpec& group);

// Both groups of an asymmetry, their bins trimmed so that the two cover the
// same offsets from their own t0s: forward bin i pairs with backward bin
// i + shift, shift the whole number nearest to t0_backward − t0_forward, and
// the range kept is the overlap of the two groups' good bins in those terms.
// Packs then start at the same offset in both, so paired points are
// simultaneous (to the t0s' fractional difference).
struct AsymmetryPlan {
  GroupPlan forward, backward;     // bins as used
  int shift = 0;                   // backward bin = forward bin + shift
  BinRange forward_asked, backward_asked;  // before trimming
  bool trimmed() const;
  // Notes for the user: a range trimmed, negative dead times applied.
  std::vector<std::string> notes;
  // The times (µs, forward group's) of the packed bins left out of the
  // asymmetry because F + αB is not positive there (in either term of a
  // difference of periods), in time order, and their rows among the packed
  // bins (counted from 0).
  std::vector<double> dropped_us;
  std::vector<std::size_t> dropped_rows;
};
AsymmetryPlan plan_asymmetry(const Run& run, const AsymmetrySpec& setup);
AsymmetryPlan plan_asymmetry(const std::vector<const Run*>& runs, const AsymmetrySpec& setup);  // co-added

// The histograms (counted from 1) of the groups whose file dead time is
// negative, when the reduction applies the file's table; empty otherwise.
std::vector<int> negative_dead_times(const Run& run, const ReductionSpec& reduction,
                                     const std::vector<const GroupPlan*>& groups);

// "1-16,33" the other way round: {1, ..., 16, 33} -> "1-16,33".
std::string histogram_list_text(const std::vector<int>& histograms);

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
// `plan`, when given, receives the group as used.
Series group_counts(const Run& run, const GroupSpec& group, const ReductionSpec& reduction, GroupPlan* plan = nullptr);
Series group_counts(const std::vector<const Run*>& runs, const GroupSpec& group, const ReductionSpec& reduction,
                    GroupPlan* plan = nullptr);  // co-added (plan_group)

// A = (F − αB)/(F + αB) with σ_A = 2α·√(B²σ_F² + F²σ_B²)/(F + αB)², the
// groups as plan_asymmetry aligns them (`plan`, when given, receives it).
// A difference of periods gives A₊ − A₋ on the common time grid, A₊ from the
// added periods' summed counts and A₋ from the subtracted ones', with
// σ = √(σ₊² + σ₋²) (the periods' counts are independent). Bins where
// F + αB ≤ 0 carry no asymmetry and are left out (plan->dropped_us).
Series asymmetry(const Run& run, const AsymmetrySpec& setup, AsymmetryPlan* plan = nullptr);
Series asymmetry(const std::vector<const Run*>& runs, const AsymmetrySpec& setup,
                 AsymmetryPlan* plan = nullptr);  // co-added (plan_group)

// "note: 3 points left out, where F + alpha*B is not positive: t = 20.976 to
// 21.008, 25.1 us": every left-out point, consecutive ones as a range, in
// time_unit ("s" for a beta-NMR run); "" when none was.
std::string dropped_note(const AsymmetryPlan& plan, const std::string& time_unit = "us");

}  // namespace analysis

#endif
