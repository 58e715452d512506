// The command line against the one settings table (analysis/fit/settings.cpp):
// every setting the table gives the command line is an option of
// `kelvra asymmetry` (a data block's) or `kelvra fit` (the [fit] table's),
// spelled as its key with dashes, its older spelling still taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/fit/settings.h"
#include "kelvra/tests/run_kelvra.h"
#include "runtime/tests/fixture.h"

namespace {

using kelvra_test::kelvra;
namespace af = analysis::fit;

// The option rows of a --help text: the words at the start of its lines.
bool has_option(const std::string& help, const std::string& name) {
  for (const std::string& line : kelvra_test::lines_of(help))
    if (line.rfind("  " + name + " ", 0) == 0 || line == "  " + name) return true;
  return false;
}

TEST(Settings, EveryCommandLineSettingIsAnOptionOfItsCommand) {
  kelvra::ScratchDir dir;  // the child's output files, apart from other tests'
  const kelvra_test::Outcome asym = kelvra({"asymmetry", "--help"}), fit = kelvra({"fit", "--help"});
  ASSERT_EQ(asym.status, 0);
  ASSERT_EQ(fit.status, 0);
  int checked = 0;
  for (const af::Setting& s : af::settings()) {
    if (!(s.front_ends & af::kCommandLine)) continue;
    const std::string& help = (s.places & af::kFitTable) ? fit.out : asym.out;
    const std::string name = af::option_name(s.key);
    EXPECT_TRUE(has_option(help, name)) << name << " (declared in settings.cpp) is not an option of kelvra "
                                        << ((s.places & af::kFitTable) ? "fit" : "asymmetry");
    if (!s.older.empty()) EXPECT_NE(help.find("also spelled " + af::option_name(s.older)), std::string::npos);
    ++checked;
  }
  EXPECT_GE(checked, 12);
  // An option of no setting's spelling is unknown: "--dead_time" is the fit
  // file's word, not the command line's.
  const kelvra_test::Outcome wrong = kelvra({"asymmetry", "x.nxs", "--dead_time", "none"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("unknown option \"--dead_time\""), std::string::npos) << wrong.err;
}

TEST(Settings, TheOlderSpellingReducesAsTheKey) {
  kelvra::ScratchDir dir;
  const std::string run = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/32482.NXS";
  const kelvra_test::Outcome now = kelvra({"asymmetry", run, "--forward", "1-16", "--backward", "17-32", "--pack", "8",
                                           "--dead-time", "none"});
  const kelvra_test::Outcome old = kelvra({"asymmetry", run, "--forward", "1-16", "--backward", "17-32", "--pack", "8",
                                           "--deadtime", "none"});
  ASSERT_EQ(now.status, 0) << now.err;
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(old.out, now.out);
  EXPECT_NE(now.out.find("dead times: none (switched off)"), std::string::npos);
}

}  // namespace
