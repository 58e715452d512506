// Fit files run end to end on the shared measured runs (data/runs).
#include "analysis/fit/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/output.h"
#include "analysis/fit/load.h"

namespace {

namespace fs = std::filesystem;
using analysis::fit::FitFileError;
using analysis::fit::run_fit_file;

const std::string kExamples = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/";

nlohmann::json read_json(const fs::path& p) { return nlohmann::json::parse(std::ifstream(p)); }

analysis::fit::RunOptions quiet(const std::string& dir) {
  analysis::fit::RunOptions o;
  o.out_dir = dir;
  o.console = std::fopen("/dev/null", "w");
  return o;
}

// MUSR run 32482 was taken in a transverse field of 20 G (the file's own
// field entry, shown by kelvra info).
TEST(FitRun, Musr32482GivesTwentyGauss) {
  fs::remove_all("musr");
  ASSERT_EQ(run_fit_file(kExamples + "musr_32482.toml", quiet("musr")), 0);
  const auto j = read_json("musr/fit.json");
  const double field = j["parameters"]["field"]["value"], error = j["parameters"]["field"]["error"];
  EXPECT_NEAR(field, 20.0, 1.0);
  EXPECT_GT(error, 0.0);
  EXPECT_LT(error, 0.5);
  for (const char* key : {"chi2", "ndf", "chi2_per_ndf", "p_value", "covariance", "evaluations", "seconds"})
    EXPECT_TRUE(j.contains(key)) << key;
  EXPECT_EQ(j["covariance"].size(), 5u);
  EXPECT_TRUE(fs::exists("musr/fit.txt") && fs::exists("musr/fit.png"));
}

// On request the console shows the free parameters' correlation matrix under
// the table: row and column order of fit.json's covariance_order, each entry
// cov[a][b]/sqrt(cov[a][a]·cov[b][b]) of fit.json's covariance to the 3
// decimals shown; without the request no matrix is printed.
TEST(FitRun, CorrelationMatrixOnRequest) {
  for (const bool asked : {true, false}) {
    const std::string dir = asked ? "corr_on" : "corr_off";
    fs::remove_all(dir);
    auto o = quiet(dir);
    std::fclose(o.console);
    o.console = std::tmpfile();
    o.correlation = asked;
    ASSERT_EQ(run_fit_file(kExamples + "musr_32482.toml", o), 0);
    std::rewind(o.console);
    std::string text;
    for (int c; (c = std::fgetc(o.console)) != EOF;) text += char(c);
    std::fclose(o.console);
    const auto at = text.find("\ncorrelation ");
    if (!asked) {
      EXPECT_EQ(at, std::string::npos) << text;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << text;
    const auto j = read_json(dir + "/fit.json");
    const auto& cov = j["covariance"];
    const auto& order = j["covariance_order"];
    ASSERT_EQ(order.size(), 5u);
    std::istringstream rows(text.substr(text.find('\n', at + 1) + 1));
    for (std::size_t a = 0; a < order.size(); ++a) {
      std::string name;
      rows >> name;
      EXPECT_EQ(name, order[a].get<std::string>());
      for (std::size_t b = 0; b < order.size(); ++b) {
        double shown = 0;
        rows >> shown;
        const double expected = cov[a][b].get<double>() /
                                std::sqrt(cov[a][a].get<double>() * cov[b][b].get<double>());
        EXPECT_NEAR(shown, expected, 5.1e-4) << name << " " << order[b];
      }
    }
  }
}

// The same run as two single histograms by likelihood, field and damping
// shared: the backward detectors see the precession half a turn later.
TEST(FitRun, GlobalLikelihoodFitOfTwoHistograms) {
  fs::remove_all("global");
  ASSERT_EQ(run_fit_file(kExamples + "musr_32482_global.toml", quiet("global")), 0);
  const auto j = read_json("global/fit.json");
  const auto& p = j["parameters"];
  EXPECT_NEAR(p["field"]["value"].get<double>(), 20.0, 1.0);
  // The backward phase is the forward one + π, as phases are: modulo 2π.
  EXPECT_NEAR(std::remainder(p["phase_b"]["value"].get<double>() - p["phase"]["value"].get<double>() - M_PI, 2 * M_PI),
              0.0, 0.2);
  EXPECT_EQ(j["statistic"], "likelihood");
  EXPECT_TRUE(j.contains("pearson_chi2"));
  EXPECT_EQ(j["ndf"].get<int>(), j["points"].get<int>() - 9);
  EXPECT_TRUE(fs::exists("global/fit_2.txt") && fs::exists("global/fit_2.png"));
}

// Three GPS runs at 4.5, 6 and 8 K: one table against temperature, each fit
// converged at the good minimum (χ²/ndf ≤ 1.2: the poorer one is at 1.74),
// the sample's line narrowing as it warms towards Tc. The runs start from
// the file's values and are fitted in parallel: each result is the one a
// fit of that run alone gives.
TEST(FitRun, SequenceOverThreePsiRuns) {
  fs::remove_all("gps");
  ASSERT_EQ(run_fit_file(kExamples + "gps_sequence.toml", quiet("gps")), 0);
  const auto j = read_json("gps/sequence.json");
  ASSERT_EQ(j["runs"].size(), 3u);
  const double temps[] = {4.5, 6.0, 8.0};
  const auto f = analysis::fit::read_fit_file(kExamples + "gps_sequence.toml");
  const auto model = analysis::fit::build_model(f);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(j["runs"][k]["temperature_K"].get<double>(), temps[k]);
    EXPECT_TRUE(j["runs"][k]["converged"].get<bool>());
    EXPECT_GT(j["runs"][k]["parameters"]["rate"]["error"].get<double>(), 0);
    EXPECT_LE(j["runs"][k]["chi2_per_ndf"].get<double>(), 1.2);
    const auto blocks = analysis::fit::load_blocks(f, *model, analysis::fit::sequence_run(f, k));
    EXPECT_EQ(analysis::fit::fit(*model, blocks, f.parameters, f.options).chi2, j["runs"][k]["chi2"].get<double>());
  }
  EXPECT_GT(j["runs"][0]["parameters"]["rate"]["value"].get<double>(),
            j["runs"][2]["parameters"]["rate"]["value"].get<double>());
  // Each run sits at its measured temperature: the header's first sensor
  // mean (float32 at byte 716) with its standard deviation (at 738), read
  // here from the file's bytes (4.50103, 5.99695, 8.00433 K).
  for (int k = 0; k < 3; ++k) {
    std::ifstream in(std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/deltat_pta_gps_311" + std::to_string(k) + ".bin",
                     std::ios::binary);
    char header[1024];
    ASSERT_TRUE(in.read(header, sizeof header));
    float mean, sd;
    std::memcpy(&mean, header + 716, 4);
    std::memcpy(&sd, header + 738, 4);
    EXPECT_FLOAT_EQ(float(j["runs"][k]["x"].get<double>()), mean) << k;
    EXPECT_FLOAT_EQ(float(j["runs"][k]["x_error"].get<double>()), sd) << k;
    EXPECT_NE(j["runs"][k]["x"].get<double>(), temps[k]);  // not the nominal text
  }
  for (const char* f : {"gps/sequence.txt", "gps/sequence_rate.png", "gps/sequence_field.png",
                        "gps/deltat_pta_gps_3111/fit.json"})
    EXPECT_TRUE(fs::exists(f)) << f;
  // Each run's own fit.json names the file that run read.
  for (const char* run : {"3110", "3111", "3112"}) {
    const auto one = read_json(std::string("gps/deltat_pta_gps_") + run + "/fit.json");
    EXPECT_TRUE(one["blocks"][0]["file"].get<std::string>().ends_with(std::string("deltat_pta_gps_") + run + ".bin"))
        << one["blocks"][0]["file"];
  }
}

// Where a run sits on each axis a sequence can take: a log by its name
// (the GPS header's second sensor, float32 at byte 720, read here), the
// nominal field with no spread where the file logs none, NaN for a log the
// file lacks; and against = "log:" with no name is refused.
TEST(FitSequence, EveryAxisOfARun) {
  const std::string file = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/deltat_pta_gps_3111.bin";
  const analysis::Run run = analysis::read_run(file);
  const analysis::fit::RunFacts facts{file, run.run_number, run.temperature_K, run.field_G,
                                      run.title, run.measured_temperature, run.measured_field, run.logs};
  std::ifstream in(file, std::ios::binary);
  char header[1024];
  ASSERT_TRUE(in.read(header, sizeof header));
  float t2, sd2;
  std::memcpy(&t2, header + 720, 4);
  std::memcpy(&sd2, header + 742, 4);
  const auto log = analysis::fit::axis_value(facts, "log:T2");
  EXPECT_EQ(float(log.value), t2);
  EXPECT_EQ(float(log.error), sd2);
  const auto field = analysis::fit::axis_value(facts, "field");
  EXPECT_EQ(field.value, 150.0);
  EXPECT_EQ(field.error, 0.0);
  EXPECT_EQ(analysis::fit::axis_value(facts, "run").value, 3111.0);
  EXPECT_TRUE(std::isnan(analysis::fit::axis_value(facts, "log:Temp_Sample").value));

  std::ifstream fit_in(kExamples + "gps_sequence.toml");
  std::stringstream text;
  text << fit_in.rdbuf();
  std::string t = text.str();
  t.replace(t.find("against = \"temperature\""), std::string("against = \"temperature\"").size(), "against = \"log:\"");
  try {
    analysis::fit::read_fit_text(t, kExamples + "gps_sequence.toml");
    ADD_FAILURE() << "read";
  } catch (const analysis::fit::FitFileError& e) {
    EXPECT_NE(std::string(e.what()).find("sequence.against"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("log:NAME"), std::string::npos) << e.what();
  }
}

std::string bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A sequence's runs are read, fitted and written on a pool of threads: the
// tables, each run's curve file and fit.json (less its timing) are the same
// bytes from one thread and from four. Six runs (the three GPS files twice,
// so the folders are also numbered), without figures.
TEST(FitRun, SequenceFilesDoNotDependOnTheThreads) {
  fs::remove_all("threads");
  fs::create_directories("threads");
  std::string text = bytes(kExamples + "gps_sequence.toml");
  const std::string runs = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/deltat_pta_gps_311";
  std::string files = "files = [";
  for (int k = 0; k < 6; ++k) files += std::string(k ? ", " : "") + "\"" + runs + std::to_string(k % 3) + ".bin\"";
  const auto from = text.find("files = ["), to = text.find("]", from);
  text.replace(from, to + 1 - from, files + "]");
  std::ofstream("threads/seq.toml") << text;
  for (const int threads : {1, 4}) {
    auto o = quiet("threads/out" + std::to_string(threads));
    o.threads = threads;
    o.figures = "none";
    ASSERT_EQ(run_fit_file("threads/seq.toml", o), 0) << threads;
  }
  int compared = 0;
  for (const auto& e : fs::recursive_directory_iterator("threads/out1")) {
    if (!e.is_regular_file() || e.path().extension() == ".html") continue;  // the pages embed fit.json
    const fs::path other = "threads/out4" / fs::relative(e.path(), "threads/out1");
    if (e.path().filename() == "fit.json") {
      auto a = read_json(e.path()), b = read_json(other);
      a.erase("seconds"), b.erase("seconds");
      EXPECT_EQ(a, b) << other;
    } else {
      EXPECT_EQ(bytes(e.path()), bytes(other)) << other;
    }
    ++compared;
  }
  // sequence.txt, sequence.json, the set's list, the pages' shared script,
  // and fit.txt and fit.json of each run.
  EXPECT_EQ(compared, 4 + 6 * 2);
  EXPECT_TRUE(fs::exists("threads/out4/deltat_pta_gps_3112-6/fit.txt"));
}

// A thread count in the environment that is not one is refused before
// anything is read.
TEST(FitRun, ThreadCountFromTheEnvironmentIsChecked) {
  fs::remove_all("env_threads");
  for (const char* bad : {"0", "x", "2x", "-3", "100000"}) {
    ::setenv("KELVRA_THREADS", bad, 1);
    try {
      run_fit_file(kExamples + "musr_32482.toml", quiet("env_threads"));
      ADD_FAILURE() << bad << " taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "KELVRA_THREADS = \"" + std::string(bad) + "\" is not a thread count from 1 to 1024");
    }
  }
  ::unsetenv("KELVRA_THREADS");
  EXPECT_FALSE(fs::exists("env_threads"));
}

// Two runs of the same file name from different folders keep a folder each.
TEST(FitRun, SequenceRunsOfTheSameNameKeepTheirOwnFolders) {
  const std::string runs = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/";
  fs::remove_all("same_name");
  for (const char* sub : {"same_name/a", "same_name/b"}) fs::create_directories(sub);
  fs::copy_file(runs + "deltat_pta_gps_3110.bin", "same_name/a/run.bin");
  fs::copy_file(runs + "deltat_pta_gps_3112.bin", "same_name/b/run.bin");
  std::ifstream in(kExamples + "gps_sequence.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto from = text.find("files = ["), to = text.find("]", from);
  text.replace(from, to + 1 - from, "files = [\"a/run.bin\", \"b/run.bin\"]");
  std::ofstream("same_name/seq.toml") << text;
  ASSERT_EQ(run_fit_file("same_name/seq.toml", quiet("same_name/out")), 0);
  const auto j = read_json("same_name/out/sequence.json");
  ASSERT_EQ(j["runs"].size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const auto fit = read_json("same_name/out/run-" + std::to_string(k + 1) + "/fit.json");
    // Each folder holds its own run's fit, not the last one written.
    EXPECT_EQ(fit["parameters"]["rate"]["value"], j["runs"][k]["parameters"]["rate"]["value"]) << k;
  }
  EXPECT_FALSE(fs::exists("same_name/out/run"));
}

// A block with a file of its own in a sequence: each run reads the run's
// file, the problem keeps the block's, and a run holds only the file it
// read. The run numbers are the ones the PSI files are named after.
TEST(FitRun, ASequenceRunIsTheProblemWithItsFile) {
  const std::string runs = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/";
  std::ifstream in(kExamples + "gps_sequence.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto from = text.find("files = ["), to = text.find("]", from);
  text.replace(from, to + 1 - from,
               "files = [\"" + runs + "deltat_pta_gps_3111.bin\", \"" + runs + "deltat_pta_gps_3112.bin\"]");
  text.replace(text.find("[[data]]"), 8, "[[data]]\nfile = \"" + runs + "deltat_pta_gps_3110.bin\"");
  std::ofstream("own_file.toml") << text;
  auto options = quiet("");
  options.evaluate = true;  // the files read are the point here, not the fit
  const auto run = analysis::fit::fit_run("own_file.toml", options);
  ASSERT_EQ(run.runs.size(), 2u);
  EXPECT_EQ(run.problem.data[0].file, runs + "deltat_pta_gps_3110.bin");
  const int numbers[] = {3111, 3112};
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::string file = runs + "deltat_pta_gps_" + std::to_string(numbers[k]) + ".bin";
    EXPECT_EQ(run.runs[k].files.file, file);
    EXPECT_EQ(analysis::fit::sequence_run(run.problem, k).file, file);
    EXPECT_EQ(run.runs[k].facts.run_number, numbers[k]);
    const auto j = analysis::fit::to_json(run.problem, run.runs[k].files, run.runs[k].blocks, run.runs[k].result);
    EXPECT_EQ(j["blocks"][0]["file"], file);
  }
  // A single fit of the same block reads the block's own file.
  text.erase(text.find("\n[sequence]"));
  std::ofstream("own_file_single.toml") << text;
  const auto single = analysis::fit::fit_run("own_file_single.toml", options);
  EXPECT_TRUE(single.runs[0].files.file.empty());
  EXPECT_EQ(single.runs[0].facts.run_number, 3110);
}

// A block the reduction refuses stops the fit with the file, line and key,
// and nothing is written.
TEST(FitRun, RefusedDataBlockWritesNothing) {
  std::ifstream in(kExamples + "musr_32482.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  text.replace(text.find("\"17-32\""), 7, "\"17-40\"");
  text.replace(text.find("../../../data"), 13, std::string(TOOLKIT_SOURCE_DIR) + "/data");
  std::ofstream("refused.toml") << text;
  fs::remove_all("refused");
  try {
    run_fit_file("refused.toml", quiet("refused"));
    ADD_FAILURE() << "accepted";
  } catch (const FitFileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("refused.toml:5: data[1].backward.histograms: the data cannot be used", 0), 0u)
        << e.what();
  }
  EXPECT_FALSE(fs::exists("refused"));
}

// One iteration is not enough: exit 1, and the results are still written,
// marked as not converged.
TEST(FitRun, NotConvergedStillWritesMarked) {
  std::ifstream in(kExamples + "musr_32482.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  text.replace(text.find("../../../data"), 13, std::string(TOOLKIT_SOURCE_DIR) + "/data");
  text += "\n[fit]\nmax_iterations = 1\n";
  std::ofstream("short.toml") << text;
  fs::remove_all("short");
  EXPECT_EQ(run_fit_file("short.toml", quiet("short")), 1);
  EXPECT_FALSE(read_json("short/fit.json")["converged"].get<bool>());
  std::ifstream curve("short/fit.txt");
  const std::string curve_text((std::istreambuf_iterator<char>(curve)), {});
  EXPECT_NE(curve_text.find("\n# status: NOT CONVERGED\n"), std::string::npos) << curve_text.substr(0, 400);
}

std::string example(const std::string& name, const std::vector<std::pair<std::string, std::string>>& edits = {}) {
  std::ifstream in(kExamples + name);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  for (std::size_t at; (at = text.find("../../../data")) != std::string::npos;)
    text.replace(at, 13, std::string(TOOLKIT_SOURCE_DIR) + "/data");
  for (const auto& [from, to] : edits) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("the example lacks " + from);
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> messages_of(const std::string& file, const std::string& out) {
  try {
    run_fit_file(file, quiet(out));
  } catch (const FitFileError& e) {
    return e.messages;
  }
  return {};
}

// Set-up mistakes that show only with the data are found before the first
// fit, every one of them, each with its line and key, and nothing is written.
TEST(FitRun, SetupMistakesWithTheDataAreFoundBeforeFitting) {
  const struct {
    std::string name;
    std::string text;
    std::vector<std::string> says;  // each message after "FILE:"
  } cases[] = {
      // Packed by 4, 0.064 µs apart from 0.168 µs: three points in [0.1, 0.3].
      {"few.toml", example("musr_32482.toml", {{"range = [0.1, 10.0]", "range = [0.1, 0.3]"}}),
       {"9: data[1].range: 3 data points for 5 free parameters"}},
      {"two.toml",
       example("musr_32482.toml", {{"range = [0.1, 10.0]", "range = [0.1, 0.3]"},
                                   {"rate, base)\"", "rate, base) * sqrt(base - 1)\""}}),
       {"19: model.asymmetry: not finite at the start values (t = 0.168 µs in data[1])",
        "9: data[1].range: 3 data points for 5 free parameters"}},
      {"outside.toml", example("musr_32482.toml", {{"range = [0.1, 10.0]", "range = [30.0, 40.0]"}}),
       {"9: data[1].range: empty fit range: no data between 30 and 40 µs"}},
      // A sequence's second run missing: named at sequence.files before the
      // first run is fitted, with the other runs' mistakes (packed by 8 the
      // GPS bins are 5 ns apart, the example says: 8 points in 0.04 µs).
      {"seq.toml",
       example("gps_sequence.toml", {{"gps_3111.bin", "gps_9999.bin"}, {"range = [0.02, 6.0]", "range = [0.02, 0.06]"}}),
       {"13: data[1].range: run deltat_pta_gps_3110.bin: 8 data points for 8 free parameters",
        "29: sequence.files: " + std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/deltat_pta_gps_9999.bin",
        "13: data[1].range: run deltat_pta_gps_3112.bin: 8 data points for 8 free parameters"}},
  };
  for (const auto& c : cases) {
    std::ofstream(c.name) << c.text;
    fs::remove_all("setup_out");
    const auto found = messages_of(c.name, "setup_out");
    ASSERT_EQ(found.size(), c.says.size()) << c.name << ": " << (found.empty() ? "accepted" : found.front());
    for (std::size_t k = 0; k < found.size(); ++k)
      EXPECT_EQ(found[k].rfind(c.name + ":" + c.says[k], 0), 0u) << found[k];
    EXPECT_FALSE(fs::exists("setup_out")) << c.name;
  }
}

// A range past the data's end is cut to the data and says so, in the
// console and in fit.json.
TEST(FitRun, ARangeTrimmedByTheDataIsAWarning) {
  std::ofstream("trimmed.toml") << example("musr_32482.toml", {{"range = [0.1, 10.0]", "range = [0.1, 30.0]"}});
  fs::remove_all("trimmed");
  ASSERT_EQ(run_fit_file("trimmed.toml", quiet("trimmed")), 0);
  const auto j = read_json("trimmed/fit.json");
  // (The fit's own warnings, such as a small p-value, stand beside it.)
  auto trimmed = [](const nlohmann::json& j) {
    std::vector<std::string> found;
    for (const auto& w : j.value("warnings", nlohmann::json::array()))
      if (w.get<std::string>().find("fit range trimmed by the data") != std::string::npos) found.push_back(w);
    return found;
  };
  const auto w = trimmed(j);
  ASSERT_EQ(w.size(), 1u) << j.dump();
  EXPECT_EQ(w[0].rfind("trimmed.toml:9: data[1].range: fit range trimmed by the data: [0.1, 30] µs asked", 0), 0u)
      << w[0];
  // The example's own range ends inside the data: no such warning.
  fs::remove_all("untrimmed");
  ASSERT_EQ(run_fit_file(kExamples + "musr_32482.toml", quiet("untrimmed")), 0);
  EXPECT_TRUE(trimmed(read_json("untrimmed/fit.json")).empty());
}

// The output folder is replaced as one set: a global fit's second block's
// files do not outlive it, and a folder holding a user's own fit.json is
// refused before fitting and left as it was.
TEST(FitRun, OutputsAreOneSetAndAUsersFilesAreKept) {
  fs::remove_all("one_set");
  ASSERT_EQ(run_fit_file(kExamples + "musr_32482_global.toml", quiet("one_set")), 0);
  ASSERT_TRUE(fs::exists("one_set/fit_2.txt"));
  ASSERT_EQ(run_fit_file(kExamples + "musr_32482.toml", quiet("one_set")), 0);
  EXPECT_FALSE(fs::exists("one_set/fit_2.txt"));
  EXPECT_EQ(read_json("one_set/fit.json")["blocks"].size(), 1u);

  // Results without a list of files (a copy saved by hand, or written
  // before sets had one) may be the only copy: refused, named, and kept.
  fs::remove("one_set/.kelvra-set");
  try {
    run_fit_file(kExamples + "musr_32482.toml", quiet("one_set"));
    ADD_FAILURE() << "replaced a folder of unlisted results";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("an output kelvra wrote but not as a listed set"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(fs::exists("one_set/fit.json"));

  fs::remove_all("users");
  fs::create_directories("users");
  std::ofstream("users/fit.json") << "{\"my\": \"notes\"}\n";
  EXPECT_THROW(run_fit_file(kExamples + "musr_32482.toml", quiet("users")), std::runtime_error);
  std::ifstream in("users/fit.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "{\"my\": \"notes\"}\n");
  EXPECT_FALSE(fs::exists("users/fit.txt"));
}

// The run in memory: what fit_run returns is what write_fit_run writes.
TEST(FitRun, FittingAndWritingAreSeparate) {
  const auto run = analysis::fit::fit_run(kExamples + "gps_sequence.toml", quiet(""));
  ASSERT_TRUE(run.sequence());
  ASSERT_EQ(run.runs.size(), 3u);
  EXPECT_EQ(run.runs[1].folder, "deltat_pta_gps_3111");
  EXPECT_EQ(run.runs[2].facts.temperature_K, 8.0);
  EXPECT_FALSE(fs::exists("gps_sequence"));  // nothing written yet
  fs::remove_all("in_memory");
  analysis::fit::write_fit_run("in_memory", run);
  const auto j = read_json("in_memory/sequence.json");
  // The example's range, to 6 µs, is beyond the GPS runs' end (4.96 µs).
  ASSERT_EQ(run.runs[0].warnings.size(), 1u);
  // Each row lists its run's fit.json warnings: the fit's own, then the set-up's.
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> all = run.runs[k].result.warnings;
    all.insert(all.end(), run.runs[k].warnings.begin(), run.runs[k].warnings.end());
    EXPECT_EQ(j["runs"][k].value("warnings", std::vector<std::string>{}), all) << k;
    EXPECT_EQ(read_json("in_memory/" + run.runs[k].folder + "/fit.json")["warnings"].get<std::vector<std::string>>(),
              all)
        << k;
  }
  EXPECT_NE(run.runs[0].warnings[0].find("fit range trimmed by the data"), std::string::npos);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(j["runs"][k]["parameters"]["rate"]["value"].get<double>(), run.runs[k].result.parameters[3].value);

  // Cancelled on the second question (inside the first run's fit, or
  // between runs): nothing comes back, nothing is written.
  int asked = 0;
  auto options = quiet("cancelled");
  options.cancelled = [&] { return ++asked == 2; };
  fs::remove_all("cancelled");
  EXPECT_THROW(run_fit_file(kExamples + "gps_sequence.toml", options), analysis::fit::Cancelled);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(fs::exists("cancelled"));
}

// A sequence's figures drawn on three processes are the files drawn here one
// after the other: every file of the set, byte for byte.
TEST(FitRun, SequenceDrawnInParallelEqualsSerial) {
  const auto run = analysis::fit::fit_run(kExamples + "gps_sequence.toml", quiet(""));
  fs::remove_all("drawn_serial");
  fs::remove_all("drawn_parallel");
  analysis::fit::write_fit_run("drawn_serial", run, {}, 1);
  analysis::fit::write_fit_run("drawn_parallel", run, {}, 3);
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  int figures = 0, files = 0;
  for (const auto& e : fs::recursive_directory_iterator("drawn_serial")) {
    if (!e.is_regular_file()) continue;
    const auto rel = fs::relative(e.path(), "drawn_serial");
    if (rel == ".kelvra-set") continue;
    ++files;
    figures += e.path().extension() == ".png";
    const fs::path other = fs::path("drawn_parallel") / rel;
    ASSERT_TRUE(fs::exists(other)) << rel;
    EXPECT_TRUE(read(e.path()) == read(other)) << rel << " differs";
  }
  EXPECT_EQ(figures, 3 + 2);  // fit.png per run, sequence_rate.png, sequence_field.png
  int parallel_files = 0;
  for (const auto& e : fs::recursive_directory_iterator("drawn_parallel"))
    parallel_files += e.is_regular_file() && e.path().filename() != ".kelvra-set";
  EXPECT_EQ(parallel_files, files);
}

// A single fit is asked between its solver's iterations too: stopped on the
// third question (the first comes before the fit), it throws Cancelled and
// writes nothing.
TEST(FitRun, SingleFitStopsBetweenIterations) {
  int asked = 0;
  auto options = quiet("stopped");
  options.cancelled = [&] { return ++asked == 3; };
  fs::remove_all("stopped");
  EXPECT_THROW(run_fit_file(kExamples + "musr_32482.toml", options), analysis::fit::Cancelled);
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(fs::exists("stopped"));
}

// Data reduced by the caller fit as the fit file's own: the same blocks,
// the same result, bit for bit; a count of series that does not match the
// data blocks, or a sequence, is refused.
TEST(FitRun, GivenSeriesFitAsTheFileData) {
  const std::string path = kExamples + "musr_32482.toml";
  const auto from_file = analysis::fit::fit_run(path, quiet(""));
  const auto f = analysis::fit::read_fit_file(path);
  const std::vector<analysis::Series> series{analysis::fit::reduce_block(f, 0)};
  const auto given = analysis::fit::fit_given(path, series, quiet(""));
  const auto& a = from_file.runs.front().result;
  const auto& b = given.runs.front().result;
  ASSERT_EQ(a.parameters.size(), b.parameters.size());
  for (std::size_t k = 0; k < a.parameters.size(); ++k) {
    EXPECT_EQ(a.parameters[k].value, b.parameters[k].value) << a.parameters[k].name;
    EXPECT_EQ(a.parameters[k].error, b.parameters[k].error) << a.parameters[k].name;
  }
  EXPECT_EQ(a.chi2, b.chi2);
  EXPECT_EQ(given.runs.front().blocks.front().time_us, from_file.runs.front().blocks.front().time_us);
  EXPECT_THROW(analysis::fit::fit_given(path, {series[0], series[0]}, quiet("")), FitFileError);
  EXPECT_THROW(analysis::fit::fit_given(kExamples + "gps_sequence.toml", series, quiet("")), FitFileError);
}

// A huge number in a refusal (here passed on from the reduction, which
// prints t0 in fixed notation: 301 digits) is shown in its short form.
TEST(FitRun, HugeNumbersInMessagesAreShort) {
  std::ofstream("huge.toml") << example("musr_32482.toml", {{"forward = { histograms = \"1-16\" }",
                                                             "forward = { histograms = \"1-16\", t0 = 1e300 }"}});
  const auto found = messages_of("huge.toml", "huge_out");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("t0 1e+300 "), std::string::npos) << found[0].substr(0, 300);
  EXPECT_LT(found[0].size(), 300u);
}

// What counts as an earlier fit's file in a folder without a set's list
// (written before sets had one): told by name and content, figures only
// with the fit's JSON (or a spectrum's table) beside them.
TEST(FitRun, EarlierFitFilesAreToldByNameAndContent) {
  fs::remove_all("told");
  fs::create_directories("told/run1");
  fs::create_directories("told/empty");
  std::ofstream("told/fit.json") << "{\"fit_file\": \"a.toml\", \"chi2\": 1}";
  std::ofstream("told/run1/fit.json") << "{\"fit_file\": \"a.toml\"}";
  std::ofstream("told/mine.json") << "{\"fit_file\": \"a.toml\"}";
  std::ofstream("told/fit.txt") << "# fit of 32482.NXS (a.toml), converged\n";
  std::ofstream("told/fit_2.txt") << "0.1 0.2 0.01 0.2 0\n";
  std::ofstream("told/spectrum.txt") << "# Fourier spectrum of a.toml: 10 points\n";
  for (const char* f : {"told/fit.png", "told/fit_2.svg", "told/notes.png", "told/spectrum.png"})
    std::ofstream(f) << "figure";
  // A sequence's shared page script, beside its sequence.json; no other script.
  fs::create_directories("told/seq");
  std::ofstream("told/seq/sequence.json") << "{\"fit_file\": \"a.toml\", \"runs\": []}";
  for (const char* f : {"told/seq/sequence_page.js", "told/seq/mine.js", "told/sequence_page.js", "told/fit.js"})
    std::ofstream(f) << "script";
  const struct {
    const char* entry;
    bool ours;
  } cases[] = {
      {"told/fit.json", true},      {"told/run1", true},         {"told/fit.txt", true},
      {"told/fit.png", true},       {"told/fit_2.svg", true},    {"told/spectrum.txt", true},
      {"told/spectrum.png", true},  {"told/mine.json", false},   {"told/fit_2.txt", false},
      {"told/notes.png", false},    {"told/empty", false},       {"told/missing.txt", false},
      {"told/seq/sequence_page.js", true}, {"told/seq/mine.js", false}, {"told/sequence_page.js", false},
      {"told/fit.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(analysis::fit::is_fit_output(c.entry), c.ours) << c.entry;
  std::ofstream("told/fit.json") << "{\"my\": \"notes\"}";
  EXPECT_FALSE(analysis::fit::is_fit_output("told/fit.json"));
  EXPECT_FALSE(analysis::fit::is_fit_output("told/fit.png"));  // no fit of ours beside it now
}

// A run file named "...bin" (its stem "..") or "..bin" (".") gets a folder
// of its own inside the set, not the set's parent or top.
TEST(FitRun, RunFoldersStayInsideTheSet) {
  fs::remove_all("dots");
  fs::create_directories("dots/in");
  const std::string runs = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/deltat_pta_gps_311";
  fs::create_symlink(runs + "0.bin", "dots/in/...bin");
  fs::create_symlink(runs + "1.bin", "dots/in/..bin");
  std::string text = bytes(kExamples + "gps_sequence.toml");
  const auto from = text.find("files = ["), to = text.find("]", from);
  const std::string in = fs::absolute("dots/in").string();
  text.replace(from, to + 1 - from, "files = [\"" + in + "/...bin\", \"" + in + "/..bin\"]");
  std::ofstream("dots/seq.toml") << text;
  auto o = quiet("dots/out/set");
  o.figures = "none";
  ASSERT_EQ(run_fit_file("dots/seq.toml", o), 0);
  EXPECT_FALSE(fs::exists("dots/out/fit.json")) << "a run written beside the set";
  EXPECT_FALSE(fs::exists("dots/out/set/fit.json")) << "a run written into the set's top";
  EXPECT_TRUE(fs::exists("dots/out/set/run-1/fit.json"));
  EXPECT_TRUE(fs::exists("dots/out/set/run-2/fit.json"));
}

}  // namespace

// The runs of a sequence draw their toys from streams of their own: the same
// run twice, fitted alike, gets different toys (pulls), each run's the ones
// it gets when fitted first, where the fit file's seed is used.
TEST(FitRun, EachRunOfASequenceHasItsOwnToys) {
  std::string text = example("musr_32482.toml", {{"[model]", "[fit]\np_value = \"simulated\"\ntoys = 9\n\n[model]"}});
  std::ofstream("toys_single.toml") << text;
  const std::string file = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/32482.NXS";
  text += "\n[sequence]\nfiles = [\"" + file + "\", \"" + file + "\"]\nstart = \"file\"\n";
  std::ofstream("toys_sequence.toml") << text;
  const auto single = analysis::fit::fit_run("toys_single.toml", quiet(""));
  const auto sequence = analysis::fit::fit_run("toys_sequence.toml", quiet(""));
  ASSERT_EQ(sequence.runs.size(), 2u);
  const auto& first = sequence.runs[0].result.pulls;
  const auto& second = sequence.runs[1].result.pulls;
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(sequence.runs[0].result.chi2, sequence.runs[1].result.chi2);  // the same data, fitted alike
  bool differ = false;
  for (std::size_t k = 0; k < first.size(); ++k) differ = differ || first[k].mean != second[k].mean;
  EXPECT_TRUE(differ) << "the two runs were compared against the same toys";
  const auto& alone = single.runs[0].result.pulls;
  ASSERT_EQ(alone.size(), first.size());
  for (std::size_t k = 0; k < first.size(); ++k) EXPECT_EQ(alone[k].mean, first[k].mean) << alone[k].name;
}
