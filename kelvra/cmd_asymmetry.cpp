// kelvra asymmetry FILE --forward LIST --backward LIST [...]: the
// forward/backward asymmetry of a measured run, with its errors.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "analysis/constants.h"
#include "analysis/data/grouping.h"
#include "analysis/data/reduction.h"
#include "analysis/data/run.h"
#include "analysis/plot/fit_view.h"
#include "analysis/plot/table.h"
#include "analysis/report/report.h"
#include "analysis/spectra/fft.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "kelvra/output.h"
#include "kelvra/setting_option.h"
#include "support/atomic_file.h"
#include "support/columns.h"
#include "support/output_set.h"

namespace {

using kelvra::OptionKind;

const kelvra::CommandTable& asymmetry_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra asymmetry FILE [--add FILE2 ...]\n"
      "                        (--forward GROUP --backward GROUP | --grouping FILE.xml [--pair NAME])\n"
      "                        [--alpha A] [--t0 BIN | --t0 F:B | --t0 data]\n"
      "                        [--bins FIRST:LAST | --bins F1:L1,F2:L2]\n"
      "                        [--background FIRST:LAST[,FIRST:LAST]] [--pack N]\n"
      "                        [--dead-time file|none] [--period N | --period 1+2 | --period 1-2]\n"
      "                        [--out DIR] [--plot FIGURE [--view-pack N] [--x-range LO:HI] [--y-range LO:HI]]\n"
      "                        [--html PAGE]\n",
      "Sums the forward and backward groups of histograms of FILE (any format that\n"
      "kelvra info reads), aligns each group's histograms on t0, corrects each for\n"
      "dead time, subtracts a background, packs bins and forms\n"
      "  A = (F - alpha*B) / (F + alpha*B),\n"
      "  error = 2*alpha*sqrt(B^2*sF^2 + F^2*sB^2) / (F + alpha*B)^2.\n"
      "alpha multiplies the backward group (programs that put it on the forward\n"
      "group use 1/alpha). Where a flag takes two values (F:B, F1:L1,F2:L2) the first\n"
      "is the forward group's, the second the backward's; one value serves both.\n"
      "The two groups' bins are trimmed to the times from t0 both cover, so that\n"
      "each forward point pairs with the simultaneous backward point; the header\n"
      "gives the bins used. Each option is the fit file's key of the same words\n"
      "(--dead-time is dead_time).\n",
      // The reduction's settings, from the one table (analysis/fit/settings.cpp).
      {kelvra::setting_option("add", OptionKind::Text),
       kelvra::setting_option("forward", OptionKind::List),
       kelvra::setting_option("backward", OptionKind::List),
       kelvra::setting_option("grouping", OptionKind::Text),
       kelvra::setting_option("pair", OptionKind::Text),
       kelvra::setting_option("alpha", OptionKind::Real),
       kelvra::setting_option("t0", OptionKind::Text),
       kelvra::setting_option("bins", OptionKind::Range),
       kelvra::setting_option("background", OptionKind::Range),
       kelvra::setting_option("pack", OptionKind::Int),
       kelvra::setting_option("dead_time", OptionKind::Choice, {"file", "none"}),
       kelvra::setting_option("period", OptionKind::Text),
       {"--out", OptionKind::Folder, "DIR", "",
        "writes DIR/asymmetry.txt (the folder made if needed) instead of printing to standard output"},
       {"--plot", OptionKind::Text, "FIGURE", "",
        "also draws the asymmetry with its error bars against time (.png, .svg or .pdf)"},
       {"--view-pack", OptionKind::Int, "N",
        "enough for at most 500 points, fewer where the run's precession would keep less than 98% of its amplitude",
        "with --plot, averages N points into one for display only (errors combined); the written numbers are "
        "not packed"},
       {"--x-range", OptionKind::Text, "LO:HI", "", "with --plot, the time axis from LO to HI us"},
       {"--y-range", OptionKind::Text, "LO:HI", "the extent of the points whose error is at most three times the smallest (its 2% quantile), and of "
        "the model",
        "with --plot, the asymmetry axis (so the late-time noise does not set the scale)"},
       {"--html", OptionKind::Text, "PAGE", "",
        "also writes an interactive page (zoom, view pack, Fourier spectrum) that opens in any browser without "
        "a network"}},
      "Output: a column file: \"# key: value\" lines stating what wrote it, the\n"
      "file, groups, t0, bins used, alpha, background, packing, period and dead\n"
      "times, then the column names \"# time_us asymmetry error\" (time in us from\n"
      "t0, the mean of a pack's bin times; asymmetry dimensionless; error one\n"
      "standard deviation) and one line per point. Bins where F + alpha*B is not\n"
      "positive carry no asymmetry and are left out; a note on standard error and\n"
      "in the header gives the time of every one.\n"
      "\n"
      "example:\n"
      "  kelvra asymmetry data/runs/HIFI00180594.nxs --forward 1-32 --backward 33-64 --out kelvra-out/hifi\n"
      "  kelvra asymmetry data/runs/32482.NXS --forward 1-16 --backward 17-32 --pack 4 --dead-time none\n"
      "                   --out kelvra-out/musr --plot kelvra-out/musr/asymmetry.png --view-pack 4\n"
      "  (run 32482's file gives too few good frames for its dead times: --dead-time none)\n"
      "  kelvra asymmetry data/runs/deltat_pta_gps_3110.bin --forward 3 --backward 4 --t0 data\n"
      "                   --background 20:200 --pack 16\n"};
  return t;
}

std::string range_text(const analysis::BinRange& r) { return std::to_string(r.first) + ":" + std::to_string(r.last); }

// A group as typed: a histogram list, group:N (the file's), group:NAME (the
// grouping file's). `source` receives how the header names it.
void parse_group(const std::string& who, const std::string& option, const std::string& text,
                 const analysis::GroupingFile* grouping, analysis::GroupSpec* g, std::string* source,
                 std::string* grouping_name) {
  if (!text.starts_with("group:")) {
    try {
      g->histograms = analysis::parse_histogram_list(text);
    } catch (const analysis::DataError& e) {
      kelvra::usage_error(who, option + ": " + e.what());
    }
    *source = "histograms " + text;
    return;
  }
  const std::string name = text.substr(6);
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
    g->file_group = int(kelvra::parse_count(who, option, name, 0, 1000000));
    *source = "the file's group " + name;
    return;
  }
  if (!grouping) kelvra::usage_error(who, option + " " + kelvra::in_quotes(text) + ": a named group needs --grouping FILE.xml");
  try {
    g->histograms = grouping->group_named(name).histograms;
  } catch (const analysis::DataError& e) {
    kelvra::usage_error(who, option + ": " + e.what());
  }
  *source = "group \"" + name + "\" of " + grouping->file;
  *grouping_name = name;
}

// The settings a group was reduced with, every default resolved.
std::string group_line(const std::string& source, const analysis::GroupSpec& g, const analysis::GroupPlan& plan,
                       analysis::BinRange asked) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", plan.t0);
  std::vector<int> members;
  for (int m : plan.members) members.push_back(m + 1);
  std::string s = source;
  if (!source.starts_with("histograms ")) s += " (histograms " + analysis::histogram_list_text(members) + ")";
  s += std::string(", t0 ") + buf + (g.t0 ? " (given)" : g.t0_from_data ? " (the prompt peak's)" : " (file)");
  s += ", bins used " + range_text(plan.bins) + (g.bins ? " (given" : " (file's good bins");
  if (asked.first != plan.bins.first || asked.last != plan.bins.last)
    s += " " + range_text(asked) + ", trimmed to the times from t0 both groups cover";
  s += ")";
  s += ", background " + (plan.background ? range_text(*plan.background) + " (mean subtracted)" : std::string("none"));
  return s;
}

// The strongest line of the asymmetry's spectrum (gaps filled with zero
// weight), when it has one: the precession a figure must show.
std::optional<analysis::spectra::Line> precession(const analysis::Series& a) {
  if (a.size() < 16) return std::nullopt;
  analysis::spectra::Options o;
  o.apodisation = analysis::spectra::Apodisation::medium;
  o.padding = 2;
  o.subtract_mean = true;
  o.fill_gaps = true;
  try {
    const analysis::spectra::Line l = analysis::spectra::strongest_line(analysis::spectra::fourier(a.time_us, a.value, o));
    if (l.is_line) return l;
  } catch (const analysis::spectra::SpectrumError&) {
  }
  return std::nullopt;
}

// The view pack: the automatic one, or less where averaging n points of the
// run's precession at ν keeps less than 98% of its amplitude,
// sin(πνnΔt)/(n·sin(πνΔt)) (the fit's figures keep the model's shape to 2%
// of its range alike).
int precession_view_pack(const analysis::Series& a, int automatic, const analysis::spectra::Line& line) {
  const double dt = a.time_us[1] - a.time_us[0], x = M_PI * line.frequency_MHz * dt;
  int n = automatic;
  while (n > 1 && !(std::sin(n * x) / (n * std::sin(x)) >= 0.98)) --n;
  return n;
}

namespace fs = std::filesystem;

std::string head_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string s(64, '\0');
  in.read(s.data(), std::streamsize(s.size()));
  s.resize(std::size_t(in.gcount()));
  return s;
}

// What an earlier `kelvra asymmetry --out DIR` left there: asymmetry.txt
// (told by its header), spectra made from it, and their figures of the same
// names (a --plot figure of another name is on the set's list instead).
bool is_asymmetry_output(const fs::path& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry, ec)) return false;
  const std::string ext = entry.extension().string();
  if (ext == ".txt") {
    const std::string head = head_of(entry);
    return support::written_by(head) == "kelvra asymmetry" || head.rfind("# Fourier spectrum of ", 0) == 0;
  }
  // A figure of the table or of a spectrum of the same name; any other may
  // be a user's.
  const std::string stem = entry.stem().string();
  const std::string head = head_of(entry.parent_path() / (stem + ".txt"));
  return (ext == ".png" || ext == ".svg" || ext == ".pdf" || ext == ".html") &&
         (support::written_by(head) == "kelvra asymmetry" || head.rfind("# Fourier spectrum of ", 0) == 0);
}

bool in_folder(const std::string& file, const std::string& folder) {
  std::error_code ec;
  return fs::weakly_canonical(fs::absolute(file, ec).parent_path(), ec) ==
         fs::weakly_canonical(fs::absolute(folder, ec), ec);
}

}  // namespace

int cmd_asymmetry(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra asymmetry", argc, argv, asymmetry_table(), [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::string file;
    const kelvra::ParsedOptions o =
        kelvra::parse_options(args, asymmetry_table(), [&](kelvra::Args& a) { a.file(&file); });
    const std::string &forward = o.text("--forward"), &backward = o.text("--backward"),
                      &alpha_text = o.text("--alpha"), &t0_text = o.text("--t0"), &bins_text = o.text("--bins"),
                      &background_text = o.text("--background"), &pack_text = o.text("--pack"),
                      &dead_text = o.text("--dead-time"), &period_text = o.text("--period"),
                      &out_dir = o.text("--out"), &figure = o.text("--plot"), &view_text = o.text("--view-pack"),
                      &grouping_path = o.text("--grouping"), &pair_name = o.text("--pair"),
                      &x_text = o.text("--x-range"), &y_text = o.text("--y-range"), &html = o.text("--html");
    const bool plot = o.has("--plot");
    if (file.empty()) kelvra::usage_error(who, "no FILE given (see kelvra asymmetry --help)");
    if (forward.empty() != backward.empty() || (forward.empty() && grouping_path.empty()))
      kelvra::usage_error(who, "both --forward and --backward are needed (or --grouping FILE.xml)");
    if (!pair_name.empty() && (grouping_path.empty() || !forward.empty()))
      kelvra::usage_error(who, "--pair names a pair of the --grouping file, in place of --forward and --backward");
    if (plot) kelvra::check_figure_name(who, "--plot", figure);
    if (!view_text.empty() && !plot) kelvra::usage_error(who, "--view-pack goes with --plot");
    const int view_pack = view_text.empty() ? 1 : kelvra::parse_view_pack(who, view_text);
    analysis::plot::TableStyle style;
    style.view_pack = view_pack;
    style.readable_y = true;
    try {
      if (!x_text.empty()) style.x_range = analysis::plot::parse_range("--x-range", x_text);
      if (!y_text.empty()) style.y_range = analysis::plot::parse_range("--y-range", y_text);
    } catch (const analysis::plot::PlotError& e) {
      kelvra::usage_error(who, e.what());
    }
    if ((style.x_range || style.y_range) && !plot) kelvra::usage_error(who, "--x-range and --y-range go with --plot");
    if (!html.empty() && std::filesystem::path(html).extension() != ".html")
      kelvra::usage_error(who, "--html " + html + ": name it .html");

    std::optional<analysis::GroupingFile> grouping;
    if (!grouping_path.empty()) {
      try {
        grouping = analysis::read_grouping_file(grouping_path);
      } catch (const analysis::DataError& e) {
        kelvra::usage_error(who, "--grouping: " + std::string(e.what()));
      }
    }
    analysis::AsymmetrySpec setup;
    std::string forward_source, backward_source;
    std::vector<std::string> used_groups;
    std::optional<double> pair_alpha;
    if (forward.empty()) {
      try {
        const analysis::PairGroups pg = analysis::pair_groups(*grouping, pair_name);
        const analysis::GroupingFile::Pair& p = *pg.pair;
        setup.forward.histograms = pg.forward.histograms;
        setup.backward.histograms = pg.backward.histograms;
        forward_source = "group \"" + p.forward + "\" of " + grouping_path + " (pair \"" + p.name + "\")";
        backward_source = "group \"" + p.backward + "\" of " + grouping_path + " (pair \"" + p.name + "\")";
        used_groups = {p.forward, p.backward};
        pair_alpha = pg.alpha;
      } catch (const analysis::DataError& e) {
        kelvra::usage_error(who, "--pair: " + std::string(e.what()));
      }
    } else {
      std::string name;
      const analysis::GroupingFile* gf = grouping ? &*grouping : nullptr;
      parse_group(who, "--forward", forward, gf, &setup.forward, &forward_source, &name);
      if (!name.empty()) used_groups.push_back(name), name.clear();
      parse_group(who, "--backward", backward, gf, &setup.backward, &backward_source, &name);
      if (!name.empty()) used_groups.push_back(name);
    }
    try {
      if (!t0_text.empty()) {
        const std::vector<std::string> items = analysis::split_items(t0_text, ':');
        if (items.size() > 2) throw analysis::DataError("\"" + t0_text + "\" gives more than two t0 values (forward's and backward's)");
        for (std::size_t k = 0; k < 2; ++k) {
          analysis::GroupSpec& g = k == 0 ? setup.forward : setup.backward;
          const std::string& item = items[std::min(k, items.size() - 1)];
          if (item == "data") g.t0_from_data = true;
          else g.t0 = analysis::parse_t0_list(item).front();
        }
      }
      if (!bins_text.empty()) {
        const std::vector<analysis::BinRange> r = analysis::parse_bin_ranges(bins_text);
        setup.forward.bins = r.front();
        setup.backward.bins = r.back();
      }
      if (!background_text.empty()) {
        const std::vector<analysis::BinRange> r = analysis::parse_bin_ranges(background_text);
        setup.forward.background = r.front();
        setup.backward.background = r.back();
      }
      if (!period_text.empty()) setup.reduction.period = analysis::parse_periods(period_text);
    } catch (const analysis::DataError& e) {
      kelvra::usage_error(who, e.what());  // a malformed list or range
    }
    if (pair_alpha) setup.alpha = *pair_alpha;
    if (!alpha_text.empty()) {
      setup.alpha = kelvra::parse_number(who, "--alpha", alpha_text);
      if (!(setup.alpha > 0)) kelvra::usage_error(who, "--alpha " + kelvra::in_quotes(alpha_text) + " must be positive");
    }
    if (!pack_text.empty()) setup.reduction.pack = int(kelvra::parse_count(who, "--pack", pack_text, 1, 1 << 20));
    // The table admits only "file" and "none".
    setup.reduction.dead_time = dead_text == "none" ? analysis::DeadTime::none : analysis::DeadTime::file;

    const analysis::Run run = analysis::read_run(file);
    const std::vector<std::string> added_files = o.all("--add");
    std::vector<analysis::Run> added;
    for (const std::string& f : added_files) added.push_back(analysis::read_run(f));
    std::vector<const analysis::Run*> runs{&run};
    for (const analysis::Run& r : added) runs.push_back(&r);
    if (grouping) {
      try {
        for (const analysis::Run* r : runs) analysis::check_grouping(*grouping, used_groups, *r);
      } catch (const analysis::DataError& e) {
        kelvra::usage_error(who, "--grouping: " + std::string(e.what()));
      }
    }
    analysis::AsymmetryPlan plan;
    analysis::Series a;
    try {
      a = analysis::asymmetry(runs, setup, &plan);
    } catch (const analysis::ReductionError& e) {
      // A period the file does not have is a wrong command line; other
      // refusals are about the data.
      if (e.key == "period") kelvra::usage_error(who, "--period: " + std::string(e.what()));
      throw;
    }
    if (const std::string dropped = analysis::dropped_note(plan, run.time_unit); !dropped.empty()) plan.notes.push_back(dropped);
    for (const std::string& note : plan.notes) std::fprintf(stderr, "%s: %s\n", who.c_str(), note.c_str());

    support::ColumnHeader header;
    auto meta = [&](std::string key, std::string value) { header.metadata.emplace_back(std::move(key), std::move(value)); };
    meta("written by", "kelvra asymmetry");
    meta("file", file + " (" + run.format + ", run " + std::to_string(run.run_number) + ")");
    for (std::size_t k = 0; k < added.size(); ++k)
      meta("co-added", added_files[k] + " (" + added[k].format + ", run " + std::to_string(added[k].run_number) + ")");
    meta("title", run.title);
    meta("forward", group_line(forward_source, setup.forward, plan.forward, plan.forward_asked));
    meta("backward", group_line(backward_source, setup.backward, plan.backward, plan.backward_asked));
    // A note is "note: ..." or "warning: ...": its word is the key.
    for (const std::string& note : plan.notes) {
      const std::size_t colon = note.find(": ");
      if (colon == std::string::npos || colon == 0 || note.find(' ') < colon)
        meta("note", note);
      else
        meta(note.substr(0, colon), note.substr(colon + 2));
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.10g (on the backward group)", setup.alpha);
    meta("alpha", buf);
    meta("packing", std::to_string(setup.reduction.pack));
    const analysis::Periods& periods = setup.reduction.period;
    meta("period", periods.text() +
                       (periods.differenced()
                            ? " (A(" + periods.added().text() + ") - A(" + periods.subtracted().text() +
                                  "): each asymmetry from its periods' summed counts, errors added in quadrature)"
                        : periods.terms.size() > 1 ? " (counts of the periods summed bin by bin before grouping)"
                                                   : std::string()));
    std::string frames;
    for (const analysis::Run* r : runs)
      for (const analysis::PeriodTerm& t : periods.terms)
        frames += (frames.empty() ? "" : ", ") + std::to_string(r->periods[std::size_t(t.period - 1)].good_frames);
    const bool corrected = setup.reduction.dead_time == analysis::DeadTime::file &&
                           std::any_of(runs.begin(), runs.end(), [](const analysis::Run* r) { return bool(r->dead_time_us); });
    meta("dead times", corrected ? std::string(runs.size() > 1 ? "each run's file's" : "the file's") + ", with " + frames +
                                       " good frames"
                       : setup.reduction.dead_time == analysis::DeadTime::none ? "none (switched off)"
                                                                              : "none (the file has none)");
    // A beta-NMR run's times are in seconds, as its file counts them.
    const std::string& unit = run.time_unit;
    std::snprintf(buf, sizeof buf, "%.10g %s; time of bin i: (i - t0) * bin width", run.resolution_us, unit.c_str());
    meta("bin width", buf);
    meta("units", "time_" + unit + " in " + unit + " from t0 (the mean of a pack's bin times), asymmetry " +
                      "dimensionless, error one standard deviation" + (run.beta_nmr ? " (a beta-NMR run)" : ""));
    header.columns = {"time_" + unit, "asymmetry", "error"};
    std::string out = support::format_column_header(header);
    for (std::size_t k = 0; k < a.size(); ++k) {
      std::snprintf(buf, sizeof buf, "%.10g %.10g %.10g\n", a.time_us[k], a.value[k], a.error[k]);
      out += buf;
    }
    analysis::plot::RunView rv;
    rv.run_number = run.run_number;
    rv.title = run.title;
    rv.temperature_K = run.temperature_K;
    rv.field_G = run.field_G;
    const std::string heading = analysis::plot::run_heading(rv);
    auto page = [&](const std::string& to) {
      analysis::report::write_asymmetry_page(to, heading.empty() ? file : heading, a.time_us, a.value, a.error, {});
    };
    // Unless told, packed for display to at most about 500 points, as a fit's
    // figure, but never so far that the run's precession is averaged away.
    if (view_text.empty() && plot) {
      const int automatic = analysis::plot::auto_view_pack(a.size());
      const auto line = automatic > 1 ? precession(a) : std::nullopt;
      style.view_pack = line ? precession_view_pack(a, automatic, *line) : automatic;
      if (style.view_pack < automatic)
        std::fprintf(stderr,
                     "%s: note: the figure shows %d points per shown point, not %d, to keep the run's %.4g MHz "
                     "precession (%.5g G)\n",
                     who.c_str(), style.view_pack, automatic, line->frequency_MHz,
                     line->frequency_MHz / analysis::kGammaMuMHzPerG);
    } else if (view_text.empty()) {
      style.view_pack = analysis::plot::auto_view_pack(a.size());
    }
    style.title = (heading.empty() ? std::filesystem::path(file).filename().string() : heading) +
                  "\nforward/backward asymmetry" +
                  (style.view_pack > 1 ? ", " + std::to_string(style.view_pack) + " points per shown point" : "");
    const analysis::plot::Table table{style.title, {"time_us", "asymmetry", "error"}, {a.time_us, a.value, a.error}, {}};
    auto draw = [&](const std::string& to) { analysis::plot::plot_tables({table}, {}, nullptr, to, style); };
    if (out_dir.empty()) {
      kelvra::emit(who, out_dir, "asymmetry.txt", out, "");
      if (!html.empty()) page(html);
      if (plot) draw(figure);
      return 0;
    }
    // asymmetry.txt, and its figure when that goes into the same folder, as
    // one set: the folder shows both new or both old, never one of each.
    const std::string path = (fs::path(out_dir) / "asymmetry.txt").string();
    const bool figure_inside = plot && in_folder(figure, out_dir);
    const bool page_inside = !html.empty() && in_folder(html, out_dir);
    {
      support::OutputSet set(out_dir, is_asymmetry_output);
      support::AtomicFile text;
      if (!text.open(set.path("asymmetry.txt").c_str()))
        kelvra::failure(who, "cannot write " + path + ": " + std::strerror(text.error()));
      text.write(out.data(), out.size());
      if (!text.commit()) kelvra::failure(who, "cannot write " + path + ": " + std::strerror(text.error()));
      if (figure_inside) draw(set.path(fs::path(figure).filename().string()));
      if (page_inside) page(set.path(fs::path(html).filename().string()));
      set.commit();
    }
    std::printf("wrote %s (%zu points)\n", path.c_str(), a.size());
    if (!html.empty()) {
      if (!page_inside) page(html);
      std::printf("wrote %s (page)\n", html.c_str());
    }
    if (!plot) return 0;
    if (!figure_inside) draw(figure);
    std::printf("wrote %s (figure)\n", figure.c_str());
    return 0;
  });
}
