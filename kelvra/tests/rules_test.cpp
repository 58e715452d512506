// The rules `kelvra run` and `kelvra eval` apply around a module call: strict
// reads, a module's failure lines, all-or-none saving, parameter vectors
// sized from the catalogue or a plug-in's layout, and eval's figure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/tests/fixture.h"
#include "kelvra/tests/run_kelvra.h"

namespace fs = std::filesystem;

namespace {

using namespace kelvra_test;
using kelvra_test::kelvra;  // the program, not the namespace

// Every input the probe reads, each of the kind it reads.
const std::vector<std::string> kAllInputs = {"n=1", "x=0.5", "label=a", "counts=1,2,3,4", "weights=1,2,3"};

std::vector<std::string> run_args(std::vector<std::string> inputs, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"run", kProbe, "--out", "o"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  return args;
}

std::vector<std::string> replaced(std::vector<std::string> inputs, const std::string& name, const std::string& with) {
  for (std::string& s : inputs)
    if (s.rfind(name + "=", 0) == 0) s = with;
  std::erase(inputs, std::string());
  return inputs;
}

// ---------------------------------------------------------------- strict reads

TEST(KelvraStrict, EveryInputTheModuleMissesIsNamedAndNothingIsSaved) {
  struct Case {
    const char* row;
    std::vector<std::string> inputs;
    std::vector<std::string> lines;  // pieces of the stderr lines, one per issue, in read order
  };
  const std::string p = "kelvra run: kelvra_probe reads ";
  const Case cases[] = {
      {"a missing real", replaced(kAllInputs, "x", ""), {p + "\"x\" as a real, not given"}},
      {"a real where an integer is read", replaced(kAllInputs, "n", "n=1e8"), {p + "\"n\" as an integer, given \"1e8\""}},
      {"a short list", replaced(kAllInputs, "counts", "counts=5,6"),
       {p + "\"counts\" as a list of 4 integers, given 2 values: \"5,6\""}},
      {"a missing string and a bad list", replaced(replaced(kAllInputs, "label", ""), "weights", "weights=1,x,3"),
       {p + "\"label\" as a string of up to 255 characters, not given",
        p + "\"weights\" as a list of 3 reals, given \"1,x,3\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    kelvra::ScratchDir dir;
    const Outcome o = kelvra(run_args(c.inputs));
    EXPECT_EQ(o.status, 2);
    const std::vector<std::string> lines = lines_of(o.err);
    ASSERT_EQ(lines.size(), c.lines.size()) << o.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
      EXPECT_NE(lines[i].find("nothing saved"), std::string::npos) << lines[i];
    }
    EXPECT_FALSE(fs::exists("o"));

    // --lenient runs as before: warnings only, the module's own values, a saved set.
    const Outcome lenient = kelvra(run_args(c.inputs, {"--lenient"}));
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_NE(lenient.err.find("kelvradll: warning"), std::string::npos) << lenient.err;
    EXPECT_TRUE(fs::is_regular_file("o/echo.txt"));
  }
  kelvra::ScratchDir dir;
  const Outcome good = kelvra(run_args(kAllInputs));
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "");
}

// ---------------------------------------------------------------- module failures

TEST(KelvraFailure, ARefusalOrFileFailureLineFailsTheRun) {
  struct Case {
    const char* row;
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of the first stderr line
  };
  const Case cases[] = {
      {"refusal, nothing handed back", run_args(replaced(kAllInputs, "label", "label=refuse")), 1,
       "kelvra run: kelvra_probe failed, nothing saved: kelvra_probe: \"label\" asks for a refusal; nothing handed back"},
      {"file failure, arrays still handed back", run_args(replaced(kAllInputs, "label", "label=fail-file")), 1,
       "kelvra run: kelvra_probe failed, nothing saved: kelvra_probe: cannot write \"probe.txt\"; the results are still handed back"},
      {"a wrong command line comes first", run_args(replaced(replaced(kAllInputs, "label", "label=fail-file"), "x", "")), 2,
       "kelvra run: kelvra_probe reads \"x\" as a real, not given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    kelvra::ScratchDir dir;
    const Outcome o = kelvra(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err.rfind(c.err, 0), 0u) << o.err;
    EXPECT_FALSE(fs::exists("o"));
  }
}

// A refusal of a real module: the simulator's weight total would overflow.
TEST(KelvraFailure, SimulatorRefusalExitsOne) {
  kelvra::ScratchDir dir;
  const Outcome o = kelvra({"run", "mc_dynamic_gauss", "N=2147483647", "PW=0.01", "HW=5", "HL=0", "D=1.5707964",
                            "RUNNO=1", "TH=1", "--out", "o"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.rfind("kelvra run: mc_dynamic_gauss failed, nothing saved: mc_dynamic_gauss: \"N\"", 0), 0u) << o.err;
  EXPECT_FALSE(fs::exists("o"));
}

// ---------------------------------------------------------------- all-or-none saves

std::vector<std::string> previous_set() {
  const Outcome o = kelvra(run_args(kAllInputs));
  EXPECT_EQ(o.status, 0) << o.err;
  return tree("o");
}

TEST(KelvraSave, TheNewSetReplacesThePreviousOneWhole) {
  kelvra::ScratchDir dir;
  previous_set();
  // A result of an earlier module, listed by its set.
  { std::ofstream("o/old.txt") << "# old [1]\n5\n"; }
  { std::ofstream("o/.kelvra-set", std::ios::app) << "old.txt\n"; }
  { std::ofstream("o/echo.txt.tmp-99999999") << "# echo [9]\n1\n"; }    // left by a killed save
  fs::create_directory(".o.kelvra-99999999");                           // a staging folder of a killed save
  { std::ofstream(".o.kelvra-99999999/echo.txt") << "# echo [9]\n"; }
  const Outcome o = kelvra(run_args(replaced(kAllInputs, "n", "n=42")));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(tree("o"), (std::vector<std::string>{"o/.kelvra-set", "o/codes.txt", "o/columns-3.txt", "o/echo.txt",
                                                  "o/grid.txt", "o/idx.txt", "o/w.txt"}));
  EXPECT_EQ(rows_of(slurp("o/echo.txt")).substr(0, 3), "42\n");
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".kelvra-"), std::string::npos) << e.path();
}

TEST(KelvraSave, AFolderWithOtherFilesIsRefusedUntouched) {
  struct Case {
    const char* row;
    std::vector<std::string> out;
    std::string message;
  };
  const Case cases[] = {
      {"a file kelvra did not save", {"--out", "o"}, "it holds \"notes.md\", which kelvra did not write"},
      {"a text file with another header", {"--out", "o"}, "it holds \"notes.txt\", which kelvra did not write"},
      {"a column file another program wrote", {"--out", "o"}, "it holds \"table.txt\", which kelvra did not write"},
      // A result kelvra run wrote but no set listed (saved there by hand):
      // it may be the only copy.
      {"a result saved by hand", {"--out", "o"}, "it holds \"kept.txt\", an output kelvra wrote but not as a listed set"},
      {"the current folder", {"--out", "."}, "it holds the current folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    kelvra::ScratchDir dir;
    previous_set();
    if (c.message.find("notes.txt") != std::string::npos)
      std::ofstream("o/notes.txt") << "# my notes [draft]\n";
    else if (c.message.find("table.txt") != std::string::npos)
      std::ofstream("o/table.txt") << "# written by: me\n# t y\n0 1\n";
    else if (c.message.find("kept.txt") != std::string::npos)
      fs::copy_file("o/echo.txt", "o/kept.txt");
    else
      std::ofstream("o/notes.md") << "mine\n";
    const std::vector<std::string> before = tree(".");
    std::vector<std::string> args = {"run", kProbe};
    args.insert(args.end(), c.out.begin(), c.out.end());
    args.insert(args.end(), kAllInputs.begin(), kAllInputs.end());
    const Outcome o = kelvra(args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(tree("."), before);
  }
}

// A save cut short by the file-size limit, once under SIGXFSZ's default
// action and once with it ignored by the caller: the output set ignores the
// signal (support/output_set.h), so both are a failed write (exit 1), and
// the previous set stays exactly as it was.
TEST(KelvraSave, ACutSaveLeavesThePreviousSetIntact) {
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "SIGXFSZ ignored by the caller" : "SIGXFSZ at its default action");
    kelvra::ScratchDir dir;
    const std::vector<std::string> files = previous_set();
    std::vector<std::string> contents;
    for (const std::string& f : files) contents.push_back(slurp(f));
    // codes.txt (255 lines) passes 300 bytes; echo.txt, written first, does not.
    const Outcome o = kelvra(run_args(replaced(kAllInputs, "n", "n=7")), {}, Limits{300, ignore});
    // Either way the write fails (kelvra ignores the signal itself): one
    // line, exit 1, never a kill part way through the set.
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot write o/codes.txt: File too large; no result file written"), std::string::npos) << o.err;
    EXPECT_EQ(tree("o"), files);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(slurp(files[i]), contents[i]) << files[i];
    // The next save clears whatever the cut one left beside the folder.
    ASSERT_EQ(kelvra(run_args(kAllInputs)).status, 0);
    for (const auto& e : fs::directory_iterator("."))
      EXPECT_EQ(e.path().filename().string().find(".kelvra-"), std::string::npos) << e.path();
  }
}

// ---------------------------------------------------------------- plug-in parameters

TEST(KelvraDescribe, KuboDynamicShowsFourNamedParametersWithUnits) {
  kelvra::ScratchDir dir;
  const Outcome o = kelvra({"describe", "kubo_dynamic"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = lines_of(o.out);
  // The names and units as relax/kubo_dynamic/CMakeLists.txt declares them.
  const std::vector<std::string> expected = {
      "kubo_dynamic: dynamic Gaussian Kubo–Toyabe relaxation (strong collisions, zero field)",
      "  f(t) = G_KT(Δ, ν, |t|)·P1 + P4",
      "  entry _KUBO_DYNAMIC@8 in kubo_dynamic.so",
      "  parameters (4):",
      "    P1   amplitude  [data]  amplitude of the relaxing signal",
      "    P2   delta      [µs⁻¹]  Δ, width of the static Gaussian field distribution as a rate",
      "    P3   nu         [µs⁻¹]  ν, field-fluctuation rate",
      "    P4   baseline   [data]  constant baseline",
  };
  EXPECT_EQ(lines, expected);
}

// One dataset of the multi-dataset function is kubo_gauss_damped at τ = t −
// offset; with offset 0 both print the same values, also for a layout that
// needs more positions than a fixed-length vector of 4096 held.
TEST(KelvraEval, MultiDatasetVectorIsSizedFromItsLayout) {
  kelvra::ScratchDir dir;
  const Outcome multi = kelvra({"eval", "multi_kubo_gauss_damped", "1,4,1,0,10,0,1,0.5,0.2,0.1", "--times", "0.5,2"});
  const Outcome single = kelvra({"eval", "kubo_gauss_damped", "1,0.5,0.2,0.1", "--times", "0.5,2"});
  ASSERT_EQ(multi.status, 0) << multi.err;
  EXPECT_EQ(multi.err, "");
  EXPECT_EQ(rows_of(multi.out), rows_of(single.out));

  // 1000 datasets (the most the plug-in holds), each dataset's amplitude
  // listed three times over: 3 + 2000 + 3 + 3·(1000 + 3) = 5015 positions.
  {
    std::ofstream p("layout.txt");
    p << "1000 4 3\n";
    for (int j = 1; j <= 1000; ++j) p << "0 " << j << "\n";
    p << "1 1 1\n";
    for (int pass = 0; pass < 3; ++pass) {
      for (int j = 0; j < 1000; ++j) p << "1 ";
      p << "0.5 0.2 0.1\n";
    }
  }
  const Outcome wide = kelvra({"eval", "multi_kubo_gauss_damped", "@layout.txt", "--times", "0.5"});
  EXPECT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(wide.err, "");
  EXPECT_EQ(rows_of(wide.out), lines_of(rows_of(single.out))[0] + "\n");
}

// --plot draws what eval prints and leaves the printed values as they are; a
// figure name of no known kind is refused before anything is evaluated.
TEST(KelvraEval, PlotDrawsThePrintedValues) {
  kelvra::ScratchDir dir;
  const std::vector<std::string> args = {"eval", "kubo_dynamic", "1,0.5,0.2,0", "--points", "51"};
  std::vector<std::string> drawn_args = args, bad_args = args;
  drawn_args.insert(drawn_args.end(), {"--plot", "kt.png"});
  bad_args.insert(bad_args.end(), {"--plot", "kt.gif"});
  const Outcome plain = kelvra(args), drawn = kelvra(drawn_args), bad = kelvra(bad_args);
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.err, "");
  EXPECT_EQ(drawn.out, plain.out);
  const std::string png = slurp("kt.png");
  EXPECT_GT(png.size(), 1000u);  // a drawn figure, not an empty page
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "kelvra eval: --plot kt.gif: name it .png, .svg or .pdf\n");
  EXPECT_FALSE(fs::exists("kt.gif"));
}

}  // namespace
