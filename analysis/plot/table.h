// The toolkit's column files read back for plotting: '#' header lines, the
// last of which names the columns ("time_us asymmetry error"), then rows of
// numbers. The same code draws `kelvra plot`, `kelvra asymmetry --plot` and
// `kelvra eval --plot`.
#ifndef ANALYSIS_PLOT_TABLE_H
#define ANALYSIS_PLOT_TABLE_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/plot/plot.h"

namespace analysis::plot {

struct Table {
  std::string title;               // the first header line, if any
  std::vector<std::string> names;  // one per column
  std::vector<std::vector<double>> columns;
  std::vector<std::string> header;  // every '#' line above the rows, without the '#'
  std::size_t rows() const { return columns.empty() ? 0 : columns.front().size(); }
};

// Throws PlotError naming the file and line.
Table read_table(const std::string& path);

// "time_us" -> "time (µs)", "field_G" -> "field (G)"; other names unchanged.
std::string axis_label(const std::string& column_name);

// Which columns to draw, counted from 1; error 0 means none.
struct Columns {
  int x = 1, y = 2, error = 0;
};
// "1:2" or "1:2:3"; throws PlotError.
Columns parse_columns(const std::string& text);

// Averages runs of `n` rows for display: x and y by their mean, the error as
// √(Σσ²)/n. n = 1 returns the input.
void pack_for_view(std::vector<double>& x, std::vector<double>& y, std::vector<double>& err, int n);

// Draws the chosen columns of a table; with no columns given, x = 1, y = 2
// and error = 3 when the third column's name says it is an error.
void plot_table(const Table& table, const Columns* columns, const std::string& out, int view_pack = 1);
// The figure plot_table renders.
Figure table_figure(const Table& table, const Columns* columns, int view_pack = 1);

// How a set of tables is drawn (kelvra plot, asymmetry --plot).
struct TableStyle {
  int view_pack = 1;
  std::optional<std::pair<double, double>> x_range, y_range;
  bool readable_y = false;  // y range from the precise points (readable_range), not the noisiest
  std::string title;        // else the first table's title
};

// A fit's curve file (columns time_us data error model residual) given alone
// and without --columns is drawn as the fit's figure: data, model, residuals.
//
// Several tables in one panel, each in its own colour with its legend
// (`legends[k]`, else the file's title); the axis labels are the first's.
// Throws PlotError.
void plot_tables(const std::vector<Table>& tables, const std::vector<std::string>& legends, const Columns* columns,
                 const std::string& out, const TableStyle& style);
// The figure plot_tables renders.
Figure tables_figure(const std::vector<Table>& tables, const std::vector<std::string>& legends, const Columns* columns,
                     const TableStyle& style);

// Parses "LOW:HIGH" (numbers, LOW < HIGH); throws PlotError naming `option`.
std::pair<double, double> parse_range(const std::string& option, const std::string& text);

// read_table + plot_table: what `kelvra plot` and the --plot options call.
void plot_file(const std::string& path, const std::string& columns, const std::string& out, int view_pack = 1);

}  // namespace analysis::plot

#endif
