// The host program `kelvra` run as a user runs it: a subprocess with its exit
// status, standard output and standard error, and the files it leaves.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/plot/table.h"
#include "support/columns.h"
#include "runtime/tests/fixture.h"
#include "kelvra/tests/run_kelvra.h"

namespace fs = std::filesystem;

namespace {

using namespace kelvra_test;
using kelvra_test::kelvra;  // the program, not the namespace

// A saved array file read back: its header line and its rows of numbers, each
// read as a single-precision real.
struct Saved {
  std::string header;
  std::vector<std::vector<double>> rows;
};

// `header` is the whole '#' header, one line after the other.
Saved read_saved(const std::string& path) {
  Saved s;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  while (in.peek() == '#') {
    std::string line;
    std::getline(in, line);
    s.header += line + "\n";
  }
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::vector<double> row;
    for (float v; ls >> v;) row.push_back(v);  // written to read back as the same single
    s.rows.push_back(row);
  }
  return s;
}

std::vector<double> column(const Saved& s) {
  std::vector<double> v;
  for (const auto& row : s.rows) {
    EXPECT_EQ(row.size(), 1u);
    if (!row.empty()) v.push_back(row[0]);
  }
  return v;
}

// ---------------------------------------------------------------- the round trip

TEST(KelvraRun, RoundTripThroughTheProbeModule) {
  kelvra::ScratchDir dir;
  { std::ofstream("weights.txt") << "0.5\n  0.25\t\n1e-3\n"; }
  const Outcome o = kelvra({"run", kProbe, "n=100000000", "x=0.1", "label=R    1.DAT", "counts=1,2,-3,4",
                            "weights=@weights.txt", "--out", "res"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> out = lines_of(o.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], "kelvra_probe: n = 100000000, x = 0.100000001, label = R    1.DAT");
  EXPECT_NE(o.out.find("saved echo [9] to res/echo.txt"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("saved grid [3,2] to res/grid.txt"), std::string::npos) << o.out;

  const Saved echo = read_saved("res/echo.txt");
  EXPECT_EQ(echo.header, "# written by: kelvra run\n# array: echo [9]\n# echo\n");
  EXPECT_EQ(column(echo), (std::vector<double>{1e8, double(0.1f), 1, 2, -3, 4, double(0.5f), double(0.25f),
                                               double(1e-3f)}));

  // The label reaches the module blank-padded to 255 characters.
  const std::string label = "R    1.DAT";
  std::vector<double> codes(255, double(' '));
  for (std::size_t i = 0; i < label.size(); ++i) codes[i] = double(label[i]);
  EXPECT_EQ(column(read_saved("res/codes.txt")), codes);

  // (3, 2) column-major: two lines of three columns, grid(i, j) = 10 i + j.
  const Saved grid = read_saved("res/grid.txt");
  EXPECT_EQ(grid.header, "# written by: kelvra run\n# array: grid [3,2]\n# grid_1 grid_2 grid_3\n");
  EXPECT_EQ(grid.rows, (std::vector<std::vector<double>>{{11, 21, 31}, {12, 22, 32}}));

  // The two 1-D arrays of length 3 side by side, in the order handed back.
  // A column file (support/columns.h), read as kelvra plot reads it: the
  // columns named by the arrays, not "column 1", "column 2".
  const std::string cols = slurp("res/columns-3.txt");
  EXPECT_EQ(cols.substr(0, cols.size() - rows_of(cols).size()), "# written by: kelvra run\n# rows: 3\n# w idx\n");
  const analysis::plot::Table table = analysis::plot::read_table("res/columns-3.txt");
  EXPECT_EQ(table.names, (std::vector<std::string>{"w", "idx"}));
  ASSERT_EQ(table.columns.size(), 2u);
  std::vector<float> w;  // written with 9 digits: each reads back as the same single
  for (double v : table.columns[0]) w.push_back(float(v));
  EXPECT_EQ(w, (std::vector<float>{0.5f, 0.25f, 1e-3f}));
  EXPECT_EQ(table.columns[1], (std::vector<double>{1, 2, 3}));

  // Nothing else but the set's list of its files, and no temporary left behind.
  EXPECT_EQ(tree("res"), (std::vector<std::string>{"res/.kelvra-set", "res/codes.txt", "res/columns-3.txt",
                                                    "res/echo.txt", "res/grid.txt", "res/idx.txt", "res/w.txt"}));
  EXPECT_EQ(slurp("res/.kelvra-set"), "codes.txt\ncolumns-3.txt\necho.txt\ngrid.txt\nidx.txt\nw.txt\n");
}

TEST(KelvraRun, DefaultOutputFolderIsNamedAfterTheModule) {
  kelvra::ScratchDir dir;
  const Outcome o = kelvra({"run", "kelvra_probe", "n=1", "--lenient", "--modules", kTestModules});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::is_regular_file("kelvra-out/kelvra_probe/echo.txt"));
  EXPECT_EQ(column(read_saved("kelvra-out/kelvra_probe/echo.txt"))[0], 1.0);
}

// Each value as typed, and what the module's read made of it (through the
// probe's "echo": n, x, counts(1..4), weights(1..3); -1 is the module's own
// value kept when a read is refused or a name is missing).
TEST(KelvraRun, ValueKindsAreDecidedByTheModulesRead) {
  struct Case {
    const char* row;
    std::vector<std::string> values;
    std::vector<double> echo;
    std::string warning;  // a piece of the stderr text, or "" for none at all
  };
  const double m = -1;
  const Case cases[] = {
      {"integer and real", {"n=7", "x=3"}, {7, 3, m, m, m, m, m, m, m}, "\"counts\" is not given"},
      {"real where the module reads an integer is refused", {"n=7.5"}, {m, m, m, m, m, m, m, m, m},
       "\"n\" is not an integer"},
      {"negative and exponent forms", {"n=-12", "x=-2.5e-3"}, {-12, double(-2.5e-3f), m, m, m, m, m, m, m}, ""},
      {"lists with commas and blanks", {"counts=5, 6 7,8", "weights=0.5 1.5 2.5"},
       {m, m, 5, 6, 7, 8, 0.5, 1.5, 2.5}, ""},
      {"a short list fills what it has", {"counts=9"}, {m, m, 9, m, m, m, m, m, m}, "\"counts\" holds 1 value where 4 are read"},
      {"a list with a hole is refused whole", {"weights=1,,2"}, {m, m, m, m, m, m, m, m, m},
       "\"weights\" is not a list of real numbers"},
      {"a real list where integers are read is refused", {"counts=1,2.5,3,4"}, {m, m, m, m, m, m, m, m, m},
       "\"counts\" is not a list of integers"},
      {"a given name never read is reported", {"N=5"}, {m, m, m, m, m, m, m, m, m},
       "\"N\" was given but kelvra_probe never read it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    kelvra::ScratchDir dir;
    std::vector<std::string> args = {"run", kProbe, "--out", "o", "--lenient"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    const Outcome o = kelvra(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(column(read_saved("o/echo.txt")), c.echo);
    if (!c.warning.empty()) {
      EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
    }
  }
}

TEST(KelvraRun, StringValuesPassAsTyped) {
  struct Case {
    const char* value;
    std::string label;
  };
  const Case cases[] = {
      {"label=12,3", "12,3"},            // digits and commas are still a string to a string read
      {"label=@@home", "@home"},         // "@@" stands for one "@"
      {"label=a=b", "a=b"},              // only the first "=" separates the name
      {"label=", ""},                    // an empty string is all blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    kelvra::ScratchDir dir;
    const Outcome o = kelvra({"run", kProbe, c.value, "--out", "o", "--lenient"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<double> codes(255, double(' '));
    for (std::size_t i = 0; i < c.label.size(); ++i) codes[i] = double(c.label[i]);
    EXPECT_EQ(column(read_saved("o/codes.txt")), codes);
  }
}

// ---------------------------------------------------------------- errors

TEST(KelvraErrors, OneLineNonZeroExitAndNothingWritten) {
  struct Case {
    const char* row;
    std::vector<std::string> args;
    int status;
    std::string message;  // a piece of the one stderr line
  };
  const Case cases[] = {
      {"missing library", {"run", "no_such_module"}, 1, "no module \"no_such_module\""},
      {"missing library path", {"run", "./nowhere/x.so"}, 1, "no module file ./nowhere/x.so"},
      {"missing entry", {"run", "./renamed.so"}, 1, "has no entry _RENAMED@8"},
      {"not a library", {"run", "./junk.so"}, 1, "is not an ELF shared library"},
      {"plug-in run as a command", {"run", "quadratic"}, 1, "is a relaxation plug-in"},
      {"no equals sign", {"run", kProbe, "n5"}, 2, "\"n5\" is not NAME=VALUE"},
      {"empty name", {"run", kProbe, "=5"}, 2, "has no name before"},
      {"name given twice", {"run", kProbe, "n=1", "n=2"}, 2, "\"n\" is given twice"},
      {"unreadable @file", {"run", kProbe, "counts=@absent.txt"}, 2, "cannot read @absent.txt"},
      {"@ with no file", {"run", kProbe, "counts=@"}, 2, "no file name"},
      {"non-number in @file", {"run", kProbe, "counts=@bad.txt"}, 2, "item 3, \"x7\", is not a number"},
      {"number beyond single precision in @file", {"run", kProbe, "weights=@huge.txt"}, 2, "item 1"},
      {"unknown run option", {"run", kProbe, "--bogus"}, 2, "unknown option \"--bogus\""},
      {"--out without folder", {"run", kProbe, "--out"}, 2, "--out needs a value"},
      {"no module", {"run"}, 2, "no module given"},
      {"unknown command", {"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {"unknown global option", {"--verbose", "list"}, 2, "unknown option \"--verbose\""},
      {"command module evaluated", {"eval", kProbe, "1"}, 1, "is a command module"},
      {"too few parameters", {"eval", "quadratic", "1,2"}, 2, "quadratic reads 3 parameters and 2 are given"},
      // 3 counts and 2 (offset, boundary) pairs: 7 positions (relax/common/multi_layout.h).
      {"short multi-dataset vector", {"eval", "multi_kubo_gauss_damped", "2,4,0"}, 2,
       "layout implies 7 parameters, 3 given"},
      {"no parameters", {"eval", "quadratic"}, 2, "no parameters given"},
      {"bad parameter", {"eval", "quadratic", "1,two,3"}, 2, "\"two\" is not a number"},
      {"times and grid both", {"eval", "quadratic", "1,2,3", "--times", "0", "--to", "2"}, 2, "not both"},
      {"zero points", {"eval", "quadratic", "1,2,3", "--points", "0"}, 2, "--points \"0\""},
      {"points not a number", {"eval", "quadratic", "1,2,3", "--points", "1e3"}, 2, "--points \"1e3\""},
      {"infinite start", {"eval", "quadratic", "1,2,3", "--from", "inf"}, 2, "not a finite time"},
      {"hole in times", {"eval", "quadratic", "1,2,3", "--times", "0,,1"}, 2, "an empty item"},
      {"unknown eval option", {"eval", "quadratic", "1,2,3", "--step", "1"}, 2, "unknown option \"--step\""},
      {"missing plug-in", {"eval", "no_such_plugin", "1"}, 1, "no module \"no_such_plugin\""},
      {"list of a missing folder", {"list", "--modules", "./none"}, 1, "module folder ./none does not exist"},
      {"list with an argument", {"list", "extra"}, 2, "unexpected \"extra\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    kelvra::ScratchDir dir;
    fs::copy_file(kProbe, "renamed.so");
    { std::ofstream("junk.so") << "junk\n"; }
    { std::ofstream("bad.txt") << "1 2\nx7 4\n"; }
    { std::ofstream("huge.txt") << "1e39 1 2\n"; }
    const std::vector<std::string> before = tree(".");
    const Outcome o = kelvra(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err_lines(), 1) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(tree("."), before) << "a failed command left files behind";
  }
}

TEST(KelvraErrors, ResultFilesAreAllOrNothing) {
  kelvra::ScratchDir dir;
  // A folder where the last array's file belongs: the earlier arrays must
  // not be saved either.
  fs::create_directories("o/grid.txt");
  const Outcome blocked = kelvra({"run", kProbe, "n=1", "--out", "o", "--lenient"});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_NE(blocked.err.find("cannot write into o: it holds \"grid.txt\", which kelvra did not write"),
            std::string::npos)
      << blocked.err;
  EXPECT_EQ(tree("o"), std::vector<std::string>{"o/grid.txt"});

  // An output "folder" that is a file.
  { std::ofstream("plain") << "x\n"; }
  const Outcome file = kelvra({"run", kProbe, "n=1", "--out", "plain", "--lenient"});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.err.find("cannot write into plain: a file of that name is in the way"), std::string::npos)
      << file.err;
  EXPECT_EQ(slurp("plain"), "x\n");
}

// A simulator writes "R    N.DAT", "F    N.DAT" and "R    N.LOG" itself. A
// run refused over its inputs (a mistyped name: "runno" for "RUNNO", so the
// simulator reads no run number and takes 0) must not leave them, nor replace
// the user's own run 0; an accepted run puts them in the current folder.
TEST(KelvraRun, ModuleFilesLandOnlyWhenTheRunIsAccepted) {
  kelvra::ScratchDir dir;
  { std::ofstream("R    0.DAT") << "the user's run 0\n"; }
  const std::vector<std::string> inputs = {"N=20000", "PW=0.01", "HW=5", "HL=0", "D=1.5707964", "TH=1"};
  std::vector<std::string> mistyped = {"run", "mc_dynamic_gauss"};
  mistyped.insert(mistyped.end(), inputs.begin(), inputs.end());
  mistyped.push_back("runno=5");
  const std::vector<std::string> before = tree(".");
  const Outcome refused = kelvra(mistyped);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("reads \"RUNNO\" as an integer, not given"), std::string::npos) << refused.err;
  EXPECT_EQ(tree("."), before) << "a refused run left files behind";
  EXPECT_EQ(slurp("R    0.DAT"), "the user's run 0\n");

  std::vector<std::string> right = {"run", "mc_dynamic_gauss"};
  right.insert(right.end(), inputs.begin(), inputs.end());
  right.push_back("RUNNO=5");
  right.push_back("--out");
  right.push_back("res");
  const Outcome accepted = kelvra(right);
  EXPECT_EQ(accepted.status, 0) << accepted.err;
  for (const char* f : {"R    5.DAT", "F    5.DAT", "R    5.LOG"}) EXPECT_TRUE(fs::is_regular_file(f)) << f;
  EXPECT_EQ(slurp("R    0.DAT"), "the user's run 0\n");
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().rfind(".kelvra-stage", 0), std::string::npos) << e.path();

  // A relative name leading out through ".." would be resolved from the
  // staging folder: refused before the module is called.
  const Outcome parent = kelvra({"run", kProbe, "label=../x/out.txt"});
  EXPECT_EQ(parent.status, 2);
  EXPECT_NE(parent.err.find("leads out through \"..\""), std::string::npos) << parent.err;
}

// ---------------------------------------------------------------- eval

TEST(KelvraEval, QuadraticAtGivenTimes) {
  kelvra::ScratchDir dir;
  const Outcome o = kelvra({"eval", "quadratic", "1,2,3", "--times", "0,2"});
  ASSERT_EQ(o.status, 0) << o.err;
  // quadratic is P1 t² + P2 t + P3: 3 at t = 0, 4 + 4 + 3 at t = 2.
  EXPECT_EQ(o.out, "# plugin: quadratic\n# parameters: 1,2,3\n# time_us quadratic\n0 3\n2 11\n");
}

// What eval prints is a column file kelvra plot reads with its names.
TEST(KelvraEval, OutputIsAColumnFileThePlotNames) {
  kelvra::ScratchDir dir;
  const Outcome o = kelvra({"eval", "quadratic", "1,2,3", "--times", "0,2"});
  ASSERT_EQ(o.status, 0) << o.err;
  { std::ofstream("q.txt") << o.out; }
  const analysis::plot::Table table = analysis::plot::read_table("q.txt");
  EXPECT_EQ(table.names, (std::vector<std::string>{"time_us", "quadratic"}));
  EXPECT_EQ(table.columns, (std::vector<std::vector<double>>{{0, 2}, {3, 11}}));
}

// f(t) = P1 t² + P2 t + P3 from a double reference, over a grid and with the
// parameters from a file; every printed real reads back to the same single.
TEST(KelvraEval, GridPrintsValuesThatReadBackExactly) {
  kelvra::ScratchDir dir;
  { std::ofstream("p.txt") << "0.3\n-1.7\n0.1\n"; }
  struct Case {
    std::vector<std::string> args;
    std::vector<float> times;
  };
  const Case cases[] = {
      {{"--from", "-1", "--to", "2", "--points", "7"}, {-1, -0.5f, 0, 0.5f, 1, 1.5f, 2}},
      {{"--from=0.1", "--to=0.1", "--points=1"}, {0.1f}},
      {{}, {}},  // the default grid: 0 to 10 in 101 points
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"eval", "quadratic", "@p.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.size());
    const Outcome o = kelvra(args);
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<float> times = c.times;
    if (times.empty())
      for (int i = 0; i <= 100; ++i) times.push_back(float(10.0 * i / 100.0));
    const std::vector<std::string> lines = lines_of(rows_of(o.out));
    ASSERT_EQ(lines.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      float t, f;
      ASSERT_EQ(std::sscanf(lines[i].c_str(), "%g %g", &t, &f), 2) << lines[i];
      const double td = times[i];
      const float expected = float(double(0.3f) * td * td + double(-1.7f) * td + double(0.1f));
      EXPECT_EQ(t, times[i]) << lines[i];
      EXPECT_EQ(f, expected) << lines[i];
    }
  }
}

// Numbers at the edge of single precision and lists that start with a minus
// sign. quadratic at t = 0 is P3, so the printed value is the third parameter
// as the plug-in received it.
TEST(KelvraEval, ParametersAtTheEdgesOfSinglePrecision) {
  kelvra::ScratchDir dir;
  const float max = std::numeric_limits<float>::max();
  char max_text[32];
  std::snprintf(max_text, sizeof max_text, "%.9g", double(max));
  { std::ofstream("p.txt") << "0 0 3.4028235e38\n"; }
  struct Case {
    const char* row;
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole output for status 0, else a piece of the error line
  };
  const Case cases[] = {
      // The shortest text of the largest single lies just above it and rounds to it.
      {"largest single in its shortest form", {"0,0,3.4028235e38", "--times", "0"}, 0,
       std::string("0 ") + max_text + "\n"},
      {"the same from a file", {"@p.txt", "--times", "0"}, 0, std::string("0 ") + max_text + "\n"},
      {"past the largest single", {"0,0,3.4028236e38", "--times", "0"}, 2, "\"3.4028236e38\" is not a number"},
      {"a list that starts with -inf", {"-inf,0,1", "--times", "1"}, 0, "1 -inf\n"},
      {"a negative first parameter", {"-1,0,-2", "--times", "1"}, 0, "1 -3\n"},
      {"a word after a minus is still an option", {"-x,0,1"}, 2, "unknown option \"-x,0,1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    std::vector<std::string> args = {"eval", "quadratic"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = kelvra(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status == 0) {
      EXPECT_EQ(rows_of(o.out), c.out);
    } else {
      EXPECT_EQ(o.err_lines(), 1) << o.err;
      EXPECT_NE(o.err.find(c.out), std::string::npos) << o.err;
    }
  }
}

// ---------------------------------------------------------------- list, folders, help

TEST(KelvraList, ShowsKindAndEntry) {
  kelvra::ScratchDir dir;
  fs::create_directories("mods");
  fs::copy_file(kProbe, "mods/kelvra_probe.so");
  fs::copy_file(TOOLKIT_MODULE_DIR "/quadratic.so", "mods/quadratic.so");
  fs::copy_file(kProbe, "mods/renamed.so");
  { std::ofstream("mods/junk.so") << "junk\n"; }
  { std::ofstream("mods/readme.txt") << "not a module\n"; }
  const Outcome o = kelvra({"list", "--modules", "mods"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = lines_of(o.out);
  ASSERT_EQ(lines.size(), 5u) << o.out;
  EXPECT_EQ(lines[0], "modules in mods:");
  auto words = [](const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
  };
  struct Row {
    std::size_t line;
    std::vector<std::string> first_words;
    std::string note;
  };
  const Row rows[] = {
      {1, {"junk", "not", "a", "module"}, "is not an ELF shared library"},
      {2, {"kelvra_probe", "command", "_KELVRA_PROBE@8"}, ""},
      {3, {"quadratic", "plugin", "_MYFUNC@8", "3", "parameters"}, ""},
      {4, {"renamed", "command", "_RENAMED@8"}, "has no entry _RENAMED@8"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(lines[r.line]);
    const std::vector<std::string> w = words(lines[r.line]);
    ASSERT_GE(w.size(), r.first_words.size());
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + long(r.first_words.size())), r.first_words);
    if (r.note.empty())
      EXPECT_EQ(w.size(), r.first_words.size());
    else
      EXPECT_NE(lines[r.line].find(r.note), std::string::npos);
  }
}

// --modules beats $KELVRA_MODULE_DIR, which beats the folder beside the
// program (the build's own module folder here).
TEST(KelvraModuleFolder, Precedence) {
  kelvra::ScratchDir dir;
  struct Case {
    const char* row;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
  };
  const Case cases[] = {
      {"beside the program", {"eval", "quadratic", "1,2,3", "--times", "1"}, {}, 0},
      {"environment", {"run", "kelvra_probe", "--out", "o", "--lenient"}, {"KELVRA_MODULE_DIR=" + kTestModules}, 0},
      {"environment hides the build folder", {"eval", "quadratic", "1,2,3"}, {"KELVRA_MODULE_DIR=" + kTestModules}, 1},
      {"option over environment", {"--modules", TOOLKIT_MODULE_DIR, "eval", "quadratic", "1,2,3", "--times", "1"},
       {"KELVRA_MODULE_DIR=" + kTestModules}, 0},
      {"option after the command", {"run", "kelvra_probe", "--out", "o", "--lenient", "--modules", kTestModules},
       {"KELVRA_MODULE_DIR=/nowhere"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const Outcome o = kelvra(c.args, c.env);
    EXPECT_EQ(o.status, c.status) << o.err;
  }
}

TEST(KelvraHelp, EveryCommandExplainsItselfWithAnExample) {
  kelvra::ScratchDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const Case cases[] = {
      {{"--help"}, "kelvra run MODULE"},
      {{"-h"}, "KELVRA_MODULE_DIR"},
      {{"help", "eval"}, "--points"},
      {{"run", "--help"}, "@@"},
      {{"eval", "--help"}, "kelvra eval quadratic 1,2,3 --times 0,2"},
      {{"list", "--help"}, "libkelvradll.so"},
      {{"fit", "--help"}, "--correlation"},
      {{"plot", "--help"}, "DIR/plot.FORMAT"},
      {{"fft", "--help"}, "DIR/fft.txt and DIR/fft.png"},
      {{"convert", "--help"}, "DIR/SETUP.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Outcome o = kelvra(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("example"), std::string::npos);
    EXPECT_NE(o.out.find(c.mentions), std::string::npos);
  }
  const Outcome bare = kelvra({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("usage"), std::string::npos);
}

// Every option the help of a table-driven command shows is spelled the one
// way (lower case, dashes between words: the fit file's key with dashes),
// and the older spellings it names are still accepted.
TEST(KelvraHelp, OptionsFollowTheOneSpellingRule) {
  kelvra::ScratchDir dir;
  for (const char* command :
       {"info", "histograms", "t0", "asymmetry", "eval", "list", "describe", "run", "fit", "plot", "fft", "convert"}) {
    SCOPED_TRACE(command);
    const Outcome o = kelvra({command, "--help"});
    ASSERT_EQ(o.status, 0);
    std::size_t options = 0;
    for (std::size_t at = 0, end; (end = o.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = o.out.substr(at, end - at);
      if (line.rfind("  --", 0) != 0) continue;
      const std::string name = line.substr(2, line.find(' ', 2) - 2);
      ++options;
      bool ok = name.size() > 2 && name.back() != '-';
      for (std::size_t k = 2; k < name.size(); ++k)
        ok = ok && ((name[k] >= 'a' && name[k] <= 'z') || (name[k] >= '0' && name[k] <= '9') ||
                    (name[k] == '-' && name[k - 1] != '-'));
      EXPECT_TRUE(ok) << name;
    }
    EXPECT_EQ(options == 0, std::string(command) == "describe") << options << " options shown";
  }
  const Outcome a = kelvra({"asymmetry", "--help"});
  EXPECT_NE(a.out.find("  --dead-time file|none"), std::string::npos);
  EXPECT_NE(a.out.find("--deadtime"), std::string::npos);
}

// ---------------------------------------------------------------- fit, plot, fft, convert

// Their option tables refuse a wrong command line with one line naming the
// command and what is wrong, exit 2, before any file is read; an --out that
// names a file (the form some of them once took) says the folder form.
TEST(KelvraOptions, WrongCommandLinesOfFitPlotFftConvert) {
  kelvra::ScratchDir dir;
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"fit", "--bogus", "a.toml"}, "unknown option \"--bogus\""},
      {{"fit", "a.toml", "--starts", "0"}, "--starts \"0\" is not a whole number from 1 to 100000"},
      {{"fit", "a.toml", "--figures", "gif"}, "--figures \"gif\" is none of"},
      {{"fit", "a.toml", "--errors=maybe"}, "--errors \"maybe\" is neither \"profile\" nor \"covariance\""},
      {{"fit", "a.toml", "--out"}, "option --out needs a value"},
      {{"fit", "a.toml", "--evaluate=yes"}, "option --evaluate takes no value"},
      {{"fit", "a.toml", "b.toml"}, "one FILE only"},
      {{"fit"}, "no fit file given"},
      // --modules is honoured: the test modules' folder has no cos_expdamp.
      {{"fit", std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/musr_32482.toml", "--modules", kTestModules},
       "plug-in cos_expdamp cannot be loaded"},
      {{"plot", "a.txt", "--out", "a.png"}, "--out names a folder; give --out DIR (the figure is DIR/plot.png"},
      {{"plot", "a.txt", "--out", "figs/A.PDF"}, "--out names a folder"},
      {{"plot", "a.txt", "--format", "gif"}, "--format \"gif\" is none of \"png\", \"svg\" or \"pdf\""},
      {{"plot", "a.txt", "--view-pack", "0"}, "--view-pack \"0\" is not a whole number"},
      {{"plot", "a.txt", "--x-range", "5:1"}, "--x-range 5:1: expected LOW:HIGH"},
      {{"plot", "--columns", "1:2"}, "no file given"},
      {{"fft", "a.txt", "--part", "phase"}, "--part \"phase\" is none of"},
      {{"fft", "a.txt", "--apodisation", "heavy"}, "--apodisation \"heavy\" is none of"},
      {{"fft", "a.txt", "--padding", "0"}, "--padding \"0\" is not a whole number from 1 to 64"},
      {{"fft", "a.txt", "--phase", "ten"}, "--phase \"ten\" is not a finite number"},
      {{"fft", "a.txt", "--out", "a_fft.txt"}, "--out names a folder; give --out DIR (the spectrum is DIR/fft.txt"},
      {{"fft", "a.txt", "--keep-mean=1"}, "option --keep-mean takes no value"},
      {{"fft", "a.txt", "--max", "lots"}, "--max \"lots\" is not a finite number"},
      {{"fft", "a.txt", "--spectrum"}, "unknown option \"--spectrum\""},
      {{"convert", "s.msr", "--out", "s.toml"}, "--out names a folder; give --out DIR (the fit file is DIR/s.toml)"},
      {{"convert", "s.msr", "--out="}, "option --out needs a folder"},
      {{"convert", "s.msr", "--data"}, "option --data needs a value"},
      {{"convert"}, "no musrfit set-up given"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Outcome o = kelvra(c.args);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.err_lines(), 1) << o.err;
    EXPECT_EQ(o.err.rfind("kelvra " + c.args[0] + ": ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(tree("."), std::vector<std::string>{}) << "a refused command line writes nothing";
}

// kelvra plot reads the header of every column file the toolkit writes: the
// column names from its last '#' line (the axis labels), the title from its
// "# title:" or "# written by:" line, and draws each. The names are those
// the commands' help and the README document for each file.
TEST(KelvraColumnFiles, PlotReadsTheHeaderOfEveryWriter) {
  kelvra::ScratchDir dir;
  const std::string src = TOOLKIT_SOURCE_DIR;
  const std::string musr = src + "/data/runs/32482.NXS", fit_file = src + "/analysis/fit/examples/musr_32482.toml";
  const std::vector<std::vector<std::string>> writers = {
      {"asymmetry", musr, "--forward", "1-16", "--backward", "17-32", "--pack", "8", "--dead-time", "none",
       "--out", "a"},
      {"run", kProbe, "n=1", "x=0.5", "label=a", "counts=1,2,3,4", "weights=1,2,3", "--out", "r"},
      {"fit", fit_file, "--out", "f", "--figures", "none"},
      {"fft", fit_file, "--out", "s"},
  };
  for (const auto& w : writers) {
    const Outcome o = kelvra(w);
    ASSERT_EQ(o.status, 0) << w[0] << ": " << o.err;
  }
  for (const std::vector<std::string>& printed :
       {std::vector<std::string>{"t0", src + "/data/runs/deltat_pta_gps_3110.bin"},
        std::vector<std::string>{"eval", "kubo_dynamic", "1,0.5,0.2,0", "--from", "0", "--to", "5", "--points",
                                 "51"}}) {
    const Outcome o = kelvra(printed);
    ASSERT_EQ(o.status, 0) << printed[0] << ": " << o.err;
    std::ofstream(printed[0] + ".txt") << o.out;
  }
  const struct {
    std::string path, title;  // "" where the file names no writer
    std::vector<std::string> names;
    std::string x_label;
  } kinds[] = {
      {"a/asymmetry.txt", "kelvra asymmetry", {"time_us", "asymmetry", "error"}, "time (µs)"},
      {"t0.txt", "kelvra t0", {"histogram", "t0_file", "t0_data", "peak_over_background", "peak_width_bins"},
       "histogram"},
      {"eval.txt", "", {"time_us", "kubo_dynamic"}, "time (µs)"},
      {"r/columns-3.txt", "kelvra run", {"w", "idx"}, "w"},
      {"r/grid.txt", "kelvra run", {"grid_1", "grid_2", "grid_3"}, "grid_1"},
      {"r/echo.txt", "kelvra run", {"echo"}, "echo"},
      {"f/fit.txt", "kelvra fit", {"time_us", "data", "error", "model", "residual"}, "time (µs)"},
      {"s/fft.txt", "kelvra fft", {"frequency_MHz", "field_G", "real", "imaginary", "power"}, "frequency (MHz)"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.path);
    const analysis::plot::Table t = analysis::plot::read_table(k.path);
    EXPECT_EQ(t.names, k.names);
    EXPECT_EQ(analysis::plot::axis_label(t.names[0]), k.x_label);
    if (!k.title.empty()) {
      EXPECT_EQ(t.title, k.title);
    }
    const Outcome p = kelvra({"plot", k.path, "--out", "p/" + k.path, "--format", "svg"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(fs::is_regular_file("p/" + k.path + "/plot.svg"));
  }
  // fit.txt and fft.txt in the one form: the writer first, then what it was made with.
  support::ColumnHeader fit, fft;
  ASSERT_TRUE(support::parse_column_header(slurp("f/fit.txt"), &fit));
  EXPECT_EQ(fit.metadata.front(), (std::pair<std::string, std::string>{"written by", "kelvra fit"}));
  EXPECT_EQ(*fit.find("fit file"), fit_file);
  EXPECT_EQ(*fit.find("status"), "converged");
  ASSERT_TRUE(support::parse_column_header(slurp("s/fft.txt"), &fft));
  EXPECT_EQ(fft.metadata.front(), (std::pair<std::string, std::string>{"written by", "kelvra fft"}));
  EXPECT_EQ(*fft.find("input"), fit_file);
  EXPECT_EQ(*fft.find("apodisation"), "medium");
  // A one-column file is drawn against its row; naming two columns it lacks is refused.
  const Outcome bad = kelvra({"plot", "r/echo.txt", "--columns", "1:2"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err_lines(), 1) << bad.err;
}


// The kept-run cache is off unless asked for: --keep-runs before the command
// or KELVRA_KEEP_RUNS (MiB); a value that is not a whole number is a wrong
// command line. Asked for or not, a run reads the same.
TEST(KelvraKeepRuns, OptionAndEnvironment) {
  kelvra::ScratchDir dir;
  const std::string run = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/32482.NXS";
  const std::vector<std::string> asym = {"asymmetry", run, "--forward", "1-16", "--backward", "17-32", "--pack", "50", "--dead-time", "none"};
  const Outcome plain = kelvra(asym);
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::vector<std::string> kept = asym;
  kept.insert(kept.begin(), "--keep-runs");
  const Outcome with_option = kelvra(kept);
  EXPECT_EQ(with_option.status, 0) << with_option.err;
  EXPECT_EQ(with_option.out, plain.out);
  const Outcome with_env = kelvra(asym, {"KELVRA_KEEP_RUNS=64"});
  EXPECT_EQ(with_env.status, 0) << with_env.err;
  EXPECT_EQ(with_env.out, plain.out);
  for (const char* bad : {"KELVRA_KEEP_RUNS=lots", "KELVRA_KEEP_RUNS=-1", "KELVRA_KEEP_RUNS=12MB"}) {
    const Outcome o = kelvra({"list"}, {bad});
    EXPECT_EQ(o.status, 2) << bad;
    EXPECT_NE(o.err.find("KELVRA_KEEP_RUNS"), std::string::npos) << o.err;
  }
}

// The program starts help, list and describe without the analysis layer's
// libraries (HDF5, Ceres, PLplot, ...), which it loads, with the commands
// library, for the other commands only. The dynamic loader's own account
// (LD_DEBUG=libs, on standard error) names every library it initialises.
TEST(KelvraStartUp, HelpListAndDescribeLoadNoAnalysisLibrary) {
  kelvra::ScratchDir dir;
  auto loads = [](const Outcome& o, const std::string& lib) { return o.err.find(lib) != std::string::npos; };
  for (const std::vector<std::string>& light :
       {std::vector<std::string>{"--help"}, {"-h"}, {"list"}, {"describe", "kubo_gauss"}, {"help", "list"}}) {
    const Outcome o = kelvra(light, {"LD_DEBUG=libs"});
    EXPECT_EQ(o.status, 0) << light[0];
    for (const char* lib : {"libhdf5", "libceres", "libplplot", "libkelvra_commands"})
      EXPECT_FALSE(loads(o, lib)) << light[0] << " loads " << lib;
  }
  // A command over a run file does load the commands library. The NeXus
  // files, v1 and v2, are read by the reading programs, whose own loader
  // writes to /dev/null: HDF5 never enters the program itself.
  for (const char* file : {"32482.NXS", "HIFI00180594.nxs"}) {
    const std::string run = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/" + file;
    const Outcome info = kelvra({"info", run}, {"LD_DEBUG=libs"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(loads(info, "libkelvra_commands")) << file;
    EXPECT_FALSE(loads(info, "libhdf5")) << file;
  }
}

}  // namespace

// `kelvra --version` names the commit the program was built from: a commit
// of this repository when the source is a git checkout (not necessarily the
// checkout's HEAD: the program may have been built before a later commit),
// "unknown" when it is not.
TEST(KelvraVersion, NamesTheCommitItWasBuiltFrom) {
  const Outcome o = kelvra_test::kelvra({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::string prefix = "kelvra, built from commit ";
  ASSERT_EQ(o.out.compare(0, prefix.size(), prefix), 0) << o.out;
  auto git = [](const std::string& args) {
    std::string text;
    if (std::FILE* p = popen(("git -C " TOOLKIT_SOURCE_DIR " " + args + " 2>/dev/null").c_str(), "r")) {
      char line[128] = {};
      while (std::fgets(line, sizeof line, p)) text += line;
      pclose(p);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  };
  const std::string named = o.out.substr(prefix.size(), 40);
  if (git("rev-parse HEAD").size() == 40) {
    ASSERT_EQ(named.find_first_not_of("0123456789abcdef"), std::string::npos) << o.out;
    EXPECT_EQ(git("cat-file -t " + named), "commit") << o.out;
  } else {
    EXPECT_EQ(named.substr(0, 7), "unknown");
  }
}

// The fit table shows each value to its error's second significant digit,
// and fit.json keeps every digit. The expected text is made from fit.json by
// printf's own rounding: the error as "%#.2g" (two significant digits, the
// trailing zeros kept), the value with as many decimals as that has.
TEST(KelvraFitTable, ValuesToThePrecisionOfTheirErrors) {
  kelvra::ScratchDir dir;
  for (const char* fitfile : {"docs/examples/gps_3111.toml", "analysis/fit/examples/musr_32482_global.toml"}) {
    SCOPED_TRACE(fitfile);
    const Outcome o =
        kelvra_test::kelvra({"fit", std::string(TOOLKIT_SOURCE_DIR) + "/" + fitfile, "--out", "t", "--figures", "none"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto json = nlohmann::json::parse(slurp("t/fit.json"));
    int rows = 0;
    for (const auto& [name, p] : json["parameters"].items()) {
      const double value = p["value"], error = p["error"];
      char e[32], v[32];
      std::snprintf(e, sizeof e, "%#.2g", error);
      std::string err = e;
      ASSERT_EQ(err.find('e'), std::string::npos) << name << " " << err;  // the fixtures' errors are below 100
      if (err.back() == '.') err.pop_back();
      const auto dot = err.find('.');
      const int decimals = dot == std::string::npos ? 0 : int(err.size() - dot - 1);
      std::snprintf(v, sizeof v, "%.*f", decimals, value);
      std::istringstream table(o.out);
      for (std::string line; std::getline(table, line);) {
        std::istringstream row(line);
        std::string first, shown_value, shown_error;
        if (!(row >> first >> shown_value >> shown_error) || first != name) continue;
        EXPECT_EQ(shown_value, v) << name;
        EXPECT_EQ(shown_error, err) << name;
        EXPECT_NE(std::stod(shown_value), value) << name << ": fit.json keeps every digit";
        ++rows;
      }
    }
    EXPECT_EQ(rows, int(json["parameters"].size()));
  }
}
