// kelvra runs DIR [--json|--csv]: the runs in a folder, one line each.
#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/data/run_table.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"

namespace {

const kelvra::CommandTable& runs_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra runs DIR [--json | --csv]\n",
      "Lists every run file in the folder DIR (not its subfolders), sorted by run\n"
      "number: run, title, sample, temperature and field (nominal, and measured\n"
      "over the run where the file logs them: mean +- standard deviation), the\n"
      "field's geometry where the file states it, good frames, periods,\n"
      "histograms and bins, start. Files are told by their bytes; those of no run\n"
      "format are left out, and a run file that cannot be read is listed with why.\n"
      "Temperatures in K, fields in G.\n",
      {{"--json", kelvra::OptionKind::Flag, "", "",
        "one JSON array instead, an object per run with the keys file, format, run, title, sample, start, "
        "temperature_K, field_G (nominal), temperature_measured_K, temperature_spread_K, field_measured_G, "
        "field_spread_G (null where the file logs none), field_state, good_frames, periods, histograms, bins, "
        "error (null when read)."},
       {"--csv", kelvra::OptionKind::Flag, "", "", "the same as CSV: a line of those names, then a line per run."}},
      "example:\n"
      "  kelvra runs data/runs\n"};
  return t;
}

std::string measured(const std::optional<analysis::Logged>& m, const std::optional<double>& nominal) {
  char buf[64];
  if (m && m->spread)
    std::snprintf(buf, sizeof buf, "%.6g+-%.2g", m->mean, *m->spread);
  else if (m)
    std::snprintf(buf, sizeof buf, "%.6g", m->mean);
  else if (nominal)
    std::snprintf(buf, sizeof buf, "%.6g (set)", *nominal);
  else
    return "-";
  return buf;
}

void print_text(const std::vector<analysis::RunRow>& rows) {
  std::printf("%-8s %-16s %-16s %-5s %-10s %-7s %-19s %-24s %s\n", "run", "T (K)", "B (G)", "state", "frames",
              "periods", "start", "title", "file");
  for (const auto& r : rows) {
    if (!r.error.empty()) {
      std::printf("%-8s %s\n", "?", r.error.c_str());
      continue;
    }
    std::printf("%-8d %-16s %-16s %-5s %-10s %-7d %-19s %-24s %s\n", r.run,
                measured(r.measured_temperature, r.temperature_K).c_str(),
                measured(r.measured_field, r.field_G).c_str(), r.field_state.empty() ? "-" : r.field_state.c_str(),
                r.good_frames ? std::to_string(*r.good_frames).c_str() : "-", r.periods, r.start.c_str(),
                r.title.c_str(), r.file.c_str());
  }
}

}  // namespace

int cmd_runs(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra runs", argc, argv, runs_table(), [](kelvra::Args& args) {
    std::string dir;
    const kelvra::ParsedOptions o = kelvra::parse_options(args, runs_table(), [&](kelvra::Args& a) { a.file(&dir); });
    if (dir.empty()) kelvra::usage_error(args.who(), "no DIR given (see kelvra runs --help)");
    if (o.has("--json") && o.has("--csv")) kelvra::usage_error(args.who(), "--json and --csv: give one");
    const auto rows = analysis::list_runs(dir);
    if (o.has("--json"))
      std::printf("%s\n", analysis::runs_json(rows).c_str());
    else if (o.has("--csv"))
      std::fputs(analysis::runs_csv(rows).c_str(), stdout);
    else
      print_text(rows);
    return 0;
  });
}
