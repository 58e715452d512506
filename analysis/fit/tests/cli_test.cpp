// kelvra fit, plot and fft as a user runs them: exit status, one error line,
// and nothing written on bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const std::string kExamples = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/";

struct Outcome {
  int status;
  std::string err;
};

// Each test its own capture files: the tests run in parallel in one folder.
Outcome kelvra(const std::string& args) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const int rc = std::system((std::string(KELVRA_EXE) + " " + args + " > " + name + ".out 2> " + name + ".err").c_str());
  std::ifstream in(name + ".err");
  std::stringstream s;
  s << in.rdbuf();
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, s.str()};
}

int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

std::string example_with(const std::string& from, const std::string& to) {
  std::ifstream in(kExamples + "musr_32482.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  text.replace(text.find("../../../data"), 13, std::string(TOOLKIT_SOURCE_DIR) + "/data");
  if (!from.empty()) text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(Cli, FitExitStatusAndOutputs) {
  fs::remove_all("cli_fit");
  auto ok = kelvra("fit " + kExamples + "musr_32482.toml --out cli_fit");
  EXPECT_EQ(ok.status, 0) << ok.err;
  for (const char* f : {"cli_fit/fit.json", "cli_fit/fit.txt", "cli_fit/fit.png"}) EXPECT_TRUE(fs::exists(f)) << f;

  std::ofstream("cli_bad.toml") << example_with("pack = 4", "pak = 4");
  fs::remove_all("cli_bad");
  auto bad = kelvra("fit cli_bad.toml --out cli_bad");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(lines(bad.err), 1) << bad.err;
  EXPECT_NE(bad.err.find("cli_bad.toml:7: data[1].pak: unknown key"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists("cli_bad"));

  std::ofstream("cli_short.toml") << example_with("", "") + "\n[fit]\nmax_iterations = 1\n";
  EXPECT_EQ(kelvra("fit cli_short.toml --out cli_short").status, 1);
  EXPECT_TRUE(fs::exists("cli_short/fit.json"));

  EXPECT_EQ(kelvra("fit").status, 2);
  EXPECT_EQ(kelvra("fit a.toml b.toml").status, 2);
  EXPECT_EQ(kelvra("fit cli_bad.toml --errors minos").status, 2);
}

TEST(Cli, PlotAndFftOfAFitCurve) {
  fs::remove_all("cli_pf");
  ASSERT_EQ(kelvra("fit " + kExamples + "musr_32482.toml --out cli_pf").status, 0);
  auto p = kelvra("plot cli_pf/fit.txt --columns 1:5:3 --out cli_pf/residual.svg --view-pack 2");
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(fs::exists("cli_pf/residual.svg"));
  EXPECT_EQ(kelvra("plot cli_pf/fit.txt --columns 1:9").status, 2);
  EXPECT_EQ(kelvra("plot cli_pf/fit.txt --out x.gif").status, 2);
  EXPECT_EQ(kelvra("plot no_such_file.txt").status, 1);

  auto f = kelvra("fft cli_pf/fit.txt --apodisation weak --out cli_pf/spectrum --axis field");
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(fs::exists("cli_pf/spectrum.txt") && fs::exists("cli_pf/spectrum.png"));
  EXPECT_EQ(kelvra("fft cli_pf/fit.txt --apodisation heavy").status, 2);
  EXPECT_EQ(kelvra("fft cli_pf/fit.txt --part phase").status, 2);
}

}  // namespace
