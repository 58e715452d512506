#include "analysis/fit/run.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/load.h"
#include "analysis/fit/output.h"
#include "analysis/fit/views.h"
#include "analysis/plot/plot.h"
#include "analysis/report/report.h"
#include "support/columns.h"
#include "support/env.h"
#include "support/output_set.h"

namespace analysis::fit {

namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;


plot::RunView view_of(const RunFacts& r) { return run_view(r.run_number, r.title, r.temperature_K, r.field_G); }

void write_sequence(const std::string& dir, const FitProblem& f, const std::vector<RunFacts>& facts,
                    const std::vector<Result>& results, const std::vector<std::vector<std::string>>& warnings,
                    const std::vector<std::string>& folders, std::vector<plot::RenderJob>& figures) {
  // A column file of the one form (support/columns.h): what wrote it and
  // with what, each run's file, then the column names.
  support::ColumnHeader header;
  header.metadata = {{"written by", "kelvra fit"},
                     {"sequence of", f.path},
                     {"runs", std::to_string(results.size())},
                     {"model", f.model}};
  for (std::size_t k = 0; k < facts.size(); ++k)
    header.metadata.emplace_back("run " + std::to_string(facts[k].run_number), facts[k].file);
  const std::string& against = f.sequence->against;
  header.metadata.emplace_back("units", "temperature in K, field in G, each parameter followed by its error");
  header.metadata.emplace_back("x", against + (against == "run" ? "" : ": the measured mean where the file logs it (x_error its spread), else the nominal value"));
  header.columns = {"run", "temperature_K", "field_G"};
  for (const auto& p : f.parameters) {
    header.columns.push_back(p.name);
    header.columns.push_back(p.name + "_error");
  }
  for (const char* c : {"chi2", "ndf", "chi2_per_ndf", "converged", "x", "x_error"}) header.columns.emplace_back(c);
  std::ostringstream o;
  o << support::format_column_header(header);
  J rows = J::array();
  for (std::size_t k = 0; k < results.size(); ++k) {
    const auto& r = results[k];
    char buf[64];
    auto num = [&](double v) {
      std::snprintf(buf, sizeof buf, " %.9g", v);
      o << buf;
    };
    o << facts[k].run_number;
    num(facts[k].temperature_K.value_or(NAN));
    num(facts[k].field_G.value_or(NAN));
    J params = J::object();
    for (const auto& p : r.parameters) {
      num(p.value);
      num(p.fixed ? 0.0 : p.error);
      params[p.name] = {{"value", p.value}, {"error", p.fixed ? 0.0 : p.error}, {"fixed", p.fixed}};
    }
    num(r.chi2);
    o << " " << r.ndf;
    num(r.chi2_per_ndf);
    o << " " << (r.converged ? 1 : 0);
    const AxisValue x = axis_value(facts[k], against);
    num(x.value);
    num(x.error);
    o << "\n";
    J row = {{"file", facts[k].file}, {"run", facts[k].run_number}};
    row["temperature_K"] = facts[k].temperature_K ? J(*facts[k].temperature_K) : J(nullptr);
    row["field_G"] = facts[k].field_G ? J(*facts[k].field_G) : J(nullptr);
    auto finite = [](double v) { return std::isfinite(v) ? J(v) : J(nullptr); };
    row["x"] = finite(x.value);
    row["x_error"] = finite(x.error);
    row["parameters"] = params;
    row["chi2"] = r.chi2;
    row["ndf"] = r.ndf;
    row["chi2_per_ndf"] = r.chi2_per_ndf;
    row["converged"] = r.converged;
    // The run's fit.json list: the fit's own warnings, then the set-up's.
    std::vector<std::string> all = r.warnings;
    if (k < warnings.size()) all.insert(all.end(), warnings[k].begin(), warnings[k].end());
    if (!all.empty()) row["warnings"] = all;
    rows.push_back(row);
  }
  write_file(dir + "/sequence.txt", o.str());
  const J sequence{{"fit_file", f.path}, {"runs", rows}};
  write_file(dir + "/sequence.json", sequence.dump(2) + "\n");

  const Sequence& s = *f.sequence;
  std::vector<std::string> names = s.plot;
  if (names.empty())
    for (const auto& p : f.parameters)
      if (!p.fixed) names.push_back(p.name);
  std::map<std::string, std::string> units;
  for (const auto& p : results.front().parameters) units[p.name] = p.unit;
  if (f.pages) report::write_sequence_page(dir + "/sequence.html", sequence, folders, names, s.against, units);
  if (f.figure_format == "none") return;
  const std::string xlabel = s.against == "temperature" ? "temperature (K)"
                            : s.against == "field"     ? "field (G)"
                            : s.against == "run"       ? "run"
                                                       : s.against.substr(4);
  for (const auto& name : names) {
    std::vector<double> x, y, e;
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < results.size(); ++k)
      for (const auto& p : results[k].parameters)
        if (p.name == name) {
          x.push_back(axis_value(facts[k], s.against).value);
          y.push_back(p.value);
          e.push_back(p.fixed || !std::isfinite(p.error) ? 0.0 : p.error);
          labels.push_back(std::to_string(facts[k].run_number));
        }
    std::string unit;
    for (const auto& p : results.front().parameters)
      if (p.name == name) unit = p.unit;
    auto figure = plot::xy_figure(name + " against " + s.against, xlabel, unit.empty() ? name : name + " (" + unit + ")",
                                  x, y, e, false);
    figure.panels.front().layers.front().point_labels = labels;
    figures.push_back({std::move(figure), dir + "/sequence_" + name + "." + f.figure_format});
  }
}

// Reads one run's blocks, collecting its mistakes instead of stopping at the
// first; false when there are no blocks to check.
bool read_blocks(const FitProblem& f, const Model& model, const RunOverride& files, FittedRun& into,
                 std::vector<std::string>& problems) {
  into.files = files;
  try {
    into.blocks = load_blocks(f, model, files, &into.facts, &into.warnings);
    return true;
  } catch (const FitFileError& e) {
    problems.insert(problems.end(), e.messages.begin(), e.messages.end());
    return false;
  }
}

void check_run(const FitProblem& f, const Model& model, const FittedRun& r, std::vector<std::string>& problems,
               const std::string& run) {
  const auto found = check_blocks(f, model, r.blocks, run);
  problems.insert(problems.end(), found.begin(), found.end());
}

// Loads and checks one run's blocks.
void load_run(const FitProblem& f, const Model& model, const RunOverride& files, FittedRun& into,
              std::vector<std::string>& problems, const std::string& run) {
  if (read_blocks(f, model, files, into, problems)) check_run(f, model, into, problems, run);
}

// The threads for `n` independent pieces of work: Options::threads, or every core.
int pool_size(const FitProblem& f, std::size_t n) {
  const unsigned cores = f.options.threads > 0 ? unsigned(f.options.threads) : support::thread_budget();
  return int(std::max<std::size_t>(1, std::min<std::size_t>(n, cores)));
}

// Reads every run of a sequence on a pool of threads, then checks each on
// this thread (the checks evaluate `model`); the problems come in the order
// of the runs, as one after the other would find them, and an error other
// than a fit-file mistake is thrown for the first run that had one.
//
// The pool's threads only read and reduce (the model's parameter names are
// all they take from it), and the first run is read alone, which sets up
// every static of that path. That once mattered for a reader forked from a
// thread (the child could wait forever for a C library lock another thread
// held at the fork); NeXus v1 files are now read by a spawned program, which
// runs none of our code before it starts, and the order is kept as the safe
// one for any reader that forks.
void load_runs_in_parallel(const FitProblem& f, const Model& model, std::vector<FittedRun>& runs,
                           std::vector<std::string>& problems) {
  const NexusReaders reading(runs.size());  // v2 runs through reading processes of their own
  const int n = int(runs.size());
  std::vector<std::vector<std::string>> found(n);
  std::vector<std::exception_ptr> errors(n);
  std::vector<char> loaded(n, 0);
  auto load = [&](int k) {
    try {
      loaded[k] = read_blocks(f, model, sequence_run(f, std::size_t(k)), runs[k], found[k]);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  if (n > 0) load(0);
  std::atomic<int> next{1};
  auto work = [&] {
    for (int k = next++; k < n; k = next++) load(k);
  };
  if (n > 1) run_on_threads(pool_size(f, runs.size() - 1), work, {});
  for (int k = 0; k < n; ++k) {
    if (errors[k]) std::rethrow_exception(errors[k]);
    problems.insert(problems.end(), found[k].begin(), found[k].end());
    if (loaded[k]) check_run(f, model, runs[k], problems, fs::path(f.sequence->files[std::size_t(k)]).filename().string());
  }
}

bool cancelled(const RunOptions& o) { return o.cancelled && o.cancelled(); }

// The threads asked for: RunOptions::threads, else $KELVRA_THREADS, else 0
// (every core). A KELVRA_THREADS that is not a count is refused before
// anything is read.
int threads_asked(const RunOptions& o) {
  if (o.threads > 0) return o.threads;
  int n = 0;
  if (support::env_count("KELVRA_THREADS", 1024, &n) == support::EnvCount::invalid)
    throw std::runtime_error("KELVRA_THREADS = \"" + std::string(std::getenv("KELVRA_THREADS")).substr(0, 40) +
                             "\" is not a thread count from 1 to 1024");
  return n;
}

// A model undefined at the start values is a mistake in the fit file.
Result fit_blocks(const FitProblem& f, const Model& model, const std::vector<Block>& blocks,
                   const std::vector<Parameter>& start, bool evaluate_only, const Options& options) {
  try {
    return evaluate_only ? evaluate(model, blocks, start, options) : fit(model, blocks, start, options);
  } catch (const StartNotFinite& e) {
    throw f.error("model.asymmetry", e.what());
  }
}

// A sequence's run k draws its simulated p-value's toys from streams of its
// own: with one seed for every run, the runs' p-values would be compared
// against the same toys and come out correlated.
Options for_run(Options o, std::size_t k) {
  o.seed_offset += std::uint64_t(k) << 32;
  return o;
}

// With the fit file's options and the run's cancellation.
Result fit_blocks(const FitProblem& f, const Model& model, const std::vector<Block>& blocks,
                   const std::vector<Parameter>& start, const RunOptions& run, std::size_t k,
                   bool evaluate_only = false) {
  Options o = for_run(f.options, k);
  o.cancelled = run.cancelled;
  return fit_blocks(f, model, blocks, start, evaluate_only, o);
}

// The runs of a sequence that all start from the fit file's values are
// independent: fitted on a pool of threads, each thread with a model of its
// own (private plug-in instances), every result the one the serial order
// gives.
// A fit-file error found on any run is thrown for the first such run; a
// stop asked for through `cancelled` (on this thread only) throws Cancelled.
std::vector<Result> fit_runs_in_parallel(const FitProblem& f, const std::vector<std::vector<Block>>& runs,
                                         bool evaluate_only, const std::function<bool()>& cancelled) {
  const int n = int(runs.size());
  std::vector<Result> results(n);
  std::vector<std::exception_ptr> errors(n);
  Options one = f.options;
  one.threads = 1;  // the runs already fill the cores
  one.cancelled = cancellation_for_threads(cancelled);
  std::atomic<int> next{0};
  auto work = [&] {
    // One model for each thread: a private instance costs a copy and a load
    // of each plug-in, more than a fit of a run.
    std::unique_ptr<Model> m;
    for (int k = next++; k < n; k = next++) {
      if (one.cancelled && one.cancelled()) return;
      try {
        if (!m) m = std::make_unique<Model>(f.model, Model::Instances::private_);
        results[k] = fit_blocks(f, *m, runs[k], f.parameters, evaluate_only, for_run(one, std::size_t(k)));
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  };
  run_on_threads(pool_size(f, runs.size()), work, one.cancelled);
  if (one.cancelled && one.cancelled()) throw Cancelled();
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
  return results;
}

}  // namespace

int FitRun::status() const {
  for (const auto& r : runs)
    if (!(r.result.converged && (r.result.covariance_ok || evaluated))) return 1;
  return 0;
}

std::string output_folder(const std::string& path, const RunOptions& options) {
  return options.out_dir.empty() ? fs::path(path).stem().string() : options.out_dir;
}

namespace {

// The entries of an earlier set: the fit's own, or the front end's.
support::Recogniser recogniser(const SetAdditions& more) {
  if (!more.ours) return is_fit_output;
  return [ours = more.ours](const fs::path& p) { return is_fit_output(p) || ours(p); };
}

// Checks and fits a problem read; with `folder` given, that output folder is
// checked too (after the problem, before the first fit), so a refusal comes early.
FitRun fit_checked(FitProblem problem, const RunOptions& options, const std::string* folder,
                   const std::vector<Series>* given = nullptr, const SetAdditions& more = {}) {
  FitRun out;
  const int threads = threads_asked(options);
  out.problem = std::move(problem);
  FitProblem& f = out.problem;
  f.options.seed_offset += std::uint64_t(options.sequence_offset) << 32;  // as for_run's, from that place on
  if (threads > 0) f.options.threads = threads;
  if (options.profile_errors) f.options.profile_errors = true;
  if (!options.figures.empty()) f.figure_format = options.figures;
  if (!options.pages.empty()) f.pages = options.pages != "none";
  if (options.starts > 0) f.options.starts = options.starts;
  if (options.seed) f.options.seed = options.seed;
  if (options.correlation) f.correlation = true;
  // Every set-up mistake, of every run, before the first fit.
  std::vector<std::string> problems = check_setup(f);
  std::unique_ptr<Model> model;
  try {
    model = build_model(f);
  } catch (const FitFileError& e) {
    problems.insert(problems.end(), e.messages.begin(), e.messages.end());
  }
  if (model) {
    if (given) {
      // Data reduced by the caller: one series per data block, cut to its range here.
      if (f.sequence) throw f.error("sequence", "a fit of given data has no sequence");
      if (given->size() != f.data.size())
        throw FitFileError(f.path, 1, "data", std::to_string(f.data.size()) + " data blocks for " +
                                                  std::to_string(given->size()) + " series of data");
      FittedRun& r = out.runs.emplace_back();
      try {
        for (std::size_t k = 0; k < given->size(); ++k) r.blocks.push_back(make_block(f, k, *model, (*given)[k]));
        const auto found = check_blocks(f, *model, r.blocks, {});
        problems.insert(problems.end(), found.begin(), found.end());
      } catch (const FitFileError& e) {
        problems.insert(problems.end(), e.messages.begin(), e.messages.end());
      }
    } else if (!f.sequence) {
      out.runs.emplace_back();
      load_run(f, *model, RunOverride{}, out.runs.back(), problems, {});
    } else {
      // One folder per run, named after its file; files of the same name from
      // different folders (a/run.bin, b/run.bin) would share one, so those get
      // their place in the sequence appended (run-1, run-2).
      std::vector<std::string> stems;
      for (const auto& file : f.sequence->files) {
        // "...bin" has the stem "..", "..bin" the stem ".": as folder names
        // they would put a run's files beside the set or into its top.
        std::string stem = fs::path(file).stem().string();
        if (stem.empty() || stem == "." || stem == "..") stem = "run";
        stems.push_back(stem);
      }
      out.runs.resize(f.sequence->files.size());
      load_runs_in_parallel(f, *model, out.runs, problems);
      for (std::size_t k = 0; k < f.sequence->files.size(); ++k) {
        FittedRun& r = out.runs[k];
        r.folder = stems[k];
        if (std::count(stems.begin(), stems.end(), stems[k]) > 1) r.folder += "-" + std::to_string(k + 1);
      }
    }
  }
  if (!problems.empty()) throw FitFileError(problems);
  if (folder) support::check_replaceable(*folder, recogniser(more));

  out.evaluated = options.evaluate;
  // A sequence whose runs all start from the fit file's values: its runs are
  // independent and fitted in parallel, each result the serial order's.
  const std::string mode = f.sequence ? f.sequence->start : std::string("previous");
  const bool parallel = f.sequence && (mode == "file" || options.evaluate);
  if (parallel) {
    if (cancelled(options)) throw Cancelled();
    std::vector<std::vector<Block>> blocks;
    for (const auto& run : out.runs) blocks.push_back(run.blocks);
    std::vector<Result> results = fit_runs_in_parallel(f, blocks, options.evaluate, options.cancelled);
    for (std::size_t k = 0; k < results.size(); ++k) out.runs[k].result = std::move(results[k]);
  }
  std::vector<Parameter> start = f.parameters;
  for (std::size_t k = 0; k < out.runs.size(); ++k) {
    FittedRun& run = out.runs[k];
    if (cancelled(options)) throw Cancelled();
    if (f.sequence) std::fprintf(options.console, "run %d (%s)\n", run.facts.run_number, run.facts.file.c_str());
    for (const auto& w : run.warnings) std::fprintf(options.console, "warning: %s\n", w.c_str());
    if (!parallel) {
      run.result = fit_blocks(f, *model, run.blocks, start, options, k, options.evaluate);
      if (mode == "best" && k > 0) {
        // From the fit file's values as well; the lower χ² of the two stays.
        Result fresh = fit_blocks(f, *model, run.blocks, f.parameters, options, k);
        if ((fresh.converged && !run.result.converged) ||
            (fresh.converged == run.result.converged && fresh.chi2 < run.result.chi2))
          run.result = std::move(fresh);
      }
    }
    print_table(options.console, run.result, f.correlation);
    if (!f.sequence) break;
    for (std::size_t i = 0; i < start.size(); ++i) {
      double v = run.result.parameters[i].value;
      if (!std::isfinite(v)) continue;
      if (start[i].min) v = std::max(v, *start[i].min);
      if (start[i].max) v = std::min(v, *start[i].max);
      start[i].value = v;
    }
  }
  return out;
}

}  // namespace

// A fit file read after the thread count is checked, which is refused first.
static FitProblem read_checked(const std::string& path, const RunOptions& options) {
  threads_asked(options);
  return read_fit_file(path);
}

FitRun fit_run(const std::string& path, const RunOptions& options) {
  return fit_checked(read_checked(path, options), options, nullptr);
}

FitRun fit_given(const std::string& path, const std::vector<Series>& series, const RunOptions& options) {
  return fit_checked(read_checked(path, options), options, nullptr, &series);
}

FitRun fit_problem(FitProblem problem, const RunOptions& options) {
  return fit_checked(std::move(problem), options, nullptr);
}

namespace {

// Each run of a sequence has a folder of its own: they are written on a pool
// of threads (whose syncs then share the file system's journal commits), the
// figures gathered in the order of the runs, so the set is the same bytes
// for any number of threads. The first run's error, in that order, is thrown.
void write_runs_in_parallel(const support::OutputSet& set, const FitRun& run, const std::function<bool()>& cancelled,
                            std::vector<plot::RenderJob>& figures) {
  const int n = int(run.runs.size());
  std::vector<std::vector<plot::RenderJob>> drawn(n);
  std::vector<std::exception_ptr> errors(n);
  const auto stop = cancellation_for_threads(cancelled);
  std::atomic<int> next{0};
  auto work = [&] {
    for (int k = next++; k < n; k = next++) {
      if (stop && stop()) return;
      const FittedRun& r = run.runs[k];
      try {
        write_outputs(set.path(r.folder), run.problem, r.files, r.blocks, r.result, r.warnings, view_of(r.facts), &drawn[k]);
      } catch (...) {
        errors[k] = std::current_exception();
      }
    }
  };
  run_on_threads(pool_size(run.problem, run.runs.size()), work, stop);
  if (stop && stop()) throw Cancelled();
  for (int k = 0; k < n; ++k) {
    if (errors[k]) std::rethrow_exception(errors[k]);
    for (auto& job : drawn[k]) figures.push_back(std::move(job));
  }
}

}  // namespace

void write_fit_run(const std::string& dir, const FitRun& run, const std::function<bool()>& cancelled,
                   int figure_workers, const SetAdditions& more) {
  support::OutputSet set(dir, recogniser(more));
  // The tables and pages are written here; the figures, built here too, are
  // drawn at the end on up to `figure_workers` processes (plot::render_all).
  std::vector<plot::RenderJob> figures;
  if (!run.sequence()) {
    const FittedRun& r = run.runs.front();
    write_outputs(set.folder(), run.problem, r.files, r.blocks, r.result, r.warnings, view_of(r.facts), &figures);
  } else {
    std::vector<RunFacts> facts;
    std::vector<Result> results;
    std::vector<std::vector<std::string>> warnings;
    std::vector<std::string> folders;
    write_runs_in_parallel(set, run, cancelled, figures);
    for (const auto& r : run.runs) {
      folders.push_back(r.folder);
      facts.push_back(r.facts);
      results.push_back(r.result);
      warnings.push_back(r.warnings);
    }
    write_sequence(set.folder(), run.problem, facts, results, warnings, folders, figures);
  }
  if (more.write) more.write(set.folder(), run);
  if (cancelled && cancelled()) throw Cancelled();
  // A figure that failed fails the set: it is not swapped in.
  plot::render_all(figures, figure_workers);
  // Every file of the set is added above; commit swaps them in together.
  set.commit();
}

int run_fit_file(const std::string& path, const RunOptions& options) {
  FitProblem problem = read_checked(path, options);
  return run_fit_problem(std::move(problem), options, output_folder(path, options));
}

int run_fit_problem(FitProblem problem, const RunOptions& options, const std::string& dir, const SetAdditions& more) {
  FitRun run = fit_checked(std::move(problem), options, &dir, nullptr, more);
  // Asked to stop while the runs were fitted (a sequence's in parallel):
  // nothing is written.
  if (cancelled(options)) throw Cancelled();
  write_fit_run(dir, run, options.cancelled, 0, more);
  const char* page = run.problem.pages ? (run.sequence() ? ", sequence.html" : ", fit.html") : "";
  if (run.sequence())
    std::fprintf(options.console, "written: %s/sequence.txt, sequence.json%s, one folder per run\n", dir.c_str(), page);
  else if (run.problem.figure_format == "none")
    std::fprintf(options.console, "written: %s/fit.json, fit.txt%s\n", dir.c_str(), page);
  else
    std::fprintf(options.console, "written: %s/fit.json, fit.txt, fit.%s%s\n", dir.c_str(),
                 run.problem.figure_format.c_str(), page);
  return run.status();
}

}  // namespace analysis::fit
