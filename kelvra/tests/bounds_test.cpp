// Inputs built to take a reader's memory or time: a device that never ends,
// a FIFO that blocks, a 14 KB MUD run whose packed histograms declare 2 GB of
// counts, NeXus v2 files whose data sets declare 2^30 values (counts, and a
// value read as one number), a NeXus v1 file with one extent changed. Every
// command that reads a file refuses each, under a 1 GB address-space limit,
// with one line naming the file and exit status 1 or 2: the size of what is
// read is known before it is allocated.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/data/tests/hdf5_writer.h"
#include "analysis/data/tests/mud_writer.h"
#include "kelvra/tests/run_kelvra.h"
#include "runtime/tests/fixture.h"

namespace fs = std::filesystem;

namespace {

using namespace kelvra_test;
using kelvra_test::kelvra;

const std::string kRuns = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/";

// AddressSanitizer reserves terabytes of shadow memory at start: its builds
// run the children without the address-space limit (the bounds still hold;
// only the limit that would show a breach as bad_alloc is gone).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kAddressSpace = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kAddressSpace = 0;
#else
constexpr long kAddressSpace = 1000000L * 1024;
#endif
#else
constexpr long kAddressSpace = 1000000L * 1024;  // ulimit -v 1000000
#endif

// A guard against a hang only: a child still running after this is killed
// and fails the row (status 128 + SIGALRM), whatever the machine's speed.
constexpr unsigned kKillAfter = 120;

// 16 histograms of 256 × 65,535 bins, each packed as 256 runs of empty bins
// (3 bytes a run): 268 million bins, 2.1 GB as 64-bit counts, in 14 KB.
std::string mud_bomb() {
  analysis_test::MudWriter w;
  w.description(100, "bomb");
  for (std::uint32_t h = 1; h <= 16; ++h) w.histogram(h, 256u * 65535u, analysis_test::MudWriter::empty_runs(256));
  return w.bytes();
}

// A histogram declaring 2^24 bins with 30 bytes of packed runs (which can
// hold at most 10 × 65,535).
std::string mud_short_runs() {
  analysis_test::MudWriter w;
  w.description(101, "short runs");
  w.histogram(1, 1u << 24, analysis_test::MudWriter::empty_runs(10));
  return w.bytes();
}

// A version 2 file of the facility's layout; `counts` and `good_frames`
// say whether each is written as a small set or declared with 2^30 values
// that are never written (chunked: the file holds no storage for them).
void nexus2(const std::string& path, bool huge_counts, bool huge_frames) {
  analysis_test::Writer w(path);
  w.group("/raw_data_1");
  w.group("/raw_data_1/instrument");
  w.group("/raw_data_1/instrument/detector_1");
  const char* counts = "/raw_data_1/instrument/detector_1/counts";
  if (huge_counts)
    w.declared(counts, H5T_NATIVE_INT, {1, 1024, 1u << 20}, {1, 1, 1u << 16});
  else
    w.data(counts, H5T_NATIVE_INT, std::vector<int>{1, 2, 3, 4, 5, 6}, {1, 2, 3});
  if (huge_frames)
    w.declared("/raw_data_1/good_frames", H5T_NATIVE_INT, {1u << 30}, {1u << 16});
  else
    w.data("/raw_data_1/good_frames", H5T_NATIVE_INT, std::vector<int>{100});
  w.data("/raw_data_1/instrument/detector_1/resolution", H5T_NATIVE_INT, std::vector<int>{16000});  // ps
  w.data("/raw_data_1/instrument/detector_1/time_zero", H5T_NATIVE_FLOAT, std::vector<float>{0.0f});
}

// 32482.NXS with the bins extent of /run/histogram_data_1/counts (1500, a
// big-endian word at byte 560279) made 0x400005dc: the word found by setting
// each word of the file that holds 1500 in turn and reading the result.
void nexus1_extent(const std::string& path) {
  std::string b = slurp(kRuns + "32482.NXS");
  ASSERT_EQ(b.substr(560279, 4), std::string("\x00\x00\x05\xdc", 4));
  b[560279] = '\x40';
  std::ofstream(path, std::ios::binary) << b;
}

struct Row {
  std::string what;
  std::vector<std::string> args;
  std::string file;  // the name the one error line must hold
};

TEST(KelvraBounds, EveryCommandRefusesInputsBuiltToExhaustIt) {
  kelvra::ScratchDir dir;
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  std::ofstream("bomb.msr", std::ios::binary) << mud_bomb();
  std::ofstream("short.msr", std::ios::binary) << mud_short_runs();
  nexus2("counts.nxs", true, false);
  nexus2("frames.nxs", false, true);
  nexus1_extent("extent.nxs");
  ASSERT_LT(fs::file_size("bomb.msr"), 15000u);

  // Run files, read by every command that reads runs, directly or named by
  // a fit file.
  const std::vector<std::string> runs = {"/dev/zero", "fifo", "bomb.msr", "short.msr", "counts.nxs", "frames.nxs",
                                         "extent.nxs"};
  std::vector<Row> rows;
  for (const std::string& r : runs) {
    rows.push_back({"info", {"info", r}, r});
    rows.push_back({"histograms", {"histograms", r}, r});
    rows.push_back({"t0", {"t0", r}, r});
    rows.push_back({"asymmetry", {"asymmetry", r, "--forward", "1", "--backward", "2"}, r});
    const std::string fit = "fit-" + fs::path(r).filename().string() + ".toml";
    std::ofstream(fit) << "[[data]]\nfile = \"" << r << "\"\nforward = { histograms = \"1\" }\n"
                       << "backward = { histograms = \"2\" }\nrange = [0.1, 5.0]\n"
                       << "[parameters]\na = { value = 0.2 }\n[model]\nasymmetry = \"a\"\n";
    rows.push_back({"fit naming the run", {"fit", fit}, r});
  }
  // Files of other kinds.
  for (const std::string& f : {std::string("/dev/zero"), std::string("fifo")}) {
    rows.push_back({"fit file", {"fit", f}, f});
    rows.push_back({"set-up", {"convert", f}, f});
    rows.push_back({"column file", {"plot", f}, f});
    rows.push_back({"fft input", {"fft", f}, f});
    rows.push_back({"grouping file",
                    {"asymmetry", kRuns + "32482.NXS", "--grouping", f, "--deadtime", "none"}, f});
    const std::string fit = "grouping-" + fs::path(f).filename().string() + ".toml";
    std::ofstream(fit) << "[[data]]\nfile = \"" << kRuns << "32482.NXS\"\ngrouping = \"" << f << "\"\n"
                       << "dead_time = \"none\"\nrange = [0.1, 5.0]\n"
                       << "[parameters]\na = { value = 0.2 }\n[model]\nasymmetry = \"a\"\n";
    rows.push_back({"fit naming the grouping", {"fit", fit}, f});
  }
  Limits limits;
  limits.address_space = kAddressSpace;
  limits.kill_after_s = kKillAfter;
  for (const Row& row : rows) {
    std::string line;
    for (const std::string& a : row.args) line += a + " ";
    SCOPED_TRACE(row.what + ": kelvra " + line);
    const Outcome o = kelvra(row.args, {}, limits);
    EXPECT_TRUE(o.status == 1 || o.status == 2) << o.status << "\n" << o.err;
    EXPECT_EQ(o.err_lines(), 1) << o.err;
    EXPECT_NE(o.err.find(row.file + ":"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("bad_alloc"), std::string::npos) << o.err;
  }
}

}  // namespace

namespace {

// Column files as a user's editor or a truncated copy leaves them: `kelvra
// plot` draws each or refuses it with one line (exit 0 or 1), never a
// fault. The first row is the file that crashed it: a name line that does
// not match the rows.
TEST(KelvraBounds, PlotOfAnyColumnFileDrawsOrRefuses) {
  kelvra::ScratchDir dir;
  const std::string rows = "0 1 0.1\n1 2 0.1\n2 3 0.2\n";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"name line shorter than the rows", "# written by: me\n# a b\n1 2 3\n"},
      {"name line longer than the rows", "# written by: me\n# a b c d e\n" + rows},
      {"names of an error column, two columns", "# written by: me\n# t y sigma\n0 1\n1 2\n"},
      {"one column", "# written by: me\n# y\n1\n2\n"},
      {"fit curve names, fewer columns", "# written by: me\n# time_us data error model residual\n0 1 2\n"},
      {"fit curve names, one row", "# written by: me\n# time_us data error model residual\n0 1 0.1 1 0\n"},
      {"bare name line, short", "t\n0 1 2\n"},
      {"ragged rows", "# a b\n1 2\n1 2 3\n"},
      {"header only", "# written by: me\n# a b\n"},
      {"empty", ""},
      {"not finite", "# a b c\n0 nan 1\n1 inf -inf\n2 1e400 1\n"},
      {"huge and tiny", "# a b\n1e308 -1e308\n-1e308 1e308\n4.9e-324 0\n"},
      {"all points equal", "# a b\n1 1\n1 1\n1 1\n"},
      {"negative errors", "# t y error\n0 1 -1\n1 2 -5\n"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"a NUL in a row", std::string("# a b\n1 2\0 3\n", 13)},
      {"a hash in a row", "# a b\n1 2\n# later\n3 4\n"},
      {"a long name line", "# " + std::string(100000, 'x') + "\n0 1\n"},
      {"metadata without a colon", "# written by me\n# a b\n0 1\n"},
      {"carriage returns", "# a b\r\n0 1\r\n1 2\r\n"},
  };
  Limits limits;
  limits.address_space = kAddressSpace;
  limits.kill_after_s = kKillAfter;
  int k = 0;
  for (const auto& [what, text] : files) {
    SCOPED_TRACE(what);
    const std::string name = "c" + std::to_string(++k) + ".txt";
    std::ofstream(name, std::ios::binary) << text;
    const Outcome o = kelvra({"plot", name, "--out", "out" + std::to_string(k)}, {}, limits);
    EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status << "\n" << o.err;
    if (o.status == 1) {
      EXPECT_EQ(o.err_lines(), 1) << o.err;
      EXPECT_NE(o.err.find(name), std::string::npos) << o.err;
    }
  }
}

}  // namespace

namespace {

// A run within every bound (16 histograms of 16 × 65,535 packed empty bins:
// 2^24 − 256 bins, 128 MiB as 64-bit counts) read by a process allowed
// 120 MB (the program itself starts in some 80): the failed allocation is
// refused like any other input, naming the file, not as a bare bad_alloc.
TEST(KelvraBounds, ARunLargerThanTheMemoryAllowedIsRefusedByName) {
  if (kAddressSpace == 0) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  kelvra::ScratchDir dir;
  analysis_test::MudWriter w;
  w.description(102, "within the bounds");
  for (std::uint32_t h = 1; h <= 16; ++h) w.histogram(h, 16u * 65535u, analysis_test::MudWriter::empty_runs(16));
  std::ofstream("large.msr", std::ios::binary) << w.bytes();
  Limits limits;
  limits.address_space = 120L << 20;
  limits.kill_after_s = kKillAfter;
  const Outcome o = kelvra({"info", "large.msr"}, {}, limits);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "kelvra info: large.msr: cannot be read in the memory this process may use (out of memory)\n");
}

}  // namespace

namespace {

const std::string kExamples = std::string(TOOLKIT_SOURCE_DIR) + "/analysis/fit/examples/";

// Under a file-size limit of 4 KB (ulimit -f) with SIGXFSZ at its default
// action, every writing command ends with a failed write (exit 1, one line,
// the earlier results kept), never killed by the signal part way: a fit, a
// search of starts, profile errors, a sequence and an asymmetry set.
TEST(KelvraBounds, AFileSizeLimitIsAFailedWriteInEveryCommand) {
  kelvra::ScratchDir dir;
  const std::vector<std::vector<std::string>> rows = {
      {"fit", kExamples + "musr_32482.toml", "--out", "fit"},
      {"fit", kExamples + "musr_32482.toml", "--starts", "3", "--out", "starts"},
      {"fit", kExamples + "musr_32482.toml", "--errors", "profile", "--out", "profile"},
      {"fit", kExamples + "gps_sequence.toml", "--out", "sequence"},
      // Packed by 4 so that no bin is left out (a left-out bin is a note line).
      {"asymmetry", kRuns + "32482.NXS", "--forward", "1-16", "--backward", "17-32", "--deadtime", "none", "--pack",
       "4", "--plot", "a.png", "--out", "asymmetry"},
  };
  Limits limits;
  limits.file_size = 4096;
  limits.kill_after_s = kKillAfter;
  for (const auto& args : rows) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    const Outcome o = kelvra(args, {}, limits);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err_lines(), 1) << o.err;
    EXPECT_FALSE(fs::exists(args.back()) && !fs::is_empty(args.back())) << "a cut set was swapped in";
  }
}

// A folder holding only a copy of an asymmetry a user saved there by hand
// (its header says kelvra wrote it; no set listed it) is not replaced: the
// copy may be the only one.
TEST(KelvraBounds, AUsersSavedOutputIsNeverReplaced) {
  kelvra::ScratchDir dir;
  const std::vector<std::string> args = {"asymmetry", kRuns + "32482.NXS", "--forward", "1-16", "--backward",
                                         "17-32", "--deadtime", "none"};
  const Outcome printed = kelvra(args);
  ASSERT_EQ(printed.status, 0) << printed.err;
  fs::create_directories("saved");
  std::ofstream("saved/asymmetry.txt") << printed.out;
  std::vector<std::string> again = args;
  again.insert(again.end(), {"--out", "saved"});
  const Outcome o = kelvra(again);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find("an output kelvra wrote but not as a listed set"), std::string::npos) << o.err;
  EXPECT_EQ(slurp("saved/asymmetry.txt"), printed.out);
  EXPECT_EQ(tree("saved"), std::vector<std::string>{"saved/asymmetry.txt"});

  // A FIFO in the folder is refused by name at once (never opened to be
  // told apart, which would block).
  fs::create_directories("piped");
  ASSERT_EQ(::mkfifo("piped/asymmetry.txt", 0644), 0);
  std::vector<std::string> piped = args;
  piped.insert(piped.end(), {"--out", "piped"});
  Limits limits;
  limits.kill_after_s = kKillAfter;
  const Outcome p = kelvra(piped, {}, limits);
  EXPECT_EQ(p.status, 1) << p.err;
  EXPECT_NE(p.err.find("it holds \"asymmetry.txt\", which kelvra did not write"), std::string::npos) << p.err;
}

}  // namespace
