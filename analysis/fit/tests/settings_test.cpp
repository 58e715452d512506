// The settings table against the fit-file reader: every key the table
// declares for the fit file is read by it (a value of the wrong kind is
// refused naming that key, not as an unknown key, nor passed over unread),
// a key the table lacks is unknown, and docs/settings.md is the table's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/settings.h"

namespace {

using analysis::fit::FitFileError;
namespace fs = analysis::fit;

const std::string kRun = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/32482.NXS";

// A valid fit file but for `key`, given a table where a key wants a number,
// a string, a list or a boolean: `where` says where it goes.
std::string fit_text(const std::string& key, fs::SettingPlace where) {
  // A table where the key wants a number, text, list or boolean; a number
  // where it wants a table (a group).
  const std::string bad = key == "forward" || key == "backward" ? "1" : "{ bogus = 1 }";
  auto data_key = [&](const std::string& k, const std::string& value) {
    return k + " = " + (where == fs::kDataBlock && key == k ? bad : value) + "\n";
  };
  std::string side_extra = where == fs::kGroupSide && key != "histograms" ? ", " + key + " = " + bad : "";
  std::string histograms = where == fs::kGroupSide && key == "histograms" ? bad : "\"1-16\"";
  std::string text = "[[data]]\n" + data_key("file", "\"" + kRun + "\"") +
                     data_key("forward", "{ histograms = " + histograms + side_extra + " }") +
                     data_key("backward", "{ histograms = \"17-32\" }") + data_key("range", "[0.1, 10.0]");
  if (where == fs::kDataBlock && key != "file" && key != "forward" && key != "backward" && key != "range")
    text += key + " = " + bad + "\n";
  text += "\n[parameters]\nasym = 0.2\nrate = 0.1\n\n[model]\nasymmetry = \"exp_decay(asym, rate, 0)\"\n";
  if (where == fs::kFitTable) text += "\n[fit]\n" + key + " = " + bad + "\n";
  return text;
}

std::string refusal(const std::string& text) {
  // A file of this test's own: ctest runs the tests of the shared scratch
  // folder side by side.
  const std::string file = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".toml";
  std::ofstream(file) << text;
  try {
    analysis::fit::read_fit_file(file);
  } catch (const FitFileError& e) {
    return e.what();
  }
  return "";
}

TEST(Settings, EveryFitFileKeyTheTableDeclaresIsRead) {
  const struct {
    fs::SettingPlace place;
    const char* prefix;
  } places[] = {{fs::kDataBlock, "data[1]."}, {fs::kGroupSide, "data[1].forward."}, {fs::kFitTable, "fit."}};
  ASSERT_EQ(refusal(fit_text("", fs::kFitTable).substr(0, fit_text("", fs::kFitTable).find("[fit]"))), "");
  for (const auto& p : places) {
    const std::vector<std::string> keys = fs::keys_in(p.place);
    ASSERT_FALSE(keys.empty());
    for (const std::string& key : keys) {
      const std::string why = refusal(fit_text(key, p.place));
      SCOPED_TRACE(p.prefix + key);
      EXPECT_NE(why.find(p.prefix + key), std::string::npos) << why;
      EXPECT_EQ(why.find("unknown key"), std::string::npos) << why;
    }
  }
}

TEST(Settings, AKeyTheTableLacksIsUnknownAndListsTheTablesKeys) {
  // "deadtime" is the command line's and Python's older spelling; a fit file
  // never had it.
  for (const auto& [place, key] : {std::pair{fs::kDataBlock, "deadtime"}, std::pair{fs::kGroupSide, "dead_time"},
                                   std::pair{fs::kFitTable, "figure"}}) {
    const std::string why = refusal(fit_text(key, place));
    EXPECT_NE(why.find("unknown key (known here: "), std::string::npos) << why;
    for (const std::string& k : fs::keys_in(place)) EXPECT_NE(why.find(k), std::string::npos) << k;
  }
}

TEST(Settings, SpellingsFollowTheKey) {
  EXPECT_EQ(fs::option_name("dead_time"), "--dead-time");
  EXPECT_EQ(fs::option_name("pack"), "--pack");
  EXPECT_EQ(fs::setting("dead_time").older, "deadtime");
  EXPECT_THROW(fs::setting("deadtime"), std::out_of_range);
  // Each key once: a second row would be a second owner.
  std::set<std::string_view> seen;
  for (const fs::Setting& s : fs::settings()) {
    EXPECT_TRUE(seen.insert(s.key).second) << s.key;
    EXPECT_NE(s.front_ends, 0u) << s.key;
    EXPECT_FALSE(s.help.empty()) << s.key;
    EXPECT_EQ(s.key.find('-'), std::string_view::npos) << s.key;
  }
}

// docs/settings.md is written from the table; a row changed without the
// page rewritten fails here. KELVRA_WRITE_SETTINGS=1 rewrites it.
TEST(Settings, ReferencePageIsWrittenFromTheTable) {
  const std::string path = std::string(TOOLKIT_SOURCE_DIR) + "/docs/settings.md";
  const std::string want = fs::settings_reference();
  if (std::getenv("KELVRA_WRITE_SETTINGS")) std::ofstream(path, std::ios::binary) << want;
  std::ifstream in(path, std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  EXPECT_EQ(page.str(), want) << "docs/settings.md is out of date: run KELVRA_WRITE_SETTINGS=1 ctest -R Settings.Reference";
  for (const fs::Setting& s : fs::settings())
    EXPECT_NE(want.find("`" + std::string(s.key)), std::string::npos) << s.key;
}

}  // namespace
