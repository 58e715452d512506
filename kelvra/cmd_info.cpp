// kelvra info FILE [--json]: what a measured run holds.
#include <cstdio>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "analysis/data/run.h"
#include "analysis/data/metadata.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"

namespace {

const kelvra::CommandTable& info_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra info FILE [--json]\n",
      "Shows what a measured run holds: format, run number, title, sample,\n"
      "instrument, temperature, field, start and end, histograms and bins, bin\n"
      "width, periods with their labels and good frames, t0 and good bins per\n"
      "histogram, dead times (as the file gives them, negative entries too),\n"
      "grouping and detector labels. FILE is an ISIS muon NeXus file (version 1\n"
      "over HDF4 or version 2 over HDF5), a PSI-BIN file, a TRIUMF MUD file or the\n"
      "toolkit's text histograms; the format is told from the file's bytes, not\n"
      "its name (a TRIUMF NNNNNN.msr run is read as MUD).\n"
      "Histograms count from 1, bins from 0; good-bin ranges are inclusive; t0 is\n"
      "the bin whose time is 0, the time of bin i being (i - t0)*dt (README: each\n"
      "format's t0 convention).\n",
      {{"--json", kelvra::OptionKind::Flag, "", "",
        "one JSON object instead, with the keys format, file, run, title, sample, instrument, temperature_K, "
        "field_G (null when the file has none), temperature_text, field_text (the file's own text, MUD and PSI-BIN; "
        "\"\" otherwise), measured_temperature, measured_field ({name, unit, mean, spread}: measured over the run, "
        "in K and G, null where the file logs none), logs (every logged condition so), field_state, start, end, "
        "histograms, bins, periods, resolution_us (in time_unit), time_unit (\"us\"; \"s\" for a beta-NMR run), "
        "beta_nmr, good_frames (the whole run's, null "
        "when the file has none), period_good_frames and period_labels (one per period), t0_bin, "
        "first_good_bin, last_good_bin, dead_time_us (null when the file has none; a NaN entry as null), "
        "grouping (null when absent), labels."}},
      "example:\n"
      "  kelvra info data/runs/32482.NXS\n"};
  return t;
}

template <class T>
std::string list_text(const std::vector<T>& v) {
  bool same = true;
  for (const T& x : v) same = same && x == v.front();
  auto one = [](const T& x) {
    if constexpr (std::is_floating_point_v<T>) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.10g", double(x));
      return std::string(buf);
    } else {
      return std::string(x);
    }
  };
  if (v.empty()) return "";
  if (same && v.size() > 1) return one(v.front()) + " (every histogram)";
  std::string s;
  for (const T& x : v) s += (s.empty() ? "" : " ") + one(x);
  return s;
}

std::vector<std::string> ranges(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<std::string> out;
  for (std::size_t h = 0; h < a.size(); ++h) out.push_back(std::to_string(a[h]) + ".." + std::to_string(b[h]));
  return out;
}

std::vector<std::string> as_text(const std::vector<int>& v) {
  std::vector<std::string> out;
  for (int x : v) out.push_back(std::to_string(x));
  return out;
}

void print_json(const analysis::Run& r) { std::printf("%s\n", analysis::metadata_json(r).c_str()); }

void print_text(const analysis::Run& r) {
  auto row = [](const char* key, const std::string& value) { std::printf("%-15s %s\n", key, value.c_str()); };
  auto number = [](const std::optional<double>& v, const char* unit) {
    if (!v) return std::string("(not in the file)");
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.10g %s", *v, unit);
    return std::string(buf);
  };
  char buf[128];
  row("file", r.file);
  row("format", r.format);
  row("run", std::to_string(r.run_number));
  row("title", r.title);
  row("sample", r.sample);
  row("instrument", r.instrument);
  auto with_text = [&](const std::optional<double>& v, const char* unit, const std::string& text) {
    if (text.empty()) return number(v, unit);
    return (v ? number(v, unit) + " " : std::string()) + "(\"" + text + "\" in the file)";
  };
  row("temperature", with_text(r.temperature_K, "K", r.temperature_text));
  row("field", with_text(r.field_G, "G", r.field_text));
  auto measured = [&](const std::optional<analysis::Logged>& m) {
    if (!m) return std::string("(not logged in the file)");
    std::snprintf(buf, sizeof buf, "%.10g", m->mean);
    std::string s = buf;
    if (m->spread) {
      std::snprintf(buf, sizeof buf, " +- %.10g", *m->spread);
      s += buf;
    }
    return s + " " + m->unit + " (" + m->name + ", mean and standard deviation over the run)";
  };
  row("measured T", measured(r.measured_temperature));
  row("measured B", measured(r.measured_field));
  if (!r.logs.empty()) row("logs", std::to_string(r.logs.size()) + " (--json lists them)");
  row("start", r.start);
  row("end", r.end);
  std::snprintf(buf, sizeof buf, "%d x %d bins of %.10g %s%s", r.histograms(), r.bins(), r.resolution_us,
                r.time_unit.c_str(), r.beta_nmr ? " (a beta-NMR run: times in seconds)" : "");
  row("histograms", buf);
  row("periods", std::to_string(r.periods.size()));
  for (std::size_t p = 0; p < r.periods.size(); ++p) {
    const analysis::Period& period = r.periods[p];
    std::string line = std::to_string(p + 1) + ": ";
    if (!period.label.empty()) line += "\"" + period.label + "\", ";
    line += period.good_frames > 0 ? std::to_string(period.good_frames) + " good frames" : "good frames not in the file";
    row("  period", line);
  }
  row("good frames", r.good_frames ? std::to_string(*r.good_frames) + " (the whole run)" : "(not in the file)");
  row("t0 bin", list_text(r.t0_bin));
  row("good bins", list_text(ranges(r.first_good_bin, r.last_good_bin)));
  std::string dead = "(not in the file)";
  if (r.dead_time_us) {
    dead = list_text(*r.dead_time_us) + " us";
    std::string odd;
    for (std::size_t h = 0; h < r.dead_time_us->size(); ++h)
      if (!((*r.dead_time_us)[h] >= 0)) odd += (odd.empty() ? "" : ",") + std::to_string(h + 1);
    if (!odd.empty()) dead += " (negative or not a number in histograms " + odd + ")";
  }
  row("dead times", dead);
  row("grouping", r.grouping ? list_text(as_text(*r.grouping)) : "(not in the file)");
  row("labels", list_text(r.labels));
}

}  // namespace

int cmd_info(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra info", argc, argv, info_table(), [](kelvra::Args& args) {
    std::string file;
    const kelvra::ParsedOptions o = kelvra::parse_options(args, info_table(), [&](kelvra::Args& a) { a.file(&file); });
    const bool json = o.has("--json");
    if (file.empty()) kelvra::usage_error(args.who(), "no FILE given (see kelvra info --help)");
    const analysis::Run run = analysis::read_run(file);
    if (json)
      print_json(run);
    else
      print_text(run);
    return 0;
  });
}
