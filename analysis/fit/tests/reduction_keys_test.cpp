// The data-block keys of the fit file that the reduction reads (file groups,
// grouping files and their pairs, t0 = "data", period sums and differences),
// and a refusal pointing at the key that is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/data/reduction.h"
#include "analysis/data/t0.h"
#include "analysis/fit/fitfile.h"
#include "analysis/fit/load.h"

namespace {

const std::string kRuns = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/";
// A synthetic TRIUMF beta-NMR run (analysis/data/tests/make_bnmr_run.py).
const std::string kBnmr = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/data/fuzz/mud_fuzz_corpus/bnmr_pulsed.msr";

// A fit file whose [[data]] block holds `block` (one key a line), run 32482
// unless the block names its own file.
std::string fit_text(const std::string& block) {
  std::string text = "[[data]]\n";
  if (block.find("file =") == std::string::npos) text += "file = \"" + kRuns + "32482.NXS\"\n";
  return text + block + "range = [0.1, 10.0]\n\n[parameters]\nasym = 0.2\nrate = { value = 0.1, fixed = true }\n\n"
                        "[model]\nasymmetry = \"exp_decay(asym, rate, 0)\"\n";
}

analysis::Series reduce(const std::string& name, const std::string& block) {
  std::ofstream(name) << fit_text(block);
  return analysis::fit::reduce_block(analysis::fit::read_fit_file(name), 0);
}

const char* const kPlain = "forward = { histograms = \"1-16\" }\nbackward = { histograms = \"17-32\" }\n"
                           "dead_time = \"none\"\npack = 4\n";

TEST(FitFileReduction, FileGroupsAndAGroupingPairReduceAsTheListedHistograms) {
  // Run 32482's grouping table (kelvra info; nxtraverse shows the same
  // /run/histogram_data_1/grouping): 1 for detectors 1-16, 2 for 17-32.
  const analysis::Series listed = reduce("listed.toml", kPlain);
  ASSERT_GT(listed.size(), 300u);
  const analysis::Series by_number =
      reduce("numbers.toml", "forward = { group = 1 }\nbackward = { group = 2 }\ndead_time = \"none\"\npack = 4\n");
  EXPECT_EQ(by_number.value, listed.value);
  std::ofstream("musr.xml") << "<detector-grouping><group name=\"fwd\"><ids val=\"1-16\"/></group>"
                               "<group name=\"bwd\"><ids val=\"17-32\"/></group><pair name=\"long\">"
                               "<forward-group val=\"fwd\"/><backward-group val=\"bwd\"/></pair></detector-grouping>";
  const analysis::Series by_pair = reduce("pair.toml", "grouping = \"musr.xml\"\ndead_time = \"none\"\npack = 4\n");
  EXPECT_EQ(by_pair.value, listed.value);
  const analysis::Series by_name = reduce(
      "names.toml", "grouping = \"musr.xml\"\nforward = { group = \"fwd\" }\nbackward = { group = \"bwd\" }\n"
                    "dead_time = \"none\"\npack = 4\n");
  EXPECT_EQ(by_name.value, listed.value);
}

TEST(FitFileReduction, PromptPeakT0AndPeriodsAreRead) {
  // A GPS run with t0 = "data": its first point lies at (first bin − the
  // forward prompt peak's centre)·Δt, the first bin the later of 300 and the
  // bin at which the backward group's bin 300 lies from its own t0 (the
  // peaks lie 7 bins apart, kelvra t0: 258.04 and 251.04).
  const analysis::Series s =
      reduce("gps.toml", "file = \"" + kRuns + "deltat_pta_gps_3110.bin\"\nforward = { histograms = \"1\" }\n"
                         "backward = { histograms = \"2\" }\nt0 = \"data\"\nbins = [300, 8000]\nbackground = [20, 200]\n");
  const analysis::Run run = analysis::read_run(kRuns + "deltat_pta_gps_3110.bin");
  ASSERT_GT(s.size(), 0u);
  const double t0_f = analysis::t0_from_data(run, 0), t0_b = analysis::t0_from_data(run, 1);
  const double first = std::max(300.0, 300 - std::round(t0_b - t0_f));
  EXPECT_EQ(first, 307);
  EXPECT_NEAR(s.time_us[0], (first - t0_f) * run.resolution_us, 1e-12);
  std::ofstream("periods.toml") << fit_text(std::string(kPlain) + "period = \"1-2\"\n");
  EXPECT_EQ(analysis::fit::read_fit_file("periods.toml").data[0].asymmetry.reduction.period.text(), "1-2");
}

TEST(FitFileReduction, RefusalsNameTheKeyThatIsWrong) {
  std::ofstream("wide.xml") << "<detector-grouping><group name=\"fwd\"><ids val=\"1-16\"/></group>"
                               "<group name=\"bwd\"><ids val=\"17-40\"/></group></detector-grouping>";
  struct Case {
    std::string block;
    std::string line_of;  // text on the line the message must point at
    std::string key, message;
  } cases[] = {
      {"forward = { histograms = \"1-16\", t0 = 3000 }\nbackward = { histograms = \"17-32\" }\n", "t0 = 3000",
       "data[1].forward.t0", "t0 3000"},
      {std::string(kPlain) + "t0 = 3000\n", "t0 = 3000", "data[1].t0", "t0 3000"},
      {"forward = { histograms = \"1-16\" }\nbackward = { histograms = \"17-40\" }\n", "17-40",
       "data[1].backward.histograms", "names histogram 33"},
      {std::string(kPlain) + "period = 2\n", "period =", "data[1].period", "period 2 asked for; the file has one period"},
      {std::string(kPlain) + "period = \"1-2\"\n", "period =", "data[1].period", "period 2 asked for"},
      {std::string(kPlain) + "t0 = \"data\"\n", "t0 =", "data[1].t0", "pulsed source"},
      {"forward = { group = 7 }\nbackward = { group = 2 }\ndead_time = \"none\"\n", "group = 7", "data[1].forward.group",
       "the file's group 7 holds no histogram"},
      {"forward = { histograms = \"1-16\" }\nbackward = { histograms = \"17-32\" }\npack = 2000\ndead_time = \"none\"\n",
       "pack", "data[1].pack", "packing 2000"},
      {"forward = { histograms = \"1-16\", bins = [0, 5000] }\nbackward = { histograms = \"17-32\" }\n", "5000",
       "data[1].forward.bins", "lie outside"},
      {"grouping = \"wide.xml\"\nforward = { group = \"fwd\" }\nbackward = { group = \"bwd\" }\n", "\"bwd\"",
       "data[1].backward.group", "wide.xml:1: group \"bwd\" names histogram 33, but"},
      {std::string(kPlain) + "t0 = \"peak\"\n", "peak", "data[1].t0", "expected a bin number or \"data\""},
      {std::string(kPlain) + "period = \"1+\"\n", "period =", "data[1].period", "a period number is missing"},
      {std::string(kPlain) + "grouping = \"missing.xml\"\n", "missing", "data[1].grouping", "cannot be read"},
      {std::string(kPlain) + "pair = \"long\"\n", "pair", "data[1].pair", "needs grouping"},
      {"grouping = \"wide.xml\"\n", "grouping", "data[1].grouping", "defines no pair"},
      {"file = \"" + kBnmr + "\"\nforward = { histograms = \"1\" }\nbackward = { histograms = \"3\" }\nt0 = \"data\"\n",
       "t0 =", "data[1].t0", "a beta-NMR run: its probes are implanted over a beam pulse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const std::string text = fit_text(c.block);
    const std::size_t at = text.find(c.line_of);
    ASSERT_NE(at, std::string::npos);
    const int line = 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
    std::ofstream("refused.toml") << text;
    try {
      analysis::fit::reduce_block(analysis::fit::read_fit_file("refused.toml"), 0);
      ADD_FAILURE() << "accepted";
    } catch (const analysis::fit::FitFileError& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind("refused.toml:" + std::to_string(line) + ": " + c.key + ": ", 0), 0u) << m;
      EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
  }
}

// A histogram block divides out the muon lifetime, in µs: a beta-NMR run,
// counted in seconds with another probe, is refused at the block's type.
TEST(FitFileReduction, ABetaNmrRunIsNoSingleHistogramBlock) {
  const std::string text = "[[data]]\nfile = \"" + kBnmr + "\"\ntype = \"histogram\"\ngroup = { histograms = \"1\" }\n"
                           "n0 = \"n0\"\nrange = [0.1, 5.0]\n\n[parameters]\nasym = 0.1\nn0 = 100\n"
                           "rate = { value = 0.1, fixed = true }\n\n[model]\nasymmetry = \"exp_decay(asym, rate, 0)\"\n";
  std::ofstream("bnmr_histogram.toml") << text;
  try {
    analysis::fit::reduce_block(analysis::fit::read_fit_file("bnmr_histogram.toml"), 0);
    ADD_FAILURE() << "accepted";
  } catch (const analysis::fit::FitFileError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("bnmr_histogram.toml:3: data[1].type: ", 0), 0u) << m;
    EXPECT_NE(m.find("is a beta-NMR run (times in seconds)"), std::string::npos) << m;
  }
}

// file = ["run1", "run2"] co-adds the runs: run 32482 twice is every count
// doubled, the same asymmetry A = (F − B)/(F + B) with errors 1/√2 of one
// run's (σ_A = 2√(B²F + F²B)/(F + B)² scales as 1/√N with dead time none).
TEST(FitFileReduction, AListOfFilesCoAddsTheRuns) {
  const std::string run = "\"" + kRuns + "32482.NXS\"";
  const analysis::Series one = reduce("one.toml", kPlain);
  const analysis::Series two = reduce("two.toml", "file = [" + run + ", " + run + "]\n" + kPlain);
  ASSERT_EQ(two.size(), one.size());
  ASSERT_GT(one.size(), 300u);
  for (std::size_t k = 0; k < one.size(); ++k) {
    EXPECT_EQ(two.time_us[k], one.time_us[k]);
    EXPECT_NEAR(two.value[k], one.value[k], 1e-12) << k;
    EXPECT_NEAR(two.error[k], one.error[k] / std::sqrt(2.0), 1e-12) << k;
  }
  // Not an empty list, and not in a sequence (each of its runs is one file).
  struct Case {
    std::string text, says;
  } cases[] = {{fit_text("file = []\n" + std::string(kPlain)), "data[1].file: an empty list of runs to co-add"},
               {fit_text("file = [" + run + ", " + run + "]\n" + kPlain) + "\n[sequence]\nfiles = [" + run + "]\n",
                "data[1].file: co-added runs and a [sequence] do not go together"}};
  for (const Case& c : cases) {
    std::ofstream("list.toml") << c.text;
    try {
      analysis::fit::read_fit_file("list.toml");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const analysis::fit::FitFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
