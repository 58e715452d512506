#include "analysis/plot/plot.h"

#include <fcntl.h>
#include <plplot/plplot.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>


namespace analysis::plot {

namespace {

namespace fs = std::filesystem;

std::string device_for(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".png") return "pngcairo";
  if (ext == ".svg") return "svgcairo";
  if (ext == ".pdf") return "pdfcairo";
  throw PlotError("cannot tell the figure format of " + path + ": name it .png, .svg or .pdf");
}

struct Limits {
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  }
  // A margin of 5% each side; a flat or empty range gets a unit around it.
  void pad() {
    if (!(lo <= hi)) lo = 0, hi = 1;
    if (hi - lo <= 1e-300 * std::max(1.0, std::abs(lo))) {
      const double m = lo == 0 ? 1 : std::abs(lo) * 0.1;
      lo -= m, hi += m;
    }
    const double d = 0.05 * (hi - lo);
    lo -= d, hi += d;
  }
};

void draw_layer(const Layer& l) {
  const int n = int(std::min(l.x.size(), l.y.size()));
  if (n == 0) return;
  plcol0(int(l.colour));
  switch (l.style) {
    case Layer::Style::line:
      plwidth(1.6);
      plline(n, l.x.data(), l.y.data());
      plwidth(1.0);
      break;
    case Layer::Style::error_bars: {
      std::vector<double> lo(n), hi(n);
      for (int i = 0; i < n; ++i) {
        const double e = i < int(l.err.size()) ? l.err[i] : 0.0;
        lo[i] = l.y[i] - e;
        hi[i] = l.y[i] + e;
      }
      plerry(n, l.x.data(), lo.data(), hi.data());
      [[fallthrough]];
    }
    case Layer::Style::points:
      plssym(0, n > 400 ? 0.45 : 0.7);
      plpoin(n, l.x.data(), l.y.data(), 17);
      break;
  }
}

}  // namespace

void render(const Figure& figure, const std::string& path) {
  const std::string device = device_for(path);
  if (figure.panels.empty()) throw PlotError("nothing to draw in " + path);
  // PLplot's cairo devices open and write the file themselves, given only a
  // name, so support::AtomicFile (which owns the stream) cannot serve. The
  // same scheme by hand: a temporary in the same folder, checked to be there
  // and non-empty after plend(), synced, then renamed over the final name;
  // on any failure the temporary is removed and the old file kept.
  const std::string tmp = path + ".tmp-" + std::to_string(getpid());
  if (std::FILE* probe = std::fopen(tmp.c_str(), "wb")) {
    std::fclose(probe);
  } else {
    throw PlotError("cannot write " + path);
  }
  plsdev(device.c_str());
  plsfnam(tmp.c_str());
  plspage(0, 0, figure.width, figure.height, 0, 0);
  plscolbg(255, 255, 255);
  plscmap0n(16);
  const int rgb[][3] = {{255, 255, 255}, {0, 0, 0}, {31, 90, 180}, {200, 30, 30}, {20, 140, 60}, {230, 130, 0},
                        {140, 140, 140}};
  for (int i = 0; i < 7; ++i) plscol0(i, rgb[i][0], rgb[i][1], rgb[i][2]);
  plinit();
  pladv(0);
  plschr(0, 0.95);
  double total = 0;
  for (const auto& p : figure.panels) total += p.weight;
  const double top = 0.92, bottom = 0.10;
  double y_hi = top;
  Limits xl;
  for (const auto& p : figure.panels)
    for (const auto& l : p.layers)
      for (double v : l.x) xl.add(v);
  xl.pad();
  for (std::size_t k = 0; k < figure.panels.size(); ++k) {
    const Panel& p = figure.panels[k];
    const double y_lo = y_hi - (top - bottom) * p.weight / total;
    Limits yl;
    for (const auto& l : p.layers)
      for (std::size_t i = 0; i < l.y.size(); ++i) {
        const double e = l.style == Layer::Style::error_bars && i < l.err.size() ? l.err[i] : 0.0;
        if (std::isfinite(l.x[i])) yl.add(l.y[i] - e), yl.add(l.y[i] + e);
      }
    if (p.zero_line) yl.add(0);
    yl.pad();
    plvpor(0.13, 0.96, y_lo, y_hi - (k == 0 ? 0 : 0.02));
    plwind(xl.lo, xl.hi, yl.lo, yl.hi);
    plcol0(1);
    const bool last = k + 1 == figure.panels.size();
    plbox(last ? "bcnst" : "bcst", 0, 0, "bcfnstv", 0, 0);
    if (p.zero_line) {
      plcol0(6);
      pllsty(2);
      const double zx[] = {xl.lo, xl.hi}, zy[] = {0, 0};
      plline(2, zx, zy);
      pllsty(1);
    }
    for (const auto& l : p.layers) draw_layer(l);
    plcol0(1);
    plmtex("l", 6.8, 0.5, 0.5, p.ylabel.c_str());
    if (last) plmtex("b", 3.0, 0.5, 0.5, p.xlabel.c_str());
    if (k == 0 && !figure.title.empty()) plmtex("t", 1.5, 0.5, 0.5, figure.title.c_str());
    // Legends inside the panel's top right corner, one line each.
    double line = 1.5;
    for (const auto& l : p.layers) {
      if (l.legend.empty()) continue;
      plcol0(int(l.colour));
      plmtex("t", -line, 0.98, 1.0, l.legend.c_str());
      line += 1.4;
    }
    y_hi = y_lo;
  }
  plend();
  std::error_code ec;
  const auto size = fs::file_size(tmp, ec);
  bool ok = !ec && size > 0;
  if (ok) {
    const int fd = ::open(tmp.c_str(), O_RDONLY);
    ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) {
    fs::remove(tmp, ec);
    throw PlotError("cannot write " + path);
  }
}

Figure fit_figure(const std::string& title, const std::string& xlabel, const std::string& ylabel,
                  const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& err,
                  const std::vector<double>& curve_x, const std::vector<double>& curve_y,
                  const std::vector<double>& residual) {
  Figure f;
  f.title = title;
  Panel top;
  top.xlabel = xlabel;
  top.ylabel = ylabel;
  top.weight = 3;
  top.layers.push_back({Layer::Style::error_bars, x, y, err, Colour::blue, "data"});
  top.layers.push_back({Layer::Style::line, curve_x, curve_y, {}, Colour::red, "fit"});
  Panel res;
  res.xlabel = xlabel;
  res.ylabel = "data − fit";
  res.weight = 1;
  res.zero_line = true;
  res.layers.push_back({Layer::Style::error_bars, x, residual, err, Colour::blue, ""});
  f.panels = {top, res};
  return f;
}

Figure xy_figure(const std::string& title, const std::string& xlabel, const std::string& ylabel,
                 const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& err,
                 bool as_line) {
  Figure f;
  f.title = title;
  Panel p;
  p.xlabel = xlabel;
  p.ylabel = ylabel;
  const auto style = as_line ? Layer::Style::line : err.empty() ? Layer::Style::points : Layer::Style::error_bars;
  p.layers.push_back({style, x, y, err, as_line ? Colour::red : Colour::blue, ""});
  f.panels = {p};
  return f;
}

}  // namespace analysis::plot
