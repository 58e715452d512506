// kelvra plot FILE [FILE...] [--columns X:Y[:E]] [--out DIR] [--format png|svg|pdf] [--view-pack N]
//             [--x-range LO:HI] [--y-range LO:HI] [--title TEXT]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/plot/table.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "kelvra/output.h"

namespace {

using kelvra::OptionKind;

const kelvra::CommandTable& plot_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra plot FILE [FILE...] [--columns X:Y[:E]] [--out DIR]\n"
      "                   [--format FORMAT] [--view-pack N] [--x-range LO:HI]\n"
      "                   [--y-range LO:HI] [--title TEXT]\n",
      "Plots two columns of any of the toolkit's column files (eval curves, run\n"
      "results, reduced asymmetries, t0 tables, fit curves, spectra), with error\n"
      "bars from a third. Several files are drawn over each other in one panel, each\n"
      "in its own colour, with a legend of their titles (or names). Axis labels come\n"
      "from the first file's column names, the last '#' line of its header\n"
      "(time_us -> time (us)); the title from its \"# written by:\" line. A file\n"
      "of one column is drawn against its row number.\n",
      {{"--columns", OptionKind::Text, "X:Y[:E]", "1:2, and 3 as errors when the third column is named as an error",
        "columns counted from 1"},
       {"--out", OptionKind::Folder, "DIR", "", "writes DIR/plot.FORMAT, the folder made if needed"},
       {"--format", OptionKind::Choice, "FORMAT", "png", "png, svg or pdf", {}, {"png", "svg", "pdf"}},
       {"--view-pack", OptionKind::Int, "N", "1", "averages N points into one for display only (errors combined)"},
       {"--x-range", OptionKind::Text, "LO:HI", "", "the x axis from LO to HI (only those points are packed)"},
       {"--y-range", OptionKind::Text, "LO:HI", "", "the y axis from LO to HI"},
       {"--title", OptionKind::Text, "TEXT", "the first file's title", "the figure's title"}},
      "Without --out the figure is the first FILE's name with the format's\n"
      "extension, beside it (fit.txt -> fit.png). A fit's curve file (fit.txt)\n"
      "given alone without --columns is drawn as the fit's figure: data, model and\n"
      "residuals.\n"
      "\n"
      "example:\n"
      "  kelvra plot kelvra-out/fit32482/fit.txt --columns 1:5:3 --format svg\n"
      "              --out kelvra-out/residuals\n"
      "  (writes kelvra-out/residuals/plot.svg)\n"};
  return t;
}

}  // namespace

int cmd_plot(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra plot", argc, argv, plot_table(), [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::vector<std::string> files;
    const kelvra::ParsedOptions o = kelvra::parse_options(args, plot_table(), [&](kelvra::Args& a) {
      std::string file;
      a.file(&file);
      files.push_back(file);
    });
    const std::string &columns = o.text("--columns"), &dir = o.text("--out"), &xr = o.text("--x-range"),
                      &yr = o.text("--y-range"), &title = o.text("--title");
    const std::string format = o.has("--format") ? o.text("--format") : "png";
    kelvra::refuse_file_as_out(who, dir, {".png", ".svg", ".pdf"},
                               "the figure is DIR/plot.png; --format svg or pdf for the others");
    if (files.empty()) kelvra::usage_error(who, "no file given (see kelvra plot --help)");
    analysis::plot::TableStyle style;
    style.view_pack = o.has("--view-pack") ? kelvra::parse_view_pack(who, o.text("--view-pack")) : 1;
    style.title = title;
    analysis::plot::Columns c;
    try {
      if (!columns.empty()) c = analysis::plot::parse_columns(columns);
      if (!xr.empty()) style.x_range = analysis::plot::parse_range("--x-range", xr);
      if (!yr.empty()) style.y_range = analysis::plot::parse_range("--y-range", yr);
    } catch (const analysis::plot::PlotError& e) {
      kelvra::usage_error(who, e.what());
    }
    std::vector<analysis::plot::Table> tables;
    std::vector<std::string> legends;
    for (const auto& file : files) {
      tables.push_back(analysis::plot::read_table(file));
      // One column (a 1-D array kelvra run saved): drawn against its row.
      analysis::plot::Table& t = tables.back();
      if (t.columns.size() == 1 && columns.empty()) {
        std::vector<double> row(t.rows());
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = double(i);
        t.columns.insert(t.columns.begin(), std::move(row));
        t.names.insert(t.names.begin(), "row");
      }
      for (int k : {c.x, c.y, c.error})
        if (k > int(tables.back().columns.size()))
          kelvra::usage_error(who, "--columns " + columns + ": " + file + " has " +
                                       std::to_string(tables.back().columns.size()) + " columns");
    }
    // Files of one title (fits of several runs, say) are told apart by name,
    // or by the path as given when their names are the same too.
    bool same = true, same_names = false;
    for (const auto& t : tables) same = same && t.title == tables.front().title;
    for (std::size_t i = 0; i < files.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        same_names = same_names ||
                     std::filesystem::path(files[i]).filename() == std::filesystem::path(files[j]).filename();
    for (const auto& file : files)
      legends.push_back(!same ? "" : same_names ? file : std::filesystem::path(file).filename().string());
    std::string out;
    if (dir.empty()) {
      out = std::filesystem::path(files.front()).replace_extension("." + format).string();
    } else {
      kelvra::refuse_other_set(who, dir);  // not into a fit's or a spectrum's folder
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) kelvra::failure(who, "cannot make the folder " + dir + ": " + ec.message());
      out = (std::filesystem::path(dir) / ("plot." + format)).string();
    }
    analysis::plot::plot_tables(tables, legends, columns.empty() ? nullptr : &c, out, style);
    std::printf("wrote %s\n", out.c_str());
    return 0;
  });
}
