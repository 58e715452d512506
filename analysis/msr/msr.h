// musrfit fit set-ups (".msr" text files) brought over: read, translated into
// the toolkit's TOML fit file, fitted through the ordinary fit path, and the
// results written back into a copy of the set-up.
//
// The translation is text: a fit file with a "# msr line N: ..." comment above
// each translated line, and a table from its lines back to the msr's, so that
// a mistake the fit file's reader finds is reported on the msr line it came
// from. Every convention in which musrfit differs from the toolkit is turned
// over here, once (README: "musrfit set-ups").
#ifndef ANALYSIS_MSR_MSR_H
#define ANALYSIS_MSR_MSR_H

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/run.h"
#include "support/error.h"

namespace analysis::msr {

// "FILE:LINE: what is wrong" (line 0: no line).
struct MsrError : support::KelvraError {
  MsrError(const std::string& file, int line, const std::string& what);
  explicit MsrError(const std::string& message) : support::KelvraError(support::ErrorKind::input, message) {}
};

// What a file named on the command line is, told from its bytes: a musrfit
// set-up (text: a title line, then FITPARAMETER, THEORY and RUN blocks), a
// TRIUMF MUD run file (binary, though TRIUMF names them NNNNNN.msr), or
// anything else.
enum class FileKind { setup, mud_run, other };
// classify_bytes calls any binary bytes a MUD run; classify does so only
// for a file named .msr (other binary files are "other").
FileKind classify(const std::string& path);
FileKind classify_bytes(const std::string& bytes);

// One FITPARAMETER line.
struct Parameter {
  int number = 0;
  std::string name;
  double value = 0, step = 0;
  std::optional<double> positive_error;
  std::optional<double> min, max;
  int line = 0;
};

// A block's lines as read: 1-based line numbers into the file, comments and
// blank lines left out.
struct Line {
  int number = 0;
  std::string text;                 // the line without its comment
  std::vector<std::string> words;   // split at blanks
};

struct Run {
  Line header;  // RUN name beamline institute format
  std::vector<Line> keys;
};

struct Setup {
  std::string path;
  std::vector<std::string> lines;  // the whole file, as read (no line ends)
  std::string title;
  std::vector<Parameter> parameters;
  std::vector<Line> theory, functions, global, commands, fourier, plot;
  std::vector<Run> runs;
  // First and last line (1-based) of the FITPARAMETER and STATISTIC blocks,
  // 0 when absent, for writing results back.
  int fitparameter_first = 0, fitparameter_last = 0;
  int statistic_first = 0, statistic_last = 0;
};

// Reads the set-up's blocks. Throws MsrError naming the line at fault.
Setup parse(const std::string& path, const std::string& text);
Setup read_setup(const std::string& path);

struct TranslateOptions {
  std::vector<std::string> data_dirs;  // --data DIR, searched after the msr's folder and its data/ folder
  // Folder the fit file's data paths are written relative to; empty: absolute.
  std::string relative_to;
  // Profile (true) or covariance (false) errors whatever COMMANDS says (MINOS).
  std::optional<bool> profile_errors;
};

// How a fit-file parameter's value relates to the msr's.
struct ParameterMap {
  std::string name;  // in both files
  int msr_number = 0;
  enum class Kind { same, scaled, reciprocal } kind = Kind::same;
  double factor = 1;  // scaled: fit-file value = msr value × factor
};

// Fourier settings of the FOURIER block, in the toolkit's terms.
struct Fourier {
  std::optional<std::string> axis;         // "field" (units Gauss/Tesla) or "frequency" (MHz, Mc/s)
  std::optional<std::string> apodisation;  // none, weak, medium, strong
  std::optional<std::string> part;         // power, real, imaginary
  std::optional<double> from, to;          // range, in the axis' unit (field in G)
  std::optional<double> phase_deg;
  std::optional<int> padding_power;        // fourier_power: 2^N points
};

struct Translation {
  std::string toml;
  std::vector<int> msr_line;  // per fit-file line (index 0 = line 1): the msr line it came from, 0 none
  std::vector<ParameterMap> parameters;
  Fourier fourier;
  std::optional<std::pair<double, double>> plot_range_us;
  bool likelihood = false, profile_errors = false;
  // Where the translation uses other bins than the set-up wrote (musrfit's
  // own rules): "MSR:LINE: what", printed on the console with the fit.
  std::vector<std::string> notes;
};

// Translates the set-up. Every line is checked before any data file is
// opened; then the data files are looked up (and read for their time
// resolution where N0 is per ns). Throws MsrError.
Translation translate(const Setup& setup, const TranslateOptions& options);

// The msr line a fit-file line came from (the nearest translated line above
// it when the line itself was generated).
int msr_line_of(const Translation& t, int toml_line);

// "TOML:LINE: KEY: what" → "MSR:MSRLINE: KEY: what"; other text unchanged.
std::string map_message(const Translation& t, const std::string& toml_path, const std::string& msr_path,
                        const std::string& message);

// A fitted parameter as fit.json gives it (fit-file units).
struct Fitted {
  double value = 0, error = 0;
  bool fixed = false;
  std::optional<double> lower_error, upper_error;  // profile errors, signed (lower ≤ 0)
};

struct Statistic {
  bool likelihood = false;
  double chi2 = 0;  // χ², or −2 ln λ (the likelihood-ratio χ²)
  int ndf = 0;
  std::string date;  // "YYYY-MM-DD HH:MM:SS"
};

// The set-up's text with FITPARAMETER values and errors replaced (profile
// errors as negative step and positive error, as MINOS results are written;
// else the error in the step column and "none") and a fresh STATISTIC block.
std::string write_back(const Setup& setup, const Translation& t, const std::map<std::string, Fitted>& fitted,
                       const Statistic& statistic);

// A set-up read and translated, and the fit problem of its translation,
// with every line number and its path the msr's: a message found later (a
// block that cannot be reduced, a warning with the data) names the msr line.
struct SetupFit {
  Setup setup;
  Translation translation;
  analysis::fit::FitProblem problem;
};
// Throws MsrError (a line that cannot be translated, or a fit-file refusal
// of its translation, on the msr line it came from).
SetupFit fit_setup_problem(const std::string& msr_path, const TranslateOptions& options);

// SetupFit's problem alone (`translation`, when given, receives the translation).
analysis::fit::FitProblem read_as_fit_file(const std::string& msr_path, const TranslateOptions& options,
                                        Translation* translation = nullptr);

// What a set-up adds to its fit's set in `dir`: DIR/SETUP.msr (the set-up
// with the results written back), DIR/SETUP.toml (its translation) and, in
// fit.json, "fit_file" naming that translation and "msr_file" the set-up;
// all staged and swapped in with the fit's own files.
analysis::fit::SetAdditions setup_additions(const SetupFit& s, const std::string& dir);

// The folder a set-up's results go to: `out_dir`, or the msr's name without
// .msr. Throws MsrError when it is the set-up's own folder (its copy with
// the results would replace it).
std::string setup_output_folder(const std::string& msr_path, const std::string& out_dir);

// kelvra fit FILE.msr: translate (MsrError on a bad line: exit 2), fit the
// translation with every option of a fit file's (fit.out_dir, figures,
// starts, evaluate, correlation, console, cancelled) and write the one set.
// Returns the fit's exit status (0 or 1). A fit-file error is rethrown as
// MsrError with the msr's line.
struct RunOptions {
  analysis::fit::RunOptions fit;       // fit.profile_errors is not used: see profile_errors
  std::vector<std::string> data_dirs;
  std::optional<bool> profile_errors;  // over COMMANDS, as in TranslateOptions
};
int run_setup(const std::string& msr_path, const RunOptions& options);

}  // namespace analysis::msr

#endif
