// The analysis layer from Python: data files and their reduction.
//
// load() gives a run's histograms as one int64 array (periods, histograms,
// bins) with its metadata as a dict of the keys `kelvra info --json` prints;
// asymmetry() and group() reduce a file with the same description the fit
// file and `kelvra asymmetry` use. Errors are kelvra.DataError with the
// command line's one-line message; fit_file runs a fit file as `kelvra fit`.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "analysis/data/grouping.h"
#include "analysis/data/metadata.h"
#include "analysis/fit/settings.h"
#include "analysis/data/run_table.h"
#include "analysis/fit/calibrate.h"
#include "analysis/data/reduction.h"
#include "analysis/fit/fitfile.h"
#include "analysis/fit/output.h"
#include "analysis/fit/run.h"
#include "analysis/msr/msr.h"
#include "analysis/data/run.h"
#include "python/src/bindings.h"
#include "support/error.h"
#include "support/output_set.h"

namespace py = pybind11;

namespace kelvra_py {
namespace {

py::array_t<std::int64_t> histograms(const analysis::Run& run) {
  const py::ssize_t np = py::ssize_t(run.periods.size()), nh = run.histograms(), nb = run.bins();
  py::array_t<std::int64_t> a({np, nh, nb});
  auto w = a.mutable_unchecked<3>();
  for (py::ssize_t p = 0; p < np; ++p)
    for (py::ssize_t h = 0; h < nh; ++h) {
      const auto& c = run.periods[std::size_t(p)].counts[std::size_t(h)];
      for (py::ssize_t b = 0; b < nb; ++b) w(p, h, b) = b < py::ssize_t(c.size()) ? c[std::size_t(b)] : 0;
    }
  return a;
}

py::dict series(const analysis::Series& s, const char* value_name) {
  py::dict d;
  d["time_us"] = py::array_t<double>(py::ssize_t(s.size()), s.time_us.data());
  d[value_name] = py::array_t<double>(py::ssize_t(s.size()), s.value.data());
  d["error"] = py::array_t<double>(py::ssize_t(s.size()), s.error.data());
  return d;
}

// A group as written on the command line: a histogram list ("1-16,33") or
// group:N, the file's own group N; t0 a bin, "data" (found from the prompt
// peak) or None (the file's).
analysis::GroupSpec group_spec(const std::string& histograms, const py::object& t0,
                               std::optional<std::pair<int, int>> bins,
                               std::optional<std::pair<int, int>> background) {
  analysis::GroupSpec g;
  if (histograms.empty()) {
    // The groups a grouping file's pair gives (filled by the caller).
  } else if (histograms.starts_with("group:")) {
    const std::string n = histograms.substr(6);
    if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos)
      throw analysis::DataError("group \"" + histograms + "\": expected group:N, N the number of one of the file's groups");
    g.file_group = std::stoi(n);
  } else {
    g.histograms = analysis::parse_histogram_list(histograms);
  }
  if (py::isinstance<py::str>(t0)) {
    if (t0.cast<std::string>() != "data") throw analysis::DataError("t0 must be a bin, \"data\" or None");
    g.t0_from_data = true;
  } else if (!t0.is_none()) {
    g.t0 = t0.cast<double>();
  }
  if (bins) g.bins = analysis::BinRange{bins->first, bins->second};
  if (background) g.background = analysis::BinRange{background->first, background->second};
  return g;
}

// period: a number counted from 1, or a combination such as "1-2" or "1+2".
analysis::ReductionSpec reduction_spec(const py::object& period, const py::object& dead_time, int pack) {
  analysis::ReductionSpec r;
  if (py::isinstance<py::str>(period)) {
    r.period = analysis::parse_periods(period.cast<std::string>());
  } else {
    const int p = period.cast<int>();
    if (p < 1) throw analysis::DataError("periods count from 1");
    r.period = p;
  }
  r.pack = pack;
  if (dead_time.is_none() || (py::isinstance<py::str>(dead_time) && dead_time.cast<std::string>() == "none")) {
    r.dead_time = analysis::DeadTime::none;
  } else if (py::isinstance<py::str>(dead_time)) {
    if (dead_time.cast<std::string>() != "file")
      throw analysis::DataError("dead_time must be \"file\", \"none\" or a list of dead times (µs)");
    r.dead_time = analysis::DeadTime::file;
  } else {
    r.dead_time = analysis::DeadTime::given;
    r.dead_time_us = dead_time.cast<std::vector<double>>();
  }
  return r;
}

py::array_t<double> numbers(const std::vector<double>& v) { return py::array_t<double>(py::ssize_t(v.size()), v.data()); }

std::vector<double> doubles(const py::handle& a) {
  const auto c = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
  if (!c || c.ndim() != 1) throw analysis::DataError("kelvra.fit: data must be one-dimensional arrays of numbers");
  return std::vector<double>(c.data(), c.data() + c.size());
}

// One fitted run as Python sees it: fit.json's content (as text), each
// block's data with the model at its times and on the plots' finer grid, the
// set-up's warnings and, for a sequence, the run's facts.
py::dict fitted(const analysis::fit::FitProblem& f, const analysis::fit::FittedRun& r,
              const std::vector<analysis::fit::BlockCurve>& curves) {
  py::dict d;
  d["json"] = analysis::fit::to_json(f, r.files, r.blocks, r.result).dump();
  py::list blocks;
  for (std::size_t k = 0; k < r.blocks.size(); ++k) {
    const auto& b = r.blocks[k];
    py::dict one;
    one["label"] = b.label;
    one["time_us"] = numbers(b.time_us);
    one["data"] = numbers(b.value);
    one["error"] = numbers(b.error);
    if (k < curves.size()) {
      const auto& c = curves[k];
      one["model"] = numbers(c.model);
      one["fine_time_us"] = numbers(c.fine_time);
      one["fine_model"] = numbers(c.fine_model);
    }
    blocks.append(one);
  }
  d["blocks"] = blocks;
  d["warnings"] = r.warnings;
  d["file"] = r.facts.file;
  d["run"] = r.facts.run_number;
  d["temperature_K"] = r.facts.temperature_K ? py::object(py::float_(*r.facts.temperature_K)) : py::object(py::none());
  d["field_G"] = r.facts.field_G ? py::object(py::float_(*r.facts.field_G)) : py::object(py::none());
  d["folder"] = r.folder;
  return d;
}

// A fit's console table, captured in memory: `file` takes what the fit
// prints, take() closes it and gives the text; on any other way out the
// stream is closed and its buffer freed.
class ConsoleCapture {
  // Declared before `file`, so that they exist when the stream is opened on them.
  char* text_ = nullptr;
  std::size_t size_ = 0;

 public:
  ConsoleCapture() : file(::open_memstream(&text_, &size_)) {
    if (!file) throw std::runtime_error("kelvra.fit: cannot capture the console");
  }
  ~ConsoleCapture() {
    if (file) std::fclose(file);
    std::free(text_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  std::string take() {
    std::fclose(file);
    file = nullptr;
    return std::string(text_ ? text_ : "", size_);
  }
  std::FILE* file = nullptr;
};

// Ctrl-C during a fit: Python's handler runs here, under the GIL, and its
// KeyboardInterrupt is raised once the fit has stopped (before anything is
// written). The fitter calls this on the thread that released the GIL only;
// its pools see a flag that thread sets.
bool python_interrupted() {
  py::gil_scoped_acquire gil;
  return PyErr_CheckSignals() != 0;
}

[[noreturn]] void raise_interrupt() {
  if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
  throw py::error_already_set();
}

// A fit's results as the Python layer takes them: its console, exit code and
// each run's parameters and curves.
py::dict fit_dict(const analysis::fit::FitRun& run, const std::vector<std::vector<analysis::fit::BlockCurve>>& curves,
                  const std::string& console) {
  py::dict d;
  d["console"] = console;
  d["exit_code"] = run.status();
  d["sequence"] = run.sequence();
  py::list runs;
  for (std::size_t k = 0; k < run.runs.size(); ++k) runs.append(fitted(run.problem, run.runs[k], curves[k]));
  d["runs"] = runs;
  return d;
}

}  // namespace

void bind_analysis(py::module_& m) {
  m.def(
      "keep_runs", [](std::size_t max_bytes) { analysis::keep_runs(max_bytes); }, py::arg("max_bytes"));
  m.def(
      "load",
      [](const std::string& path) {
        analysis::Run run;
        {
          ToolkitCall one;
          py::gil_scoped_release release;
          run = analysis::read_run(path);
        }
        py::dict d;
        d["metadata"] = py::module_::import("json").attr("loads")(analysis::metadata_json(run, -1));
        d["histograms"] = histograms(run);
        return d;
      },
      py::arg("path"));
  m.def(
      "calibrate_alpha",
      [](const std::string& path, const std::string& forward, const std::string& backward,
         std::optional<double> field, std::pair<double, double> range, int pack, const std::string& dead_time) {
        analysis::fit::AlphaSettings s;
        s.file = path, s.forward = forward, s.backward = backward, s.field_G = field, s.range_us = range;
        s.pack = pack, s.dead_time = dead_time;
        std::string json;
        {
          ToolkitCall one;
          py::gil_scoped_release release;
          json = analysis::fit::alpha_json(analysis::fit::calibrate_alpha(s), -1);
        }
        return py::module_::import("json").attr("loads")(json);
      },
      py::arg("path"), py::arg("forward"), py::arg("backward"), py::arg("field"), py::arg("range"), py::arg("pack"),
      py::arg("dead_time"));
  m.def(
      "calibrate_dead_time",
      [](const std::string& path) {
        std::string json;
        {
          ToolkitCall one;
          py::gil_scoped_release release;
          json = analysis::fit::dead_time_json(analysis::fit::calibrate_dead_time(path), -1);
        }
        return py::module_::import("json").attr("loads")(json);
      },
      py::arg("path"));
  m.def(
      "runs",
      [](const std::string& dir) {
        std::string json;
        {
          ToolkitCall one;
          py::gil_scoped_release release;
          json = analysis::runs_json(analysis::list_runs(dir), -1);
        }
        return py::module_::import("json").attr("loads")(json);
      },
      py::arg("dir"));
  m.def(
      "asymmetry",
      [](const std::string& path, const std::string& forward, const std::string& backward, std::optional<double> alpha,
         const py::object& t0_forward, const py::object& t0_backward,
         std::optional<std::pair<int, int>> bins_forward, std::optional<std::pair<int, int>> bins_backward,
         std::optional<std::pair<int, int>> bg_forward, std::optional<std::pair<int, int>> bg_backward,
         int pack, const py::object& dead_time, const py::object& period, const std::vector<std::string>& add,
         const std::string& grouping_path, const std::string& pair_name) {
        std::optional<analysis::GroupingFile> grouping;
        if (!grouping_path.empty()) grouping = analysis::read_grouping_file(grouping_path);
        if (!grouping && !pair_name.empty()) throw InputError("pair names a pair of a grouping file: give grouping=");
        if (forward.empty() != backward.empty() || (forward.empty() && !grouping))
          throw InputError("give forward and backward, or grouping= (and pair=) for a grouping file's pair");
        // group:NAME, a group of the grouping file, as on the command line.
        std::vector<std::string> used;
        auto named = [&](const std::string& side) {
          const std::string name = side.starts_with("group:") ? side.substr(6) : "";
          // Without a grouping file, group_spec() refuses anything but group:N.
          if (!grouping || name.empty() || name.find_first_not_of("0123456789") == std::string::npos) return side;
          used.push_back(name);
          return analysis::histogram_list_text(grouping->group_named(name).histograms);
        };
        analysis::AsymmetrySpec description;
        description.forward = group_spec(named(forward), t0_forward, bins_forward, bg_forward);
        description.backward = group_spec(named(backward), t0_backward, bins_backward, bg_backward);
        py::dict pair_given;
        if (forward.empty()) {
          const analysis::PairGroups pg = analysis::pair_groups(*grouping, pair_name);
          description.forward.histograms = pg.forward.histograms;
          description.backward.histograms = pg.backward.histograms;
          if (pg.alpha) description.alpha = *pg.alpha;
          used = {pg.pair->forward, pg.pair->backward};
          pair_given["pair"] = pg.pair->name;
          pair_given["forward"] = pg.pair->forward;
          pair_given["backward"] = pg.pair->backward;
          pair_given["alpha"] = description.alpha;
        }
        if (alpha) description.alpha = *alpha;
        description.reduction = reduction_spec(period, dead_time, pack);
        analysis::Series s;
        {
          ToolkitCall one;
          py::gil_scoped_release release;
          // Runs co-added to the first (kelvra asymmetry --add).
          std::vector<analysis::Run> runs;
          runs.push_back(analysis::read_run(path));
          for (const std::string& p : add) runs.push_back(analysis::read_run(p));
          std::vector<const analysis::Run*> all;
          for (const analysis::Run& r : runs) all.push_back(&r);
          if (grouping)
            for (const analysis::Run* r : all) analysis::check_grouping(*grouping, used, *r);
          s = analysis::asymmetry(all, description);
        }
        py::dict d = series(s, "asymmetry");
        d["alpha"] = description.alpha;
        if (!pair_given.empty()) d["pair"] = pair_given;
        return d;
      },
      py::arg("path"), py::arg("forward") = "", py::arg("backward") = "", py::arg("alpha") = py::none(),
      py::arg("t0_forward") = py::none(), py::arg("t0_backward") = py::none(),
      py::arg("bins_forward") = py::none(), py::arg("bins_backward") = py::none(),
      py::arg("background_forward") = py::none(), py::arg("background_backward") = py::none(),
      py::arg("pack") = 1, py::arg("dead_time") = py::str("file"), py::arg("period") = 1,
      py::arg("add") = std::vector<std::string>{}, py::arg("grouping") = "", py::arg("pair") = "");
  // The settings table (analysis/fit/settings.h), for the checks and the
  // docstrings of the Python front end.
  m.def("settings", [] {
    py::list out;
    for (const analysis::fit::Setting& s : analysis::fit::settings()) {
      py::dict d;
      d["key"] = std::string(s.key);
      d["older"] = std::string(s.older);
      d["help"] = std::string(s.help);
      d["data_block"] = bool(s.places & (analysis::fit::kDataBlock | analysis::fit::kGroupSide));
      d["fit_table"] = bool(s.places & analysis::fit::kFitTable);
      d["command_line"] = bool(s.front_ends & analysis::fit::kCommandLine);
      d["fit_file"] = bool(s.front_ends & analysis::fit::kFitFileKey);
      d["python"] = bool(s.front_ends & analysis::fit::kPython);
      out.append(d);
    }
    return out;
  });
  // The kinds of the toolkit's errors (support/error.h): name, the program's
  // exit status and the Python class, for the table test and docs/errors.md.
  m.def("error_kinds", [] {
    py::list out;
    for (const support::ErrorKindFacts& k : support::kErrorKinds)
      out.append(py::make_tuple(std::string(k.name), k.exit_code, std::string(k.python_class), std::string(k.python_base)));
    return out;
  });
  m.def(
      "group",
      [](const std::string& path, const std::string& histograms, const py::object& t0,
         std::optional<std::pair<int, int>> bins, std::optional<std::pair<int, int>> background, int pack,
         const py::object& dead_time, const py::object& period) {
        const analysis::GroupSpec g = group_spec(histograms, t0, bins, background);
        const analysis::ReductionSpec r = reduction_spec(period, dead_time, pack);
        analysis::Series s;
        {
          ToolkitCall one;
          py::gil_scoped_release release;
          s = analysis::group_counts(analysis::read_run(path), g, r);
        }
        return series(s, "counts");
      },
      py::arg("path"), py::arg("histograms"), py::arg("t0") = py::none(), py::arg("bins") = py::none(),
      py::arg("background") = py::none(), py::arg("pack") = 1, py::arg("dead_time") = py::str("file"),
      py::arg("period") = 1);
  m.def(
      "fit_file",
      // profile: errors = "profile" (true) or "covariance" (false) over the
      // set-up's COMMANDS, as --errors; a fit file's own profile errors stay.
      [](const std::string& path, const std::string& out_dir, std::optional<bool> profile,
         const std::vector<std::string>& data) {
        // The console table goes into memory and comes back as text.
        ConsoleCapture console;
        int code = 0;
        try {
          ToolkitCall one;
          py::gil_scoped_release release;
          analysis::fit::RunOptions options;
          options.out_dir = out_dir;
          options.profile_errors = profile.value_or(false);
          options.console = console.file;
          // Seen between the runs of a sequence and between the solver's
          // iterations, starts, toys and profile steps.
          options.cancelled = python_interrupted;
          if (analysis::msr::classify(path) == analysis::msr::FileKind::setup) {
            analysis::msr::RunOptions msr;
            msr.fit = options;
            msr.data_dirs = data;
            msr.profile_errors = profile;
            code = analysis::msr::run_setup(path, msr);
          } else {
            code = analysis::fit::run_fit_file(path, options);
          }
        } catch (const analysis::fit::Cancelled&) {
          raise_interrupt();
        }
        return py::make_tuple(code, console.take());
      },
      py::arg("path"), py::arg("out_dir"), py::arg("profile_errors") = std::nullopt,
      py::arg("data") = std::vector<std::string>{});
  m.def(
      "convert",
      [](const std::string& path, const std::vector<std::string>& data, const std::string& relative_to,
         std::optional<bool> profile) {
        analysis::msr::TranslateOptions options;
        options.data_dirs = data;
        options.relative_to = relative_to;
        options.profile_errors = profile;
        ToolkitCall one;
        py::gil_scoped_release release;  // reads the set-up and, for their time resolution, its runs
        return analysis::msr::translate(analysis::msr::read_setup(path), options).toml;
      },
      py::arg("path"), py::arg("data") = std::vector<std::string>{}, py::arg("relative_to") = std::string(),
      py::arg("profile_errors") = std::nullopt);
  // "setup" for a musrfit set-up (told from its text), "mud" for a TRIUMF run
  // file of the same name, "other" for anything else.
  m.def("msr_kind", [](const std::string& path) {
    analysis::msr::FileKind kind;
    {
      py::gil_scoped_release release;  // reads the file's start, which may wait (a pipe)
      kind = analysis::msr::classify(path);
    }
    return std::string(kind == analysis::msr::FileKind::setup     ? "setup"
                       : kind == analysis::msr::FileKind::mud_run ? "mud"
                                                                   : "other");
  });
  m.def(
      "fit",
      [](const std::string& path, const std::string& name, const py::object& given, const std::string& out_dir,
         bool profile, bool keep_files, std::optional<std::uint64_t> seed, std::size_t sequence_offset) {
        // Data the caller reduced, as (time_us, value, error) per block: copied
        // while the GIL is held.
        std::optional<std::vector<analysis::Series>> series;
        if (!given.is_none()) {
          series.emplace();
          for (const auto& item : given) {
            const auto t = item.cast<py::tuple>();
            analysis::Series s;
            s.time_us = doubles(t[0]);
            s.value = doubles(t[1]);
            s.error = doubles(t[2]);
            if (s.value.size() != s.time_us.size() || s.error.size() != s.time_us.size())
              throw analysis::DataError("kelvra.fit: times, values and errors differ in length (" +
                                        std::to_string(s.time_us.size()) + ", " + std::to_string(s.value.size()) +
                                        ", " + std::to_string(s.error.size()) + ")");
            series->push_back(std::move(s));
          }
        }
        ConsoleCapture console;
        analysis::fit::FitRun run;
        std::vector<std::vector<analysis::fit::BlockCurve>> curves;  // per run, drawn as the files draw them
        try {
          ToolkitCall one;
          py::gil_scoped_release release;
          analysis::fit::RunOptions options;
          options.profile_errors = profile;
          options.seed = seed;
          options.console = console.file;
          options.cancelled = python_interrupted;
          options.sequence_offset = sequence_offset;
          run = series ? analysis::fit::fit_given(path, *series, options) : analysis::fit::fit_run(path, options);
          // A description given in memory is named as such in fit.json and the curve files.
          // The set-up's warnings too: they name the description's line as FILE:LINE.
          if (!name.empty()) {
            run.problem.path = name;
            for (auto& r : run.runs)
              for (auto& w : r.warnings)
                for (std::size_t at = w.find(path); at != std::string::npos; at = w.find(path, at + name.size()))
                  w.replace(at, path.size(), name);
          }
          // Given arrays come from no file; an Asymmetry's keep the file it was reduced from.
          if (series && !keep_files)
            for (auto& d : run.problem.data) d.file.clear();
          // Asked to stop while fitting (a sequence's runs in parallel): nothing is written.
          if (options.cancelled()) throw analysis::fit::Cancelled();
          if (!out_dir.empty()) analysis::fit::write_fit_run(out_dir, run, options.cancelled);
          const analysis::fit::Model model(run.problem.model);
          for (const auto& r : run.runs) curves.push_back(analysis::fit::model_curves(model, r.blocks, r.result));
          keep_model_plugins(run.problem.model);
        } catch (const analysis::fit::Cancelled&) {
          raise_interrupt();
        }
        return fit_dict(run, curves, console.take());
      },
      py::arg("path"), py::arg("name"), py::arg("series"), py::arg("out_dir"), py::arg("profile_errors") = false,
      py::arg("keep_files") = false, py::arg("seed") = std::nullopt, py::arg("sequence_offset") = 0);
  m.def(
      "fit_setup",
      // A musrfit set-up fitted once, in memory; with out_dir the set
      // (the fit's files, the set-up written back and its translation) is
      // written as `kelvra fit SETUP.msr --out` writes it.
      [](const std::string& path, const std::vector<std::string>& data, const std::string& out_dir,
         std::optional<bool> profile, std::optional<std::uint64_t> seed) {
        ConsoleCapture console;
        analysis::fit::FitRun run;
        std::vector<std::vector<analysis::fit::BlockCurve>> curves;
        try {
          ToolkitCall one;
          py::gil_scoped_release release;
          analysis::msr::TranslateOptions to;
          to.data_dirs = data;
          to.profile_errors = profile;
          const std::string dir = out_dir.empty() ? std::string() : analysis::msr::setup_output_folder(path, out_dir);
          const analysis::msr::SetupFit s = analysis::msr::fit_setup_problem(path, to);
          analysis::fit::RunOptions options;
          options.console = console.file;
          options.cancelled = python_interrupted;
          options.seed = seed;
          for (const auto& note : s.translation.notes) std::fprintf(console.file, "note: %s\n", note.c_str());
          try {
            run = analysis::fit::fit_problem(s.problem, options);
          } catch (const analysis::fit::FitFileError& e) {
            throw analysis::msr::MsrError(e.what());
          }
          if (options.cancelled()) throw analysis::fit::Cancelled();
          if (!dir.empty())
            analysis::fit::write_fit_run(dir, run, options.cancelled, 0, analysis::msr::setup_additions(s, dir));
          const analysis::fit::Model model(run.problem.model);
          for (const auto& r : run.runs) curves.push_back(analysis::fit::model_curves(model, r.blocks, r.result));
        } catch (const analysis::fit::Cancelled&) {
          raise_interrupt();
        }
        return fit_dict(run, curves, console.take());
      },
      py::arg("path"), py::arg("data"), py::arg("out_dir"), py::arg("profile_errors") = std::nullopt,
      py::arg("seed") = std::nullopt);
  // KelvraError is the base of the toolkit's own errors; each is also the
  // Python error of its kind (a wrong file or description a ValueError, a
  // folder that cannot be written an OSError, ...). Each is made once, as
  // kelvra.NAME, and set on the module.
  static PyObject* const base = PyErr_NewExceptionWithDoc(
      "kelvra.KelvraError", "An error of the toolkit, with the same one-line message as the command line.",
      PyExc_Exception, nullptr);
  m.attr("KelvraError") = py::handle(base);
  auto error = [&](const char* name, PyObject* also, const char* doc) {
    const py::tuple bases = py::make_tuple(py::handle(base), py::handle(also));
    PyObject* e = PyErr_NewExceptionWithDoc(("kelvra." + std::string(name)).c_str(), doc, bases.ptr(), nullptr);
    if (!e) throw py::error_already_set();
    m.attr(name) = py::handle(e);
    return e;
  };
  // One class per kind of support::KelvraError, named and based as the kind's
  // row of support::kErrorKinds says (the program's exit codes come from the
  // same rows): what the C++ side throws is raised as its kind's class.
  static PyObject* by_kind[std::size(support::kErrorKinds)] = {};
  for (const support::ErrorKindFacts& k : support::kErrorKinds) {
    if (k.python_class.empty()) continue;  // cancelled: KeyboardInterrupt itself
    const char* doc = k.kind == support::ErrorKind::usage    ? "An argument whose value the toolkit refuses."
                      : k.kind == support::ErrorKind::input  ? "A fit description with a mistake (FILE:LINE: KEY: what)."
                      : k.kind == support::ErrorKind::data   ? "A file that cannot be read or reduced."
                      : k.kind == support::ErrorKind::output ? "A folder that cannot take the results (nothing was written)."
                                                             : "A call the toolkit could not complete (a module that "
                                                               "cannot be loaded, a file it cannot move into place).";
    const py::object builtin = py::module_::import("builtins").attr(std::string(k.python_base).c_str());
    by_kind[int(k.kind)] = error(std::string(k.python_class).c_str(), builtin.ptr(), doc);
  }
  // Refinements of a kind that Python has always told apart: a set-up line
  // (an input), a name of no plug-in, an argument of a kind the call cannot take.
  static PyObject* const msr_error = [&] {
    const py::tuple bases = py::make_tuple(py::handle(by_kind[int(support::ErrorKind::input)]));
    PyObject* e = PyErr_NewExceptionWithDoc("kelvra.MsrError",
                                            "A musrfit set-up line that cannot be translated (FILE:LINE: what).",
                                            bases.ptr(), nullptr);
    if (!e) throw py::error_already_set();
    m.attr("MsrError") = py::handle(e);
    return e;
  }();
  static PyObject* const input_error = by_kind[int(support::ErrorKind::usage)];
  static PyObject* const unknown_name =
      error("UnknownName", PyExc_KeyError, "A name of no plug-in (kelvra.plugins() lists them).");
  static PyObject* const input_type_error =
      error("InputTypeError", PyExc_TypeError, "An argument of a kind the call cannot take.");
  static PyObject* const call_error = by_kind[int(support::ErrorKind::internal)];
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const analysis::msr::MsrError& e) {
      PyErr_SetString(msr_error, e.what());
    } catch (const support::KelvraError& e) {
      if (e.kind() == support::ErrorKind::cancelled) PyErr_SetNone(PyExc_KeyboardInterrupt);
      else PyErr_SetString(by_kind[int(e.kind())], e.what());
    } catch (const InputError& e) {
      PyErr_SetString(input_error, e.what());
    } catch (const UnknownName& e) {
      // A KeyError's message is its key's repr; the sentence is the key here.
      PyErr_SetObject(unknown_name, py::str(e.what()).ptr());
    } catch (const InputTypeError& e) {
      PyErr_SetString(input_type_error, e.what());
    } catch (const py::builtin_exception&) {
      throw;  // pybind11's own (a failed cast), raised as it says
    } catch (const py::error_already_set&) {
      throw;
    } catch (const std::bad_alloc&) {
      throw;  // MemoryError
    } catch (const std::exception& e) {
      PyErr_SetString(call_error, e.what());
    }
  });

  // At exit, a daemon thread may still be inside a toolkit call with the GIL
  // released. Taking the GIL back in a finalizing interpreter ends the thread
  // by an unwinding that C++ cannot pass (std::terminate). So before
  // finalizing, wait for the call under way to end and keep the toolkit
  // closed: a thread asking for it later waits, without the GIL, until the
  // process is gone.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release release;
    static auto* closed = new std::unique_lock<std::mutex>(toolkit_mutex());
    (void)closed;
  }));
}

}  // namespace kelvra_py
