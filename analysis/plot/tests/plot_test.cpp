#include "analysis/plot/table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using namespace analysis::plot;
namespace fs = std::filesystem;

std::string write(const std::string& name, const std::string& text) {
  std::ofstream(name) << text;
  return (fs::current_path() / name).string();
}

TEST(Table, ReadsHeaderNamesAndRows) {
  const auto p = write("t.txt", "# reduced asymmetry of run 1\n# time_us asymmetry error\n0 0.1 0.01\n1 0.2 0.02\n");
  const Table t = read_table(p);
  EXPECT_EQ(t.title, "reduced asymmetry of run 1");
  EXPECT_EQ(t.names, (std::vector<std::string>{"time_us", "asymmetry", "error"}));
  EXPECT_EQ(t.columns[1], (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(axis_label("time_us"), "time (µs)");
  // Names on a bare line after the comments, as kelvra asymmetry writes them.
  const Table u = read_table(write("u.txt", "# kelvra asymmetry\n# columns: ...\ntime_us asymmetry error\n0 1 2\n"));
  EXPECT_EQ(u.names[2], "error");
  EXPECT_EQ(u.title, "kelvra asymmetry");
  EXPECT_EQ(axis_label("field_G"), "field (G)");
}

// A unit suffix that ends in another is read whole.
TEST(Table, AxisLabelReadsTheLongestSuffix) {
  EXPECT_EQ(axis_label("rate_per_us"), "rate (µs⁻¹)");
  EXPECT_EQ(axis_label("field_mT"), "field (mT)");
  EXPECT_EQ(axis_label("lag_us"), "lag (µs)");
  EXPECT_EQ(axis_label("asymmetry"), "asymmetry");
}

TEST(Table, RefusesRaggedRowsAndBadColumns) {
  EXPECT_THROW(read_table(write("r.txt", "1 2 3\n1 2\n")), PlotError);
  EXPECT_THROW(read_table(write("e.txt", "# nothing\n")), PlotError);
  EXPECT_THROW(parse_columns("1"), PlotError);
  EXPECT_THROW(parse_columns("1:x"), PlotError);
  EXPECT_EQ(parse_columns("2:3:4").error, 4);
}

TEST(Table, ViewPackAveragesAndCombinesErrors) {
  std::vector<double> x{0, 1, 2, 3, 4}, y{1, 3, 5, 7, 9}, e{1, 1, 1, 1, 1};
  pack_for_view(x, y, e, 2);
  EXPECT_EQ(x, (std::vector<double>{0.5, 2.5}));
  EXPECT_EQ(y, (std::vector<double>{2, 6}));
  EXPECT_DOUBLE_EQ(e[0], std::sqrt(2.0) / 2);
}

// The figure file appears, is a PNG, and the temporary is gone.
TEST(Plot, WritesAPngAndRefusesUnknownFormats) {
  const auto p = write("c.txt", "# time_us asymmetry error\n0 0.1 0.01\n1 0.2 0.02\n2 0.15 0.02\n");
  fs::remove("c.png");
  plot_file(p, "", "c.png");
  std::ifstream in("c.png", std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  for (const auto& e : fs::directory_iterator(fs::current_path()))
    EXPECT_EQ(e.path().filename().string().find("c.png.tmp"), std::string::npos);
  EXPECT_THROW(plot_file(p, "", "c.gif"), PlotError);
  EXPECT_THROW(plot_file(p, "1:5", "c.png"), PlotError);
}

}  // namespace
