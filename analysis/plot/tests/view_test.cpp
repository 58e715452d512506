// How a fit block is shown (packing, the histogram view, residuals in σ, the
// readable range, the title), and what a figure file is when the disk fills.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "analysis/plot/fit_view.h"
#include "analysis/plot/plot.h"
#include "analysis/plot/table.h"

namespace {

using namespace analysis::plot;
namespace fs = std::filesystem;

constexpr double kTau = 2.1969811;  // µs

TEST(View, AutomaticPackKeepsAtMost500Points) {
  const struct {
    std::size_t points;
    int pack;
  } cases[] = {{0, 1}, {500, 1}, {501, 2}, {1000, 2}, {1001, 3}, {1900, 4}, {20000, 40}};
  for (const auto& c : cases) {
    EXPECT_EQ(auto_view_pack(c.points), c.pack) << c.points;
    EXPECT_LE((c.points + c.pack - 1) / c.pack, 500u);
  }
}

// Counts N = N0 e^{−t/τ}(1 + a(t)) + N_bkg shown lifetime-corrected are a(t)
// itself, data and model alike; the error scales by e^{t/τ}/N0.
TEST(View, HistogramShownAsLifetimeCorrectedAsymmetry) {
  BlockView b;
  b.histogram = true;
  b.n0 = 5000;
  b.nbkg = 12;
  b.lifetime_us = kTau;
  auto a = [](double t) { return 0.2 * std::cos(1.7 * t); };
  for (int i = 0; i < 40; ++i) {
    const double t = 0.25 * i;
    const double n = b.n0 * std::exp(-t / kTau) * (1 + a(t)) + b.nbkg;
    b.time_us.push_back(t);
    b.value.push_back(n);
    b.error.push_back(std::sqrt(n));
    b.model.push_back(n);
    b.fine_time.push_back(t);
    b.fine_model.push_back(n);
  }
  ViewOptions o;
  const DrawnBlock d = drawn_block(b, o);
  ASSERT_EQ(d.y.size(), 40u);
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    EXPECT_NEAR(d.y[i], a(b.time_us[i]), 1e-12);
    EXPECT_NEAR(d.curve_y[i], a(b.time_us[i]), 1e-12);
    EXPECT_NEAR(d.err[i], b.error[i] * std::exp(b.time_us[i] / kTau) / b.n0, 1e-15);
    EXPECT_NEAR(d.residual[i], 0, 1e-12);
  }
  EXPECT_EQ(d.ylabel, "lifetime-corrected asymmetry");
  o.raw_counts = true;
  const DrawnBlock raw = drawn_block(b, o);
  EXPECT_EQ(raw.y, b.value);
  EXPECT_EQ(raw.ylabel, "counts per bin");
}

// Data reduced with α_d = 1 from F = B·α(1 + a)/(1 − a) at α = 1.2 read
// A_d = (F − B)/(F + B); re-formed at the fitted α they are a again.
TEST(View, AsymmetryReFormedAtTheFittedAlpha) {
  const double alpha = 1.2, a = 0.15;
  const double f_over_b = alpha * (1 + a) / (1 - a);
  const double measured = (f_over_b - 1) / (f_over_b + 1);
  BlockView b;
  b.time_us = {0.5};
  b.value = {measured};
  b.error = {0.01};
  b.model = {measured};
  b.alpha_ratio = 1 / alpha;
  const DrawnBlock d = drawn_block(b, {});
  EXPECT_NEAR(d.y[0], a, 1e-12);
  EXPECT_EQ(d.ylabel, "asymmetry at the fitted α");
  // dA_α/dA_d by a central difference of the same re-forming.
  auto re = [&](double A) { const double r = 1 / alpha; return ((r - 1) + A * (r + 1)) / ((r + 1) + A * (r - 1)); };
  EXPECT_NEAR(d.err[0], 0.01 * (re(measured + 1e-6) - re(measured - 1e-6)) / 2e-6, 1e-9);
}

// Packed by 2: (data − model) of the means over the combined error
// √(σ1² + σ2²)/2. Points (1, 3) with σ = 1 against model (0, 0): residual 2,
// error √2/2, in σ 2√2. An x range packs only the points inside it.
TEST(View, NormalisedResidualsAndRange) {
  BlockView b;
  b.time_us = {0, 1, 2, 3, 4, 5};
  b.value = {1, 3, 0, 0, 7, 7};
  b.error = {1, 1, 1, 1, 1, 1};
  b.model = {0, 0, 0, 0, 0, 0};
  ViewOptions o;
  o.view_pack = 2;
  o.normalised_residuals = true;
  DrawnBlock d = drawn_block(b, o);
  ASSERT_EQ(d.residual.size(), 3u);
  EXPECT_NEAR(d.residual[0], 2 / (std::sqrt(2.0) / 2), 1e-12);
  EXPECT_EQ(d.residual_label, "(data − fit)/σ");
  o.x_range = std::make_pair(1.5, 5.5);
  d = drawn_block(b, o);
  EXPECT_EQ(d.x, (std::vector<double>{2.5, 4.5}));
  b.fine_time = b.time_us;
  b.fine_model = {9, 9, 1, 1, 1, 1};
  d = drawn_block(b, o);
  EXPECT_EQ(d.curve_y, (std::vector<double>{1, 1, 1, 1}));  // the curve cut to the window too (t = 2 to 5)
}

// Errors growing as in a decay: the range follows the precise points and
// the model, not the last noisy point far outside.
TEST(View, ReadableRangeIgnoresTheNoisyTail) {
  std::vector<double> y, e;
  for (int i = 0; i < 100; ++i) y.push_back(0.2 - 0.001 * i), e.push_back(0.01 * std::exp(i / 20.0));
  y.back() = 5;  // σ = 0.01 e^{99/20} ≈ 1.4: far beyond 3 × the smallest error
  const auto r = readable_range(y, e, {0.25});
  ASSERT_TRUE(r);
  EXPECT_LT(r->second, 1.0);
  EXPECT_GT(r->second, 0.25);
  EXPECT_LT(r->first, 0.2);
  EXPECT_FALSE(readable_range({1, 2}, {0, 0}));
}

// Bars longer than a quarter of the panel's height go grey, behind the rest.
TEST(View, NoisyBarsDrawnApart) {
  Panel p;
  p.y_range = std::make_pair(0.0, 1.0);
  add_error_bars(p, {0, 1, 2}, {0.5, 0.5, 0.5}, {0.1, 0.26, 0.25}, "data");
  ASSERT_EQ(p.layers.size(), 2u);
  EXPECT_EQ(p.layers[0].colour, Colour::light_grey);
  EXPECT_EQ(p.layers[0].x, (std::vector<double>{1}));
  EXPECT_EQ(p.layers[1].x, (std::vector<double>{0, 2}));
  EXPECT_EQ(p.layers[1].legend, "data");
  Panel q;  // no range yet: nothing is told apart
  add_error_bars(q, {0, 1}, {0, 0}, {5, 50}, "");
  EXPECT_EQ(q.layers.size(), 1u);
}

TEST(View, TitleNamesRunTemperatureFieldAndBlockChi2) {
  RunView r;
  r.run_number = 32482;
  r.title = "CaSO4 2H2O";
  r.temperature_K = 300;
  r.field_G = 20;
  EXPECT_EQ(run_heading(r), "Run 32482: CaSO4 2H2O, 300 K, 20 G");
  EXPECT_EQ(run_heading({}), "");
  r.title = std::string(60, 'x') + " tail";
  EXPECT_LT(run_heading(r).size(), 80u);
  EXPECT_EQ(chi2_text(285.168, 149), "χ²/ndf = 285.2/149 = 1.914");
  BlockView b;
  b.label = "forward";
  b.chi2 = 10;
  b.ndf = 5;
  b.time_us = {0, 1};
  b.value = b.error = b.model = {1, 1};
  const Figure f = block_figure(b, r, {});
  EXPECT_NE(f.title.find("Run 32482"), std::string::npos);
  // The figure's title, wrapped when drawn, keeps the whole file title.
  EXPECT_NE(f.title.find(std::string(60, 'x') + " tail"), std::string::npos) << f.title;
  // A title of one long word of two-byte characters is cut between characters.
  r.title.clear();
  r.temperature_K.reset();
  r.field_G.reset();
  for (int i = 0; i < 50; ++i) r.title += "µ";
  const std::string cut = run_heading(r);
  EXPECT_EQ(cut.substr(cut.size() - 4), " …");
  EXPECT_EQ(cut.compare(11, 2, "µ"), 0);
  EXPECT_EQ((cut.size() - 11 - 4) % 2, 0u) << "a character split: " << cut;
  EXPECT_NE(f.title.find("forward: χ²/ndf = 10.0/5 = 2.000"), std::string::npos);
}

// A fit's curve file alone is drawn as the fit (data, model, residuals),
// not as one column against another; the file's header names the unit.
TEST(View, CurveFileDrawnAsTheFit) {
  {
    std::ofstream f("curve.txt");
    f << "# fit of b (x.toml), converged\n# model: m\n# units: time in microseconds; data, error, model and "
         "residual = data - model in counts per bin\n# time_us data error model residual\n";
    for (int i = 0; i < 20; ++i) f << 0.1 * i << " " << 100 - i << " 10 " << 100 - i << " 0\n";
  }
  const Table t = read_table("curve.txt");
  ASSERT_EQ(t.header.size(), 4u);
  fs::remove("curve.png");
  plot_tables({t}, {}, nullptr, "curve.png", {});
  EXPECT_TRUE(fs::exists("curve.png"));
}

Figure small_figure() {
  Figure f;
  Panel p;
  p.layers.push_back({Layer::Style::error_bars, {0, 1, 2}, {1, 2, 1}, {0.1, 0.1, 0.1}, Colour::blue, "data", {}});
  f.panels = {p};
  return f;
}

bool no_temporary(const fs::path& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(name + ".tmp", 0) == 0) return false;
  return true;
}

// A file-size limit stands in for a full disk: the write stops short. The
// figure must fail (exit 1 in the child), the earlier figure stay as it was,
// and no temporary remain. In a child, so the limit binds only there.
TEST(Render, FullDiskFailsAndKeepsTheOldFigure) {
  const fs::path dir = fs::current_path() / "render_full";
  fs::create_directories(dir);
  for (const char* name : {"f.png", "f.svg", "f.pdf"}) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << "the earlier figure";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit lim{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &lim);
      try {
        render(small_figure(), path);
      } catch (const PlotError&) {
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), 1) << name << ": a cut figure was accepted";
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the earlier figure") << name;
    EXPECT_TRUE(no_temporary(dir, name)) << name;
  }
  // Without the limit the same figure is written, a complete PNG.
  const std::string path = (dir / "f.png").string();
  render(small_figure(), path);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(bytes.size(), 4096u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
}

// PLplot warns on stderr of a window with no width; the figure is still
// drawn and stderr stays empty.
TEST(Render, PlplotWarningsStayOffStderr) {
  Figure f = small_figure();
  f.x_range = std::make_pair(1.0, 1.0);
  const std::string err = (fs::current_path() / "render_stderr.txt").string();
  std::fflush(stderr);
  const int saved = dup(2);
  std::FILE* sink = std::fopen(err.c_str(), "w");
  ASSERT_TRUE(sink);
  dup2(fileno(sink), 2);
  bool thrown = false;
  try {
    render(f, "warned.png");
  } catch (const PlotError&) {
    thrown = true;
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(sink);
  EXPECT_FALSE(thrown);
  EXPECT_EQ(fs::file_size(err), 0u);
}

}  // namespace
