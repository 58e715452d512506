// A sequence's NeXus v2 runs read on several threads go through reading
// processes (NexusReaders, load.h; one per five runs, the rest read here). The fits must be those of the same
// sequence read in this process on one thread, bit for bit. A damaged file
// must be refused with the same line either way. A reading process that
// fails or never answers becomes that file's refusal, and no process is
// left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/load.h"
#include "analysis/fit/run.h"
#include "runtime/tests/fixture.h"

namespace {

namespace fs = std::filesystem;
using analysis::fit::FitFileError;
using analysis::fit::FitRun;

const std::string kHifi = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/HIFI00180594.nxs";

// A HIFI sequence (quartz, static Gaussian Kubo–Toyabe) over `files`.
std::string write_sequence(const std::vector<std::string>& files) {
  std::string list;
  for (const std::string& f : files) list += (list.empty() ? "\"" : ", \"") + f + "\"";
  std::ofstream("seq.toml") << "[[data]]\nforward = { histograms = \"1-32\" }\nbackward = { histograms = \"33-64\" }\n"
                               "pack = 4\nrange = [0.1, 10.0]\n\n[parameters]\nasym = { value = 0.15 }\n"
                               "sigma = { value = 0.2, min = 0.0 }\nbase = { value = 0.0 }\n\n[fit]\nfigures = \"none\"\n\n"
                               "[model]\nasymmetry = \"kubo_gauss(asym, sigma, base)\"\n\n[sequence]\nfiles = ["
                            << list << "]\nstart = \"file\"\n";
  return "seq.toml";
}

FitRun fit_on(int threads) {
  analysis::fit::RunOptions o;
  o.threads = threads;
  o.console = std::fopen("/dev/null", "w");
  FitRun r = analysis::fit::fit_run("seq.toml", o);
  std::fclose(o.console);
  return r;
}

std::string refusal_on(int threads) {
  try {
    fit_on(threads);
  } catch (const FitFileError& e) {
    return e.what();
  }
  return "(no refusal)";
}

// Copies of the HIFI run, distinct files as a facility's sequence has.
std::vector<std::string> copies(int n) {
  std::vector<std::string> files;
  for (int k = 0; k < n; ++k) {
    const std::string name = "hifi_" + std::to_string(k) + ".nxs";
    fs::copy_file(kHifi, name, fs::copy_options::overwrite_existing);
    files.push_back(fs::absolute(name).string());
  }
  return files;
}

// No child of this process is left (a reading process not waited for).
bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(NexusReaders, ASequenceOnThreadsIsTheOneThreadFitBitForBit) {
  kelvra::ScratchDir dir;
  write_sequence(copies(12));  // two reading processes (one per five runs), some runs read here
  const FitRun one = fit_on(1), many = fit_on(4);
  ASSERT_EQ(one.runs.size(), 12u);
  ASSERT_EQ(many.runs.size(), 12u);
  for (std::size_t k = 0; k < one.runs.size(); ++k) {
    const auto &a = one.runs[k], &b = many.runs[k];
    EXPECT_EQ(a.facts.run_number, b.facts.run_number);
    EXPECT_EQ(a.facts.file, b.facts.file);
    EXPECT_EQ(a.result.chi2, b.result.chi2) << k;
    ASSERT_EQ(a.blocks.size(), b.blocks.size());
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
      EXPECT_EQ(a.blocks[i].value, b.blocks[i].value) << k;
      EXPECT_EQ(a.blocks[i].error, b.blocks[i].error) << k;
    }
    for (std::size_t i = 0; i < a.result.parameters.size(); ++i) {
      EXPECT_EQ(a.result.parameters[i].value, b.result.parameters[i].value) << k;
      EXPECT_EQ(a.result.parameters[i].error, b.result.parameters[i].error) << k;
    }
  }
  EXPECT_TRUE(no_child_left());
}

TEST(NexusReaders, ADamagedFileIsRefusedWithTheSameLine) {
  kelvra::ScratchDir dir;
  std::vector<std::string> files = copies(9);
  // The first 4096 bytes of the file: an HDF5 signature with nothing behind it.
  {
    std::ifstream in(kHifi, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    std::ofstream("cut.nxs", std::ios::binary) << head;
  }
  files.insert(files.begin() + 1, fs::absolute("cut.nxs").string());
  write_sequence(files);
  const std::string here = refusal_on(1), there = refusal_on(4);
  EXPECT_NE(here.find("cut.nxs"), std::string::npos) << here;
  EXPECT_EQ(there, here);
  EXPECT_TRUE(no_child_left());
}

TEST(NexusReaders, AFailedReadingProcessIsThatFilesRefusal) {
  kelvra::ScratchDir dir;
  write_sequence(copies(5));  // one reading process, which the first run (read alone) asks for
  // A "reading program" that ends without an answer.
  ::setenv("KELVRA_NEXUS2_READER", "/bin/true", 1);
  const std::string refused = refusal_on(4);
  ::unsetenv("KELVRA_NEXUS2_READER");
  EXPECT_NE(refused.find("cannot be read (the HDF5 reading process failed or gave no answer)"), std::string::npos)
      << refused;
  EXPECT_NE(refused.find("sequence.files"), std::string::npos) << refused;
  EXPECT_TRUE(no_child_left());
  // One thread reads each file through the one-file reading program, which
  // the variable names too: the same program failing is the same file's
  // refusal, in the data layer's words.
  ::setenv("KELVRA_NEXUS2_READER", "/bin/true", 1);
  const std::string alone = refusal_on(1);
  ::unsetenv("KELVRA_NEXUS2_READER");
  EXPECT_NE(alone.find("cannot be read (the HDF5 library failed: exit status 0)"), std::string::npos) << alone;
  EXPECT_NE(alone.find("sequence.files"), std::string::npos) << alone;
  EXPECT_EQ(fit_on(1).runs.size(), 5u);
  EXPECT_TRUE(no_child_left());
}

}  // namespace
