// kelvra fit, plot and fft as a user runs them: exit status, one error line,
// and nothing written on bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include <cmath>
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
  for (const char* f : {"cli_fit/fit.json", "cli_fit/fit.txt", "cli_fit/fit.png", "cli_fit/fit.html"})
    EXPECT_TRUE(fs::exists(f)) << f;
  // Batch work: no figure, the rest as always; a wrong format is a wrong command line.
  fs::remove_all("cli_nofig");
  auto none = kelvra("fit " + kExamples + "musr_32482.toml --out cli_nofig --figures none");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_FALSE(fs::exists("cli_nofig/fit.png"));
  EXPECT_TRUE(fs::exists("cli_nofig/fit.json") && fs::exists("cli_nofig/fit.html"));
  auto gif = kelvra("fit " + kExamples + "musr_32482.toml --out cli_gif --figures gif");
  EXPECT_EQ(gif.status, 2);
  EXPECT_EQ(lines(gif.err), 1) << gif.err;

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

// --starts N searches from N points and says so in fit.json; --evaluate
// fits nothing (χ² at the file's values, no parameter moved).
TEST(Cli, FitStartsAndEvaluate) {
  fs::remove_all("cli_starts");
  auto s = kelvra("fit " + kExamples + "musr_32482.toml --out cli_starts --starts 8");
  EXPECT_EQ(s.status, 0) << s.err;
  std::ifstream js("cli_starts/fit.json");
  const std::string json((std::istreambuf_iterator<char>(js)), {});
  EXPECT_NE(json.find("\"reached_best\""), std::string::npos);
  EXPECT_NE(json.find("\"starts\": 8"), std::string::npos);

  fs::remove_all("cli_eval");
  auto e = kelvra("fit " + kExamples + "musr_32482.toml --out cli_eval --evaluate");
  EXPECT_EQ(e.status, 0) << e.err;
  std::ifstream je("cli_eval/fit.json");
  const std::string ejson((std::istreambuf_iterator<char>(je)), {});
  EXPECT_NE(ejson.find("\"free_parameters\": 0"), std::string::npos);
  EXPECT_NE(ejson.find("\"value\": 25.0"), std::string::npos);  // the field's start value, not moved

  for (const char* bad : {"--starts 0", "--starts two", "--starts"}) {
    auto b = kelvra("fit " + kExamples + "musr_32482.toml --out cli_nope " + bad);
    EXPECT_EQ(b.status, 2) << bad;
    EXPECT_EQ(lines(b.err), 1) << bad << ": " << b.err;
  }
  EXPECT_FALSE(fs::exists("cli_nope"));
}

// The correlation matrix is asked for by --correlation or [fit] correlation =
// true (printed under the parameter table); the key takes true or false only.
TEST(Cli, FitCorrelationByFlagOrKey) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  auto out = [&] {
    std::ifstream in(name + ".out");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  fs::remove_all("cli_corr");
  EXPECT_EQ(kelvra("fit " + kExamples + "musr_32482.toml --out cli_corr --figures none --correlation").status, 0);
  const std::string flag = out();
  EXPECT_NE(flag.find("\ncorrelation "), std::string::npos) << flag;
  EXPECT_NE(flag.find("\n  asym              +1.000"), std::string::npos) << flag;

  std::ofstream("cli_corr.toml") << example_with("", "") + "\n[fit]\nfigures = \"none\"\ncorrelation = true\n";
  fs::remove_all("cli_corr_key");
  EXPECT_EQ(kelvra("fit cli_corr.toml --out cli_corr_key").status, 0);
  EXPECT_NE(out().find("\ncorrelation "), std::string::npos);

  std::ofstream("cli_corr_bad.toml") << example_with("", "") + "\n[fit]\ncorrelation = \"yes\"\n";
  auto bad = kelvra("fit cli_corr_bad.toml --out cli_corr_bad");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(lines(bad.err), 1) << bad.err;
  EXPECT_NE(bad.err.find("cli_corr_bad.toml:22: fit.correlation: expected true or false"), std::string::npos)
      << bad.err;
  EXPECT_FALSE(fs::exists("cli_corr_bad"));
}

// A histogram block naming no N0 parameter is refused as a bad fit file, and
// a model that cannot be evaluated at its start values leaves the minimiser's
// own logging off standard error: the fit's result says what happened.
TEST(Cli, FitRefusesAnEmptyN0AndKeepsTheSolverQuiet) {
  std::ofstream("cli_n0.toml") << example_with(
      "forward = { histograms = \"1-16\" }\nbackward = { histograms = \"17-32\" }\nalpha = 1.0",
      "type = \"histogram\"\ngroup = { histograms = \"1-16\" }\nn0 = \"\"");
  fs::remove_all("cli_n0");
  const auto n0 = kelvra("fit cli_n0.toml --out cli_n0");
  EXPECT_EQ(n0.status, 2);
  EXPECT_EQ(lines(n0.err), 1) << n0.err;
  EXPECT_NE(n0.err.find("cli_n0.toml:6: data[1].n0: a histogram block needs the name of its N0 parameter"),
            std::string::npos)
      << n0.err;
  EXPECT_FALSE(fs::exists("cli_n0"));

  // sqrt(base − 1) with base = 0 is not a number at the start: a fit-file
  // mistake found before the solver runs (which, run, would log to stderr).
  std::ofstream("cli_nan.toml") << example_with("rate, base)\"", "rate, base) * sqrt(base - 1)\"");
  fs::remove_all("cli_nan");
  const auto nan = kelvra("fit cli_nan.toml --out cli_nan");
  EXPECT_EQ(nan.status, 2);
  EXPECT_EQ(lines(nan.err), 1) << nan.err;
  EXPECT_NE(nan.err.find("cli_nan.toml:19: model.asymmetry: not finite at the start values (t = 0.168 µs"),
            std::string::npos)
      << nan.err;
  EXPECT_FALSE(fs::exists("cli_nan"));
}

// Every mistake of a fit file on its own line, each naming the command.
TEST(Cli, FitListsEveryMistakeOnItsOwnLine) {
  {
    std::string text = example_with("range = [0.1, 10.0]", "range = [0.1, 0.3]");
    text.replace(text.find("rate, base)\""), 12, "rate, base) * sqrt(base - 1)\"");
    std::ofstream("cli_two.toml") << text;
  }
  const auto two = kelvra("fit cli_two.toml --out cli_two");
  EXPECT_EQ(two.status, 2);
  ASSERT_EQ(lines(two.err), 2) << two.err;
  EXPECT_EQ(two.err.rfind("kelvra fit: cli_two.toml:19: model.asymmetry: not finite", 0), 0u) << two.err;
  EXPECT_NE(two.err.find("\nkelvra fit: cli_two.toml:9: data[1].range: 3 data points for 5 free parameters"),
            std::string::npos)
      << two.err;
  EXPECT_NE(two.err.find("; nothing written\n"), std::string::npos);
  EXPECT_FALSE(fs::exists("cli_two"));
}

// A folder with a user's own fit.txt is refused with one line, exit 1, and
// the file is kept; earlier results of kelvra fit are replaced.
TEST(Cli, FitKeepsAUsersOwnFiles) {
  fs::remove_all("cli_user");
  fs::create_directories("cli_user");
  std::ofstream("cli_user/fit.txt") << "my own fit\n";
  const auto refused = kelvra("fit " + kExamples + "musr_32482.toml --out cli_user");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.err), 1) << refused.err;
  EXPECT_NE(refused.err.find("it holds \"fit.txt\", which kelvra did not write"), std::string::npos) << refused.err;
  std::ifstream in("cli_user/fit.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "my own fit\n");
  EXPECT_FALSE(fs::exists("cli_user/fit.json"));
}


pid_t start_fit(const std::string& fit_file, const std::string& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(KELVRA_EXE, KELVRA_EXE, "fit", fit_file.c_str(), "--out", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int finish(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The folder holds one whole set: fit.json, fit.txt and the figure, and the
// curve file has as many rows as fit.json counts points. Returns the points.
int whole_set(const std::string& dir) {
  const std::string json = read_text(dir + "/fit.json"), txt = read_text(dir + "/fit.txt");
  EXPECT_TRUE(fs::exists(dir + "/fit.png")) << dir;
  const auto at = json.find("\"points\": ");
  EXPECT_NE(at, std::string::npos) << json.substr(0, 200);
  if (at == std::string::npos) return -1;
  const int points = std::stoi(json.substr(at + 10));
  int rows = 0;
  for (std::size_t i = 0; i < txt.size(); ++i)
    if (txt[i] != '#' && (i == 0 || txt[i - 1] == '\n')) ++rows;
  EXPECT_EQ(rows, points) << dir << ": the curve file and fit.json are from different fits";
  EXPECT_TRUE(txt.size() > 0 && txt.back() == '\n') << "cut curve file";
  return points;
}

bool stale_left(const std::string& dir) {
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("." + dir + ".kelvra-", 0) == 0) return true;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
  return false;
}


// SIGKILL at random moments of fits into one folder, alternating two fits of
// different ranges (so an old and a new file can be told apart): the folder
// always holds one whole set, and the next run leaves no temporary.
TEST(Cli, AKilledFitLeavesTheOldSetOrTheNew) {
  std::ofstream("cli_kill_a.toml") << example_with("", "");
  std::ofstream("cli_kill_b.toml") << example_with("range = [0.1, 10.0]", "range = [0.1, 8.0]");
  fs::remove_all("cli_kill");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(finish(start_fit("cli_kill_a.toml", "cli_kill")), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  const int a = whole_set("cli_kill");
  ASSERT_EQ(finish(start_fit("cli_kill_b.toml", "cli_kill")), 0);
  const int b = whole_set("cli_kill");
  ASSERT_LT(b, a);
  std::mt19937 random(20261225);
  std::set<int> seen;
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = start_fit(round % 2 ? "cli_kill_a.toml" : "cli_kill_b.toml", "cli_kill");
    // From a third of a whole run to just past its end: the writing is last.
    std::uniform_int_distribution<long> when(took.count() / 3, took.count() * 11 / 10);
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    ::kill(pid, SIGKILL);
    finish(pid);
    seen.insert(whole_set("cli_kill"));
  }
  for (int points : seen) EXPECT_TRUE(points == a || points == b) << points;
  ASSERT_EQ(finish(start_fit("cli_kill_a.toml", "cli_kill")), 0);
  EXPECT_EQ(whole_set("cli_kill"), a);
  EXPECT_FALSE(stale_left("cli_kill"));
}

// Two fits writing one folder at once: both finish, and the folder holds one
// of their sets whole.
TEST(Cli, TwoWritersOfOneFolderTakeTurns) {
  std::ofstream("cli_pair_a.toml") << example_with("", "");
  std::ofstream("cli_pair_b.toml") << example_with("range = [0.1, 10.0]", "range = [0.1, 8.0]");
  fs::remove_all("cli_pair");
  for (int round = 0; round < 3; ++round) {
    const pid_t a = start_fit("cli_pair_a.toml", "cli_pair"), b = start_fit("cli_pair_b.toml", "cli_pair");
    EXPECT_EQ(finish(a), 0);
    EXPECT_EQ(finish(b), 0);
    EXPECT_GT(whole_set("cli_pair"), 0);
    EXPECT_FALSE(stale_left("cli_pair"));
  }
}

// kelvra asymmetry writes its table and a figure inside its folder as one
// set under the same rule as fit; kelvra fft shows its two files only whole,
// and sweeps what a killed spectrum left.
TEST(Cli, AsymmetryAndFftWriteTheirFilesTogether) {
  const std::string asym = "asymmetry " + std::string(TOOLKIT_SOURCE_DIR) +
                           "/data/runs/32482.NXS --forward 1-16 --backward 17-32 --pack 4 --deadtime none";
  fs::remove_all("cli_asym");
  for (int round = 0; round < 2; ++round) {
    const auto r = kelvra(asym + " --out cli_asym --plot cli_asym/asymmetry.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text("cli_asym/.kelvra-set"), "asymmetry.png\nasymmetry.txt\n");
  }
  fs::remove_all("cli_asym_user");
  fs::create_directories("cli_asym_user");
  std::ofstream("cli_asym_user/notes.txt") << "mine\n";
  const auto refused = kelvra(asym + " --out cli_asym_user");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.err), 1) << refused.err;
  EXPECT_EQ(read_text("cli_asym_user/notes.txt"), "mine\n");
  EXPECT_FALSE(fs::exists("cli_asym_user/asymmetry.txt"));


  // kelvra fft --out DIR: fft.txt and fft.png, one set that replaces the
  // earlier one; a folder of a user's or of another command's set is refused
  // with one line and left as it was.
  fs::remove_all("cli_fft");
  for (int round = 0; round < 2; ++round) {
    const auto fft = kelvra("fft " + kExamples + "musr_32482.toml --out cli_fft");
    ASSERT_EQ(fft.status, 0) << fft.err;
    EXPECT_EQ(read_text("cli_fft/.kelvra-set"), "fft.png\nfft.txt\n");
  }
  EXPECT_EQ(read_text("cli_fft/fft.txt").rfind("# written by: kelvra fft\n", 0), 0u);
  for (const std::string& folder : {std::string("cli_asym"), std::string("cli_asym_user")}) {
    const auto no = kelvra("fft " + kExamples + "musr_32482.toml --out " + folder);
    EXPECT_EQ(no.status, 1) << folder;
    EXPECT_EQ(lines(no.err), 1) << no.err;
    EXPECT_NE(no.err.find("did not write; give a new or empty folder"), std::string::npos) << no.err;
    EXPECT_FALSE(fs::exists(folder + "/fft.txt")) << folder;
  }
  EXPECT_TRUE(fs::exists("cli_asym/asymmetry.txt")) << "the asymmetry's set is kept";
  EXPECT_EQ(read_text("cli_asym_user/notes.txt"), "mine\n");
}

TEST(Cli, PlotAndFftOfAFitCurve) {
  fs::remove_all("cli_pf");
  ASSERT_EQ(kelvra("fit " + kExamples + "musr_32482.toml --out cli_pf").status, 0);
  fs::remove_all("cli_pf_plot");
  auto p = kelvra("plot cli_pf/fit.txt --columns 1:5:3 --out cli_pf_plot --format svg --view-pack 2");
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(fs::exists("cli_pf_plot/plot.svg"));
  // Not into a fit's folder: the next fit would refuse a figure it did not write.
  const auto into_set = kelvra("plot cli_pf/fit.txt --out cli_pf");
  EXPECT_EQ(into_set.status, 1);
  EXPECT_EQ(lines(into_set.err), 1) << into_set.err;
  EXPECT_FALSE(fs::exists("cli_pf/plot.png"));
  // Nor a folder inside it, as an old "fft --out cli_pf/spectrum" (a prefix
  // then, a folder now) would make: the next fit would refuse that too.
  for (const std::string& command : {std::string("plot cli_pf/fit.txt"), std::string("fft cli_pf/fit.txt")}) {
    const auto inside = kelvra(command + " --out cli_pf/spectrum");
    EXPECT_EQ(inside.status, 1) << command;
    EXPECT_EQ(lines(inside.err), 1) << inside.err;
    EXPECT_NE(inside.err.find("it would lie inside"), std::string::npos) << inside.err;
    EXPECT_FALSE(fs::exists("cli_pf/spectrum")) << command;
  }
  EXPECT_EQ(kelvra("plot cli_pf/fit.txt --columns 1:9").status, 2);
  EXPECT_EQ(kelvra("plot cli_pf/fit.txt --format gif").status, 2);
  EXPECT_EQ(kelvra("plot no_such_file.txt").status, 1);
  // Without --out the figure is beside the first file, named after it.
  fs::remove("cli_pf/fit.pdf");
  EXPECT_EQ(kelvra("plot cli_pf/fit.txt --format pdf").status, 0);
  EXPECT_TRUE(fs::exists("cli_pf/fit.pdf"));

  fs::remove_all("cli_pf_spectrum");
  auto f = kelvra("fft cli_pf/fit.txt --apodisation weak --out cli_pf_spectrum --axis field");
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_TRUE(fs::exists("cli_pf_spectrum/fft.txt") && fs::exists("cli_pf_spectrum/fft.png"));
  EXPECT_EQ(kelvra("fft cli_pf/fit.txt --apodisation heavy").status, 2);
  EXPECT_EQ(kelvra("fft cli_pf/fit.txt --part phase").status, 2);

  // Two files over each other; a reversed range is a wrong command line.
  fs::remove_all("cli_pf_overlay");
  auto o = kelvra("plot cli_pf/fit.txt cli_pf_spectrum/fft.txt --out cli_pf_overlay --x-range 0:5 --y-range -1:1");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::exists("cli_pf_overlay/plot.png"));
  auto r = kelvra("plot cli_pf/fit.txt --x-range 5:1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines(r.err), 1) << r.err;

  // The 20 G precession is a line: no warning. A signal that only relaxes is
  // not, and says so.
  EXPECT_EQ(kelvra("fft cli_pf/fit.txt --out cli_pf_line").err, "");
  {
    std::ofstream relax("cli_pf/relax.txt");
    relax << "# time_us asymmetry\n";
    for (int i = 0; i < 600; ++i) relax << 0.1 + 0.016 * i << " " << 0.2 * std::exp(-0.3 * (0.1 + 0.016 * i)) << "\n";
  }
  auto w = kelvra("fft cli_pf/relax.txt --out cli_pf_relax");
  EXPECT_EQ(w.status, 0);
  EXPECT_NE(w.err.find("warning: no line above the noise"), std::string::npos) << w.err;
  EXPECT_EQ(lines(w.err), 1) << w.err;
}

}  // namespace

namespace {

// The toys' seed: from the data unless [fit] seed or --seed gives one (the
// command line over the file); the console and fit.json say which. The same
// seed draws the same toys whichever way it was given; --evaluate fits
// nothing and says so, never "converged".
TEST(Cli, ToysSeedFromTheDataOrAsGiven) {
  std::ofstream("seed.toml") << example_with("[model]", "[fit]\np_value = \"simulated\"\ntoys = 5\n\n[model]");
  std::ofstream("seed_file.toml") << example_with("[model]",
                                                  "[fit]\np_value = \"simulated\"\ntoys = 5\nseed = 42\n\n[model]");
  struct Case {
    const char* name;
    std::string args;
    std::string console;  // the seed line
    long long seed;       // -1: from the data
  };
  const Case cases[] = {{"data", "fit seed.toml --figures none --out seed_data", "from the data", -1},
                        {"option", "fit seed.toml --figures none --seed 42 --out seed_option", "toys seeded 42 (as given", 42},
                        {"file", "fit seed_file.toml --figures none --out seed_in_file", "toys seeded 42 (as given", 42},
                        {"over", "fit seed_file.toml --figures none --seed 7 --out seed_over", "toys seeded 7 (as given", 7}};
  std::string pulls42;
  for (const char* d : {"seed_data", "seed_option", "seed_in_file", "seed_over"}) fs::remove_all(d);
  for (const auto& c : cases) {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto r = kelvra(c.args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(read_text(name + ".out").find(c.console), std::string::npos) << c.name << read_text(name + ".out");
    const std::string out = c.args.substr(c.args.find("--out ") + 6);
    const std::string json = read_text(out + "/fit.json");
    if (c.seed < 0) {
      EXPECT_NE(json.find("\"seed_from\": \"data\""), std::string::npos) << c.name;
    } else {
      EXPECT_NE(json.find("\"seed\": " + std::to_string(c.seed) + ","), std::string::npos) << c.name;
      EXPECT_NE(json.find("\"seed_from\": \"given\""), std::string::npos) << c.name;
    }
    if (c.seed == 42) {
      const std::string pulls = json.substr(json.find("\"pulls\""), json.find("\"seed\"") - json.find("\"pulls\""));
      if (pulls42.empty()) pulls42 = pulls;
      else EXPECT_EQ(pulls, pulls42) << "the same seed, given two ways, drew other toys";
    }
  }
  EXPECT_EQ(kelvra("fit seed.toml --seed -1").status, 2);
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all("seed_eval");
  ASSERT_EQ(kelvra("fit seed.toml --figures none --evaluate --out seed_eval").status, 0);
  const std::string console = read_text(name + ".out");
  EXPECT_EQ(console.find("converged"), std::string::npos) << console;
  EXPECT_NE(console.find("nothing fitted"), std::string::npos) << console;
  EXPECT_NE(read_text("seed_eval/fit.json").find("\"evaluated\": true"), std::string::npos);
  EXPECT_EQ(read_text("seed_data/fit.json").find("\"evaluated\""), std::string::npos);
}

}  // namespace
