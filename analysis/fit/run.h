// A fit file run from start to end, in two steps: fit_run reads and checks
// everything, reduces every run's data and fits (once, or over a sequence of
// runs, each fit starting from the previous result), keeping the results in
// memory; write_fit_run writes them as one set of files. run_fit_file does
// both, as `kelvra fit` does.
#ifndef ANALYSIS_FIT_RUN_H
#define ANALYSIS_FIT_RUN_H

#include <cstdio>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/load.h"
#include "support/output_set.h"

namespace analysis::fit {

struct RunOptions {
  std::string out_dir;        // where fit.json, fit.txt, fit.png (and a sequence's tables) go
  bool profile_errors = false;  // as if the fit file said errors = "profile"
  std::string figures;          // as if the fit file said figures = "..." (png, svg, pdf, none); empty: the file's
  std::string pages;            // "html" or "none": as if the fit file said pages = true or false; empty: the file's
  int starts = 0;               // > 0: as if the fit file said starts = N
  bool evaluate = false;        // χ² at the fit file's values, nothing fitted
  std::optional<std::uint64_t> seed;  // as if the fit file said [fit] seed = N (the toys' seed)
  bool correlation = false;     // as if the fit file said correlation = true
  // Threads for a sequence's runs and a fit's starts, toys and profile
  // errors: 0 takes $KELVRA_THREADS when set (1 to 1024), else every core.
  // The results are the same for any count.
  int threads = 0;
  // The place of this sequence's first run in a longer sequence, when it is
  // a piece of one fitted elsewhere (kelvra.fit(client=)): its runs draw
  // their toys from the streams of those places, as in the whole sequence.
  std::size_t sequence_offset = 0;
  std::FILE* console = stdout;
  // Asked between the runs of a sequence, before the first fit and, passed
  // to the fitter (Options::cancelled), between its iterations, starts, toys
  // and profile steps; true stops the run with Cancelled (fitter.h), before
  // anything is written. Called on the calling thread only.
  std::function<bool()> cancelled;
};

// One fitted run: a single fit, or one run of a sequence.
struct FittedRun {
  RunOverride files;  // what the run changes in the problem: a sequence's run file, read by every block
  RunFacts facts;
  std::vector<Block> blocks;
  Result result;
  std::string folder;  // a sequence's folder for this run ("" for a single fit)
  std::vector<std::string> warnings;  // set-up warnings found with the data ("fit range trimmed by the data")
};

struct FitRun {
  FitProblem problem;           // shared by every run
  std::vector<FittedRun> runs;  // one for a single fit
  bool evaluated = false;       // χ² at the given values only (no errors to expect)
  bool sequence() const { return problem.sequence.has_value(); }
  // 0 when every fit converged with defined errors, else 1.
  int status() const;
};

// The folder a fit file's results go to: `out_dir`, or the file's name
// without its extension.
std::string output_folder(const std::string& path, const RunOptions& options);

// Reads, checks, reduces and fits; prints each fit's table on the console.
// Every set-up mistake of every run is found before the first fit and thrown
// together as one FitFileError (one "FILE:LINE: KEY: what" per line).
FitRun fit_run(const std::string& path, const RunOptions& options);

// As fit_run, for data the caller has reduced: series[k] is data block k's
// (its file is not read; its range, map and α apply). No sequence.
FitRun fit_given(const std::string& path, const std::vector<Series>& series, const RunOptions& options);

// What a front end adds to a fit's set of files (a translated set-up: the
// set-up with its results and its translation), so that they are replaced
// with the fit's own as one set.
struct SetAdditions {
  // Called with the staging folder once the fit's own files are in it,
  // before the figures are drawn and the set is swapped in.
  std::function<void(const std::string& folder, const FitRun& run)> write;
  // Entries of an earlier set that the front end wrote (sets from before
  // the list of files), taken as ours beside is_fit_output's.
  support::Recogniser ours;
};

// As fit_run, for a problem already read (a translated set-up, a
// description held in memory): checked, reduced and fitted.
FitRun fit_problem(FitProblem problem, const RunOptions& options);

// Writes the results into `dir` as one set (support/output_set.h): fit.json,
// the curve files and figures, or a sequence's tables, figures and per-run
// folders. Throws std::runtime_error when the set cannot be written; `dir`
// is then as it was.
// `cancelled`, when given, is asked while the runs' files are written (on
// the calling thread; the runs of a sequence are written on up to
// Options::threads threads of run.file, 0: every core): true throws
// Cancelled and leaves `dir` as it was.
// The figures of all runs are drawn last, split over up to `figure_workers`
// child processes (0: one per core; 1: in this process, in order); the files
// are the same bytes either way. A figure that fails fails the set.
void write_fit_run(const std::string& dir, const FitRun& run, const std::function<bool()>& cancelled = {},
                   int figure_workers = 0, const SetAdditions& more = {});

// fit_run, then write_fit_run into output_folder(); the status of the fits.
// Bad input throws FitFileError before anything is written; a folder that
// cannot be written (or holds files kelvra did not write) throws
// std::runtime_error (the command reports it and exits 1).
int run_fit_file(const std::string& path, const RunOptions& options);

// As run_fit_file for a problem already read, into `dir`, with `more`
// written into the same set.
int run_fit_problem(FitProblem problem, const RunOptions& options, const std::string& dir,
                    const SetAdditions& more = {});

}  // namespace analysis::fit

#endif
