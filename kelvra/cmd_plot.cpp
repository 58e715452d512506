// kelvra plot FILE [--columns X:Y[:E]] [--out plot.png] [--view-pack N]
#include <cstdio>
#include <filesystem>
#include <string>

#include "analysis/plot/table.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "kelvra/output.h"

namespace {

const char* const kHelp =
    "usage: kelvra plot FILE [--columns X:Y[:E]] [--out plot.png] [--view-pack N]\n"
    "\n"
    "Plots two columns of any of the toolkit's column files (eval curves, simulation\n"
    "results, reduced asymmetries, fit curves, spectra), with error bars from a third.\n"
    "Axis labels come from the header's column names (time_us -> time (us)).\n"
    "\n"
    "  --columns X:Y[:E]  columns from 1 (default 1:2, and 3 as errors when the third\n"
    "                     column is named as an error)\n"
    "  --out FILE         .png, .svg or .pdf (default: FILE with .png)\n"
    "  --view-pack N      average N points for display only (errors combined)\n";

}  // namespace

int cmd_plot(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra plot", argc, argv, kHelp, [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::string file, columns, out, pack = "1";
    while (!args.done()) {
      if (args.option("--columns", &columns) || args.option("--out", &out) || args.option("--view-pack", &pack))
        continue;
      args.file(&file);
    }
    if (file.empty()) kelvra::usage_error(who, "no file given (see kelvra plot --help)");
    const int n = kelvra::parse_view_pack(who, pack);
    analysis::plot::Columns c;
    if (!columns.empty()) {
      try {
        c = analysis::plot::parse_columns(columns);
      } catch (const analysis::plot::PlotError& e) {
        kelvra::usage_error(who, e.what());
      }
    }
    if (out.empty()) out = std::filesystem::path(file).replace_extension(".png").string();
    kelvra::check_figure_name(who, "--out", out);
    const auto table = analysis::plot::read_table(file);
    for (int k : {c.x, c.y, c.error})
      if (k > int(table.columns.size()))
        kelvra::usage_error(who, "--columns " + columns + ": " + file + " has " + std::to_string(table.columns.size()) +
                                     " columns");
    analysis::plot::plot_table(table, columns.empty() ? nullptr : &c, out, n);
    std::printf("wrote %s\n", out.c_str());
    return 0;
  });
}
