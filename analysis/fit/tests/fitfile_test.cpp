/*
 * Checks how the TOML text of a fit file becomes a problem, a model and blocks of data, and where
 * each mistake is reported. Most tests take one good text, change a passage with replace, write
 * the result to the working folder and read it back. The path runs from read_fit_file to
 * build_model to make_block, which is given a hand-made series instead of a data file. The first
 * refusal on that path is thrown as a FitFileError whose message starts with path, line and key,
 * while check_setup returns its findings as a list. Expected line numbers are counted in the texts
 * here, so a line added to a text shifts them.
 */
#include "analysis/fit/fitfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace analysis::fit;
namespace fs = std::filesystem;

const char* const kGood = R"toml([[data]]
file = "run.nxs"
type = "asymmetry"
forward = { histograms = [1, 2, 3] }
backward = { histograms = [4, 5], t0 = 12.5, bins = [10, 900] }
bins = [40, 1500]
alpha = 1.13622
pack = 2
range = [0.2, 14.0]

[parameters]
asym  = { value = 0.17 }
field = { value = 71.0, step = 0.5 }
phase = { value = 0.07 }
rate  = { value = 0.15, min = 0.0 }
beta  = { value = 1.2, min = 0.1, max = 3.0, fixed = true }

[model]
asymmetry = "cos_expdamp(asym, gamma_mu*field, phase, 0, 0) * stretched_decay(1, rate, beta, 0)"
)toml";

// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before a caller reads it. The path returned is absolute, so a test can compare the start of a
// message with it. An existing file of that name is overwritten; no two tests here share a name,
// which matters when tests run in parallel in one folder.
std::string write(const std::string& name, const std::string& text) {
  const fs::path p = fs::current_path() / name;
  std::ofstream(p) << text;
  return p.string();
}

// Changes the first occurrence only and works on its own copy of the text. A missing passage
// throws: otherwise an edit of the fixture could leave a case testing the unchanged text.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + from);
  return s.replace(at, from.size(), to);
}

TEST(FitFile, ReadsTheExample) {
  const std::string path = write("good.toml", kGood);
  const FitProblem f = read_fit_file(path);
  ASSERT_EQ(f.data.size(), 1u);
  const DataSelection& d = f.data[0];
  // A relative data path is taken from the fit file's folder, which here is the working folder.
  EXPECT_EQ(d.file, (fs::current_path() / "run.nxs").string());
  EXPECT_EQ(d.asymmetry.forward.histograms, (std::vector<int>{1, 2, 3}));
  // The forward group gives no bins of its own, so it takes the block's [40, 1500].
  EXPECT_EQ(d.asymmetry.forward.bins->first, 40);
  EXPECT_EQ(d.asymmetry.backward.bins->last, 900);  // the group's own bins win
  EXPECT_EQ(*d.asymmetry.backward.t0, 12.5);
  EXPECT_EQ(d.asymmetry.alpha, 1.13622);
  EXPECT_EQ(d.asymmetry.reduction.pack, 2);
  EXPECT_EQ(d.range_first, 0.2);
  ASSERT_EQ(f.parameters.size(), 5u);  // in the file's order
  EXPECT_EQ(f.parameters[0].name, "asym");
  EXPECT_EQ(f.parameters[1].step, 0.5);
  EXPECT_EQ(f.parameters[3].min, 0.0);
  EXPECT_TRUE(f.parameters[4].fixed);
  // No [fit] method is written, so this is the default for an asymmetry block. The histogram text
  // in SetupMistakesAreFoundTogether gets a likelihood fit the same way.
  EXPECT_EQ(f.options.statistic, Statistic::chi2);
  const auto model = build_model(f);
  // The five are asym, field, phase, rate and beta; gamma_mu in the formula is a constant and is
  // not counted.
  EXPECT_EQ(model->parameters().size(), 5u);
}

// Every bad input gives one error naming the file, the line and the key.
TEST(FitFile, BadInputNamesFileLineAndKey) {
  const struct {
    std::string from, to;
    // Blocks are counted from 1 in keys, so data[1] is f.data[0].
    std::string where;  // ":LINE: KEY"
    std::string says;
  } cases[] = {
      {"pack = 2", "pack = = 2", ":8: syntax", ""},
      {"pack = 2", "packing = 2", ":8: data[1].packing", "unknown key"},
      {"t0 = 12.5", "t_zero = 12.5", ":5: data[1].backward.t_zero", "unknown key"},
      {"beta  = { value = 1.2,", "beta  = { val = 1.2,", ":16: parameters.beta.val", "unknown key"},
      {"stretched_decay(1,", "strechted_decay(1,", ":19: model.asymmetry", "unknown plug-in strechted_decay"},
      {"phase, 0, 0)", "phase, 0)", ":19: model.asymmetry", "cos_expdamp takes 5 arguments, 4 given"},
      {"rate, beta, 0)", "rte, beta, 0)", ":19: model.asymmetry", "unknown parameter rte"},
      {"range = [0.2, 14.0]", "range = [14.0, 0.2]", ":9: data[1].range", "empty fit range"},
      {"min = 0.1, max = 3.0", "min = 1.5, max = 3.0", ":16: parameters.beta.value", "outside its bounds [1.5, 3]"},
      {"type = \"asymmetry\"", "type = \"asymmetric\"", ":3: data[1].type", "expected"},
      {"bins = [40, 1500]", "bins = [1500, 40]", ":6: data[1].bins", "first <= last"},
      {"alpha = 1.13622", "alpha = \"a\"", ":7: data[1].alpha", "unknown parameter a"},
      {"phase = { value = 0.07 }", "phase = { value = 0.07 }\nunused = 3", ":15: parameters.unused",
       "neither the model"},
      {"type = \"asymmetry\"\nforward = { histograms = [1, 2, 3] }\n"
       "backward = { histograms = [4, 5], t0 = 12.5, bins = [10, 900] }\nbins = [40, 1500]\nalpha = 1.13622",
       "type = \"histogram\"\ngroup = { histograms = [1, 2, 3] }\nn0 = \"\"", ":5: data[1].n0", "N0 parameter"},
      {"[model]", "[fit]\nmethod = \"likelihood\"\n[model]", ":19: fit.method", "every data block must be"},
      // TOML's nan and inf are numbers, but no start value or bound can be one.
      {"value = 0.07", "value = nan", ":14: parameters.phase.value", "not a finite number"},
      {"min = 0.0 }", "min = -inf }", ":15: parameters.rate.min", "not a finite number"},
      {"max = 3.0", "max = +inf", ":16: parameters.beta.max", "not a finite number"},
      {"range = [0.2, 14.0]", "range = [0.2, inf]", ":9: data[1].range", "not a finite number"},
      {"[model]", "[fit]\nview_pack = 0\n[model]", ":19: fit.view_pack", "1 to 1000000"},
      {"[model]", "[fit]\nx_range = [5.0, 1.0]\n[model]", ":19: fit.x_range", "low < high"},
      {"[model]", "[fit]\ny_range = [0.1]\n[model]", ":19: fit.y_range", "[first, last]"},
      {"[model]", "[fit]\nresiduals = \"sigma\"\n[model]", ":19: fit.residuals", "\"normalised\""},
      {"[model]", "[fit]\nhistogram_view = \"raw\"\n[model]", ":19: fit.histogram_view", "\"counts\""},
      {"[model]", "[fit]\nfigures = \"gif\"\n[model]", ":19: fit.figures", "\"none\""},
      {"[model]", "[fit]\npages = \"no\"\n[model]", ":19: fit.pages", "true or false"},
      {"[model]", "[fit]\nstarts = 0\n[model]", ":19: fit.starts", "expected 1 to 100000"},
      {"[model]", "[fit]\np_value = \"bootstrap\"\n[model]", ":19: fit.p_value", "\"simulated\""},
      {"[model]", "[fit]\ntoys = 100\n[model]", ":19: fit.toys", "p_value = \"simulated\" only"},
      {"[model]", "[fit]\nseed = 7\n[model]", ":19: fit.seed", "p_value = \"simulated\" only"},
      {"[model]", "[fit]\np_value = \"simulated\"\nseed = -1\n[model]", ":20: fit.seed", "0 or more"},
      {"[model]", "[fit]\np_value = \"simulated\"\nseed = 1.5\n[model]", ":20: fit.seed", "an integer"},
      {"[model]", "[sequence]\nfiles = [\"a.bin\"]\nstart = \"first\"\n[model]", ":20: sequence.start",
       "\"previous\", \"file\" or \"best\""},
  };
  for (const auto& c : cases) {
    const std::string path = write("bad.toml", replace(kGood, c.from, c.to));
    try {
      const FitProblem f = read_fit_file(path);
      // A mistake may be refused by the reading or by the building of the model, and the test does
      // not say which; both therefore run inside the try.
      build_model(f);
      // This records a failure and goes on, so one accepted mistake does not hide the cases after
      // it.
      ADD_FAILURE() << c.to << " was accepted";
    } catch (const FitFileError& e) {
      const std::string m = e.what();
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // message begins with path, line and key.
      EXPECT_EQ(m.rfind(path + c.where, 0), 0u) << m;
      EXPECT_NE(m.find(c.says), std::string::npos) << m;
    }
  }
}

// Keys dotted or values nested tens of thousands deep would exhaust the TOML
// parser's stack: refused as syntax before it runs. Fit files of the usual
// shape (dotted keys, inline tables, brackets inside strings) pass.
TEST(FitFile, DeepKeysAndNestingAreRefusedBeforeParsing) {
  // The header is left open, and the cases close it in two ways: "]" makes a table, an extra pair
  // of brackets an array of tables. With 40000 times ".a" after the first "a" the key has 40001
  // parts, far over the limit of 32.
  std::string dotted = "[a";
  for (int k = 0; k < 40000; ++k) dotted += ".a";
  std::string inline_key = "x = { a";
  for (int k = 0; k < 40000; ++k) inline_key += ".a";
  // The second case opens with a comment full of brackets: it must count as a line, hence ":2:",
  // but not as nesting. The last case is harmless TOML, one long comment of 5 MiB, so only its
  // size can have it refused.
  const struct {
    std::string text;
    std::string says;
  } cases[] = {
      {dotted + "]\n", ":1: syntax: a key of more than 32 dotted parts"},
      {"# a comment [[[[\n[" + dotted + "]]\n", ":2: syntax: a key of more"},
      {"x = " + std::string(40000, '[') + std::string(40000, ']') + "\n", ":1: syntax: values nested more than 32"},
      {inline_key + " = 1 }\n", ":1: syntax: a key of more than 32 dotted parts"},
      {"x = 1\n" + std::string(5 << 20, '#'), ":1: syntax: the file is larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    const std::string path = write("deep.toml", c.text);
    try {
      read_fit_file(path);
      ADD_FAILURE() << c.says << ": accepted";
    } catch (const FitFileError& e) {
      // The printed message is cut to 200 characters, since it might quote a key of some 80000.
      EXPECT_EQ(std::string(e.what()).rfind(path + c.says, 0), 0u) << std::string(e.what()).substr(0, 200);
    }
  }
  // Brackets and dots in strings and comments, a multi-line string and a
  // dotted key of a sound depth are no shape problem: the fit file's own
  // checks come next.
  const std::string fine = replace(kGood, "[model]", "[model]\n# [[[[ a.b.c.d ]]]]") +
                           "[sequence]\nfiles = [\"a[1].bin\", '''b.c\n[[[''']\nx.y.z = 1\n";
  // The text carries the unknown key x.y.z on purpose. Being refused for that key, and not for
  // syntax, shows that the shape check let the brackets and dots through and that the parser ran.
  try {
    read_fit_file(write("fine.toml", fine));
    ADD_FAILURE() << "the key sequence.x was accepted";
  } catch (const FitFileError& e) {
    EXPECT_NE(std::string(e.what()).find("sequence.x: unknown key"), std::string::npos) << e.what();
  }
}

// The set-up checks that need no data, all reported together.
TEST(FitFile, SetupMistakesAreFoundTogether) {
  const std::string histogram = replace(
      replace(kGood,
              "type = \"asymmetry\"\nforward = { histograms = [1, 2, 3] }\n"
              "backward = { histograms = [4, 5], t0 = 12.5, bins = [10, 900] }\nbins = [40, 1500]\nalpha = 1.13622",
              "type = \"histogram\"\ngroup = { histograms = [1, 2, 3], background = [5, 30] }"),
      "beta  = { value = 1.2, min = 0.1, max = 3.0, fixed = true }",
      "beta  = { value = 1.2, min = 0.1, max = 3.0, fixed = true }\nN0 = 100\nN_bkg = 1");
  std::string all_fixed = kGood;
  for (const char* v : {"0.17 }", "71.0, step = 0.5 }", "0.07 }", "0.15, min = 0.0 }"})
    all_fixed = replace(all_fixed, std::string("{ value = ") + v, std::string("{ value = ") + v + ", fixed = true");
  // ("{ value = 0.17 }, fixed = true" is not TOML: put the key inside.)
  for (const char* v : {"0.17", "71.0, step = 0.5", "0.07", "0.15, min = 0.0"})
    all_fixed = replace(all_fixed, std::string("{ value = ") + v + " }, fixed = true",
                        std::string("{ value = ") + v + ", fixed = true }");
  const struct {
    std::string text;
    std::vector<std::string> says;  // each message's start after the path
  } cases[] = {
      {kGood, {}},
      {all_fixed, {":12: parameters: every parameter is fixed"}},
      // Counts with a background subtracted can be negative: no Poisson fit.
      {histogram, {":4: data[1].group.background: a likelihood fit needs the raw counts"}},
      {replace(histogram, "[[data]]", "[[data]]\nbackground = [5, 30]"),
       {":2: data[1].background: a likelihood fit needs the raw counts"}},
      {replace(histogram, "[model]", "[fit]\nmethod = \"chi2\"\n[model]"), {}},
      // A difference of periods' counts is not counts, by likelihood or χ².
      {replace(replace(histogram, ", background = [5, 30]", ""), "[[data]]", "[[data]]\nperiod = \"1-2\""),
       {":2: data[1].period: a histogram block fits counts, and the difference 1-2"}},
      {replace(replace(replace(histogram, ", background = [5, 30]", ""), "[[data]]", "[[data]]\nperiod = \"1+3-2\""),
               "[model]", "[fit]\nmethod = \"chi2\"\n[model]"),
       {":2: data[1].period: a histogram block fits counts, and the difference 1+3-2"}},
      {replace(replace(histogram, ", background = [5, 30]", ""), "[[data]]", "[[data]]\nperiod = \"1+2\""), {}},
  };
  for (const auto& c : cases) {
    const std::string path = write("setup.toml", c.text);
    const auto found = check_setup(read_fit_file(path));
    // The sizes must agree before the loop below, which indexes the expected list by the number
    // found. A mismatch ends the whole test, so later cases do not run.
    ASSERT_EQ(found.size(), c.says.size()) << (found.empty() ? std::string("none") : found.front());
    for (std::size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k].rfind(path + c.says[k], 0), 0u) << found[k];
  }
}

// A model quoted in a message is cut to its ends when longer than a line.
TEST(FitFile, AnOverlongModelIsQuotedCut) {
  const std::string good_model =
      "\"cos_expdamp(asym, gamma_mu*field, phase, 0, 0) * stretched_decay(1, rate, beta, 0)\"";
  // Drops the closing quote so that terms can be appended; it is put back when the text is
  // written.
  std::string model = good_model.substr(0, good_model.size() - 1);
  // Each term has 36 characters, so the 40 add 1440 to the formula.
  for (int k = 0; k < 40; ++k) model += " + stretched_decay(1, rate, beta, 0)";
  // The unclosed parenthesis is at the far end, while the quotation must still show how the
  // formula begins.
  model += " + (1";
  const std::string path = write("long.toml", replace(kGood, good_model, model + "\""));
  try {
    build_model(read_fit_file(path));
    ADD_FAILURE() << "accepted";
  } catch (const FitFileError& e) {
    const std::string m = e.what();
    // The bound is relative to the path, whose length depends on the folder the test runs in.
    // Quoting the formula whole would exceed it several times over.
    EXPECT_LT(m.size(), path.size() + 200) << m;
    EXPECT_NE(m.find("unbalanced \"(\" in \"cos_expdamp(asym, gamma_mu*field"), std::string::npos) << m;
    EXPECT_NE(m.find(" … "), std::string::npos) << m;
  }
}

// How the figures and the page show the fit: [fit] view_pack, x_range,
// y_range, residuals, histogram_view and figures = "none".
TEST(FitFile, ReadsTheViewKeys) {
  const FitProblem f = read_fit_file(write("view.toml", replace(kGood, "[model]",
                                                             "[fit]\nview_pack = 8\nx_range = [0.5, 6]\n"
                                                             "y_range = [-0.3, 0.3]\nresiduals = \"normalised\"\n"
                                                             "histogram_view = \"counts\"\nfigures = \"none\"\n[model]")));
  EXPECT_EQ(f.view.view_pack, 8);
  // The upper end is written as the integer 6 and must read as 6.0.
  EXPECT_EQ(f.view.x_range, std::make_pair(0.5, 6.0));
  EXPECT_EQ(f.view.y_range, std::make_pair(-0.3, 0.3));
  EXPECT_TRUE(f.view.normalised_residuals);
  EXPECT_TRUE(f.view.raw_counts);
  EXPECT_EQ(f.figure_format, "none");
  const FitProblem d = read_fit_file(write("plain.toml", kGood));
  EXPECT_EQ(d.view.view_pack, 0);  // automatic
  EXPECT_FALSE(d.view.x_range || d.view.y_range || d.view.normalised_residuals || d.view.raw_counts);
}

TEST(FitFile, EmptyRangeAfterReductionNamesTheRange) {
  const FitProblem f = read_fit_file(write("good_range.toml", kGood));
  const auto model = build_model(f);
  // The points lie at 20 to 29 µs, all outside the range of 0.2 to 14. This shows only once there
  // are data, yet the message must still name the key and line of the fit file.
  analysis::Series s;
  for (int i = 0; i < 10; ++i) {
    s.time_us.push_back(20.0 + i);
    s.value.push_back(0.1);
    s.error.push_back(0.01);
  }
  try {
    make_block(f, 0, *model, s);
    ADD_FAILURE() << "accepted";
  } catch (const FitFileError& e) {
    EXPECT_NE(std::string(e.what()).find(":9: data[1].range: empty fit range: no data between 0.2 and 14"),
              std::string::npos)
        << e.what();
  }
  // One point moved to 1 µs is enough for a block, which keeps that point and drops the nine still
  // outside.
  s.time_us[0] = 1.0;
  const Block b = make_block(f, 0, *model, s);
  EXPECT_EQ(b.time_us, std::vector<double>{1.0});
  // For each model parameter, index holds its position in the problem's parameter list. The
  // formula and the file name them in the same order here, so the positions are simply 0 to 4.
  EXPECT_EQ(b.index, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(FitFile, MapGivesABlockItsOwnParameter) {
  // phase_back goes in ahead of the others and takes position 0, moving asym to 1, field to 2 and
  // phase to 3. For the model's third parameter the first block must therefore point to 3 and the
  // second to 0, while both point to 2 for field.
  std::string two = replace(kGood, "[parameters]", R"toml([[data]]
file = "run.nxs"
forward = { histograms = "1-3" }
backward = { histograms = "4-5" }
range = [0.2, 10.0]
map = { phase = "phase_back" }

[parameters]
phase_back = 3.0)toml");
  const FitProblem f = read_fit_file(write("two.toml", two));
  ASSERT_EQ(f.data.size(), 2u);
  EXPECT_EQ(f.data[1].asymmetry.forward.histograms, (std::vector<int>{1, 2, 3}));
  const auto model = build_model(f);
  // Both times lie inside both blocks' ranges, so neither block is refused as empty.
  analysis::Series s{{1.0, 2.0}, {0.1, 0.1}, {0.01, 0.01}};
  const Block b0 = make_block(f, 0, *model, s), b1 = make_block(f, 1, *model, s);
  EXPECT_EQ(f.parameters[b0.index[2]].name, "phase");
  EXPECT_EQ(f.parameters[b1.index[2]].name, "phase_back");
  EXPECT_EQ(b0.index[1], b1.index[1]);
  // The left side of a map entry is the model's name and the right side the fit parameter that
  // stands in for it; here the left side is wrong.
  const std::string bad = replace(two, "map = { phase", "map = { phaze");
  try {
    build_model(read_fit_file(write("two.toml", bad)));
    ADD_FAILURE() << "accepted";
  } catch (const FitFileError& e) {
    EXPECT_NE(std::string(e.what()).find("data[2].map.phaze: the model has no parameter phaze"), std::string::npos)
        << e.what();
  }
}

// The problem a fit file describes holds its groups as histogram numbers,
// written as a list ("1-3,7") or named in a grouping file, with each key's
// line kept aside; the expected numbers are read off the text below.
TEST(FitProblem, GroupsAreNumbersAndLinesAreAside) {
  // Written before the fit file is read, because the reading turns group names into histogram
  // numbers. Ranges include both ends: "9,11-12" gives 9, 11 and 12.
  std::ofstream("problem.xml") << "<detector-grouping><group name=\"fwd\"><ids val=\"1-4\"/></group>"
                                  "<group name=\"bwd\"><ids val=\"9,11-12\"/></group><pair name=\"long\">"
                                  "<forward-group val=\"fwd\"/><backward-group val=\"bwd\"/></pair></detector-grouping>";
  // The three blocks choose their groups by list, by group name and by pair. The second writes
  // backward before forward, so the sides must be told apart by key and not by order.
  const FitProblem f = read_fit_file(write("problem.toml", R"toml([[data]]
file = "run.nxs"
forward = { histograms = "1-3,7" }
backward = { histograms = "4-5", t0 = 12.5 }
range = [0.2, 10.0]

[[data]]
file = "run.nxs"
grouping = "problem.xml"
backward = { group = "bwd" }
forward = { group = "fwd" }
range = [0.2, 10.0]

[[data]]
file = "run.nxs"
grouping = "problem.xml"
pair = "long"
range = [0.2, 10.0]

[parameters]
asym = 0.2

[model]
asymmetry = "asym"
)toml"));
  ASSERT_EQ(f.data.size(), 3u);
  EXPECT_EQ(f.data[0].asymmetry.forward.histograms, (std::vector<int>{1, 2, 3, 7}));
  EXPECT_EQ(f.data[0].asymmetry.backward.histograms, (std::vector<int>{4, 5}));
  EXPECT_TRUE(f.data[0].grouping_groups.empty());
  for (std::size_t k : {1u, 2u}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(f.data[k].asymmetry.forward.histograms, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(f.data[k].asymmetry.backward.histograms, (std::vector<int>{9, 11, 12}));
    // Both ways of using the grouping file keep the names behind the numbers; for the third block
    // they come from the pair, as it names no group itself.
    EXPECT_EQ(f.data[k].grouping_groups, (std::map<std::string, std::string>{{"forward", "fwd"}, {"backward", "bwd"}}));
  }
  // Lines as written: the block, its keys, a side's own keys.
  EXPECT_EQ(f.lines.line("data[1]"), 1);
  EXPECT_EQ(f.lines.line("data[1].forward.histograms"), 3);
  EXPECT_EQ(f.lines.line("data[1].backward.t0"), 4);
  EXPECT_EQ(f.lines.line("data[2].forward.group"), 11);
  EXPECT_EQ(f.lines.line("data[3].pair"), 17);
  EXPECT_EQ(f.lines.line("parameters.asym"), 21);
  EXPECT_EQ(f.lines.line("model.asymmetry"), 24);
  // f.data counts from 0, so this is the block that keys call data[3], whose groups come from its
  // pair.
  EXPECT_EQ(f.line_in(f.data[2], "forward"), 14);  // not written: the line of its [[data]]
}

// A histogram list that does not read is refused with the fit file, at its
// key, before any data file is looked at (run.nxs does not exist here).
TEST(FitProblem, ABadHistogramListIsRefusedAtItsKey) {
  // In turn a range without an end, a reversed range, something that is no number, and an empty
  // entry between commas.
  for (const char* bad : {"1-", "3-1", "a", "1,,2"}) {
    SCOPED_TRACE(bad);
    const std::string path = write("bad_list.toml", replace(kGood, "forward = { histograms = [1, 2, 3] }",
                                                           std::string("forward = { histograms = \"") + bad + "\" }"));
    try {
      read_fit_file(path);
      ADD_FAILURE() << "accepted";
    } catch (const FitFileError& e) {
      // The message must quote the list as written; the reason after the last colon is left open.
      EXPECT_EQ(std::string(e.what()).rfind(path + ":4: data[1].forward.histograms: histogram list \"" + bad + "\": ", 0),
                0u)
          << e.what();
    }
  }
}

// A fit file's text given in memory (a translated set-up) reads as the file
// would: named as given in messages, its data paths taken from that name's folder.
TEST(FitProblem, TextInMemoryReadsAsAFile) {
  // The second argument only lends its name and folder: the text is already in memory, so no such
  // file has to exist.
  const FitProblem f = read_fit_text(kGood, "/somewhere/setup.msr.toml");
  EXPECT_EQ(f.path, "/somewhere/setup.msr.toml");
  EXPECT_EQ(f.data[0].file, "/somewhere/run.nxs");
  EXPECT_EQ(f.data[0].asymmetry.forward.histograms, (std::vector<int>{1, 2, 3}));
  try {
    read_fit_text(replace(kGood, "pack = 2", "pack = 0"), "/somewhere/setup.msr.toml");
    ADD_FAILURE() << "accepted";
  } catch (const FitFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("/somewhere/setup.msr.toml:8: data[1].pack: pack must be 1 or more", 0), 0u)
        << e.what();
  }
}

}  // namespace
