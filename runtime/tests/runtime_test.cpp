// The runtime's calls of modules: the parameter vector a plug-in is handed,
// the kind check every caller makes, one command-module call judged strictly
// or leniently, and the staging folder a module's own files wait in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/command_call.h"
#include "runtime/plugin_call.h"
#include "runtime/tests/fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kProbe = KELVRA_TESTMODULE_DIR "/kelvra_probe.so";

// Counts worked by hand from the layout's description (relax/common/multi_layout.h):
// 3 counts, N_d (offset, boundary) pairs, N_l list entries, then per list
// entry N_p values, N_d of them for the parameter the entry names.
TEST(ParameterVector, RefusesEveryVectorAPlugInWouldReadPast) {
  const struct {
    const char* row;
    const char* plugin;
    std::vector<float> given;
    std::size_t reads;    // 0: refused
    const char* message;  // part of the refusal
  } cases[] = {
      {"one short", "quadratic", {1, 2}, 0, "quadratic reads 3 parameters and 2 are given"},
      {"exact", "quadratic", {1, 2, 3}, 3, ""},
      {"one more than read", "quadratic", {1, 2, 3, 4}, 3, ""},
      {"counts only", "multi_kubo_gauss_damped", {2, 4, 0}, 0,
       "multi_kubo_gauss_damped: layout implies 7 parameters, 3 given (P1 = 2, P2 = 4, P3 = 0)"},
      {"two datasets, no list", "multi_kubo_gauss_damped", {2, 4, 0, 0, 1, 0, 2}, 7, ""},
      {"listed parameter takes N_d values", "multi_kubo_gauss_damped", {2, 2, 1, 0, 1, 0, 2, 1, 0.5f, 0.6f}, 0,
       "layout implies 11 parameters, 10 given"},
      {"listed parameter, all given", "multi_kubo_gauss_damped", {2, 2, 1, 0, 1, 0, 2, 1, 0.5f, 0.6f, 0.7f}, 11, ""},
      {"fewer than the fixed head", "multi_kubo_gauss_damped", {2}, 0, "reads at least 3 parameters and 1 is given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    if (c.reads == 0) {
      try {
        kelvra::parameter_vector(c.plugin, c.given);
        ADD_FAILURE() << "accepted";
      } catch (const kelvra::ParameterError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      EXPECT_FALSE(kelvra::reads_within(*catalogue::find(c.plugin), c.given));
    } else {
      const kelvra::ParameterVector P = kelvra::parameter_vector(c.plugin, c.given);
      EXPECT_EQ(P.reads, c.reads);
      EXPECT_EQ(P.values, c.given);
      EXPECT_TRUE(kelvra::reads_within(*catalogue::find(c.plugin), c.given));
    }
  }
}

TEST(ParameterVector, UncataloguedPlugInSeesNotANumberPastItsValues) {
  const kelvra::ParameterVector P = kelvra::parameter_vector("copy_of_quadratic", {1, 2});
  ASSERT_EQ(P.values.size(), kelvra::kUncataloguedSlots);
  EXPECT_EQ(P.values[1], 2.0f);
  EXPECT_TRUE(std::isnan(P.values[2]) && std::isnan(P.values.back()));
  EXPECT_EQ(P.reads, 2u);
}

// quadratic is P1 t² + P2 t + P3: at t = 0 and 2 with (1, 2, 3), 3 and 11.
TEST(PluginCall, CurveChecksThenEvaluates) {
  const kelvra::PluginCall q("quadratic");
  const std::vector<float> t = {0.0f, 2.0f};
  EXPECT_EQ(q.curve({1, 2, 3}, t), (std::vector<float>{3.0f, 11.0f}));
  EXPECT_THROW(q.curve({1, 2}, t), kelvra::ParameterError);
  EXPECT_THROW(kelvra::PluginCall("no_such_plugin"), std::runtime_error);
}

// The curve entry linked from gauss_decay's source serves only the build's
// own library: loaded from another folder (here a copy of it, which could as
// well be other code), the plug-in is called point by point. Its value
// exp(-(sigma t)^2) at sigma = 1, t = 1 is 1/e, worked out by hand.
TEST(PluginCall, CurveEntryOnlyForTheBuildsOwnLibraries) {
  kelvra::use_module_dir("");
  const kelvra::PluginCall own("gauss_decay");
  ASSERT_NE(own.curve_entry(), nullptr);
  const fs::path elsewhere = fs::temp_directory_path() / ("kelvra-own-" + std::to_string(::getpid()));
  fs::create_directories(elsewhere);
  fs::copy_file(std::string(kelvra::compiled_module_dir()) + "/gauss_decay.so", elsewhere / "gauss_decay.so",
                fs::copy_options::overwrite_existing);
  kelvra::use_module_dir(elsewhere.string());
  const kelvra::PluginCall other("gauss_decay");
  EXPECT_EQ(other.curve_entry(), nullptr);
  kelvra::use_module_dir(kelvra::compiled_module_dir());
  EXPECT_NE(kelvra::PluginCall("gauss_decay").curve_entry(), nullptr);
  kelvra::use_module_dir("");
  const std::vector<float> t = {1.0f};
  const std::vector<float> P = {1.0f, 1.0f, 0.0f};
  EXPECT_NEAR(own.curve(P, t)[0], std::exp(-0.5), 1e-6);
  EXPECT_EQ(own.curve(P, t), other.curve(P, t));
  fs::remove_all(elsewhere);
}

TEST(ModuleKind, EveryCallerIsRefusedAModuleOfTheOtherKind) {
  const struct {
    const char* name;
    kelvra::ModuleKind want;
    bool wrong_kind;
    const char* says;
  } cases[] = {
      {"multi_kubo_gauss_damped", kelvra::ModuleKind::Command, true, "is a relaxation plug-in, not a command module"},
      {"group_reduce", kelvra::ModuleKind::Plugin, true, "is a command module, not a relaxation plug-in"},
      {"no_such_module", kelvra::ModuleKind::Command, false, "no module \"no_such_module\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      kelvra::find_module_of_kind(c.name, c.want);
      ADD_FAILURE() << "accepted";
    } catch (const kelvra::ModuleError& e) {
      EXPECT_EQ(e.wrong_kind, c.wrong_kind);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // A plug-in is never loaded as a command module (its entry has another shape).
  EXPECT_THROW(kelvra::CommandModule("multi_kubo_gauss_damped"), kelvra::ModuleError);
  EXPECT_NO_THROW(kelvra::find_module_of_kind("group_reduce", kelvra::ModuleKind::Command));
}

// The probe reads n, x, label, counts[4], weights[3] (kelvra/tests/probe_module.cpp).
TEST(CommandCall, StrictCallsReportEveryReadThatMissedLenientOnesDoNot) {
  kelvra::CommandModule probe(kProbe);
  kelvra::Params params;
  params.set_text("n", "5");
  params.set_text("x", "fast");
  params.set_text("counts", "1,2");
  params.set_text("extra", "1");
  kelvra::Results results;
  const kelvra::CommandOutcome strict = probe.call(params, results, {});
  std::vector<std::string> names;
  for (const kelvra::ReadIssue& i : strict.issues) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"x", "label", "counts", "weights"}));
  EXPECT_EQ(strict.issues[2].given, "given 2 values: \"1,2\"");
  EXPECT_EQ(strict.unread, (std::vector<std::string>{"extra"}));
  EXPECT_TRUE(strict.failures.empty());
  EXPECT_FALSE(strict.accepted());

  kelvra::CommandOptions lenient;
  lenient.lenient = true;
  const kelvra::CommandOutcome relaxed = probe.call(params, results, lenient);
  EXPECT_TRUE(relaxed.issues.empty());
  EXPECT_TRUE(relaxed.accepted());
  // Console lines come as shown: no trailing blanks or NULs of the module's buffer.
  ASSERT_EQ(relaxed.console.size(), 1u);
  EXPECT_TRUE(relaxed.console[0].starts_with("kelvra_probe: n = 5, x = ")) << relaxed.console[0];
  EXPECT_NE(relaxed.console[0].back(), ' ');
  ASSERT_NE(results.find("echo"), nullptr);
  EXPECT_EQ(results.find("echo")->values[0], 5.0f);
}

TEST(CommandCall, RefusalLinesFailTheCall) {
  kelvra::CommandModule probe(kProbe);
  kelvra::Params params;
  params.set_int("n", 1);
  params.set_real("x", 2.0f);
  params.set_string("label", "refuse");
  params.set_int_array("counts", {1, 2, 3, 4});
  params.set_real_array("weights", {1, 2, 3});
  kelvra::Results results;
  const kelvra::CommandOutcome out = probe.call(params, results, {});
  EXPECT_TRUE(out.issues.empty());
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_TRUE(out.failures[0].ends_with("; nothing handed back")) << out.failures[0];
  EXPECT_FALSE(out.accepted());
  // The refusal is the call's one console line.
  EXPECT_EQ(out.console, out.failures);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(StagingFolder, FilesLandOnlyWhenCommittedAndNothingIsLeftBehind) {
  kelvra::ScratchDir scratch;
  fs::create_directory("out");
  write("R    0.DAT", "the user's run 0");
  {
    kelvra::StagingFolder stage(".");
    stage.prepare("out/sites.txt");
    stage.prepare("missing/x.txt");  // no such folder here: nothing to prepare
    stage.prepare("../x.txt");
    EXPECT_TRUE(fs::is_directory(fs::path(stage.path()) / "out"));
    EXPECT_FALSE(fs::exists(fs::path(stage.path()) / "missing"));
    write(fs::path(stage.path()) / "R    0.DAT", "simulated");
    // Not committed: the refused run's file never reaches the folder.
  }
  EXPECT_EQ(slurp("R    0.DAT"), "the user's run 0");
  {
    kelvra::StagingFolder stage(".");
    stage.prepare("out/sites.txt");
    write(fs::path(stage.path()) / "R    0.DAT", "simulated");
    write(fs::path(stage.path()) / "out" / "sites.txt", "sites");
    std::vector<std::string> moved = stage.commit();
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string>{"R    0.DAT", "out/sites.txt"}));
  }
  EXPECT_EQ(slurp("R    0.DAT"), "simulated");
  EXPECT_EQ(slurp("out/sites.txt"), "sites");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"R    0.DAT", "out"}));
}

// A call in a working folder writes there and comes back to where it was.
TEST(CommandCall, RunsInTheWorkingFolderItIsGivenAndReturns) {
  kelvra::ScratchDir scratch;
  const fs::path here = fs::current_path();
  kelvra::StagingFolder stage(".");
  kelvra::CommandModule sim("mc_dynamic_gauss");
  kelvra::Params params;
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"N", "20000"}, {"PW", "0.01"}, {"HW", "5"}, {"HL", "0"}, {"D", "1.5707964"}, {"RUNNO", "7"}, {"TH", "1"}})
    params.set_text(k, v);
  kelvra::Results results;
  kelvra::CommandOptions options;
  options.working_folder = stage.path();
  const kelvra::CommandOutcome out = sim.call(params, results, options);
  EXPECT_TRUE(out.accepted());
  EXPECT_EQ(fs::current_path(), here);
  EXPECT_TRUE(fs::exists(fs::path(stage.path()) / "R    7.DAT"));
  EXPECT_FALSE(fs::exists("R    7.DAT"));
}

// The staged call both kelvra run and the Python package make: a name that
// leads out through ".." is refused before anything is made (the module, run
// in the staging folder, would resolve it from there); the folders a name
// goes through are made in the staging folder; a call not committed leaves
// nothing, a committed one moves the module's files into the parent.
TEST(StagedCall, RefusesParentPathsAndMovesFilesOnlyOnCommit) {
  const struct {
    const char* value;
    bool out;
  } rows[] = {{"../x.txt", true},  {"out/../x.txt", true}, {"out/sub/../../../x", true}, {"/tmp/../x", false},
              {"plain.txt", false}, {"out/sites.txt", false}, {"..", false},              {"..x/y.txt", false}};
  for (const auto& row : rows) EXPECT_EQ(kelvra::leads_out_through_parent(row.value), row.out) << row.value;

  kelvra::ScratchDir scratch;
  fs::create_directory("out");
  kelvra::Params params;
  params.set_text("fname", "out/../../x.txt");
  try {
    kelvra::StagedCall refused(".", params);
    ADD_FAILURE() << "a name through \"..\" was taken";
  } catch (const kelvra::ParentPathInput& e) {
    EXPECT_EQ(e.name, "fname");
    EXPECT_EQ(e.value, "out/../../x.txt");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1) << "only out/ is here";

  kelvra::CommandModule sim("mc_dynamic_gauss");
  params.clear();
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"N", "20000"}, {"PW", "0.01"}, {"HW", "5"}, {"HL", "0"}, {"D", "1.5707964"}, {"RUNNO", "8"}, {"TH", "1"},
           {"note", "out/sites.txt"}})
    params.set_text(k, v);
  kelvra::Results results;
  {
    kelvra::StagedCall call(".", params);
    ASSERT_TRUE(call.staged());
    EXPECT_TRUE(call.call(sim, params, results, {}).accepted());
    EXPECT_FALSE(fs::exists("R    8.DAT"));
    // Not committed: the staging folder goes with its files.
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, (std::vector<std::string>{"out"}));
  {
    kelvra::StagedCall call(".", params);
    EXPECT_TRUE(call.call(sim, params, results, {}).accepted());
    std::vector<std::string> moved = call.commit();
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string>{"F    8.DAT", "R    8.DAT", "R    8.LOG"}));
  }
  for (const char* f : {"F    8.DAT", "R    8.DAT", "R    8.LOG"}) EXPECT_TRUE(fs::is_regular_file(f)) << f;
}

}  // namespace
