// Output sets: a folder of files replaced whole, never mixed, never over a
// user's own files, and repaired after a writer was killed.
#include "support/output_set.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/tests/fixture.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void make_set(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  support::OutputSet set(dir);
  for (const auto& [name, text] : files) {
    fs::create_directories(fs::path(set.path(name)).parent_path());
    std::ofstream(set.path(name)) << text;
  }
  set.commit();
}

std::vector<std::string> hidden_beside(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("." + dir + ".kelvra-", 0) == 0) found.push_back(e.path().filename());
  return found;
}

// The second set replaces the first as a whole: a file only the first had
// is gone, and a per-run folder is replaced with its contents.
TEST(SupportOutputSet, ReplacesTheWholeSetAndListsIt) {
  kelvra::ScratchDir scratch;
  make_set("out", {{"a.txt", "old a"}, {"b.txt", "old b"}, {"run1/fit.txt", "old run"}});
  EXPECT_EQ(slurp("out/.kelvra-set"), "a.txt\nb.txt\nrun1\nrun1/fit.txt\n");
  make_set("out", {{"a.txt", "new a"}, {"run1/fit.txt", "new run"}});
  EXPECT_EQ(slurp("out/a.txt"), "new a");
  EXPECT_EQ(slurp("out/run1/fit.txt"), "new run");
  EXPECT_FALSE(fs::exists("out/b.txt"));
  EXPECT_TRUE(hidden_beside("out").empty());
}

// What the folder may hold before a set replaces it: the table of cases.
TEST(SupportOutputSet, RefusesAFolderHoldingOtherFiles) {
  kelvra::ScratchDir scratch;
  make_set("ours", {{"fit.txt", "ours"}});
  const struct {
    const char* extra;       // a file added to the earlier set ("" for none)
    bool recognised;         // what the caller's recogniser says of it
    bool accepted;
    const char* why;         // the refusal's wording after the file's name
  } cases[] = {
      {"", false, true, ""},                 // only the set's own files
      {"notes.txt", false, false, "which kelvra did not write"},  // a user's file beside them
      // One the command recognises as its output but no set listed (a copy
      // saved there by hand): it may be the only one, so it is kept too.
      {"notes.txt", true, false, "an output kelvra wrote but not as a listed set"},
      {"fit.txt.tmp-123", false, true, ""},  // a killed writer's temporary
  };
  for (const auto& c : cases) {
    fs::remove_all("case");
    fs::copy("ours", "case");
    if (*c.extra) std::ofstream(std::string("case/") + c.extra) << "mine";
    const support::Recogniser ours = [&](const fs::path&) { return c.recognised; };
    bool accepted = true;
    try {
      support::check_replaceable("case", ours);
    } catch (const support::OutputSetError& e) {
      accepted = false;
      EXPECT_NE(std::string(e.what()).find(std::string("it holds \"") + c.extra + "\", " + c.why), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(accepted, c.accepted) << c.extra;
  }
  // A folder of a user's own, without a set's list: refused, untouched.
  fs::create_directories("user");
  std::ofstream("user/fit.json") << "{\"mine\": true}";
  EXPECT_THROW(support::OutputSet("user"), support::OutputSetError);
  EXPECT_EQ(slurp("user/fit.json"), "{\"mine\": true}");
  std::ofstream("plain") << "a file";
  EXPECT_THROW(support::check_replaceable("plain"), support::OutputSetError);
  EXPECT_NO_THROW(support::check_replaceable("missing/deeper"));

  // A write-protected set, or one holding a write-protected folder, could
  // not be removed once swapped aside: refused, and left as it was (told by
  // the mode bits, so also when the tests run as root).
  for (const char* locked : {"", "run1"}) {
    SCOPED_TRACE(std::string("locked: ") + locked);
    fs::remove_all("locked");
    make_set("locked", {{"a.txt", "kept"}, {"run1/fit.txt", "kept run"}});
    const fs::path protect = fs::path("locked") / locked;
    fs::permissions(protect, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    try {
      support::OutputSet set("locked");
      ADD_FAILURE() << "a write-protected folder was taken";
    } catch (const support::OutputSetError& e) {
      EXPECT_NE(std::string(e.what()).find("is write-protected"), std::string::npos) << e.what();
    }
    fs::permissions(protect, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(slurp("locked/a.txt"), "kept");
    EXPECT_EQ(slurp("locked/run1/fit.txt"), "kept run");
    EXPECT_TRUE(hidden_beside("locked").empty());
  }
}

// A set not committed leaves nothing; staging folders of processes that are
// gone are swept, and one caught between the two renames of the fallback
// exchange (the output folder missing, the old set aside) is put back.
TEST(SupportOutputSet, AbandonedAndKilledSetsLeaveNoTrace) {
  kelvra::ScratchDir scratch;
  make_set("out", {{"a.txt", "kept"}});
  {
    support::OutputSet set("out");
    std::ofstream(set.path("a.txt")) << "never shown";
  }
  EXPECT_EQ(slurp("out/a.txt"), "kept");
  EXPECT_TRUE(hidden_beside("out").empty());

  // PIDs above the kernel's limit (4194304) belong to no process.
  fs::create_directories(".out.kelvra-999999991");
  std::ofstream(".out.kelvra-999999991/a.txt") << "half written";
  fs::rename("out", ".out.kelvra-999999992-old");
  {
    support::OutputSet set("out");
    EXPECT_EQ(slurp("out/a.txt"), "kept");  // the previous set, back under its name
    EXPECT_FALSE(fs::exists(".out.kelvra-999999991"));
  }
  EXPECT_TRUE(hidden_beside("out").empty());

  // Those of other output folders beside it are swept by any set made here:
  // a killed writer's staging folder, and the set of a folder caught between
  // the two renames, put back under its own name.
  fs::create_directories(".other.kelvra-999999993");
  std::ofstream(".other.kelvra-999999993/a.txt") << "half written";
  make_set("gone", {{"a.txt", "gone's set"}});
  fs::rename("gone", ".gone.kelvra-999999994-old");
  std::ofstream(".notes.kelvra-12ab") << "a user's file of a like name";  // no PID: not a staging folder
  { support::OutputSet set("out"); }
  EXPECT_FALSE(fs::exists(".other.kelvra-999999993"));
  EXPECT_EQ(slurp("gone/a.txt"), "gone's set");
  EXPECT_FALSE(fs::exists(".gone.kelvra-999999994-old"));
  EXPECT_TRUE(fs::exists(".notes.kelvra-12ab"));
}

// A file-size limit makes the write fail, not kill the process: the commit
// then refuses and the previous set stays.
TEST(SupportOutputSet, AFileSizeLimitIsAFailedWrite) {
  kelvra::ScratchDir scratch;
  make_set("out", {{"a.txt", "kept"}});
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_DFL);  // the set itself must turn the signal off
    rlimit lim{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int code = 3;
    try {
      support::OutputSet set("out");
      std::FILE* f = std::fopen(set.path("a.txt").c_str(), "w");
      const std::string big(8192, 'x');
      const bool written = std::fwrite(big.data(), 1, big.size(), f) == big.size() && std::fflush(f) == 0;
      std::fclose(f);
      code = written ? 4 : 0;
    } catch (...) {
    }
    std::_Exit(code);  // the set, not committed, has removed its staging folder
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp("out/a.txt"), "kept");
  EXPECT_TRUE(hidden_beside("out").empty());
}

// A figure whose writer did not notice a failed write lacks its format's end
// marker: the set with it is not swapped in (PNG ends with the IEND chunk
// 49 45 4e 44 ae 42 60 82, PDF with %%EOF, SVG with </svg>).
TEST(SupportOutputSet, ACutFigureKeepsThePreviousSet) {
  kelvra::ScratchDir scratch;
  const std::string png_head("\x89PNG\r\n\x1a\n", 8), png_end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const struct {
    const char* name;
    std::string content;
    bool whole;
  } cases[] = {
      {"fit.png", png_head + std::string(100, 'x') + png_end, true},
      {"fit.png", png_head + std::string(100, 'x'), false},
      {"fit.pdf", "%PDF-1.5\n...\n%%EOF\n", true},
      {"fit.pdf", "%PDF-1.5\n...", false},
      {"fit.svg", "<svg>...</svg>\n", true},
      {"fit.svg", "", false},
      {"fit.txt", "", true},  // no marker to look for
  };
  for (const auto& c : cases) {
    fs::remove_all("out");
    make_set("out", {{"a.txt", "previous"}});
    bool swapped = true;
    try {
      make_set("out", {{"a.txt", "new"}, {c.name, c.content}});
    } catch (const support::OutputSetError& e) {
      swapped = false;
      EXPECT_NE(std::string(e.what()).find(std::string(c.name) + " came out cut"), std::string::npos) << e.what();
    }
    EXPECT_EQ(swapped, c.whole) << c.name << " " << c.content.size();
    EXPECT_EQ(slurp("out/a.txt"), c.whole ? "new" : "previous");
    EXPECT_TRUE(hidden_beside("out").empty());
  }
}

}  // namespace
