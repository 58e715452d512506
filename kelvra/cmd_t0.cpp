// kelvra t0 FILE [--json] [--histograms LIST]: each histogram's t0 as the file
// gives it and as its prompt peak places it.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/data/reduction.h"
#include "analysis/data/run.h"
#include "analysis/data/t0.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "support/columns.h"

namespace {

const kelvra::CommandTable& t0_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra t0 FILE [--json] [--histograms LIST]\n",
      "Shows, per histogram, the file's t0 and the t0 found in the data: at a\n"
      "continuous source (PSI, TRIUMF) the centre of the prompt peak, from a\n"
      "weighted least-squares fit of a Gaussian on a flat background around the\n"
      "highest bin, to a fraction of a bin, with the peak's height over its\n"
      "background and its width (the Gaussian's standard deviation). At a pulsed\n"
      "source (ISIS) and in a beta-NMR run (TRIUMF's BNMR and BNQR, whose probes\n"
      "arrive over a beam pulse of seconds) the counts hold no prompt peak and\n"
      "the file's t0 stands; the command says so. t0 is in bins counted from 0 (real): the time of bin i\n"
      "is (i - t0) * bin width. `asymmetry --t0 data` and t0 = \"data\" in a fit\n"
      "file use the t0 found here.\n",
      {{"--histograms", kelvra::OptionKind::List, "LIST", "all",
        "only these histograms, counted from 1 (\"1-4,7\")"},
       {"--json", kelvra::OptionKind::Flag, "", "",
        "one JSON object instead: file, format, source (\"continuous\" or \"pulsed\"), histograms, labels, "
        "t0_file, t0_data (null where no peak is found and at a pulsed source), peak_over_background, "
        "peak_width_bins, note"}},
      "Output: a column file, \"# key: value\" lines (written by, file, t0_data,\n"
      "bins, labels (one per histogram, blanks shown as \"_\"), units, a \"no\n"
      "prompt peak\" line per histogram without one), then the column names\n"
      "\"# histogram t0_file t0_data peak_over_background peak_width_bins\" (the\n"
      "names of the JSON keys) and one line of numbers per histogram, \"nan\"\n"
      "where no peak is found, so that kelvra plot draws any two of them.\n"
      "\n"
      "example:\n"
      "  kelvra t0 data/runs/deltat_pta_gps_3110.bin\n"};
  return t;
}

}  // namespace

int cmd_t0(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra t0", argc, argv, t0_table(), [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::string file;
    const kelvra::ParsedOptions o = kelvra::parse_options(args, t0_table(), [&](kelvra::Args& a) { a.file(&file); });
    const std::string& list = o.text("--histograms");
    const bool json = o.has("--json");
    if (file.empty()) kelvra::usage_error(who, "no FILE given (see kelvra t0 --help)");
    std::vector<int> histograms;
    if (!list.empty()) {
      try {
        histograms = analysis::parse_histogram_list(list);
      } catch (const analysis::DataError& e) {
        kelvra::usage_error(who, "--histograms: " + std::string(e.what()));
      }
    }
    const analysis::Run run = analysis::read_run(file);
    if (list.empty())
      for (int h = 1; h <= run.histograms(); ++h) histograms.push_back(h);
    for (int h : histograms)
      if (h > run.histograms())
        kelvra::usage_error(who, "--histograms names histogram " + std::to_string(h) + ", but " + file +
                                     " has histograms 1 to " + std::to_string(run.histograms()));
    const analysis::T0Report r = analysis::t0_report(run, histograms);
    if (json) {
      std::printf("%s\n", analysis::t0_json(r).c_str());
      return 0;
    }
    support::ColumnHeader header;
    auto meta = [&](std::string key, std::string value) { header.metadata.emplace_back(std::move(key), std::move(value)); };
    meta("written by", "kelvra t0");
    meta("file", file + " (" + run.format + ", run " + std::to_string(run.run_number) + ")");
    if (r.pulsed)
      meta("t0_data", r.note);
    else
      meta("t0_data", "the prompt peak's centre (a Gaussian on a flat background, weighted least squares)");
    meta("bins", "counted from 0; time of bin i: (i - t0) * bin width");
    std::string labels;
    for (const std::string& l : r.labels) {
      std::string label = l.empty() ? "-" : l;
      for (char& c : label)
        if (c == ' ' || c == '\t') c = '_';
      labels += (labels.empty() ? "" : " ") + label;
    }
    meta("labels", labels);
    meta("units", "histogram counted from 1; t0_file and t0_data in bins (nan where none); peak_over_background "
                  "the peak height over the background per bin; peak_width_bins the Gaussian's standard deviation");
    header.columns = {"histogram", "t0_file", "t0_data", "peak_over_background", "peak_width_bins"};
    std::string rows;
    for (std::size_t k = 0; k < r.histograms.size(); ++k) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "%d %.10g", r.histograms[k], r.t0_file[k]);
      rows += buf;
      if (!r.pulsed && r.peaks[k].found) {
        const double ratio = r.peaks[k].over_background();
        std::snprintf(buf, sizeof buf, " %.4f %.4g %.3f\n", r.peaks[k].centre, ratio, r.peaks[k].width);
        rows += buf;
      } else {
        rows += " nan nan nan\n";
        if (!r.pulsed) meta("no prompt peak", "histogram " + std::to_string(r.histograms[k]) + ": " + r.peaks[k].why);
      }
    }
    const std::string out = support::format_column_header(header) + rows;
    std::fputs(out.c_str(), stdout);
    return 0;
  });
}
