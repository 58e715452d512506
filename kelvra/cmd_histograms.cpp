// kelvra histograms FILE [--groups GROUPS] [--out DIR]: a run's counts as
// columns, in the toolkit's text histogram form (so the output reads back
// as a run).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/data/reduction.h"
#include "analysis/data/run.h"
#include "analysis/data/text_histograms.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "kelvra/output.h"

namespace {

const kelvra::CommandTable& histograms_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra histograms FILE [--groups GROUPS] [--period N] [--out DIR]\n",
      "Writes the raw counts of FILE (any format that kelvra info reads) as columns\n"
      "in the toolkit's text histogram form, a column file: \"# key: value\" header\n"
      "lines (format: kelvra histograms 1, then the run's metadata: resolution_us,\n"
      "t0_bin, first_good_bin, last_good_bin, good_frames, dead_time_us, ...), the\n"
      "column names \"# time_us\" and one name per histogram, then one line per bin:\n"
      "time_us (the raw bin time i*dt from the start of the histogram, bins counted\n"
      "from 0, not (i - t0)*dt: the header's t0_bin gives each histogram's t0) and\n"
      "the counts. The output is itself a file that every kelvra command reads.\n",
      {{"--groups", kelvra::OptionKind::Text, "GROUPS", "",
        "sums groups of histograms instead, separated by \"/\": \"1-16/17-32\"; \"file\" takes the file's "
        "grouping table. Each group is aligned on its first histogram's t0 (whole-bin shifts) and keeps the "
        "bins all its histograms cover; its good bins are those all of them share. Counts stay raw (no "
        "dead-time correction), so grouped files carry no dead times."},
       {"--period", kelvra::OptionKind::Int, "N", "1", "with --groups, the period to group"},
       {"--out", kelvra::OptionKind::Folder, "DIR", "",
        "writes DIR/histograms.txt (the folder made if needed) instead of printing to standard output"}},
      "example:\n"
      "  kelvra histograms data/runs/deltat_pta_gps_3110.bin --out kelvra-out/gps_histograms\n"
      "  kelvra histograms data/runs/32482.NXS --groups 1-16/17-32 --out kelvra-out/musr_histograms\n"};
  return t;
}

// The groups of GROUPS: "1-16/17-32" or "file".
std::vector<std::vector<int>> parse_groups(const std::string& setup, const analysis::Run& run) {
  std::vector<std::vector<int>> groups;
  if (setup == "file") {
    if (!run.grouping) throw analysis::DataError(run.file + ": has no grouping table (give --groups LIST/LIST)");
    for (std::size_t h = 0; h < run.grouping->size(); ++h) {
      const int g = (*run.grouping)[h];
      if (g < 1) continue;  // a detector left out of every group
      if (std::size_t(g) > groups.size()) groups.resize(std::size_t(g));
      groups[std::size_t(g - 1)].push_back(int(h) + 1);
    }
    std::vector<std::vector<int>> used;
    for (auto& g : groups)
      if (!g.empty()) used.push_back(std::move(g));
    if (used.empty()) throw analysis::DataError(run.file + ": its grouping table puts no histogram in a group");
    return used;
  }
  for (const std::string& item : analysis::split_items(setup, '/')) groups.push_back(analysis::parse_histogram_list(item));
  return groups;
}

// One period of `run` reduced to the summed raw counts of each group.
analysis::Run grouped(const analysis::Run& run, const std::vector<std::vector<int>>& groups, int period) {
  analysis::Run out = run;
  out.periods.assign(1, analysis::Period{});
  out.periods[0].good_frames = run.periods[std::size_t(period - 1)].good_frames;
  out.periods[0].label = run.periods[std::size_t(period - 1)].label;
  if (run.periods.size() > 1) out.good_frames.reset();  // the run's frames are not this period's
  out.t0_bin.clear(), out.first_good_bin.clear(), out.last_good_bin.clear(), out.labels.clear();
  out.dead_time_us.reset();
  out.grouping.reset();
  analysis::ReductionSpec red;
  red.period = period;
  red.dead_time = analysis::DeadTime::none;
  const int L = run.bins();
  std::vector<analysis::GroupPlan> plans;
  int lo = 0, hi = L - 1;
  for (const std::vector<int>& g : groups) {
    analysis::GroupSpec setup;
    setup.histograms = g;
    plans.push_back(analysis::plan_group(run, setup));
    for (int s : plans.back().shift) lo = std::max(lo, -s), hi = std::min(hi, L - 1 - s);
  }
  if (lo > hi) throw analysis::DataError(run.file + ": the groups' histograms share no bin once aligned on t0");
  for (std::size_t k = 0; k < groups.size(); ++k) {
    analysis::GroupSpec setup;
    setup.histograms = groups[k];
    setup.bins = analysis::BinRange{lo, hi};
    const analysis::Series s = analysis::group_counts(run, setup, red);
    std::vector<std::int64_t> counts;
    for (double v : s.value) counts.push_back(std::llround(v));  // sums of whole counts, exact in double
    out.periods[0].counts.push_back(std::move(counts));
    out.t0_bin.push_back(plans[k].t0 - lo);
    out.first_good_bin.push_back(std::max(plans[k].bins.first, lo) - lo);
    out.last_good_bin.push_back(std::min(plans[k].bins.last, hi) - lo);
    out.labels.push_back(analysis::histogram_list_text(groups[k]));
  }
  return out;
}

}  // namespace

int cmd_histograms(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra histograms", argc, argv, histograms_table(), [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::string file;
    const kelvra::ParsedOptions o =
        kelvra::parse_options(args, histograms_table(), [&](kelvra::Args& a) { a.file(&file); });
    const std::string &groups_text = o.text("--groups"), &period_text = o.text("--period"),
                      &out_dir = o.text("--out");
    if (file.empty()) kelvra::usage_error(who, "no FILE given (see kelvra histograms --help)");
    const int period = period_text.empty() ? 1 : int(kelvra::parse_count(who, "--period", period_text, 1, 1 << 20));
    if (groups_text.empty() && !period_text.empty())
      kelvra::usage_error(who, "--period goes with --groups (without it every period is written)");
    const analysis::Run run = analysis::read_run(file);
    std::string text;
    if (groups_text.empty()) {
      text = analysis::format_text_histograms(run);
    } else {
      std::vector<std::vector<int>> groups;
      if (groups_text != "file") {
        try {
          groups = parse_groups(groups_text, run);
        } catch (const analysis::DataError& e) {
          kelvra::usage_error(who, e.what());  // the list itself is malformed
        }
      } else {
        groups = parse_groups(groups_text, run);
      }
      if (period > int(run.periods.size()))
        throw analysis::DataError(run.file + ": period " + std::to_string(period) + " asked for; the file has " +
                                  std::to_string(run.periods.size()));
      text = analysis::format_text_histograms(grouped(run, groups, period));
    }
    kelvra::emit(who, out_dir, "histograms.txt", text, std::to_string(run.bins()) + " bins");
    return 0;
  });
}
