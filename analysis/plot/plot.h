// Figures drawn by PLplot's cairo devices: PNG, SVG or PDF, told from the
// output name's extension. A figure is a column of panels sharing the x axis
// (a fit above its residuals), each panel a list of layers.
#ifndef ANALYSIS_PLOT_PLOT_H
#define ANALYSIS_PLOT_PLOT_H

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/error.h"

namespace analysis::plot {

struct PlotError : support::KelvraError {
  explicit PlotError(const std::string& what) : support::KelvraError(support::ErrorKind::output, what) {}
};

enum class Colour { black = 1, blue, red, green, orange, grey, violet, light_grey };

struct Layer {
  enum class Style { points, error_bars, line };
  Style style = Style::points;
  std::vector<double> x, y, err;  // err only for error_bars
  Colour colour = Colour::black;
  std::string legend;
  std::vector<std::string> point_labels;  // written beside each point (e.g. run numbers), if given
};

struct Panel {
  std::string xlabel, ylabel;
  std::vector<Layer> layers;
  double weight = 1;       // share of the figure's height
  bool zero_line = false;  // a dashed line at y = 0
  std::optional<std::pair<double, double>> y_range;  // else from the data, with a margin
};

struct Figure {
  std::string title;  // lines separated by '\n'; a line too long for the width is wrapped at spaces
  std::optional<std::pair<double, double>> x_range;  // else from the data, with a margin
  std::vector<Panel> panels;
  int width = 1100, height = 800;  // pixels for PNG; SVG and PDF are a journal column, 8.6 cm wide
};

// SVG and PDF figures: 8.6 cm wide (a two-column journal's column), 3:4 high.
inline constexpr double kColumnWidthMm = 86.0;

// A tick step of 1, 2, 2.5 or 5 times a power of ten that cuts `span` into
// about `target` intervals (the nearest of those to span/target on a log
// scale). 0 when the span is not positive and finite.
double tick_step(double span, int target);

// A tick's label: its value with as many decimals as the step needs (step
// 2.5: "7.5"; 0.25: "0.75"; 0.025: "0.075"), "0" never "-0"; steps below
// 1e-4 or from 1e6 up as a power of ten ("2.5e-05").
std::string tick_label(double value, double step);

// Text as PLplot draws it literally: its escape character '#' doubled.
std::string plplot_text(const std::string& text);

// The title's lines, each broken at spaces to at most `columns` characters
// (UTF-8 characters counted); a word longer than that is cut with "…".
std::vector<std::string> wrap_title(const std::string& title, std::size_t columns);

// Draws the figure to `path` (.png, .svg or .pdf); the file appears only
// once complete: every byte written and synced, a PNG's end marker or an
// SVG's closing tag in place. Throws PlotError (unknown extension, nothing to
// draw, a file that cannot be written, e.g. on a full disk). PLplot's own
// warnings are kept off stderr.
void render(const Figure& figure, const std::string& path);

// One curve or one set of points (with error bars when err is not empty).
Figure xy_figure(const std::string& title, const std::string& xlabel, const std::string& ylabel,
                 const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& err,
                 bool as_line);

}  // namespace analysis::plot

#endif
