// kelvra fft of what users transform: a single-histogram set-up (its counts
// turned into the asymmetry they carry) and an asymmetry whose empty bins
// were left out (gaps filled with zero weight, and said).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/plot/table.h"
#include "kelvra/tests/run_kelvra.h"
#include "runtime/tests/fixture.h"

namespace {

using kelvra_test::kelvra;
using kelvra_test::slurp;

const std::string kSource = TOOLKIT_SOURCE_DIR;

// The frequency bin and field (G) of the strongest power above ν = 0.
struct Peak {
  double field_G = 0, bin_G = 0;
};
Peak strongest(const std::string& path) {
  const analysis::plot::Table t = analysis::plot::read_table(path);
  const auto& field = t.columns.at(1);
  const auto& power = t.columns.at(4);
  std::size_t j = 1;
  for (std::size_t k = 1; k < power.size(); ++k)
    if (power[k] > power[j]) j = k;
  return {field[j], field[1] - field[0]};
}

TEST(KelvraFft, ASingleHistogramSetUpShowsItsLineAtTheFittedField) {
  // The PSI GPD run in 100 G, fitted as two single histograms: the set-up
  // records musrfit's fit, Field = 97.853 ± 0.056 G (its FITPARAMETER block).
  // The raw counts' spectrum is the decay's, its peak near 0 (5.8 G).
  kelvra::ScratchDir dir;
  for (const char* block : {"1", "2"}) {
    SCOPED_TRACE(block);
    const std::string out = std::string("histo_") + block;
    const auto r = kelvra({"fft", kSource + "/analysis/msr/examples/test-histo-PSI-BIN.msr", "--data",
                           kSource + "/data/runs", "--block", block, "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("no line above the noise"), std::string::npos) << r.err;
    const Peak p = strongest(out + "/fft.txt");
    EXPECT_GT(p.bin_G, 0);
    EXPECT_NEAR(p.field_G, 97.853, p.bin_G) << "one bin is " << p.bin_G << " G";
    EXPECT_NE(slurp(out + "/fft.txt").find("# signal: the lifetime-corrected asymmetry"), std::string::npos);
  }
}

TEST(KelvraFft, AnAsymmetryWithEmptyBinsLeftOutIsTransformedWithItsGapsSaid) {
  // The HIFI run's late bins hold no counts in either bank; kelvra asymmetry
  // leaves them out, so its rows miss points of the 16 ns grid.
  kelvra::ScratchDir dir;
  const auto a = kelvra({"asymmetry", kSource + "/data/runs/HIFI00180594.nxs", "--forward", "1-32", "--backward",
                         "33-64", "--out", "asym"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.err.find("points left out, where F + alpha*B is not positive"), std::string::npos) << a.err;
  // The points missing between the first row and the last, from the rows' times.
  const analysis::plot::Table t = analysis::plot::read_table("asym/asymmetry.txt");
  const std::vector<double>& time = t.columns.at(0);
  ASSERT_GT(time.size(), 100u);
  const double dt = time[1] - time[0];
  EXPECT_NEAR(dt, 0.016, 1e-9);
  const long grid = std::lround((time.back() - time.front()) / dt) + 1;
  const long missing = grid - long(time.size());
  ASSERT_GT(missing, 0);
  const auto f = kelvra({"fft", "asym/asymmetry.txt", "--out", "spectrum"});
  ASSERT_EQ(f.status, 0) << f.err;
  const std::string says = std::to_string(missing) + " points missing from the even grid filled with zero weight";
  EXPECT_NE(f.err.find("kelvra fft: note: " + says), std::string::npos) << f.err;
  const std::string text = slurp("spectrum/fft.txt");
  EXPECT_NE(text.find("# gaps: " + says), std::string::npos);
  // The grid of every point, padded 4 times to a power of two: len/2 + 1 frequencies.
  std::size_t len = 1;
  while (len < std::size_t(grid) * 4) len *= 2;
  EXPECT_EQ(analysis::plot::read_table("spectrum/fft.txt").columns.at(0).size(), len / 2 + 1);
}

// kelvra asymmetry --plot of a 2000 G run in bins of 1 ns: the automatic
// pack (16 for 8000 points) would keep sin(16x)/(16 sin x) = 0.72 of the
// precession's amplitude, x = π·27.1 MHz·1 ns; the figure packs fewer, and
// says so. At 20 G the automatic pack stays, unsaid. Counts are worked here:
// N(1 ± A(t)), N = 5000 e^(−t/τ), A = 0.2 e^(−0.3t) cos(γ_μBt + 0.4).
TEST(KelvraAsymmetry, TheFigureKeepsAHighFieldPrecession) {
  kelvra::ScratchDir dir;
  for (double field : {2000.0, 20.0}) {
    SCOPED_TRACE(field);
    {
      std::ofstream out("hf.txt");
      out << "# kelvra histograms 1\n# resolution_us: 0.001\n# t0_bin: 10 10\ntime_us F B\n";
      for (int i = 0; i < 8000; ++i) {
        const double t = (i - 10) * 0.001, n = 5000 * std::exp(-std::max(t, 0.0) / 2.1969811);
        const double a = t < 0 ? 0 : 0.2 * std::exp(-0.3 * t) * std::cos(2 * M_PI * 0.013553882 * field * t + 0.4);
        out << i * 0.001 << " " << std::llround(n * (1 + a)) << " " << std::llround(n * (1 - a)) << "\n";
      }
    }
    const auto r = kelvra({"asymmetry", "hf.txt", "--forward", "1", "--backward", "2", "--out", "a", "--plot", "a/a.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t at = r.err.find("note: the figure shows ");
    if (field < 100) {
      EXPECT_EQ(at, std::string::npos) << r.err;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << r.err;
    const int pack = std::atoi(r.err.c_str() + at + std::strlen("note: the figure shows "));
    EXPECT_NE(r.err.find("points per shown point, not 16, to keep the run's 27.1 MHz precession"), std::string::npos)
        << r.err;
    const double x = M_PI * 0.013553882 * field * 0.001;
    auto kept = [&](int n) { return std::sin(n * x) / (n * std::sin(x)); };
    EXPECT_LT(kept(16), 0.75);
    EXPECT_GE(pack, 1);
    EXPECT_GE(kept(pack), 0.975) << pack;
    EXPECT_LT(kept(pack + 1), 0.98) << pack;  // the most that keeps it
  }
}

}  // namespace
