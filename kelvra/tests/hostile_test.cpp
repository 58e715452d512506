// Hostile command lines against the built program: each gives its one error
// line and exit status quickly (no hang, no crash, nothing saved).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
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

TEST(KelvraHostile, EveryHostileCommandLineFailsWithItsOwnLine) {
  struct Case {
    const char* row;
    std::vector<std::string> args;
    int status;
    std::string message;  // a piece of the error line
    int lines = 1;        // stderr lines
  };
  // The probe's inputs, all good, with `extra` given in place of those it names.
  auto probe = [](const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"run", kProbe, "--out", "o"};
    for (const char* input : {"n=1", "x=0.5", "label=a", "counts=1,2,3,4", "weights=1,2,3"}) {
      const std::string name = std::string(input).substr(0, std::string(input).find('='));
      bool named = false;
      for (const std::string& e : extra) named = named || e.rfind(name + "=", 0) == 0;
      if (!named) a.push_back(input);
    }
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::string big_label(100000, 'L');
  const Case cases[] = {
      // commands and options
      {"unknown subcommand", {"frobnicate"}, 2, "unknown command \"frobnicate\" (commands: run, eval, list, describe"},
      {"empty subcommand", {""}, 2, "unknown command \"\""},
      {"odd bytes as subcommand", {"\xff\xfe"}, 2, "unknown command"},
      {"unknown global option", {"--verbose", "list"}, 2, "unknown option \"--verbose\""},
      {"--modules without a value", {"--modules"}, 2, "option --modules needs a value"},
      {"--modules empty", {"--modules=", "list"}, 2, "option --modules needs a folder"},
      {"unknown run option", probe({"n=1", "--bogus"}), 2, "unknown option \"--bogus\""},
      {"unknown list option", {"list", "-x"}, 2, "unknown option \"-x\""},
      {"describe unknown plug-in", {"describe", "no_such"}, 2, "\"no_such\" is not in the plug-in catalogue"},
      {"describe a command module", {"describe", "mc_dynamic_gauss"}, 2, "is not in the plug-in catalogue"},
      {"describe two names", {"describe", "kubo_gauss", "kubo_lorentz"}, 2, "unexpected \"kubo_lorentz\""},
      // modules
      {"missing module", {"run", "no_such_module"}, 1, "no module \"no_such_module\""},
      {"odd bytes as a module name", {"run", "\x01\xff"}, 1, "no module"},
      {"a path that is no library", {"run", "/etc/hostname"}, 1, "is not an ELF shared library"},
      {"a folder as module", {"run", "./folder"}, 1, "no module file ./folder"},
      // inputs of run
      {"bad number for an integer", probe({"n=12abc"}), 2, "reads \"n\" as an integer, given \"12abc\""},
      {"integer past 32 bits", probe({"n=99999999999"}), 2, "reads \"n\" as an integer, given \"99999999999\""},
      {"odd bytes as a number", probe({"n=\xff\xfe"}), 2, "reads \"n\" as an integer, given \"\xff\xfe\""},
      {"control character in a name", probe({"m\x01=1"}), 2, "has a blank or control character"},
      {"blank in a name", probe({"m x=1"}), 2, "has a blank or control character"},
      {"bad list", probe({"n=1", "counts=1,,2,3"}), 2, "reads \"counts\" as a list of 4 integers, given \"1,,2,3\""},
      {"huge string is cut, not refused", probe({"n=1", "label=" + big_label}), 0, "is longer than 255 characters"},
      {"@file missing", probe({"n=1", "counts=@absent.txt"}), 2, "cannot read @absent.txt for \"counts\""},
      {"@file a folder", probe({"n=1", "counts=@folder"}), 2, "it is a folder"},
      {"@file a FIFO (would block)", probe({"n=1", "counts=@fifo"}), 2, "it is not a regular file"},
      {"@file a device (never ends)", probe({"n=1", "counts=@/dev/zero"}), 2, "it is not a regular file"},
      {"@file with a NUL byte", probe({"n=1", "counts=@nul.txt"}), 2, "item 2, \"2?3\", is not a number"},
      {"@file with an endless token", probe({"n=1", "counts=@long.txt"}), 2, "item 1"},
      // eval
      {"bad number", {"eval", "quadratic", "1,2,x"}, 2, "\"x\" is not a number"},
      {"bad list", {"eval", "quadratic", "1,,2,3"}, 2, "has an empty item"},
      {"too few parameters", {"eval", "kubo_dynamic", "1,0.5,0.2"}, 2, "kubo_dynamic reads 4 parameters and 3 are given"},
      {"too few for a layout's head", {"eval", "multi_kubo_gauss_damped", "1,2"}, 2, "reads at least 3 parameters"},
      {"huge layout", {"eval", "multi_kubo_gauss_damped", "1000,1000,1000", "--times", "1"}, 2,
       "layout implies 3003 parameters, 3 given"},
      {"layout past the values given", {"eval", "multi_kubo_gauss_damped", "1000,2,1000", "--times", "1"}, 2,
       "layout implies 3003 parameters, 3 given"},
      {"listed values short", {"eval", "multi_kubo_gauss_damped", "2,4,1,0,1,0,2,2,1,1"}, 2,
       "layout implies 13 parameters, 10 given"},
      {"huge point count", {"eval", "quadratic", "1,2,3", "--points", "99999999999"}, 2,
       "--points \"99999999999\" is not a whole number from 1 to 10000000"},
      {"negative point count", {"eval", "quadratic", "1,2,3", "--points=-5"}, 2, "--points \"-5\""},
      {"time past single precision", {"eval", "quadratic", "1,2,3", "--to", "1e39"}, 2, "--to \"1e39\" is not a finite time"},
      {"NaN time bound", {"eval", "quadratic", "1,2,3", "--from", "nan"}, 2, "--from \"nan\" is not a finite time"},
      {"unknown eval option", {"eval", "quadratic", "1,2,3", "--step", "1"}, 2, "unknown option \"--step\""},
      {"two parameter lists", {"eval", "quadratic", "1,2,3", "4,5,6"}, 2, "unexpected \"4,5,6\" after the parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    kelvra::ScratchDir dir;
    fs::create_directory("folder");
    ::mkfifo("fifo", 0644);
    { std::ofstream("nul.txt", std::ios::binary) << std::string("1 2\0" "3 4\n", 8); }
    { std::ofstream("long.txt") << std::string(5000, '1') << "\n"; }
    const std::vector<std::string> before = tree(".");
    const Outcome o = kelvra(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err_lines(), c.lines) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    if (c.status != 0) {
      EXPECT_EQ(tree("."), before) << "a failed command left files behind";
    }
  }
}

// Output that never reaches standard output (a full disk) is a failed run:
// exit 1 with one line, never 0. A large write fails inside fwrite and leaves
// fflush nothing to report, so every subcommand that prints is in the table.
TEST(KelvraHostile, OutputToAFullDeviceIsAFailure) {
  const std::string run = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/32482.NXS";
  const std::vector<std::string> commands = {
      "histograms " + run, "info " + run, "list", "describe kubo_gauss",
      "eval kubo_gauss 1,0.5,0 --points 100000", "asymmetry " + run + " --forward 1-16 --backward 17-32 --deadtime none --pack 4"};  // (no empty pack to note)
  kelvra::ScratchDir dir;
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    const int rc = std::system((kExe + " " + c + " >/dev/full 2>err.txt").c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    const std::string err = slurp("err.txt");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("standard output"), std::string::npos) << err;
  }
}

// NeXus v2 images on which the HDF5 library itself faults inside
// H5Aexists_by_name or H5Lexists (found by fuzz/nexus2_fuzz.cpp; the
// sanitizers name the faults, and local_heap.nxs is a SIGSEGV in any build).
// Read by the HDF5 reading program, such a file ends that program only: every
// command that reads it says so in one line naming the file and exits 1 (a
// fit, whose data block names it, 2), never by a signal. attribute_a and
// attribute_b read past a block without leaving it in a release build, where
// the over-read bytes happen to be mapped; there they may also be read.
TEST(KelvraHostile, AnHdf5LibraryFaultIsOneRefusalOfThatFile) {
  kelvra::ScratchDir dir;
  const std::string folder = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/data/fuzz/nexus2_library_faults/";
  struct Case {
    const char* file;
    bool always_refused;
  };
  const Case files[] = {{"local_heap.nxs", true}, {"attribute_a.nxs", false}, {"attribute_b.nxs", false},
                        {"attribute_c.nxs", true}};
  for (const Case& c : files) {
    const std::string path = folder + c.file;
    std::ofstream("fit.toml") << "[[data]]\nfile = \"" << path
                              << "\"\nforward = { histograms = \"1\" }\nbackward = { histograms = \"2\" }\n"
                                 "range = [0.1, 5.0]\n[parameters]\na = { value = 0.1 }\n[model]\nasymmetry = \"a\"\n"
                                 "[fit]\nfigures = \"none\"\n";
    const std::vector<std::pair<std::vector<std::string>, int>> commands = {
        {{"info", path}, 1},
        {{"histograms", path}, 1},
        {{"t0", path}, 1},
        {{"asymmetry", path, "--forward", "1", "--backward", "2"}, 1},
        {{"fit", "fit.toml", "--out", "o"}, 2}};
    for (const auto& [args, refused_status] : commands) {
      SCOPED_TRACE(std::string(c.file) + ": kelvra " + args[0]);
      const Outcome o = kelvra(args, {}, Limits{.kill_after_s = 120});
      EXPECT_LT(o.status, 128) << "ended by signal " << o.status - 128 << "\n" << o.err;
      if (o.status == 0 && !c.always_refused) continue;
      EXPECT_EQ(o.status, refused_status) << o.err;
      EXPECT_EQ(o.err_lines(), 1) << o.err;
      EXPECT_NE(o.err.find(path + ": "), std::string::npos) << o.err;
    }
  }
}

}  // namespace
