#include "analysis/plot/plot.h"

#include <fcntl.h>
#include <plplot/plplot.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>

namespace analysis::plot {

namespace {

namespace fs = std::filesystem;

std::string device_for(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  if (ext == ".png") return "png";
  // PLplot's own SVG device writes text as <text> elements (editable,
  // searchable); cairo's would draw every glyph as an outline.
  if (ext == ".svg") return "svg";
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

const int kPalette[][3] = {{255, 255, 255}, {0, 0, 0},    {31, 90, 180}, {200, 30, 30},
                           {20, 140, 60},   {230, 130, 0}, {140, 140, 140}, {120, 60, 160},
                           {190, 200, 215}};

// Whether the file's last bytes (white space aside) are `tag`.
bool ends_with_text(const std::string& path, const std::string& tag) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[64] = {};
  std::size_t n = 0;
  if (std::fseek(f, -long(sizeof buf), SEEK_END) != 0) std::fseek(f, 0, SEEK_SET);
  n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  std::string s(buf, n);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s.size() >= tag.size() && s.compare(s.size() - tag.size(), tag.size(), tag) == 0;
}

// Line widths in PLplot's units, scaled for the device: a column-wide
// vector figure draws in points, where PLplot's 1 is a heavy 1 pt; there
// lines are thinner (0.6 pt) as a journal prints them. Set per figure.
double g_width_scale = 1.0;
void line_width(double w) { plwidth(w * g_width_scale); }

// Points with error bars: each bar and a dot at the value (the light grey
// background bars without); points alone as dots.
void draw_layer(const Layer& l, double x_lo, double x_span) {
  const int n = int(std::min(l.x.size(), l.y.size()));
  if (n == 0) return;
  plcol0(int(l.colour));
  if (!l.point_labels.empty()) {
    // Every point's label up to 15 points; past that every k-th in the order
    // of x (at most 15), and none within 6% of the width and 5% of the
    // height of one already written, so that they stay legible.
    plschr(0, 0.7);
    PLFLT wx0, wx1, wy0, wy1;
    plgvpw(&wx0, &wx1, &wy0, &wy1);
    std::vector<int> order;
    for (int i = 0; i < n && i < int(l.point_labels.size()); ++i)
      if (std::isfinite(l.x[i]) && std::isfinite(l.y[i])) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return l.x[a] < l.x[b]; });
    const std::size_t every = std::max<std::size_t>(1, (order.size() + 14) / 15);
    std::vector<int> placed;
    for (std::size_t k = 0; k < order.size(); k += every) {
      const int i = order[k];
      const bool near = std::any_of(placed.begin(), placed.end(), [&](int j) {
        return std::abs(l.x[i] - l.x[j]) < 0.06 * (wx1 - wx0) && std::abs(l.y[i] - l.y[j]) < 0.05 * (wy1 - wy0);
      });
      if (near) continue;
      placed.push_back(i);
      // Beside the point, on its left near the right-hand frame.
      const bool left = l.x[i] > x_lo + 0.8 * x_span;
      plptex(l.x[i] + (left ? -0.01 : 0.01) * x_span, l.y[i], 1, 0, left ? 1.0 : 0.0,
             plplot_text(l.point_labels[i]).c_str());
    }
    plschr(0, 0.95);
  }
  switch (l.style) {
    case Layer::Style::line:
      line_width(1.6);
      plline(n, l.x.data(), l.y.data());
      line_width(1.0);
      break;
    case Layer::Style::error_bars: {
      std::vector<double> lo(n), hi(n);
      for (int i = 0; i < n; ++i) {
        const double e = i < int(l.err.size()) ? l.err[i] : 0.0;
        lo[i] = l.y[i] - e;
        hi[i] = l.y[i] + e;
      }
      // No caps once bars crowd each other; light grey bars (the noisy part
      // behind the precise points) are background, bars alone.
      const bool background = l.colour == Colour::light_grey;
      plsmin(0, n > 150 || background ? 0.0 : 0.6);
      plerry(n, l.x.data(), lo.data(), hi.data());
      plsmin(0, 1.0);
      // The light grey bars are the background: bars alone.
      if (background) break;
      [[fallthrough]];
    }
    case Layer::Style::points: {
      // A dot at each value: PLplot's filled circle while they are few; past
      // 150 (its symbols are font glyphs, each several times a bar's cost) a
      // thick stroke about as long as wide, which reads as a dot too.
      if (n <= 150) {
        plssym(0, 0.7);
        plpoin(n, l.x.data(), l.y.data(), 17);
        plssym(0, 1.0);
        break;
      }
      const double half = x_span * 0.0012;
      std::vector<double> xl(n), xh(n);
      for (int i = 0; i < n; ++i) xl[i] = l.x[i] - half, xh[i] = l.x[i] + half;
      line_width(n > 400 ? 2.4 : 3.0);
      plsmin(0, 0.0);
      plerrx(n, xl.data(), xh.data(), l.y.data());
      plsmin(0, 1.0);
      line_width(1.0);
      break;
    }
  }
}

}  // namespace

double tick_step(double span, int target) {
  if (!(span > 0) || !std::isfinite(span) || target < 1) return 0;
  const double raw = span / target;
  const double decade = std::pow(10.0, std::floor(std::log10(raw)));
  double best = decade, distance = INFINITY;
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    const double d = std::abs(std::log(m * decade / raw));
    if (d < distance) best = m * decade, distance = d;
  }
  return best;
}

namespace {

// The fewest decimals that write the step exactly (2.5 → 1, 0.025 → 3).
int step_decimals(double step) {
  for (int d = 0; d <= 15; ++d) {
    const double s = step * std::pow(10.0, d);
    if (std::abs(s - std::round(s)) <= 1e-6 * s) return d;
  }
  return 15;
}

}  // namespace

std::string tick_label(double value, double step) {
  char buf[64];
  if (!(step > 0) || !std::isfinite(value) || !std::isfinite(step)) {
    std::snprintf(buf, sizeof buf, "%g", value);
    return buf;
  }
  if (std::abs(value) < 1e-9 * step) value = 0;
  if (step >= 1e-4 && step < 1e6) {
    std::snprintf(buf, sizeof buf, "%.*f", step_decimals(step), value);
    std::string t = buf;
    // A tick a rounding below zero prints "-0.00": it is 0.
    if (t[0] == '-' && t.find_first_not_of("-0.") == std::string::npos) t.erase(0, 1);
    return t;
  }
  if (value == 0) return "0";
  const int e = int(std::floor(std::log10(step)));
  const int mantissa = step_decimals(step / std::pow(10.0, e));
  const int ev = int(std::floor(std::log10(std::abs(value)) + 1e-12));
  std::snprintf(buf, sizeof buf, "%.*e", std::clamp(ev - e + mantissa, 0, 17), value);
  return buf;
}

std::string plplot_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

namespace {

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `n` characters of s (UTF-8 kept whole).
std::string first_characters(const std::string& s, std::size_t n) {
  std::size_t i = 0, seen = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) break;
      ++seen;
    }
  }
  return s.substr(0, i);
}

}  // namespace

std::vector<std::string> wrap_title(const std::string& title, std::size_t columns) {
  columns = std::max<std::size_t>(columns, 8);
  std::vector<std::string> out;
  for (std::size_t a = 0; !title.empty() && a <= title.size();) {
    const std::size_t b = std::min(title.find('\n', a), title.size());
    const std::string line = title.substr(a, b - a);
    a = b + 1;
    std::string current;
    for (std::size_t w = 0; w <= line.size();) {
      std::size_t e = line.find(' ', w);
      if (e == std::string::npos) e = line.size();
      std::string word = line.substr(w, e - w);
      w = e + 1;
      if (word.empty()) continue;
      if (characters(word) > columns) word = first_characters(word, columns - 1) + "…";
      if (!current.empty() && characters(current) + 1 + characters(word) > columns) {
        out.push_back(current);
        current.clear();
      }
      current += (current.empty() ? "" : " ") + word;
    }
    out.push_back(current);
  }
  return out;
}

namespace {

// PLplot prints its warnings straight to stderr; a command's stderr carries
// one line per error and nothing else, so while PLplot draws, descriptor 2
// points at /dev/null.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// The tick steps of the panel being drawn, for PLplot's label callback.
struct TickSteps {
  double x = 0, y = 0;
};

void label_tick(PLINT axis, PLFLT value, char* label, PLINT length, PLPointer data) {
  const auto* steps = static_cast<const TickSteps*>(data);
  const std::string t = tick_label(value, axis == PL_X_AXIS ? steps->x : steps->y);
  if (length > 0) std::snprintf(label, std::size_t(length), "%s", t.c_str());
}

// How many multiples of `step` lie inside [lo, hi].
double ticks_inside(double lo, double hi, double step) {
  return std::floor(hi / step + 1e-9) - std::ceil(lo / step - 1e-9) + 1;
}

// A step with at least three labelled ticks inside [lo, hi]: the next
// smaller of 1, 2, 2.5, 5 × 10^k while there are fewer.
double labelled_step(double lo, double hi, double step) {
  for (int i = 0; i < 8 && step > 0 && ticks_inside(lo, hi, step) < 3; ++i) {
    const double decade = std::pow(10.0, std::floor(std::log10(step) + 1e-9)), m = step / decade;
    step = m > 4 ? 2.5 * decade : m > 2.2 ? 2 * decade : m > 1.5 ? decade : 0.5 * decade;
  }
  return step;
}

// The labels PLplot will write at the multiples of `step` inside [lo, hi].
std::size_t widest_label(double lo, double hi, double step) {
  std::size_t w = 1;
  if (!(step > 0) || !((hi - lo) / step < 1000)) return 4;
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + 1e-9 * step; k += 1)
    w = std::max(w, characters(tick_label(k * step, step)));
  return w;
}

// Points beyond the panel's y range (PLplot clips them away) marked at its
// edge, a triangle pointing out of the frame in the layer's colour, so that
// a clipped outlier is seen as one.
void mark_clipped(const Layer& l, double x_lo, double x_hi, double y_lo, double y_hi) {
  std::vector<double> ux, uy, dx, dy;
  const double inset = 0.03 * (y_hi - y_lo);
  for (std::size_t i = 0; i < l.x.size() && i < l.y.size(); ++i) {
    if (!(l.x[i] >= x_lo && l.x[i] <= x_hi) || !std::isfinite(l.y[i])) continue;
    if (l.y[i] > y_hi) ux.push_back(l.x[i]), uy.push_back(y_hi - inset);
    if (l.y[i] < y_lo) dx.push_back(l.x[i]), dy.push_back(y_lo + inset);
  }
  plcol0(int(l.colour));
  plschr(0, 0.6);
  if (!ux.empty()) plstring(int(ux.size()), ux.data(), uy.data(), "▲");
  if (!dx.empty()) plstring(int(dx.size()), dx.data(), dy.data(), "▼");
  plschr(0, 0.95);
}

// A character's width in PLplot's character heights, as the cairo devices
// draw DejaVu Sans (digits and lower case are about 0.7; a little over).
constexpr double kCharWidth = 0.75;

// The panels and layers, drawn on a stream PLplot has initialised. The
// margins are reckoned in character heights from what they hold (the
// widest tick label, the title's lines), so that a column-wide vector
// figure and a large PNG are laid out alike.
void draw_figure(const Figure& figure) {
  pladv(0);
  plschr(0, 0.95);
  PLFLT page_x0, page_x1, page_y0, page_y1, def_ht, ht;
  plgspa(&page_x0, &page_x1, &page_y0, &page_y1);
  plgchr(&def_ht, &ht);
  const double width_mm = page_x1 - page_x0, height_mm = page_y1 - page_y0;
  double total = 0;
  for (const auto& p : figure.panels) total += p.weight;
  // A title wrapped to the page's width.
  const std::vector<std::string> title =
      wrap_title(figure.title, std::size_t(std::max(8.0, 0.94 * width_mm / (kCharWidth * ht))));
  Limits xl;
  for (const auto& p : figure.panels)
    for (const auto& l : p.layers)
      for (double v : l.x) xl.add(v);
  xl.pad();
  if (figure.x_range) xl.lo = figure.x_range->first, xl.hi = figure.x_range->second;
  // Each panel's y range first: the widest y tick label sets the left margin.
  std::vector<Limits> ys;
  std::vector<double> ysteps;
  const double top_mm = ht * (1.4 * double(title.size()) + 1.6), bottom_mm = ht * 5.2;
  const double plot_height_mm = std::max(1.0, height_mm - top_mm - bottom_mm);
  std::size_t widest = 1;
  for (const Panel& p : figure.panels) {
    Limits yl;
    for (const auto& l : p.layers)
      for (std::size_t i = 0; i < l.y.size() && i < l.x.size(); ++i) {
        if (!(l.x[i] >= xl.lo && l.x[i] <= xl.hi)) continue;
        const double e = l.style == Layer::Style::error_bars && i < l.err.size() ? l.err[i] : 0.0;
        yl.add(l.y[i] - e), yl.add(l.y[i] + e);
      }
    if (p.zero_line) yl.add(0);
    yl.pad();
    if (p.y_range) yl.lo = p.y_range->first, yl.hi = p.y_range->second;
    const double panel_mm = plot_height_mm * p.weight / total;
    const double step = labelled_step(
        yl.lo, yl.hi, tick_step(yl.hi - yl.lo, std::clamp(int(std::lround(panel_mm / (ht * 4.5))), 2, 6)));
    ys.push_back(yl);
    ysteps.push_back(step);
    widest = std::max(widest, widest_label(yl.lo, yl.hi, step));
  }
  const double left_mm = ht * (kCharWidth * double(widest) + 3.2), right_mm = ht * 1.5;
  const double x0 = left_mm / width_mm, x1 = 1 - right_mm / width_mm;
  const double top = 1 - top_mm / height_mm, bottom = bottom_mm / height_mm;
  TickSteps steps;
  steps.x = labelled_step(
      xl.lo, xl.hi, tick_step(xl.hi - xl.lo, std::clamp(int(std::lround((x1 - x0) * width_mm / (ht * 10))), 3, 8)));
  plslabelfunc(label_tick, &steps);
  double y_hi = top;
  for (std::size_t k = 0; k < figure.panels.size(); ++k) {
    const Panel& p = figure.panels[k];
    const double y_lo = y_hi - (top - bottom) * p.weight / total;
    const Limits& yl = ys[k];
    steps.y = ysteps[k];
    plvpor(x0, x1, y_lo, y_hi - (k == 0 ? 0 : 0.02));
    plwind(xl.lo, xl.hi, yl.lo, yl.hi);
    plcol0(1);
    const bool last = k + 1 == figure.panels.size();
    plbox(last ? "bcnost" : "bcst", steps.x, 0, "bcfnostv", steps.y, 0);
    if (p.zero_line) {
      plcol0(6);
      pllsty(2);
      const double zx[] = {xl.lo, xl.hi}, zy[] = {0, 0};
      plline(2, zx, zy);
      pllsty(1);
    }
    // PLplot clips to the window, so points outside a chosen range stay off
    // the frame: those are marked at its edge.
    for (const auto& l : p.layers) {
      draw_layer(l, xl.lo, xl.hi - xl.lo);
      if (l.style != Layer::Style::line && l.colour != Colour::light_grey) mark_clipped(l, xl.lo, xl.hi, yl.lo, yl.hi);
    }
    plcol0(1);
    plmtex("l", kCharWidth * double(widest) + 1.4, 0.5, 0.5, plplot_text(p.ylabel).c_str());
    if (last) plmtex("b", 3.2, 0.5, 0.5, plplot_text(p.xlabel).c_str());
    if (k == 0)
      for (std::size_t i = 0; i < title.size(); ++i)
        plmtex("t", 1.2 + 1.4 * double(title.size() - 1 - i), 0.5, 0.5, plplot_text(title[i]).c_str());
    // Legends inside the panel's top right corner, one line each.
    double line = 1.5;
    for (const auto& l : p.layers) {
      if (l.legend.empty()) continue;
      plcol0(int(l.colour));
      plmtex("t", -line, 0.98, 1.0, plplot_text(l.legend).c_str());
      line += 1.4;
    }
    y_hi = y_lo;
  }
  plslabelfunc(nullptr, nullptr);
}

void set_colours() {
  plscolbg(255, 255, 255);
  plscmap0n(16);
  for (int i = 0; i < int(std::size(kPalette)); ++i) plscol0(i, kPalette[i][0], kPalette[i][1], kPalette[i][2]);
}

// Writes everything, then flushes and syncs: false on any short write (a
// full disk, a file-size limit) or a failed close.
bool write_all(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += std::size_t(w);
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// A PNG ends with its IEND chunk: 0 length, "IEND", CRC ae 42 60 82.
bool ends_as_png(const std::string& path) {
  static const unsigned char iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char head[8] = {}, tail[12] = {};
  bool ok = std::fread(head, 1, 8, f) == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 &&
            std::fseek(f, -12, SEEK_END) == 0 && std::fread(tail, 1, 12, f) == 12 &&
            std::memcmp(tail, iend, 12) == 0;
  std::fclose(f);
  return ok;
}

void png_append(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void png_no_flush(png_structp) {}
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// The picture (RGB rows) as PNG bytes. Compression level 1 without row
// filters: a figure of flat colours packs about as well as cairo's own
// writer does (121 kB against 116 kB for the MUSR 32482 fit), in a fifth of
// the time.
bool encode_png(const std::vector<unsigned char>& rgb, int width, int height, std::string& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, png_append, png_no_flush);
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < height; ++r)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + std::size_t(r) * std::size_t(width) * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

void render(const Figure& figure, const std::string& path) {
  const std::string device = device_for(path);
  if (figure.panels.empty()) throw PlotError("nothing to draw in " + path);
  if (figure.width < 16 || figure.height < 16 || figure.width > 10000 || figure.height > 10000)
    throw PlotError("a figure of " + std::to_string(figure.width) + " x " + std::to_string(figure.height) +
                    " pixels cannot be drawn");
  // The figure goes to a temporary in the same folder, is checked (every
  // byte written, synced, a PNG's end marker in place), and only then renamed
  // over the final name; on any failure the temporary is removed and the old
  // file kept.
  const std::string tmp = path + ".tmp-" + std::to_string(getpid());
  bool ok = false;
  {
    QuietStderr quiet;
    if (device == "png") {
      // PNG: PLplot's cairo device draws into memory, and the encoding and
      // writing are ours, so every write error is seen.
      std::vector<unsigned char> rgb(std::size_t(figure.width) * std::size_t(figure.height) * 3, 255);
      plsdev("memcairo");
      plsmem(figure.width, figure.height, rgb.data());
      set_colours();
      plinit();
      g_width_scale = 1.0;
      line_width(1.0);
      draw_figure(figure);
      plend();
      std::string bytes;
      ok = encode_png(rgb, figure.width, figure.height, bytes) && write_all(tmp, bytes) && ends_as_png(tmp);
    } else {
      // SVG and PDF: the device writes the file itself, given only a name.
      if (std::FILE* probe = std::fopen(tmp.c_str(), "wb")) {
        std::fclose(probe);
        plsdev(device.c_str());
        plsfnam(tmp.c_str());
        // A journal column: 8.6 cm wide (in points, 72 to the inch), 3:4 high,
        // the text at about 8 pt.
        const int column_pt = int(std::lround(kColumnWidthMm / 25.4 * 72));
        plspage(72, 72, column_pt, int(std::lround(column_pt * 0.75)), 0, 0);
        set_colours();
        plinit();
        plschr(2.3, 1.0);
        g_width_scale = 0.6;
        line_width(1.0);
        draw_figure(figure);
        plend();
        std::error_code ec;
        const auto size = fs::file_size(tmp, ec);
        ok = !ec && size > 0;
        if (ok) {
          const int fd = ::open(tmp.c_str(), O_RDONLY);
          ok = fd >= 0 && ::fsync(fd) == 0;
          if (fd >= 0) ::close(fd);
        }
        // The SVG and PDF devices write through their own streams and say
        // nothing of a failed write; a complete file ends with its closing tag.
        if (ok) ok = ends_with_text(tmp, device == "svg" ? "</svg>" : "%%EOF");
      }
    }
  }
  std::error_code ec;
  if (ok) fs::rename(tmp, path, ec);
  if (!ok || ec) {
    fs::remove(tmp, ec);
    throw PlotError("cannot write " + path);
  }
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
  p.layers.push_back({style, x, y, err, as_line ? Colour::red : Colour::blue, "", {}});
  f.panels = {p};
  return f;
}

}  // namespace analysis::plot
