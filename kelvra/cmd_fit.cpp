// kelvra fit FITFILE [--out DIR] [--errors profile] [--figures png|svg|pdf|none] [--starts N] [--seed N] [--evaluate]
//            [--correlation]
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/run.h"
#include "analysis/msr/msr.h"
#include "kelvra/cli.h"
#include "kelvra/setting_option.h"
#include "kelvra/commands.h"

namespace {

using kelvra::OptionKind;

const kelvra::CommandTable& fit_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra fit FITFILE [--out DIR] [--errors profile] [--figures FORMAT]\n"
      "                  [--pages html|none] [--starts N] [--seed N] [--evaluate] [--correlation]\n"
      "       kelvra fit SETUP.msr [--out DIR] [--data DIR] [--errors WHICH]\n"
      "                  [--figures FORMAT] [--starts N] [--evaluate] [--correlation]\n",
      "Fits the data blocks of a TOML fit file with its model of relaxation plug-ins\n"
      "(Levenberg-Marquardt, errors from the covariance with delta chi2 = 1), prints\n"
      "the parameter table and writes DIR/fit.json, DIR/fit.txt (time_us data error\n"
      "model residual), DIR/fit.png and DIR/fit.html (an interactive page that opens\n"
      "in any browser without a network). With a [sequence] the fit runs over every\n"
      "run listed, each from the previous result, and writes DIR/sequence.txt, .json,\n"
      ".html and one figure per parameter.\n"
      "A musrfit set-up (told from its text) is translated as kelvra convert does,\n"
      "fitted, and written back as DIR/SETUP.msr with the fitted values, errors and\n"
      "statistic, beside DIR/SETUP.toml (the translation), both in the one set of\n"
      "files; the input is not changed.\n"
      "Its errors follow its COMMANDS (MINOS: profile errors) unless --errors says.\n",
      {{"--out", OptionKind::Folder, "DIR", "the fit file's name without .toml, in the current folder",
        "the folder of the results"},
       // The [fit] table's settings the command line overrides, from the one
       // table (analysis/fit/settings.cpp).
       kelvra::setting_option("errors", OptionKind::Choice, {"profile", "covariance"}, "covariance; a set-up's COMMANDS"),
       kelvra::setting_option("figures", OptionKind::Choice, {"png", "svg", "pdf", "none"},
                              "the fit file's [fit] figures, else png"),
       kelvra::setting_option("pages", OptionKind::Choice, {"html", "none"}, "the fit file's [fit] pages, else html"),
       kelvra::setting_option("starts", OptionKind::Int, {}, "the fit file's [fit] starts, else 1"),
       kelvra::setting_option("seed", OptionKind::Int, {}, "the fit file's [fit] seed, else one from the data"),
       {"--evaluate", OptionKind::Flag, "", "", "chi2 at the fit file's values, nothing fitted"},
       kelvra::setting_option("correlation", OptionKind::Flag),
       {"--data", OptionKind::Folder, "DIR", "",
        "musrfit set-ups: a further folder to look for run files in (may be given again)"},
       kelvra::modules_spec()},
      "DIR must be new, empty or hold an earlier fit's files: its files are replaced\n"
      "as one set (fit.json, fit.txt and figures together, never a mix). fit.txt is\n"
      "a column file: \"# key: value\" lines (written by, block, fit file, status,\n"
      "model, units), then \"# time_us data error model residual\" (time in us from\n"
      "t0; data, error, model and residual = data - model in asymmetry or counts\n"
      "per bin).\n"
      "\n"
      "Exit status: 0 converged with errors, 1 not converged or a singular covariance\n"
      "(results written, marked) or a folder that could not be written, 2 a wrong\n"
      "command line or fit file (every mistake listed, one per line; nothing written).\n"
      "\n"
      "example:\n"
      "  kelvra fit analysis/fit/examples/musr_32482.toml --out kelvra-out/fit32482\n"
      "  kelvra fit analysis/msr/examples/test-histo-PSI-BIN.msr --data data/runs\n"
      "             --out kelvra-out/fese\n"};
  return t;
}

}  // namespace

int cmd_fit(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra fit", argc, argv, fit_table(), [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::string file;
    const kelvra::ParsedOptions o = kelvra::parse_options(args, fit_table(), [&](kelvra::Args& a) { a.file(&file); });
    const std::string& errors = o.text("--errors");
    const std::vector<std::string> data_dirs = o.all("--data");
    analysis::fit::RunOptions options;
    options.out_dir = o.text("--out");
    options.figures = o.text("--figures");
    options.pages = o.text("--pages");
    options.profile_errors = errors == "profile";
    if (o.has("--starts")) options.starts = int(kelvra::parse_count(who, "--starts", o.text("--starts"), 1, 100000));
    if (o.has("--seed")) options.seed = std::uint64_t(kelvra::parse_count(who, "--seed", o.text("--seed"), 0, 2147483647));
    options.correlation = o.has("--correlation");
    options.evaluate = o.has("--evaluate");
    kelvra::use_modules(o);  // where the model's plug-ins are found
    if (file.empty()) kelvra::usage_error(who, "no fit file given (see kelvra fit --help)");
    const auto kind = analysis::msr::classify(file);
    if (kind == analysis::msr::FileKind::mud_run)
      kelvra::usage_error(who, file + ": a TRIUMF MUD run file (binary), not a fit file or musrfit set-up");
    if (kind == analysis::msr::FileKind::setup) {
      try {
        std::optional<bool> profile;
        if (!errors.empty()) profile = errors == "profile";  // over the set-up's MINOS or its absence
        // Every option of a fit file's holds for a set-up: --figures, --starts, --evaluate, --correlation.
        return analysis::msr::run_setup(file, {options, data_dirs, profile});
      } catch (const analysis::msr::MsrError& e) {
        kelvra::usage_error(who, kelvra::one_line(e.what()) + "; nothing written");
      }
    }
    if (!data_dirs.empty()) kelvra::usage_error(who, "--data belongs to musrfit set-ups; a fit file names its runs");
    try {
      return analysis::fit::run_fit_file(file, options);
    } catch (const analysis::fit::FitFileError& e) {
      // Every mistake found, one line each, the last saying the outcome.
      std::string text;
      for (const auto& m : e.messages) text += (text.empty() ? "" : "\n" + who + ": ") + kelvra::one_line(m);
      kelvra::usage_error(who, text + "; nothing written");
    }
  });
}
