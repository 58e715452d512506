// What a figure says: tick labels that read as the ticks' values, text drawn
// literally ('#' is PLplot's escape), titles that fit the width, points
// beyond the panel marked at its edge, a journal column's size, text as text.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "analysis/plot/fit_view.h"
#include "analysis/plot/plot.h"

namespace {

using namespace analysis::plot;
namespace fs = std::filesystem;

// The labels are written out by hand from the tick values and the step.
TEST(Ticks, LabelPrintsTheValueWithTheStepsDecimals) {
  const struct {
    double value, step;
    const char* label;
  } cases[] = {
      {0, 2.5, "0.0"},          {2.5, 2.5, "2.5"},        {7.5, 2.5, "7.5"},       {102.5, 2.5, "102.5"},
      {105, 2.5, "105.0"},      {-2.5, 2.5, "-2.5"},      {0.25, 0.25, "0.25"},    {0.75, 0.25, "0.75"},
      {1.0, 0.25, "1.00"},      {0.025, 0.025, "0.025"},  {0.075, 0.025, "0.075"}, {-0.05, 0.025, "-0.050"},
      {0.30000000000000004, 0.05, "0.30"},  // a sum's rounding is not shown
      {-1e-17, 0.025, "0.000"},             // nor is a rounding below zero
      {4, 2, "4"},              {150, 50, "150"},         {0.0002, 0.0001, "0.0002"},
      {2.5e-5, 2.5e-5, "2.5e-05"}, {7.5e-5, 2.5e-5, "7.5e-05"}, {2.5e6, 2.5e6, "2.5e+06"}, {1e7, 2.5e6, "1.00e+07"},
  };
  for (const auto& c : cases) EXPECT_EQ(tick_label(c.value, c.step), c.label) << c.value << " step " << c.step;
}

TEST(Ticks, StepIsOneTwoTwoAndAHalfOrFive) {
  const struct {
    double span;
    int target;
    double step;
  } cases[] = {{10, 4, 2.5}, {1, 4, 0.25}, {0.1, 4, 0.025}, {7, 7, 1}, {0.3, 6, 0.05}, {10, 5, 2}, {900, 2, 500},
               {0, 4, 0}, {-1, 4, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(tick_step(c.span, c.target), c.step) << c.span << "/" << c.target;
}

TEST(Text, HashIsDrawnLiterally) {
  EXPECT_EQ(plplot_text("run #3 (#gm)"), "run ##3 (##gm)");
  EXPECT_EQ(plplot_text("µs⁻¹"), "µs⁻¹");
}

TEST(Text, TitleWrappedAtSpacesAndLongWordsCut) {
  EXPECT_EQ(wrap_title("Run 1: a b", 40), (std::vector<std::string>{"Run 1: a b"}));
  EXPECT_EQ(wrap_title("one two three four\nχ²/ndf = 1.0", 10),
            (std::vector<std::string>{"one two", "three four", "χ²/ndf =", "1.0"}));
  EXPECT_EQ(wrap_title("x " + std::string(20, 'y'), 10), (std::vector<std::string>{"x", "yyyyyyyyy…"}));
  EXPECT_TRUE(wrap_title("", 10).empty());
}

// The <text> elements of PLplot's SVG device, their character references read.
std::vector<std::string> svg_texts(const std::string& path) {
  std::ifstream in(path);
  const std::string svg((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> out;
  const std::regex text("<tspan[^>]*>([^<]*)</tspan>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), text), end; it != end; ++it) {
    const std::string raw = (*it)[1];
    std::string s;
    for (std::size_t i = 0; i < raw.size();) {
      if (raw.compare(i, 3, "&#x") == 0) {
        const std::size_t semi = raw.find(';', i);
        const unsigned long cp = std::stoul(raw.substr(i + 3, semi - i - 3), nullptr, 16);
        if (cp < 0x80) s += char(cp);
        else if (cp < 0x800) s += char(0xC0 | (cp >> 6)), s += char(0x80 | (cp & 0x3F));
        else s += char(0xE0 | (cp >> 12)), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
        i = semi + 1;
      } else if (raw.compare(i, 5, "&amp;") == 0) {
        s += '&', i += 5;
      } else {
        s += raw[i++];
      }
    }
    out.push_back(s);
  }
  return out;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A column-wide SVG of one panel over the given ranges, a point above it.
std::vector<std::string> column_svg(const std::string& name, std::pair<double, double> x, std::pair<double, double> y,
                                    const std::string& title = "t") {
  Figure f;
  f.title = title;
  f.x_range = x;
  Panel p;
  p.xlabel = "time (µs)";
  p.ylabel = "asymmetry";
  p.y_range = y;
  const double mid = 0.5 * (x.first + x.second);
  p.layers.push_back({Layer::Style::error_bars, {mid, mid + 0.1 * (x.second - x.first)},
                      {0.5 * (y.first + y.second), y.second + (y.second - y.first)}, {0, 0}, Colour::blue, "data #1", {}});
  f.panels = {p};
  const std::string path = (fs::current_path() / name).string();
  render(f, path);
  EXPECT_NE(file_text(path).find("width=\"244pt\""), std::string::npos) << "8.6 cm = 243.8 pt wide";
  return svg_texts(path);
}

bool has(const std::vector<std::string>& texts, const std::string& s) {
  return std::find(texts.begin(), texts.end(), s) != texts.end();
}

// In the column's layout these ranges take steps 2.5, 0.25 and 0.025 (and
// 2.5 again about 105): every label is the tick's value, written here by
// hand. The text is text, '#' and all; the point above the panel is marked
// at its top edge, none at the bottom.
TEST(Figure, ColumnSvgWithTickLabelsAsTextAndClippedPointsMarked) {
  const auto a = column_svg("a.svg", {0, 10}, {0, 1.25});
  for (const char* label : {"0.0", "2.5", "5.0", "7.5", "10.0", "0.00", "0.25", "0.50", "0.75", "1.00", "1.25", "data #1",
                            "time (µs)", "▲"})
    EXPECT_TRUE(has(a, label)) << label;
  EXPECT_FALSE(has(a, "▼"));
  const auto b = column_svg("b.svg", {0, 0.1}, {-0.0625, 0.0625});
  for (const char* label : {"0.000", "0.025", "0.050", "0.075", "0.100", "-0.050", "-0.025"})  // x, and y below 0
    EXPECT_TRUE(has(b, label)) << label;
  const auto c = column_svg("c.svg", {100, 110}, {0, 1});
  for (const char* label : {"100.0", "102.5", "105.0", "107.5", "110.0"}) EXPECT_TRUE(has(c, label)) << label;
  // A long title is wrapped: its lines together hold every word.
  const auto d = column_svg("d.svg", {0, 1}, {0, 1}, "sample #7: " + std::string(120, 'w').replace(40, 1, " ").replace(80, 1, " "));
  std::string title;
  for (const auto& t : d)
    if (t.find("ww") != std::string::npos || t.find("sample") != std::string::npos) title += t;
  EXPECT_NE(title.find("sample #7:"), std::string::npos);
  EXPECT_EQ(std::count(title.begin(), title.end(), 'w'), 118);
}

// A sequence's 64 runs: at most 15 run numbers stand beside the points,
// spread over the x range; 10 runs are all labelled.
TEST(Figure, RunLabelsThinOutPast15) {
  for (const int runs : {10, 64}) {
    std::vector<double> x, y, e;
    std::vector<std::string> labels;
    for (int k = 0; k < runs; ++k) {
      const int j = (k * 37) % runs;  // out of x order
      x.push_back(1.0 + 0.5 * j);
      y.push_back(std::sin(0.3 * j));
      e.push_back(0.05);
      labels.push_back("run" + std::to_string(3000 + j));
    }
    Figure f = xy_figure("sequence", "temperature (K)", "rate", x, y, e, false);
    f.panels[0].layers[0].point_labels = labels;
    const std::string path = (fs::current_path() / "runs.svg").string();
    render(f, path);
    int shown = 0;
    for (const auto& t : svg_texts(path)) shown += t.rfind("run3", 0) == 0;
    if (runs == 10) EXPECT_EQ(shown, 10);
    else EXPECT_TRUE(shown >= 8 && shown <= 15) << shown;
  }
}

TEST(Figure, ColumnPdfHasItsTextAsText) {
  Figure f = xy_figure("rate against temperature", "temperature (K)", "rate (µs⁻¹)", {1, 2, 3}, {0.1, 0.2, 0.3},
                       {0.01, 0.01, 0.01}, false);
  const std::string path = (fs::current_path() / "column.pdf").string();
  render(f, path);
  const std::string pdf = file_text(path);
  EXPECT_NE(pdf.find("/MediaBox [ 0 0 244 183 ]"), std::string::npos);
  EXPECT_NE(pdf.find("/ToUnicode"), std::string::npos) << "text kept as text (fonts with their character map)";
}

// A relaxing asymmetry's panel reaches down to 0, where it relaxes to;
// counts keep their own range.
TEST(Figure, AsymmetryPanelShowsZero) {
  BlockView b;
  for (int i = 0; i < 200; ++i) {
    const double t = 0.05 * i;
    b.time_us.push_back(t);
    b.model.push_back(0.2 * std::exp(-0.05 * t));
    b.value.push_back(b.model.back());
    b.error.push_back(0.002);
  }
  b.fine_time = b.time_us;
  b.fine_model = b.model;
  const Figure f = block_figure(b, {}, {});
  ASSERT_TRUE(f.panels[0].y_range);
  EXPECT_LT(f.panels[0].y_range->first, 0.0);
  EXPECT_GT(f.panels[0].y_range->first, -0.02);
  b.histogram = true;
  b.value = b.model = b.fine_model = std::vector<double>(200, 1000.0);
  b.error.assign(200, 30.0);
  ViewOptions counts;
  counts.raw_counts = true;
  const Figure c = block_figure(b, {}, counts);
  ASSERT_TRUE(c.panels[0].y_range);
  EXPECT_GT(c.panels[0].y_range->first, 500.0);
}

}  // namespace
