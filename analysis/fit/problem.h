// A fit as its description gives it (a TOML fit file, or a musrfit set-up
// translated into one), read and checked once into plain values: each data
// block's selection with its groups as histogram numbers, its reduction
// settings, the parameters, the model text, the fit options and the
// sequence of runs. Nothing in it is text to be parsed again later; where a
// key was written lives in one side table (key -> line), consulted only to
// word a message as "FILE:LINE: KEY: what".
#ifndef ANALYSIS_FIT_PROBLEM_H
#define ANALYSIS_FIT_PROBLEM_H

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/data/grouping.h"
#include "analysis/data/reduction.h"
#include "analysis/fit/fitter.h"
#include "analysis/plot/fit_view.h"
#include "support/error.h"

namespace analysis::fit {

struct FitFileError : support::KelvraError {
  FitFileError(const std::string& file, int line, const std::string& key, const std::string& what);
  // Several mistakes found together: what() holds them one per line.
  explicit FitFileError(const std::vector<std::string>& messages);
  std::vector<std::string> messages;  // each "FILE:LINE: KEY: what"
};

// The line each key of the description was written on, by its full key:
// "data[1]" (the block's first line), "data[1].range",
// "data[1].forward.histograms", "parameters.rate", "model.asymmetry",
// "sequence", "sequence.files".
class SourceLines {
 public:
  void set(const std::string& key, int line) { at_[key] = line; }
  bool has(const std::string& key) const { return at_.count(key) != 0; }
  // 0 when the key was not written.
  int line(const std::string& key) const {
    const auto it = at_.find(key);
    return it == at_.end() ? 0 : it->second;
  }
  // The key's line, else the line of `fallback` (a key's enclosing block).
  int line_or(const std::string& key, const std::string& fallback) const {
    return has(key) ? line(key) : line(fallback);
  }
  // Every entry, for a translation that moves the lines to its source's.
  std::map<std::string, int>& entries() { return at_; }
  const std::map<std::string, int>& entries() const { return at_; }

 private:
  std::map<std::string, int> at_;
};

// One data block: which file, which histograms, how they are reduced, the
// fit range and how the model's parameters map onto the block.
struct DataSelection {
  // Resolved against the description's folder. In a [sequence] a block without
  // a file of its own is given the sequence's first run by the reader, so it is
  // never empty once read; run k of the sequence then reads sequence->files[k].
  std::string file;
  // Runs co-added to `file` (file = ["run1", "run2", ...]: the first is
  // `file`), resolved alike: counts summed after aligning each run's t0.
  std::vector<std::string> added_files;
  std::string where;  // "data[2]", the prefix of the block's keys
  Block::Kind kind = Block::Kind::asymmetry;
  AsymmetrySpec asymmetry;  // forward, backward (histograms as numbers), alpha, reduction
  GroupSpec group;          // histogram blocks
  std::string alpha_parameter;  // empty: α fixed at asymmetry.alpha
  std::string n0 = "N0", nbkg = "N_bkg";
  double range_first = 0, range_last = 0;
  std::map<std::string, std::string> map;  // model name -> this block's parameter
  std::string label;
  // A grouping file (grouping = "..."), and the groups of it the block's
  // sides were taken from, by side ("forward", "backward", "group"): their
  // histograms are already in the sides above; each run's file is checked
  // to hold them.
  std::optional<GroupingFile> grouping;
  std::map<std::string, std::string> grouping_groups;
};

struct Sequence {
  std::vector<std::string> files;  // resolved
  std::vector<std::string> plot;   // parameters to plot
  // "temperature" or "field" (the measured mean where the file logs it, else
  // the nominal value), "run", or "log:NAME" (the file's log NAME)
  std::string against = "temperature";
  // Where each run's fit starts: "previous" (the last run's result), "file"
  // (the fit file's values: the runs are fitted in parallel), "best" (both,
  // keeping the lower χ²).
  std::string start = "previous";
};

struct FitProblem {
  std::string path;  // the description's name in messages and outputs
  std::vector<DataSelection> data;
  std::vector<Parameter> parameters;  // in the order of the file
  std::string model;
  std::vector<std::string> functions;  // [model] functions: the user functions' files (userfn.h), loaded on reading
  Options options;
  std::string figure_format = "png";  // png, svg, pdf, or none (no figures: batch work)
  plot::ViewOptions view;             // how the figures and the report show the blocks
  bool pages = true;                  // [fit] pages = false: no fit.html or sequence.html (batch work)
  bool correlation = false;           // [fit] correlation = true: the console table shows the correlation matrix
  std::optional<Sequence> sequence;
  SourceLines lines;

  // A mistake at `key`, at the line it was written on (else `fallback`'s).
  FitFileError error(const std::string& key, const std::string& what, const std::string& fallback = {}) const {
    return FitFileError(path, fallback.empty() ? lines.line(key) : lines.line_or(key, fallback), key, what);
  }
  // The line of a data block's key ("range"), else of the block itself.
  int line_in(const DataSelection& d, const std::string& key) const {
    return lines.line_or(d.where + "." + key, d.where);
  }
};

// What one run of a problem changes: with `file` given, every data block
// reads that file (run k of a sequence reads sequence->files[k]); empty,
// each block reads its own. The problem itself is shared by every run.
struct RunOverride {
  std::string file;
};

// Run k of the problem's sequence (k < sequence->files.size()).
inline RunOverride sequence_run(const FitProblem& f, std::size_t k) { return RunOverride{f.sequence->files.at(k)}; }

// The file data block `which` reads in `run`.
inline const std::string& block_file(const FitProblem& f, std::size_t which, const RunOverride& run) {
  return run.file.empty() ? f.data[which].file : run.file;
}

}  // namespace analysis::fit

#endif
