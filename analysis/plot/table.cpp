#include "analysis/plot/table.h"

#include <iterator>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

#include "analysis/plot/fit_view.h"
#include "support/columns.h"
#include "support/input_file.h"

namespace analysis::plot {

namespace {

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string t; in >> t;) w.push_back(t);
  return w;
}

bool numbers(const std::vector<std::string>& w, std::vector<double>& out) {
  out.clear();
  for (const auto& t : w) {
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0') return false;
    out.push_back(v);
  }
  return true;
}

// The header in the one form, with at least one "# key: value" line.
bool header_form(const Table& t, support::ColumnHeader* form) {
  std::string head;
  for (const auto& h : t.header) head += "#" + h + "\n";
  return support::parse_column_header(head, form) && !form->metadata.empty();
}

}  // namespace

namespace {

Table read_table_unguarded(const std::string& path) {
  // 64 MiB of text is millions of rows, beyond any column file the toolkit
  // writes; the size is known before a byte is read, and a FIFO or a device
  // is refused by what it is.
  std::string text;
  if (const std::string why = support::read_input_file(path, std::uint64_t(64) << 20, &text); !why.empty())
    throw PlotError(path + ": " + why + (why.rfind("is larger", 0) == 0 ? "; not a column file" : ""));
  std::istringstream in(std::move(text));
  Table t;
  std::vector<std::vector<std::string>> headers;
  std::string line;
  int number = 0;
  std::vector<double> row;
  while (std::getline(in, line)) {
    ++number;
    const auto w = words(line);
    if (w.empty()) continue;
    if (w[0][0] == '#') {
      std::string text = line.substr(line.find('#') + 1);
      if (t.columns.empty()) t.header.push_back(text);
      if (t.columns.empty()) {
        if (t.title.empty() && headers.empty()) t.title = text.substr(std::min(text.find_first_not_of(' '), text.size()));
        headers.push_back(words(text));
      }
      continue;
    }
    if (!numbers(w, row)) {
      if (t.columns.empty()) {  // a bare line of column names above the rows
        headers.push_back(w);
        continue;
      }
      throw PlotError(path + ":" + std::to_string(number) + ": not a row of numbers");
    }
    if (t.columns.empty()) t.columns.resize(row.size());
    if (row.size() != t.columns.size())
      throw PlotError(path + ":" + std::to_string(number) + ": " + std::to_string(row.size()) + " columns, the rows above have " +
                      std::to_string(t.columns.size()));
    for (std::size_t c = 0; c < row.size(); ++c) t.columns[c].push_back(row[c]);
  }
  if (t.columns.empty()) throw PlotError(path + ": no rows of numbers");
  // The one form (support/columns.h): the last '#' line names the columns.
  support::ColumnHeader form;
  if (header_form(t, &form)) {
    // A name line that does not match the rows names nothing: every column
    // is then "column N" (never fewer names than columns).
    if (form.columns.size() == t.columns.size()) t.names = form.columns;
    else
      for (std::size_t c = 0; c < t.columns.size(); ++c) t.names.push_back("column " + std::to_string(c + 1));
  }
  for (auto it = headers.rbegin(); t.names.empty() && it != headers.rend(); ++it)
    if (it->size() == t.columns.size()) {
      t.names = *it;
      break;
    }
  if (t.names.empty())
    for (std::size_t c = 0; c < t.columns.size(); ++c) t.names.push_back("column " + std::to_string(c + 1));
  if (!t.title.empty() && words(t.title) == t.names) t.title.clear();
  // A column file's first line names the program that wrote it (or, for
  // text histograms, their format): that is the title.
  for (const char* key : {"written by: ", "format: "})
    if (t.title.rfind(key, 0) == 0) t.title.erase(0, std::string(key).size());
  return t;
}

}  // namespace

Table read_table(const std::string& path) {
  try {
    return read_table_unguarded(path);
  } catch (const std::bad_alloc&) {
    throw PlotError(path + ": cannot be read in the memory this process may use (out of memory)");
  }
}

std::string axis_label(const std::string& name) {
  static const std::pair<const char*, const char*> units[] = {
      // A suffix that ends another (_per_us ends in _us) comes first.
      {"_per_us", "µs⁻¹"}, {"_us", "µs"}, {"_MHz", "MHz"}, {"_G", "G"},     {"_K", "K"},
      {"_T", "T"},         {"_mT", "mT"}, {"_rad", "rad"}, {"_deg", "°"}};
  for (const auto& [suffix, unit] : units) {
    const std::string s = suffix;
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
      std::string base = name.substr(0, name.size() - s.size());
      for (char& c : base)
        if (c == '_') c = ' ';
      return base + " (" + unit + ")";
    }
  }
  return name;
}

Columns parse_columns(const std::string& text) {
  Columns c;
  std::vector<int> v;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) {
    char* end = nullptr;
    const long n = std::strtol(part.c_str(), &end, 10);
    if (part.empty() || *end != '\0' || n < 1 || n > 1000)
      throw PlotError("--columns " + text + ": expected X:Y or X:Y:ERROR, columns counted from 1");
    v.push_back(int(n));
  }
  if (v.size() < 2 || v.size() > 3) throw PlotError("--columns " + text + ": expected X:Y or X:Y:ERROR");
  c.x = v[0];
  c.y = v[1];
  c.error = v.size() == 3 ? v[2] : 0;
  return c;
}

void pack_for_view(std::vector<double>& x, std::vector<double>& y, std::vector<double>& err, int n) {
  if (n <= 1) return;
  std::vector<double> px, py, pe;
  for (std::size_t i = 0; i + n <= x.size(); i += n) {
    double sx = 0, sy = 0, se = 0;
    for (int k = 0; k < n; ++k) {
      sx += x[i + k];
      sy += y[i + k];
      if (!err.empty()) se += err[i + k] * err[i + k];
    }
    px.push_back(sx / n);
    py.push_back(sy / n);
    if (!err.empty()) pe.push_back(std::sqrt(se) / n);
  }
  x.swap(px);
  y.swap(py);
  err.swap(pe);
}

Figure table_figure(const Table& table, const Columns* columns, int view_pack) {
  Columns c;
  if (columns) {
    c = *columns;
  } else if (table.columns.size() >= 3) {
    const std::string& n = table.names[2];
    if (n.find("err") != std::string::npos || n.find("sigma") != std::string::npos) c.error = 3;
  }
  const int have = int(table.columns.size());
  for (int k : {c.x, c.y, c.error})
    if (k > have) throw PlotError("column " + std::to_string(k) + " asked for, the file has " + std::to_string(have));
  if (have < 2) throw PlotError("a plot needs two columns, the file has one");
  std::vector<double> x = table.columns[c.x - 1], y = table.columns[c.y - 1];
  std::vector<double> e = c.error ? table.columns[c.error - 1] : std::vector<double>{};
  pack_for_view(x, y, e, view_pack);
  // Many points without errors read best as a curve.
  const bool line = e.empty() && x.size() > 200;
  return xy_figure(table.title, axis_label(table.names[c.x - 1]), axis_label(table.names[c.y - 1]), x, y, e, line);
}

void plot_table(const Table& table, const Columns* columns, const std::string& out, int view_pack) {
  render(table_figure(table, columns, view_pack), out);
}

std::pair<double, double> parse_range(const std::string& option, const std::string& text) {
  const auto colon = text.find(':');
  char* end = nullptr;
  std::pair<double, double> r{NAN, NAN};
  if (colon != std::string::npos) {
    const std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    r.first = std::strtod(a.c_str(), &end);
    const bool ok_a = !a.empty() && *end == '\0';
    r.second = std::strtod(b.c_str(), &end);
    const bool ok_b = !b.empty() && *end == '\0';
    if (ok_a && ok_b && std::isfinite(r.first) && std::isfinite(r.second) && r.first < r.second) return r;
  }
  throw PlotError(option + " " + text + ": expected LOW:HIGH with LOW < HIGH");
}

Figure tables_figure(const std::vector<Table>& tables, const std::vector<std::string>& legends, const Columns* columns,
                     const TableStyle& style) {
  if (tables.empty()) throw PlotError("nothing to plot");
  const std::vector<std::string> fit_columns{"time_us", "data", "error", "model", "residual"};
  if (tables.size() == 1 && !columns && tables.front().names == fit_columns) {
    const Table& t = tables.front();
    BlockView b;
    b.time_us = t.columns[0];
    b.value = t.columns[1];
    b.error = t.columns[2];
    b.model = t.columns[3];
    b.fine_time = b.time_us;
    b.fine_model = b.model;
    ViewOptions o;
    o.view_pack = style.view_pack > 1 ? style.view_pack : 0;
    o.x_range = style.x_range;
    o.y_range = style.y_range;
    Figure f = block_figure(b, {}, o);
    f.title = style.title.empty() ? t.title : style.title;
    // A fit's curve file names its block, fit file and outcome.
    support::ColumnHeader form;
    if (style.title.empty() && header_form(t, &form) && form.find("block") && form.find("fit file") && form.find("status"))
      f.title = "fit of " + *form.find("block") + " (" + *form.find("fit file") + "), " + *form.find("status");
    for (const auto& h : t.header)
      if (h.find("counts per bin") != std::string::npos) f.panels.front().ylabel = "counts per bin";
    return f;
  }
  static const Colour colours[] = {Colour::blue, Colour::red, Colour::green, Colour::orange, Colour::violet,
                                   Colour::black, Colour::grey};
  Figure f;
  f.title = style.title.empty() ? tables.front().title : style.title;
  f.x_range = style.x_range;
  Panel p;
  std::vector<double> all_y, all_e;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    const Table& t = tables[k];
    Columns c;
    if (columns) {
      c = *columns;
    } else if (t.columns.size() >= 3) {
      const std::string& n = t.names[2];
      if (n.find("err") != std::string::npos || n.find("sigma") != std::string::npos) c.error = 3;
    }
    const int have = int(t.columns.size());
    if (have < 2) throw PlotError("a plot needs two columns, a file has one");
    for (int i : {c.x, c.y, c.error})
      if (i > have) throw PlotError("column " + std::to_string(i) + " asked for, a file has " + std::to_string(have));
    if (k == 0) p.xlabel = axis_label(t.names[c.x - 1]), p.ylabel = axis_label(t.names[c.y - 1]);
    std::vector<double> x = t.columns[c.x - 1], y = t.columns[c.y - 1];
    std::vector<double> e = c.error ? t.columns[c.error - 1] : std::vector<double>{};
    if (style.x_range) {
      std::vector<double> x2, y2, e2;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] >= style.x_range->first && x[i] <= style.x_range->second) {
          x2.push_back(x[i]), y2.push_back(y[i]);
          if (!e.empty()) e2.push_back(e[i]);
        }
      x.swap(x2), y.swap(y2), e.swap(e2);
    }
    pack_for_view(x, y, e, style.view_pack);
    const bool line = e.empty() && x.size() > 200;
    all_y.insert(all_y.end(), y.begin(), y.end());
    if (!e.empty()) all_e.insert(all_e.end(), e.begin(), e.end());
    const std::string legend =
        tables.size() < 2 ? "" : k < legends.size() && !legends[k].empty() ? legends[k] : t.title;
    p.layers.push_back({line ? Layer::Style::line : e.empty() ? Layer::Style::points : Layer::Style::error_bars, x, y, e,
                        colours[k % std::size(colours)], legend, {}});
  }
  p.y_range = style.y_range;
  if (!p.y_range && style.readable_y && all_e.size() == all_y.size()) p.y_range = readable_range(all_y, all_e);
  // One set of points read against a range of its own precise part: the noisy rest in grey.
  if (style.readable_y && p.layers.size() == 1 && p.layers.front().style == Layer::Style::error_bars) {
    Layer l = std::move(p.layers.front());
    p.layers.clear();
    add_error_bars(p, l.x, l.y, l.err, l.legend, l.colour);
  }
  f.panels = {p};
  return f;
}

void plot_tables(const std::vector<Table>& tables, const std::vector<std::string>& legends, const Columns* columns,
                 const std::string& out, const TableStyle& style) {
  render(tables_figure(tables, legends, columns, style), out);
}

void plot_file(const std::string& path, const std::string& columns, const std::string& out, int view_pack) {
  const Table t = read_table(path);
  if (columns.empty()) return plot_table(t, nullptr, out, view_pack);
  const Columns c = parse_columns(columns);
  plot_table(t, &c, out, view_pack);
}

}  // namespace analysis::plot
