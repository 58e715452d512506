// kelvra plot FILE [--columns X:Y[:E]] [--out plot.png] [--view-pack N]
#include <cstdio>
#include <filesystem>
#include <string>

#include "analysis/plot/table.h"
#include "kelvra/cmd_analysis.h"
#include "kelvra/cmd_data.h"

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
  using kelvra::datacli::Usage;
  const std::string who = "kelvra plot";
  kelvra::datacli::Args args(argc, argv);
  if (args.help()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  try {
    std::string file, columns, out, pack = "1";
    while (!args.done()) {
      if (args.take("--columns", &columns) || args.take("--out", &out) || args.take("--view-pack", &pack)) continue;
      args.file(who, &file);
    }
    if (file.empty()) throw Usage{"no file given (see kelvra plot --help)"};
    const int n = int(kelvra::datacli::whole("--view-pack", pack, 1, 1000000));
    analysis::plot::Columns c;
    if (!columns.empty()) {
      try {
        c = analysis::plot::parse_columns(columns);
      } catch (const analysis::plot::PlotError& e) {
        throw Usage{e.what()};
      }
    }
    if (out.empty()) out = std::filesystem::path(file).replace_extension(".png").string();
    const std::string ext = std::filesystem::path(out).extension().string();
    if (ext != ".png" && ext != ".svg" && ext != ".pdf") throw Usage{"--out " + out + ": name it .png, .svg or .pdf"};
    const auto table = analysis::plot::read_table(file);
    for (int k : {c.x, c.y, c.error})
      if (k > int(table.columns.size()))
        throw Usage{"--columns " + columns + ": " + file + " has " + std::to_string(table.columns.size()) + " columns"};
    analysis::plot::plot_table(table, columns.empty() ? nullptr : &c, out, n);
    std::printf("wrote %s\n", out.c_str());
    return 0;
  } catch (const Usage& u) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", who.c_str(), u.line.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
    return 1;
  }
}
