// kelvra info, histograms and asymmetry end to end on the shared runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <hdf5.h>
#include <nlohmann/json.hpp>

#include "analysis/plot/table.h"
#include "support/columns.h"
#include "analysis/data/run.h"
#include "analysis/data/tests/hdf5_writer.h"
#include "runtime/tests/fixture.h"

namespace {

std::string run_path(const std::string& name) { return std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/" + name; }

int kelvra(const std::string& args) {
  const int raw = std::system((std::string(KELVRA_EXE) + " " + args + " >stdout.txt 2>stderr.txt").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Table {
  std::vector<std::string> header;
  support::ColumnHeader columns;
  std::vector<std::vector<double>> rows;
};

// A column file as the toolkit writes it: '#' header lines, the last naming
// the columns, read through the one header reader; then rows of numbers.
Table read_table(const std::string& path) {
  Table t;
  std::ifstream in(path);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    text += line + "\n";
    if (line.rfind("#", 0) == 0) {
      EXPECT_TRUE(t.rows.empty()) << path << ": a '#' line after the rows: " << line;
      t.header.push_back(line);
      continue;
    }
    std::istringstream ss(line);
    std::vector<double> row;
    for (double v; ss >> v;) row.push_back(v);
    EXPECT_TRUE(ss.eof()) << path << ": not a row of numbers: " << line;
    t.rows.push_back(row);
  }
  EXPECT_TRUE(support::parse_column_header(text, &t.columns)) << path;
  return t;
}

TEST(KelvraInfo, EverySharedRunAsJsonAndText) {
  kelvra::ScratchDir dir;
  const char* keys[] = {"format", "run", "title", "sample", "instrument", "temperature_K", "field_G", "start", "end",
                        "histograms", "bins", "resolution_us", "good_frames", "t0_bin", "first_good_bin",
                        "last_good_bin", "dead_time_us", "grouping", "labels", "period_labels",
                        "period_good_frames", "temperature_text", "field_text"};
  for (const char* name : {"32482.NXS", "HIFI00180594.nxs", "deltat_pta_gps_3110.bin", "deltat_pta_gps_3111.bin",
                           "deltat_pta_gps_3112.bin", "deltat_pta_gpd_0423.bin", "000100.msr"}) {
    SCOPED_TRACE(name);
    const analysis::Run run = analysis::read_run(run_path(name));
    ASSERT_EQ(kelvra("info " + run_path(name) + " --json"), 0) << slurp("stderr.txt");
    const nlohmann::json j = nlohmann::json::parse(slurp("stdout.txt"));
    for (const char* k : keys) EXPECT_TRUE(j.contains(k)) << k;
    EXPECT_EQ(j["format"], run.format);
    EXPECT_EQ(j["run"], run.run_number);
    EXPECT_EQ(j["histograms"], run.histograms());
    EXPECT_EQ(j["bins"], run.bins());
    EXPECT_EQ(j["resolution_us"], run.resolution_us);
    EXPECT_EQ(j["t0_bin"].get<std::vector<double>>(), run.t0_bin);
    EXPECT_EQ(j["last_good_bin"].get<std::vector<int>>(), run.last_good_bin);
    EXPECT_EQ(j["labels"].get<std::vector<std::string>>(), run.labels);
    EXPECT_EQ(j["first_good_bin"].get<std::vector<int>>(), run.first_good_bin);
    ASSERT_EQ(j["period_labels"].size(), run.periods.size());
    EXPECT_EQ(j["period_labels"][0], run.periods[0].label);
    EXPECT_EQ(j["good_frames"].is_null(), !run.good_frames);
    EXPECT_EQ(j["dead_time_us"].is_null(), !run.dead_time_us);
    EXPECT_EQ(j["grouping"].is_null(), !run.grouping);
    EXPECT_EQ(j["temperature_K"], *run.temperature_K);
    ASSERT_EQ(kelvra("info " + run_path(name)), 0);
    EXPECT_NE(slurp("stdout.txt").find("run             " + std::to_string(run.run_number) + "\n"), std::string::npos);
  }
}

// A dead-time table with a calibration fit's negative entry and a NaN is no
// reason to refuse a file: info names the histograms and shows the values.
TEST(KelvraInfo, DeadTimesShownAsTheFileGivesThem) {
  kelvra::ScratchDir dir;
  std::ofstream("dt.txt") << "# kelvra histograms 1\n# resolution_us: 0.01\n# dead_time_us: 0.01 -0.002 nan\n"
                             "# periods: 2\n# period_labels: Laser on; Laser off\n# good_frames: 10 20\n"
                             "time_us a b c d e f\n0 1 2 3 4 5 6\n0.01 1 2 3 4 5 6\n";
  ASSERT_EQ(kelvra("info dt.txt"), 0) << slurp("stderr.txt");
  const std::string text = slurp("stdout.txt");
  EXPECT_NE(text.find("0.01 -0.002 nan us (negative or not a number in histograms 2,3)"), std::string::npos) << text;
  EXPECT_NE(text.find("1: \"Laser on\", 10 good frames"), std::string::npos) << text;
  EXPECT_NE(text.find("2: \"Laser off\", 20 good frames"), std::string::npos) << text;
  ASSERT_EQ(kelvra("info dt.txt --json"), 0);
  const nlohmann::json j = nlohmann::json::parse(slurp("stdout.txt"));
  EXPECT_EQ(j["dead_time_us"], nlohmann::json::parse("[0.01, -0.002, null]"));
  EXPECT_EQ(j["period_labels"], nlohmann::json::parse(R"(["Laser on", "Laser off"])"));
  EXPECT_EQ(j["period_good_frames"], nlohmann::json::parse("[10, 20]"));
  EXPECT_TRUE(j["good_frames"].is_null());
}

// What a file does not give is shown as absent: a grouping table of zeros
// (group 0 is no group) is no table, a period's good frames not given are
// null; a table with a group in it is kept as it stands.
TEST(KelvraInfo, AbsentGroupingAndPeriodFramesAreShownAsNone) {
  kelvra::ScratchDir dir;
  struct Case {
    const char* grouping;
    const char* json;  // the grouping in JSON
    const char* text;  // kelvra info's line
  } cases[] = {{"0 0 0", "null", "grouping        (not in the file)\n"},
               {"0 1 2", "[0, 1, 2]", "grouping        0 1 2\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grouping);
    std::ofstream("g.txt") << "# kelvra histograms 1\n# resolution_us: 0.01\n# periods: 2\n# grouping: " << c.grouping
                           << "\ntime_us a b c d e f\n0 1 2 3 4 5 6\n0.01 1 2 3 4 5 6\n";
    ASSERT_EQ(kelvra("info g.txt"), 0) << slurp("stderr.txt");
    const std::string text = slurp("stdout.txt");
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_NE(text.find("1: good frames not in the file"), std::string::npos) << text;
    ASSERT_EQ(kelvra("info g.txt --json"), 0);
    const nlohmann::json j = nlohmann::json::parse(slurp("stdout.txt"));
    EXPECT_EQ(j["grouping"], nlohmann::json::parse(c.json));
    EXPECT_EQ(j["period_good_frames"], nlohmann::json::parse("[null, null]"));
  }
}

// The best frequency of A(t) = a + e^{−λt}(b·cos 2πft + c·sin 2πft), by weighted
// least squares over a grid of f and λ.
double precession_MHz(const Table& t, double tmax) {
  double best_chi = 1e300, best_f = 0;
  for (double f = 0.05; f <= 2.0; f += 0.0005) {
    for (double lambda : {0.0, 0.05, 0.1, 0.2, 0.4}) {
      double M[3][3] = {}, v[3] = {};
      std::vector<std::array<double, 4>> rows;
      for (const auto& r : t.rows) {
        if (r[0] > tmax) continue;
        const double e = std::exp(-lambda * r[0]);
        const double x[3] = {1.0, e * std::cos(2 * M_PI * f * r[0]), e * std::sin(2 * M_PI * f * r[0])};
        const double w = 1 / (r[2] * r[2]);
        for (int a = 0; a < 3; ++a) {
          v[a] += w * x[a] * r[1];
          for (int b = 0; b < 3; ++b) M[a][b] += w * x[a] * x[b];
        }
        rows.push_back({x[0], x[1], x[2], r[1] * std::sqrt(w)});
      }
      // Solve M p = v (Cramer's rule; M is 3×3 and well conditioned here).
      auto det = [](double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      };
      const double D = det(M);
      double p[3];
      for (int k = 0; k < 3; ++k) {
        double Mk[3][3];
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) Mk[a][b] = b == k ? v[a] : M[a][b];
        p[k] = det(Mk) / D;
      }
      double chi = 0;
      std::size_t i = 0;
      for (const auto& r : t.rows) {
        if (r[0] > tmax) continue;
        const auto& x = rows[i++];
        const double w = 1 / r[2];
        const double d = (p[0] * x[0] + p[1] * x[1] + p[2] * x[2]) * w - x[3];
        chi += d * d;
      }
      if (chi < best_chi) best_chi = chi, best_f = f;
    }
  }
  return best_f;
}

TEST(KelvraAsymmetry, MusrRunShowsTheTwentyGaussPrecession) {
  kelvra::ScratchDir dir;
  // The file's good frames (5000) make the dead-time live fraction negative
  // in the first good bins, so the correction is switched off.
  ASSERT_EQ(kelvra("asymmetry " + run_path("32482.NXS") +
                   " --forward 1-16 --backward 17-32 --pack 4 --deadtime none --out musr"),
            0)
      << slurp("stderr.txt");
  const Table t = read_table("musr/asymmetry.txt");
  const std::string header = slurp("musr/asymmetry.txt").substr(0, 900);
  for (const char* want : {"# forward: histograms 1-16, t0 39 (file), bins used 48:1499 (file's good bins), background none",
                           "# backward: histograms 17-32, t0 39 (file)", "# alpha: 1", "# packing: 4",
                           "# dead times: none (switched off)", "\n# time_us asymmetry error\n"})
    EXPECT_NE(header.find(want), std::string::npos) << want;
  // The one column-file form: what wrote it, and the columns with their units.
  ASSERT_NE(t.columns.find("written by"), nullptr);
  EXPECT_EQ(*t.columns.find("written by"), "kelvra asymmetry");
  EXPECT_EQ(t.columns.columns, (std::vector<std::string>{"time_us", "asymmetry", "error"}));
  ASSERT_EQ(t.rows.size(), std::size_t((1499 - 48 + 1) / 4));
  // First pack: bins 48..51, time (49.5 − 39)·0.016.
  EXPECT_NEAR(t.rows[0][0], 0.168, 1e-12);
  // The muon's 13.553 kHz/G in 20 G: 0.2711 MHz (ω = 1.703 rad/µs).
  const double f = precession_MHz(t, 8.0);
  EXPECT_NEAR(f, 20 * 0.0135538817, 0.015) << "found " << f << " MHz";
}

// Dead time is spelled --dead-time, the fit file's dead_time with dashes;
// the older --deadtime still gives the very same file.
TEST(KelvraAsymmetry, DeadTimeOptionAndItsOlderSpellingAgree) {
  kelvra::ScratchDir dir;
  const std::string musr = run_path("32482.NXS") + " --forward 1-16 --backward 17-32 --pack 8 ";
  ASSERT_EQ(kelvra("asymmetry " + musr + "--dead-time none --out new"), 0) << slurp("stderr.txt");
  ASSERT_EQ(kelvra("asymmetry " + musr + "--deadtime=none --out old"), 0) << slurp("stderr.txt");
  EXPECT_EQ(slurp("new/asymmetry.txt"), slurp("old/asymmetry.txt"));
  EXPECT_NE(slurp("new/asymmetry.txt").find("# dead times: none (switched off)\n"), std::string::npos);
  for (const char* spelling : {"--dead-time", "--deadtime"}) {  // both are read as the one option
    EXPECT_EQ(kelvra("asymmetry " + musr + spelling + " some"), 2) << spelling;
    EXPECT_EQ(slurp("stderr.txt"), "kelvra asymmetry: --dead-time \"some\" is neither \"file\" nor \"none\"\n");
  }
}

// kelvra plot labels its axes from the column names of every column file
// these commands write, and takes the writer as the title.
TEST(KelvraColumnFiles, PlotReadsTheNamesOfEachKind) {
  kelvra::ScratchDir dir;
  ASSERT_EQ(kelvra("asymmetry " + run_path("32482.NXS") + " --forward 1-16 --backward 17-32 --pack 8 --dead-time none --out a"),
            0)
      << slurp("stderr.txt");
  ASSERT_EQ(kelvra("histograms " + run_path("deltat_pta_gps_3110.bin") + " --groups 1/2 --out h"), 0)
      << slurp("stderr.txt");
  ASSERT_EQ(kelvra("t0 " + run_path("deltat_pta_gps_3110.bin")), 0) << slurp("stderr.txt");
  std::ofstream("t0.txt") << slurp("stdout.txt");
  const struct {
    std::string path, title;
    std::vector<std::string> names;
  } kinds[] = {
      {"a/asymmetry.txt", "kelvra asymmetry", {"time_us", "asymmetry", "error"}},
      {"h/histograms.txt", "kelvra histograms 1", {"time_us", "1", "2"}},
      {"t0.txt", "kelvra t0", {"histogram", "t0_file", "t0_data", "peak_over_background", "peak_width_bins"}},
  };
  for (const auto& k : kinds) {
    const analysis::plot::Table t = analysis::plot::read_table(k.path);
    EXPECT_EQ(t.names, k.names) << k.path;
    EXPECT_EQ(t.title, k.title) << k.path;
    support::ColumnHeader h;
    ASSERT_TRUE(support::parse_column_header(slurp(k.path), &h)) << k.path;
    EXPECT_EQ(h.columns, k.names) << k.path;
  }
  EXPECT_EQ(analysis::plot::axis_label("time_us"), "time (µs)");
}

TEST(KelvraAsymmetry, PsiRunWithPerGroupT0BackgroundAndPacking) {
  kelvra::ScratchDir dir;
  const std::string gps = run_path("deltat_pta_gps_3110.bin");
  ASSERT_EQ(kelvra("asymmetry " + gps +
                   " --forward 3 --backward 4 --t0 249:249.5 --bins 257:8100,257:8100 --background 20:200,30:210"
                   " --pack 16 --alpha 1.05 --out gps"),
            0)
      << slurp("stderr.txt");
  const Table t = read_table("gps/asymmetry.txt");
  const std::string header = slurp("gps/asymmetry.txt").substr(0, 900);
  // t0s half a bin apart: backward bin i + 1 (the whole number nearest to
  // 249.5 − 249, rounded away from zero) pairs with forward bin i, so the
  // backward group uses bins 258..8100 and the forward 257..8099.
  for (const char* want : {"# forward: histograms 3, t0 249 (given), bins used 257:8099 (given 257:8100, trimmed",
                           "# backward: histograms 4, t0 249.5 (given), bins used 258:8100 (given 257:8100, trimmed",
                           "background 20:200", "background 30:210", "# note: bins trimmed",
                           "# alpha: 1.05", "# packing: 16", "# dead times: none (the file has none)"})
    EXPECT_NE(header.find(want), std::string::npos) << want;
  ASSERT_EQ(t.rows.size(), std::size_t((8099 - 257 + 1) / 16));
  // The first row worked from the raw counts: each bank's 16 bins less 16
  // background means, the background's variance counted 16² times.
  const analysis::Run run = analysis::read_run(gps);
  auto bank = [&](int h, int first, int bg0, int bg1, double* var) {
    const auto& c = run.periods[0].counts[std::size_t(h)];
    double bg = 0, sum = 0;
    for (int i = bg0; i <= bg1; ++i) bg += double(c[std::size_t(i)]);
    const double n = bg1 - bg0 + 1;
    for (int i = first; i < first + 16; ++i) sum += double(c[std::size_t(i)]);
    *var = sum + 256 * bg / (n * n);
    return sum - 16 * bg / n;
  };
  double vf, vb;
  const double F = bank(2, 257, 20, 200, &vf), B = bank(3, 258, 30, 210, &vb), a = 1.05;
  EXPECT_NEAR(t.rows[0][0], (257 + 7.5 - 249) * 0.000625, 1e-12);
  EXPECT_NEAR(t.rows[0][1], (F - a * B) / (F + a * B), 1e-9);
  EXPECT_NEAR(t.rows[0][2], 2 * a * std::sqrt(B * B * vf + F * F * vb) / ((F + a * B) * (F + a * B)), 1e-9);
}

bool is_drawn_png(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return bytes.size() > 1000 && bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0;
}

// --plot draws the reduced asymmetry, from the written file or from what is
// printed, and changes none of the numbers.
TEST(KelvraAsymmetry, PlotDrawsTheWrittenOrPrintedAsymmetry) {
  kelvra::ScratchDir dir;
  const std::string args =
      "asymmetry " + run_path("32482.NXS") + " --forward 1-16 --backward 17-32 --pack 4 --deadtime none";
  ASSERT_EQ(kelvra(args + " --out musr --plot musr/asymmetry.png --view-pack 4"), 0) << slurp("stderr.txt");
  EXPECT_NE(slurp("stdout.txt").find("wrote musr/asymmetry.png"), std::string::npos) << slurp("stdout.txt");
  EXPECT_TRUE(is_drawn_png("musr/asymmetry.png"));
  ASSERT_EQ(kelvra(args + " --plot printed.png"), 0) << slurp("stderr.txt");
  EXPECT_EQ(slurp("stdout.txt"), slurp("musr/asymmetry.txt"));
  EXPECT_TRUE(is_drawn_png("printed.png"));
}

TEST(KelvraHistograms, OutputReadsBackAsTheRunAndGroupsSum) {
  kelvra::ScratchDir dir;
  const std::string musr = run_path("32482.NXS");
  ASSERT_EQ(kelvra("histograms " + musr + " --out all"), 0) << slurp("stderr.txt");
  const analysis::Run a = analysis::read_run(musr), b = analysis::read_run("all/histograms.txt");
  EXPECT_EQ(b.format, "text");
  EXPECT_TRUE(a.periods[0].counts == b.periods[0].counts);
  EXPECT_EQ(a.dead_time_us, b.dead_time_us);
  ASSERT_EQ(kelvra("histograms " + musr + " --groups 1-16/17-32 --out grouped"), 0) << slurp("stderr.txt");
  const analysis::Run g = analysis::read_run("grouped/histograms.txt");
  ASSERT_EQ(g.histograms(), 2);
  EXPECT_EQ(g.labels, (std::vector<std::string>{"1-16", "17-32"}));
  for (int i : {0, 48, 700, 1499}) {
    std::int64_t f = 0, bk = 0;
    for (int h = 0; h < 16; ++h) f += a.periods[0].counts[std::size_t(h)][std::size_t(i)];
    for (int h = 16; h < 32; ++h) bk += a.periods[0].counts[std::size_t(h)][std::size_t(i)];
    EXPECT_EQ(g.periods[0].counts[0][std::size_t(i)], f) << i;
    EXPECT_EQ(g.periods[0].counts[1][std::size_t(i)], bk) << i;
  }
  // "file" takes the file's own grouping table: the same two groups.
  ASSERT_EQ(kelvra("histograms " + musr + " --groups file --out table"), 0) << slurp("stderr.txt");
  EXPECT_TRUE(analysis::read_run("table/histograms.txt").periods[0].counts == g.periods[0].counts);
}

}  // namespace

namespace {

std::vector<std::vector<double>> rows_of(const std::string& path) { return read_table(path).rows; }

// The one line on standard error of a refused command, which wrote nothing.
void expect_refusal(const std::string& args, int status, const std::string& message) {
  SCOPED_TRACE(args);
  namespace fs = std::filesystem;
  fs::remove_all("refused");
  EXPECT_EQ(kelvra(args + (args.starts_with("t0 ") ? "" : " --out refused")), status);
  const std::string err = slurp("stderr.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(message), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("refused"));
}


TEST(KelvraAsymmetry, FileGroupsAndAGroupingFileOnTheHifiRun) {
  // The HIFI run's grouping table (h5dump of
  // raw_data_1/instrument/detector_1/grouping): 1 for detectors 1-32, 2 for
  // 33-64. Its groups by number, and a grouping file of the same banks with
  // α = 1.2, reduce exactly as the histograms listed by hand.
  kelvra::ScratchDir dir;
  const std::string hifi = run_path("HIFI00180594.nxs");
  const std::string common = " --deadtime none --pack 8";
  ASSERT_EQ(kelvra("asymmetry " + hifi + " --forward 1-32 --backward 33-64 --alpha 1.2" + common + " --out listed"), 0)
      << slurp("stderr.txt");
  ASSERT_EQ(kelvra("asymmetry " + hifi + " --forward group:1 --backward group:2 --alpha 1.2" + common + " --out file"), 0)
      << slurp("stderr.txt");
  std::ofstream("hifi.xml") << "<?xml version=\"1.0\"?>\n<detector-grouping>\n"
                               "  <group name=\"fwd\"><ids val=\"1-32\"/></group>\n"
                               "  <group name=\"bwd\"><ids val=\"33-64\"/></group>\n"
                               "  <pair name=\"long\"><forward-group val=\"fwd\"/><backward-group val=\"bwd\"/>"
                               "<alpha val=\"1.2\"/></pair>\n</detector-grouping>\n";
  ASSERT_EQ(kelvra("asymmetry " + hifi + " --grouping hifi.xml" + common + " --out xml"), 0) << slurp("stderr.txt");
  const auto listed = rows_of("listed/asymmetry.txt");
  ASSERT_GT(listed.size(), 200u);
  EXPECT_EQ(rows_of("file/asymmetry.txt"), listed);
  EXPECT_EQ(rows_of("xml/asymmetry.txt"), listed);
  const std::string file_header = slurp("file/asymmetry.txt").substr(0, 900);
  EXPECT_NE(file_header.find("# forward: the file's group 1 (histograms 1-32)"), std::string::npos) << file_header;
  EXPECT_NE(file_header.find("# backward: the file's group 2 (histograms 33-64)"), std::string::npos) << file_header;
  const std::string xml_header = slurp("xml/asymmetry.txt").substr(0, 900);
  EXPECT_NE(xml_header.find("# forward: group \"fwd\" of hifi.xml (pair \"long\") (histograms 1-32)"), std::string::npos)
      << xml_header;
  EXPECT_NE(xml_header.find("# alpha: 1.2"), std::string::npos);

  std::ofstream("wide.xml") << "<detector-grouping><group name=\"fwd\"><ids val=\"1-32\"/></group>"
                               "<group name=\"bwd\"><ids val=\"33-70\"/></group>"
                               "<pair name=\"p\"><forward-group val=\"fwd\"/><backward-group val=\"bwd\"/></pair>"
                               "</detector-grouping>";
  expect_refusal("asymmetry " + hifi + " --grouping wide.xml" + common, 2,
                 "wide.xml:1: group \"bwd\" names histogram 65, but");
  expect_refusal("asymmetry " + hifi + " --forward group:3 --backward group:2" + common, 1,
                 "the file's group 3 holds no histogram");
  expect_refusal("asymmetry " + hifi + " --grouping hifi.xml --pair transverse" + common, 2,
                 "no pair \"transverse\" (the file has long)");
}

// The HIFI run's counts (h5dump: (1, 64, 2048)), read straight through HDF5;
// empty when they cannot be read.
std::vector<int> hifi_counts() {
  std::vector<int> counts(64 * 2048);
  const hid_t f = H5Fopen(run_path("HIFI00180594.nxs").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t d = H5Dopen2(f, "/raw_data_1/instrument/detector_1/counts", H5P_DEFAULT);
  const bool read = H5Dread(d, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, counts.data()) >= 0;
  H5Dclose(d);
  H5Fclose(f);
  if (!read) counts.clear();
  return counts;
}

TEST(KelvraAsymmetry, PeriodArithmeticOnATwoPeriodCopyOfTheHifiRun) {
  // The HIFI run has one period (h5dump: counts (1, 64, 2048)); a copy with a
  // second, "green" period of a third of its counts (whole counts) stands
  // for a red/green run. The counts are read here straight through HDF5.
  kelvra::ScratchDir dir;
  const std::vector<int> red = hifi_counts();
  ASSERT_EQ(red.size(), 64u * 2048u);
  std::vector<int> both = red;
  for (int c : red) both.push_back(c / 3);
  {
    analysis_test::Writer w("two.nxs");
    w.group("/raw_data_1");
    w.group("/raw_data_1/instrument");
    w.group("/raw_data_1/instrument/detector_1");
    w.group("/raw_data_1/periods");
    w.data("/raw_data_1/good_frames", H5T_NATIVE_INT, std::vector<int>{20000});
    w.data("/raw_data_1/periods/good_frames", H5T_NATIVE_INT, std::vector<int>{10000, 10000});
    w.data("/raw_data_1/instrument/detector_1/counts", H5T_NATIVE_INT, both, {2, 64, 2048});
    w.int_attribute("/raw_data_1/instrument/detector_1/counts", "first_good_bin", 20);
    w.int_attribute("/raw_data_1/instrument/detector_1/counts", "last_good_bin", 2047);
    w.data("/raw_data_1/instrument/detector_1/resolution", H5T_NATIVE_INT, std::vector<int>{16000});  // ps
    w.data("/raw_data_1/instrument/detector_1/time_zero", H5T_NATIVE_FLOAT, std::vector<float>{0.16f});
  }
  // Every row worked from the arrays, over the good bins (as the reader
  // places the file's first_good_bin and last_good_bin): "1+2" the asymmetry of
  // each bank's summed red + green counts, its variance theirs added; "1-2"
  // A(red) − A(green), each from its own counts, σ = √(σ_red² + σ_green²),
  // every bin where both periods hold counts kept.
  const analysis::Run run = analysis::read_run("two.nxs");
  ASSERT_EQ(run.periods.size(), 2u);
  const int first = run.first_good_bin[0];
  auto bank = [&](int i, bool forward, double green_share) {
    double n = 0;
    for (int h = forward ? 0 : 32; h < (forward ? 32 : 64); ++h) {
      const int r = red[std::size_t(h * 2048 + i)];
      n += green_share < 0 ? double(r / 3) : double(r) + green_share * double(r / 3);
    }
    return n;
  };
  // A and σ_A of counts F, B of variances vF, vB at α = 1; a bank of no
  // counts keeps the variance of one count (as the reduction's groups do).
  auto asym = [](double F, double B, double vF, double vB) {
    vF = vF > 0 ? vF : 1, vB = vB > 0 ? vB : 1;
    return std::pair{(F - B) / (F + B), 2 * std::sqrt(B * B * vF + F * F * vB) / ((F + B) * (F + B))};
  };
  for (int sign : {-1, +1}) {
    const std::string p = sign < 0 ? "1-2" : "1+2";
    SCOPED_TRACE(p);
    const std::string dir_name = sign < 0 ? "minus" : "plus";
    ASSERT_EQ(kelvra("asymmetry two.nxs --forward 1-32 --backward 33-64 --deadtime none --period " + p + " --out " +
                     dir_name),
              0)
        << slurp("stderr.txt");
    std::vector<std::array<double, 3>> rows;
    std::size_t left_out = 0;
    for (int i = first; i <= run.last_good_bin[0]; ++i) {
      const double t = (i - run.t0_bin[0]) * 0.016;
      const double Fr = bank(i, true, 0), Br = bank(i, false, 0), Fg = bank(i, true, -1), Bg = bank(i, false, -1);
      if (sign > 0) {
        const double F = bank(i, true, 1), B = bank(i, false, 1);
        if (F + B > 0) rows.push_back({t, asym(F, B, F, B).first, asym(F, B, F, B).second});
        else ++left_out;
        continue;
      }
      if (!(Fr + Br > 0 && Fg + Bg > 0)) {
        ++left_out;
        continue;
      }
      const auto [ar, sr] = asym(Fr, Br, Fr, Br);
      const auto [ag, sg] = asym(Fg, Bg, Fg, Bg);
      rows.push_back({t, ar - ag, std::sqrt(sr * sr + sg * sg)});
    }
    const Table t = read_table(dir_name + "/asymmetry.txt");
    // The late bins, empty in both banks (and in green, a third of red, sooner), carry no asymmetry.
    ASSERT_GT(rows.size(), 800u);
    ASSERT_EQ(t.rows.size(), rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ASSERT_NEAR(t.rows[k][0], rows[k][0], 1e-9) << k;
      EXPECT_NEAR(t.rows[k][1], rows[k][1], 1e-9 * std::max(1.0, std::abs(rows[k][1]))) << k;
      EXPECT_NEAR(t.rows[k][2], rows[k][2], 1e-9 * std::max(1.0, rows[k][2])) << k;
    }
    const std::string text = slurp(dir_name + "/asymmetry.txt");
    EXPECT_NE(text.find(sign < 0 ? "# period: 1-2 (A(1) - A(2)" : "# period: 1+2 (counts"), std::string::npos);
    // Every bin left out is said, on the console and in the header.
    const std::string says = std::to_string(left_out) + " points left out";
    EXPECT_NE(slurp("stderr.txt").find(says), std::string::npos) << slurp("stderr.txt");
    EXPECT_NE(text.find(says), std::string::npos);
  }
  // A likelihood fit of a histogram block cannot take a difference of counts.
  std::ofstream("diff.toml") << "[[data]]\nfile = \"two.nxs\"\ntype = \"histogram\"\ngroup = { histograms = \"1-32\" }\n"
                                "dead_time = \"none\"\nperiod = \"1-2\"\nrange = [0.1, 10.0]\n\n[parameters]\n"
                                "asym = 0.2\nN0 = 1000\nN_bkg = 1\n\n[model]\nasymmetry = \"asym\"\n";
  expect_refusal("fit diff.toml", 2, "diff.toml:6: data[1].period: a histogram block fits counts");
  expect_refusal("asymmetry two.nxs --forward 1-32 --backward 33-64 --deadtime none --period 1-3", 2,
                 "period 3 asked for; the file has periods 1 to 2");
  expect_refusal("asymmetry two.nxs --forward 1-32 --backward 33-64 --deadtime none --period 1-1", 2,
                 "period 1 appears twice");
}

TEST(KelvraAsymmetry, CoAddedRunsEqualOneRunOfTheSummedCounts) {
  // Two copies of the HIFI run's counts (h5dump: (1, 64, 2048), read here
  // through HDF5), the second taken 3 bins later (its t0, from time_zero,
  // 3 bins later too); and the run of their counts summed, built here:
  // a[i] + b[i + 3], on the first's t0.
  kelvra::ScratchDir dir;
  const std::vector<int> red = hifi_counts();
  ASSERT_EQ(red.size(), 64u * 2048u);
  std::vector<int> later(red.size(), 0), sum(red.size(), 0);
  for (int h = 0; h < 64; ++h)
    for (int i = 3; i < 2048; ++i) {
      const std::size_t at = std::size_t(h * 2048 + i);
      later[at] = red[at - 3] / 2 + (i % 5);  // another run: fewer counts, not a copy
    }
  for (int h = 0; h < 64; ++h)
    for (int i = 0; i + 3 < 2048; ++i) {
      const std::size_t at = std::size_t(h * 2048 + i);
      sum[at] = red[at] + later[at + 3];
    }
  auto write = [](const char* name, const std::vector<int>& counts, float time_zero) {
    analysis_test::Writer w(name);
    w.group("/raw_data_1");
    w.group("/raw_data_1/instrument");
    w.group("/raw_data_1/instrument/detector_1");
    w.data("/raw_data_1/good_frames", H5T_NATIVE_INT, std::vector<int>{10000});
    w.data("/raw_data_1/instrument/detector_1/counts", H5T_NATIVE_INT, counts, {1, 64, 2048});
    w.data("/raw_data_1/instrument/detector_1/resolution", H5T_NATIVE_INT, std::vector<int>{16000});  // ps
    w.data("/raw_data_1/instrument/detector_1/time_zero", H5T_NATIVE_FLOAT, std::vector<float>{time_zero});
  };
  write("a.nxs", red, 0.16f);
  write("b.nxs", later, 0.16f + 3 * 0.016f);
  write("sum.nxs", sum, 0.16f);
  const std::string common = " --forward 1-32 --backward 33-64 --deadtime none --bins 100:1900 --pack 4";
  ASSERT_EQ(kelvra("asymmetry a.nxs --add b.nxs" + common + " --out co"), 0) << slurp("stderr.txt");
  EXPECT_NE(slurp("stderr.txt").find("1 run co-added to a.nxs"), std::string::npos) << slurp("stderr.txt");
  EXPECT_NE(slurp("stderr.txt").find("b.nxs (t0 +3 bins)"), std::string::npos) << slurp("stderr.txt");
  ASSERT_EQ(kelvra("asymmetry sum.nxs" + common + " --out one"), 0) << slurp("stderr.txt");
  const Table co = read_table("co/asymmetry.txt"), one = read_table("one/asymmetry.txt");
  ASSERT_EQ(co.rows.size(), one.rows.size());
  ASSERT_EQ(co.rows.size(), std::size_t(1801 / 4));
  for (std::size_t k = 0; k < co.rows.size(); ++k)
    for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(co.rows[k][c], one.rows[k][c]) << k << " " << c;
  EXPECT_NE(slurp("co/asymmetry.txt").find("# co-added: b.nxs (nexus2"), std::string::npos);
  // Runs that cannot be summed bin by bin: 32 histograms against 64.
  expect_refusal("asymmetry a.nxs --add " + run_path("32482.NXS") + common, 1,
                 "has 32 histograms and a.nxs has 64: co-added runs need the same histograms");
}

TEST(KelvraT0, PromptPeaksOfAPsiRunAndAPulsedRunsRefusal) {
  kelvra::ScratchDir dir;
  const std::string gps = run_path("deltat_pta_gps_3110.bin");
  ASSERT_EQ(kelvra("t0 " + gps + " --json"), 0) << slurp("stderr.txt");
  const nlohmann::json j = nlohmann::json::parse(slurp("stdout.txt"));
  EXPECT_EQ(j["source"], "continuous");
  // The header's t0 bins (int16 at offset 458 + 2i, read with Python's
  // struct), and the prompt peaks' centres by the three-point Gaussian
  // interpolation of t0_test.cpp (ln of the background-subtracted highest
  // bin and its neighbours), worked once on the raw counts.
  EXPECT_EQ(j["t0_file"].get<std::vector<double>>(), (std::vector<double>{256, 251, 249, 249, 250}));
  const double three_point[] = {258.033, 250.759, 251.347, 250.497, 248.095};
  ASSERT_EQ(j["t0_data"].size(), 5u);
  for (std::size_t h = 0; h < 5; ++h) {
    EXPECT_NEAR(j["t0_data"][h].get<double>(), three_point[h], 0.5) << h + 1;
    EXPECT_GT(j["peak_over_background"][h].get<double>(), 10.0);
  }
  ASSERT_EQ(kelvra("t0 " + gps + " --histograms 2"), 0);
  EXPECT_NE(slurp("stdout.txt").find("\n# labels: Back\n"), std::string::npos) << slurp("stdout.txt");
  EXPECT_NE(slurp("stdout.txt").find("\n# histogram t0_file t0_data peak_over_background peak_width_bins\n2 251 251.0"),
            std::string::npos)
      << slurp("stdout.txt");

  // A pulsed run: the file's t0 stands, and the command says why.
  ASSERT_EQ(kelvra("t0 " + run_path("32482.NXS") + " --json"), 0);
  const nlohmann::json p = nlohmann::json::parse(slurp("stdout.txt"));
  EXPECT_EQ(p["source"], "pulsed");
  EXPECT_TRUE(p["t0_data"][0].is_null());
  EXPECT_NE(p["note"].get<std::string>().find("stands"), std::string::npos);

  // asymmetry --t0 data: the prompt peaks' t0s in the header; refused for the pulsed run.
  ASSERT_EQ(kelvra("asymmetry " + gps + " --forward 1 --backward 2 --t0 data --background 20:200 --pack 16 --out gps"), 0)
      << slurp("stderr.txt");
  const std::string header = slurp("gps/asymmetry.txt").substr(0, 900);
  EXPECT_NE(header.find("# forward: histograms 1, t0 258.0"), std::string::npos) << header;
  EXPECT_NE(header.find("(the prompt peak's)"), std::string::npos) << header;
  expect_refusal("asymmetry " + run_path("32482.NXS") + " --forward 1-16 --backward 17-32 --deadtime none --t0 data", 1,
                 "pulsed source (ISIS)");
  expect_refusal("t0 " + gps + " --histograms 9", 2, "names histogram 9, but");
}


// One CSV line split as RFC 4180 reads it: quoted fields may hold commas
// and doubled quotes.
std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

float header_float(const std::string& file, std::size_t at) {
  std::ifstream in(run_path(file), std::ios::binary);
  char b[1024];
  in.read(b, sizeof b);
  float f;
  std::memcpy(&f, b + at, 4);
  return f;
}


// Every run of the shared folder, sorted by run, with its temperature and
// field. Run numbers as the readers' tests read them; measured temperatures:
// PSI header floats at 716 (mean) and 738 (deviation) read here, the HIFI
// run's selog/Temp_Sample 290.816 ± 0.02 (h5dump), the MUD run's
// "150.47(0.06)K"; nominal fields from the files' texts and sample groups.
TEST(KelvraRuns, EverySharedRunWithTemperatureAndFieldAsJsonAndCsv) {
  kelvra::ScratchDir dir;
  ASSERT_EQ(kelvra("runs " + run_path("") + " --json"), 0) << slurp("stderr.txt");
  const auto j = nlohmann::json::parse(slurp("stdout.txt"));
  struct Want {
    int run;
    const char* file;
    double field_G;
  } want[] = {{100, "000100.msr", 0.132},           {423, "deltat_pta_gpd_0423.bin", 100},
              {3110, "deltat_pta_gps_3110.bin", 150}, {3111, "deltat_pta_gps_3111.bin", 150},
              {3112, "deltat_pta_gps_3112.bin", 150}, {32482, "32482.NXS", 20},
              {180594, "HIFI00180594.nxs", -2}};
  ASSERT_EQ(j.size(), std::size(want));  // README.md is no run
  for (std::size_t k = 0; k < std::size(want); ++k) {
    SCOPED_TRACE(want[k].file);
    EXPECT_EQ(j[k]["run"], want[k].run);
    EXPECT_TRUE(j[k]["file"].get<std::string>().ends_with(want[k].file));
    EXPECT_EQ(j[k]["field_G"].get<double>(), want[k].field_G);
    EXPECT_TRUE(j[k]["error"].is_null());
    EXPECT_GT(j[k]["bins"].get<int>(), 0);
    if (std::string(want[k].file).starts_with("deltat")) {
      EXPECT_EQ(float(j[k]["temperature_measured_K"].get<double>()), header_float(want[k].file, 716));
      EXPECT_EQ(float(j[k]["temperature_spread_K"].get<double>()), header_float(want[k].file, 738));
    }
  }
  EXPECT_EQ(j[0]["temperature_measured_K"], 150.47);
  EXPECT_EQ(j[0]["temperature_spread_K"], 0.06);
  EXPECT_EQ(j[6]["temperature_measured_K"], 290.816);
  EXPECT_EQ(j[6]["temperature_spread_K"], 0.02);
  EXPECT_EQ(j[6]["temperature_K"], 290.0);     // the nominal beside it
  EXPECT_TRUE(j[5]["temperature_measured_K"].is_null());  // the v1 run: no log read

  // The CSV: the same rows and names, the title with commas quoted.
  ASSERT_EQ(kelvra("runs " + run_path("") + " --csv"), 0) << slurp("stderr.txt");
  std::istringstream csv(slurp("stdout.txt"));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(csv, line);) {
    ASSERT_TRUE(line.ends_with("\r"));
    line.pop_back();
    lines.push_back(csv_fields(line));
  }
  ASSERT_EQ(lines.size(), j.size() + 1);
  std::vector<std::string> names;
  for (const auto& [key, v] : j[0].items()) names.push_back(key);
  std::sort(names.begin(), names.end());
  auto header = lines[0];
  std::sort(header.begin(), header.end());
  EXPECT_EQ(header, names);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    ASSERT_EQ(lines[k].size(), lines[0].size()) << k;
    EXPECT_EQ(lines[k][2], std::to_string(want[k - 1].run));
  }
  EXPECT_EQ(lines[6][3], j[5]["title"].get<std::string>());  // "Temperature = 300 K, Magnetic Field = 20 Gauss, ..."
  EXPECT_NE(lines[6][3].find(','), std::string::npos);
}

// A folder with a damaged run and a file of no run format: the damaged one
// listed with why, the other left out; a missing folder fails the run, and
// two formats are a wrong command line.
TEST(KelvraRuns, DamagedRunsListedOtherFilesLeftOut) {
  kelvra::ScratchDir dir;
  namespace fs = std::filesystem;
  fs::remove_all("runs_dir");
  fs::create_directory("runs_dir");
  fs::copy_file(run_path("deltat_pta_gps_3111.bin"), "runs_dir/b.bin");
  std::ofstream("runs_dir/notes.txt") << "not a run\n";
  {
    std::ifstream in(run_path("deltat_pta_gps_3110.bin"), std::ios::binary);
    std::string head(1100, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    std::ofstream("runs_dir/a.bin", std::ios::binary) << head;  // the header and a few counts
  }
  ASSERT_EQ(kelvra("runs runs_dir --json"), 0) << slurp("stderr.txt");
  const auto j = nlohmann::json::parse(slurp("stdout.txt"));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_NE(j[0]["error"].get<std::string>().find("truncated"), std::string::npos) << j[0]["error"];
  EXPECT_EQ(j[1]["run"], 3111);
  EXPECT_EQ(kelvra("runs runs_dir/none"), 1);
  const std::string err = slurp("stderr.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("runs_dir/none"), std::string::npos) << err;
  EXPECT_EQ(kelvra("runs runs_dir --json --csv"), 2);
}

// kelvra calibrate alpha: the JSON the Python call gives, exit 0 on a
// converged fit; a pair not named and an unknown calibration are wrong
// command lines.
TEST(KelvraCalibrate, AlphaOfTheMusrRunAsJsonAndItsRefusals) {
  kelvra::ScratchDir dir;
  ASSERT_EQ(kelvra("calibrate alpha " + run_path("32482.NXS") + " --forward 1-16 --backward 17-32 --dead-time none --json"), 0)
      << slurp("stderr.txt");
  const auto j = nlohmann::json::parse(slurp("stdout.txt"));
  EXPECT_TRUE(j["converged"].get<bool>());
  EXPECT_GT(j["alpha_error"].get<double>(), 0);
  EXPECT_NEAR(j["field_G"].get<double>(), 20.0, 0.5);
  EXPECT_EQ(j["forward"], "1-16");
  EXPECT_EQ(kelvra("calibrate alpha " + run_path("32482.NXS") + " --forward 1-16"), 2);
  EXPECT_EQ(kelvra("calibrate gains " + run_path("32482.NXS")), 2);
  // A histogram the run lacks: the run fails, in one line naming it.
  EXPECT_EQ(kelvra("calibrate alpha " + run_path("32482.NXS") + " --forward 1-16 --backward 17-99"), 1);
  const std::string err = slurp("stderr.txt");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("names histogram 33, but the file has histograms 1 to 32"), std::string::npos) << err;
  EXPECT_EQ(err.find("data[1]"), std::string::npos) << err;  // the calibration's own fit file is not shown
}

}  // namespace
