// The shared module plumbing: the one refusal form and its recognition by the
// host, atomically replaced files, trace files and the guarded conversions.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "runtime/tests/fixture.h"
#include "support/atomic_file.h"
#include "support/columns.h"
#include "support/console.h"
#include "support/convert.h"
#include "support/env.h"
#include "support/trace.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(SupportConsole, FormatsOneFormThatTheHostRecognises) {
  char line[256];
  const int n = support::format_refusal(line, sizeof line, "mc_lattice", support::Consequence::nothing_handed_back,
                                        "\"N\" = %d is not positive", -3);
  EXPECT_EQ(std::string(line, n), "mc_lattice: \"N\" = -3 is not positive; nothing handed back");
  EXPECT_TRUE(support::is_failure_line(line));
  // Modules padding to their 255-character buffer keep the form.
  EXPECT_TRUE(support::is_failure_line(std::string(line) + std::string(40, ' ')));
}

TEST(SupportConsole, ALongMessageIsCutButKeepsItsConsequence) {
  char line[64];
  const std::string huge(500, 'x');
  const int n = support::format_refusal(line, sizeof line, "dipole_width", support::Consequence::nothing_written,
                                        "%s", huge.c_str());
  EXPECT_LT(n, int(sizeof line));
  EXPECT_EQ(int(std::strlen(line)), n);
  EXPECT_TRUE(std::string(line).ends_with("; nothing computed, no file written")) << line;
  EXPECT_TRUE(support::is_failure_line(line));
}

TEST(SupportConsole, OrdinaryLinesAreNotFailures) {
  for (const char* text : {"Muons Simulated     1000000", "% completed  50.0", "", "; nothing handed back",
                           "nothing handed back", "mc: all went well, nothing handed back twice",
                           "sigma = 1.0 us-1 (nothing computed, no file written)"})
    EXPECT_FALSE(support::is_failure_line(text)) << text;
}

TEST(SupportAtomicFile, ReplacesOnlyWhenComplete) {
  kelvra::ScratchDir dir;
  { std::ofstream("R.DAT") << "old\n"; }
  {
    support::AtomicFile f;
    ASSERT_TRUE(f.open("R.DAT"));
    f.write("new\n", 4);
    EXPECT_EQ(slurp("R.DAT"), "old\n");  // the old file stands until commit
    f.abort();
  }
  EXPECT_EQ(slurp("R.DAT"), "old\n");
  support::AtomicFile f;
  ASSERT_TRUE(f.open("R.DAT"));
  f.write("new\n", 4);
  ASSERT_TRUE(f.commit());
  EXPECT_EQ(slurp("R.DAT"), "new\n");
  EXPECT_FALSE(exists("R.DAT.tmp-" + std::to_string(::getpid())));
}

TEST(SupportAtomicFile, AWriteThatRunsOutOfRoomKeepsThePreviousFile) {
  kelvra::ScratchDir dir;
  { std::ofstream("F.DAT") << "previous result\n"; }
  // A child limited to 1 KiB of file size stands in for a full disk.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    support::AtomicFile f;
    if (!f.open("F.DAT")) std::_Exit(3);
    const std::string block(4096, 'y');
    f.write(block.data(), block.size());
    std::_Exit(f.commit() ? 4 : (f.error() != 0 ? 0 : 5));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp("F.DAT"), "previous result\n");
  EXPECT_FALSE(exists("F.DAT.tmp-" + std::to_string(pid)));
}

TEST(SupportAtomicFile, ADeviceIsWrittenInPlaceNotReplaced) {
  // Renaming a temporary over /dev/null (as root) would replace the device node.
  support::AtomicFile f;
  ASSERT_TRUE(f.open("/dev/null"));
  f.write("x\n", 2);
  ASSERT_TRUE(f.commit());
  struct stat st;
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_TRUE(f.open("/dev/full"));
  f.write("x\n", 2);
  EXPECT_FALSE(f.commit());  // the write fails at flush: reported, not hidden
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(SupportAtomicFile, AnUnwritableFolderFailsAtOpen) {
  support::AtomicFile f;
  EXPECT_FALSE(f.open("/nonexistent-folder/x.dat"));
  EXPECT_NE(f.error(), 0);
  EXPECT_FALSE(f.commit());
}

TEST(SupportTrace, OpensLazilyInTheChosenFolder) {
  kelvra::ScratchDir dir;
  ::mkdir("traces", 0755);
  ::setenv("KELVRA_TRACE_DIR", "traces", 1);
  {
    support::TraceFile t("x.unit99.trace");
    EXPECT_FALSE(exists("traces/x.unit99.trace"));  // nothing before the first record
    t.line("first");
    t.write("second\n", 7);
    t.flush();
    EXPECT_EQ(slurp("traces/x.unit99.trace"), "first\nsecond\n");
  }
  ::unsetenv("KELVRA_TRACE_DIR");
  EXPECT_FALSE(exists("x.unit99.trace"));
}

TEST(SupportConvert, GuardsEveryConversion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::int32_t out = 7;
  EXPECT_FALSE(support::trunc_in(nan, 0, 10, &out));
  EXPECT_FALSE(support::nearest_in(1e300, 0, INT32_MAX, &out));
  EXPECT_EQ(out, 7);  // untouched on refusal
  EXPECT_TRUE(support::trunc_in(-2.9, -5, 5, &out));
  EXPECT_EQ(out, -2);
  EXPECT_TRUE(support::nearest_in(2.5, 0, 5, &out));
  EXPECT_EQ(out, 3);  // halves away from zero, as std::round
  EXPECT_FALSE(support::trunc_in(10.5, 0, 9, &out));
  struct Row {
    double x;
    std::int32_t want;
  } rows[] = {{nan, -1},  {1e300, INT32_MAX}, {2147483648.0, INT32_MAX}, {2147483647.9, INT32_MAX},
              {-1e300, INT32_MIN}, {-2147483648.9, INT32_MIN}, {-3.7, -3}, {0.0, 0}};
  for (const Row& r : rows) EXPECT_EQ(support::trunc_saturated(r.x, -1), r.want) << r.x;
}

// The column-file header written, then read back from a file's start.
TEST(SupportColumns, HeaderRoundTripsAndTheLastLineNamesTheColumns) {
  support::ColumnHeader h;
  h.metadata = {{"plugin", "kubo_dynamic"}, {"title", "two\nlines"}};
  h.columns = {"time_us", "kubo_dynamic"};
  const std::string text = support::format_column_header(h);
  EXPECT_EQ(text, "# plugin: kubo_dynamic\n# title: two lines\n# time_us kubo_dynamic\n");
  support::ColumnHeader back;
  ASSERT_TRUE(support::parse_column_header(text + "0 1\n0.5 0.9\n", &back));
  EXPECT_EQ(back.columns, h.columns);
  ASSERT_EQ(back.metadata.size(), 2u);
  ASSERT_NE(back.find("plugin"), nullptr);
  EXPECT_EQ(*back.find("plugin"), "kubo_dynamic");
  EXPECT_EQ(*back.find("title"), "two lines");
  EXPECT_EQ(back.find("rows"), nullptr);
}

TEST(SupportColumns, TextsWithoutTheHeaderFormAreNotRead) {
  const struct {
    const char* text;
    bool header;
    std::size_t columns;
  } cases[] = {
      {"0 1\n", false, 0},                         // no header at all
      {"# a b\n0 1\n", true, 2},                   // names only
      {"#a b\r\n0 1\n", true, 2},                 // CRLF, no blank after '#'
      {"# no colon here\n# a b\n0 1\n", false, 0},  // a line before the last is not "key: value"
      {"# key: value\n", true, 2},                 // the last line names columns, whatever it says
  };
  for (const auto& c : cases) {
    support::ColumnHeader h;
    EXPECT_EQ(support::parse_column_header(c.text, &h), c.header) << c.text;
    if (c.header) {
      EXPECT_EQ(h.columns.size(), c.columns) << c.text;
    }
  }
}

// Which program wrote a column file: told by the first line in both forms
// the toolkit has written, and by nothing else.
TEST(ColumnFiles, WrittenByReadsTheNewLineAndTheOldMarker) {
  const std::pair<const char*, const char*> cases[] = {
      {"# written by: kelvra asymmetry\n# time_us asymmetry error\n", "kelvra asymmetry"},
      {"# written by: kelvra t0\r\n", "kelvra t0"},
      {"# kelvra asymmetry\n# file: x\n", "kelvra asymmetry"},  // files written before the form
      {"# kelvra histograms 1\n", ""},                            // the text histograms' marker is a format
      {"# kelvra: not a marker\n", ""},
      {"# written by: kelvra asymmetry", ""},                     // the first line is cut off
      {"# time_us asymmetry error\n0 1 2\n", ""},
      {"", ""},
  };
  for (const auto& [head, program] : cases) EXPECT_EQ(support::written_by(head), program) << head;
}

// The same from a file's first line, however long the file; a file that
// cannot be read names no writer.
TEST(ColumnFiles, WrittenByFileReadsOnlyTheFirstLine) {
  kelvra::ScratchDir dir;
  {
    std::ofstream f("fft.txt");
    f << "# written by: kelvra fft\n# input: a.toml\n# frequency_MHz field_G real imaginary power\n";
    for (int i = 0; i < 10000; ++i) f << i << " 0 0 0 0\n";
  }
  std::ofstream("long.txt") << "# " << std::string(300, 'x') << "\n";
  EXPECT_EQ(support::written_by_file("fft.txt"), "kelvra fft");
  EXPECT_EQ(support::written_by_file("long.txt"), "");
  EXPECT_EQ(support::written_by_file("missing.txt"), "");
  EXPECT_EQ(support::written_by_file("."), "");  // a folder
}

// Every pool's size: KELVRA_THREADS when it is a count, else every core (a
// value that is not a count counts as unset here; the commands refuse it).
TEST(SupportThreads, TheBudgetIsKelvraThreadsElseEveryCore) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const char* before = std::getenv("KELVRA_THREADS");
  const std::string saved = before ? before : "";
  struct Case {
    const char* value;
    unsigned want;
  };
  for (const Case& c : {Case{"1", 1u}, Case{"3", 3u}, Case{"1024", 1024u}, Case{"0", cores}, Case{"2x", cores},
                        Case{"", cores}, Case{"1025", cores}}) {
    ::setenv("KELVRA_THREADS", c.value, 1);
    EXPECT_EQ(support::thread_budget(), c.want) << "KELVRA_THREADS=" << c.value;
  }
  ::unsetenv("KELVRA_THREADS");
  EXPECT_EQ(support::thread_budget(), cores);
  if (before) ::setenv("KELVRA_THREADS", saved.c_str(), 1);
}

}  // namespace
