/*
 * Runs a command module's entry once and sorts what the journal recorded into a CommandOutcome.
 * CommandModule::call clears the results and the journal, enters the working folder through
 * in_folder, calls the entry, then reads the journal back, so the outcome describes that one call.
 * StagedCall wraps this for callers whose files must wait: its constructor checks the inputs and
 * makes a StagingFolder, call() passes that folder on as the working folder, and commit() moves
 * the files into the parent. Dropping the StagedCall without commit() discards them with the
 * folder.
 */
#include "runtime/command_call.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <climits>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace kelvra {

std::string shown_line(std::string line) {
  // Breaks become blanks before the trimming, so a trailing "\r\n" goes too: "done\r\n" turns into
  // "done  " and then "done".
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
  return line;
}

CommandModule::CommandModule(std::string_view name_or_path)
    : path_(find_module_of_kind(name_or_path, ModuleKind::Command)), name_(module_name(path_)) {
  reload();
}

void CommandModule::reload() {
  // Cleared first, so that a failed load leaves no pointer into the library just closed.
  entry_ = nullptr;
  // The old library must be closed before the path is opened again: dlopen on a file still loaded
  // hands back the same instance, with its module-level state.
  library_.reset();
  library_ = std::make_unique<Library>(path_);
  entry_ = reinterpret_cast<CommandEntry>(library_->symbol(entry_name(path_)));
}

namespace {
// The process's working folder for the length of one call, restored however it ends.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    if (folder.empty()) return;
    previous_ = fs::current_path();
    fs::current_path(folder);
    // Set after the change has succeeded, so the destructor restores nothing for an empty folder.
    moved_ = true;
  }
  ~InFolder() {
    // The error code keeps a failed return from throwing out of a destructor.
    std::error_code ec;
    if (moved_) fs::current_path(previous_, ec);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path previous_;
  bool moved_ = false;
};
// Does `work` with `folder` as its working folder. On a thread of its own
// whose working folder is its own (unshare(CLONE_FS)), so that the caller's
// other threads (a Python program's) keep theirs meanwhile; threads the
// module starts share the new one. Where the system refuses a working folder
// of its own, the process's is changed for the length of the call.
void in_folder(const std::string& folder, const std::function<void()>& work) {
  if (folder.empty()) return work();
  // Written by the thread and read after join(), which orders the accesses without a lock.
  std::exception_ptr error;
  bool own = false;
  std::thread alone([&] {
    try {
      if (::unshare(CLONE_FS) != 0) return;
      // Set before the work starts: once true, the fallback below is skipped, so the module cannot
      // run twice.
      own = true;
      fs::current_path(folder);
      work();
    } catch (...) {
      // An exception leaving a thread's function would end the process, so it is carried over to
      // the caller's thread.
      error = std::current_exception();
    }
  });
  alone.join();
  if (error) std::rethrow_exception(error);
  if (own) return;
  // Reached when unshare was refused and nothing has run yet.
  InFolder in(folder);
  work();
}
}  // namespace

CommandOutcome CommandModule::call(Params& params, Results& results, const CommandOptions& options) const {
  results.clear();
  journal().clear();
  journal().echo = options.echo;
  params.reset_warnings();
  params.set_quiet(!options.lenient);  // strict: the caller reports the issues instead
  std::fflush(stdout);
  in_folder(options.working_folder, [&] { entry_(params.handle(), results.handle()); });
  std::fflush(stdout);
  params.set_quiet(false);

  CommandOutcome out;
  // A name read several times counts once; names given but absent from this set come out as
  // unread, in the order of params.names().
  std::set<std::string> read;
  for (const Operation& op : journal().operations)
    if (op.op.rfind("MODULE_GET", 0) == 0) read.insert(op.name);
  for (const std::string& given : params.names())
    if (!read.count(given)) out.unread.push_back(given);
  // Left empty for a lenient call, so accepted() then depends on the failures alone.
  if (!options.lenient) out.issues = params.issues();
  for (const std::string& line : journal().failures) out.failures.push_back(shown_line(line));
  for (const std::string& line : journal().console) out.console.push_back(shown_line(line));
  return out;
}

namespace {
constexpr std::string_view kStagePrefix = ".kelvra-stage-";

// Staging folders of calls whose process is gone (killed during the call):
// ".kelvra-stage-PID-XXXXXX" with no process PID.
void remove_stale_stages(const fs::path& parent) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kStagePrefix, 0) != 0) continue;
    // For ".kelvra-stage-1234-abcdef" this gives 1234 and leaves `end` on the second dash. Zero
    // and negative numbers are skipped because kill() takes them as process groups, and larger
    // ones would not survive the cast to pid_t.
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + kStagePrefix.size(), &end, 10);
    if (pid <= 0 || pid > INT_MAX || !end || *end != '-') continue;
    // Signal 0 sends nothing and just tests for the process. ESRCH alone proves it gone; a refusal
    // such as EPERM means it exists, so its folder stays.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code gone;
    fs::remove_all(it->path(), gone);
  }
}
}  // namespace

StagingFolder::StagingFolder(const std::string& parent) : parent_(parent.empty() ? "." : parent) {
  remove_stale_stages(parent_);
  // Inside the parent, so that commit() can rename files into place instead of copying them.
  std::string templ =
      (fs::path(parent_) / (std::string(kStagePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data()))
    throw std::runtime_error("cannot make a staging folder in " + parent_ + ": " + std::generic_category().message(errno));
  // Absolute, since the folder is entered and left again during a call and the destructor must
  // still find it.
  path_ = fs::absolute(templ).string();
}

StagingFolder::~StagingFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// For "out/sites.txt" it makes "out" in the staging folder if the parent has a folder "out". If
// not, nothing is made, and the module's write meets the same missing folder as it would in the
// parent.
void StagingFolder::prepare(const std::string& name) const {
  const fs::path p(name);
  if (p.is_absolute() || !p.has_parent_path()) return;
  for (const fs::path& part : p.parent_path())
    if (part == "..") return;
  std::error_code ec;
  if (fs::is_directory(fs::path(parent_) / p.parent_path(), ec)) fs::create_directories(fs::path(path_) / p.parent_path(), ec);
}

std::vector<std::string> StagingFolder::commit() const {
  // Listed in full before the first move, because renaming entries during the walk could upset the
  // iterator.
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (!it->is_directory(ec)) files.push_back(fs::relative(it->path(), path_, ec));
  if (ec) throw std::runtime_error("cannot list the staging folder " + path_ + ": " + ec.message());
  std::vector<std::string> moved;
  for (const fs::path& rel : files) {
    const fs::path to = fs::path(parent_) / rel;
    std::error_code move;
    fs::create_directories(to.parent_path(), move);
    fs::rename(fs::path(path_) / rel, to, move);
    // Files moved before the failing one stay in the parent; nothing is rolled back.
    if (move) throw std::runtime_error("cannot move " + rel.string() + " into " + parent_ + ": " + move.message());
    moved.push_back(rel.string());
  }
  return moved;
}

// The base class is initialised first, so the message is built from both strings before they are
// moved into the members.
ParentPathInput::ParentPathInput(std::string name_, std::string value_)
    : std::invalid_argument("\"" + name_ + "\" = \"" + value_ + "\" leads out through \"..\", " + advice),
      name(std::move(name_)),
      value(std::move(value_)) {}

// Parts are compared whole: "a..b/c" passes, while "a/../b" counts as leading out although it ends
// up inside.
bool leads_out_through_parent(const std::string& value) {
  if (value.find('/') == std::string::npos) return false;
  const fs::path p(value);
  if (p.is_absolute()) return false;
  for (const fs::path& part : p)
    if (part == "..") return true;
  return false;
}

StagedCall::StagedCall(const std::string& parent, const Params& params) {
  const std::vector<std::string> names = params.names();
  // All inputs are checked before the folder is made, so a refused call leaves nothing on disk.
  for (const std::string& given : names)
    if (const Input* p = params.find(given); p && leads_out_through_parent(p->s)) throw ParentPathInput(given, p->s);
  try {
    folder_.emplace(parent);
  } catch (const std::exception&) {
    folder_.reset();
    return;
  }
  for (const std::string& given : names)
    if (const Input* p = params.find(given)) folder_->prepare(p->s);
}

CommandOutcome StagedCall::call(const CommandModule& module, Params& params, Results& results,
                                CommandOptions options) const {
  // When unstaged, the working folder the caller put in the options stands.
  if (folder_) options.working_folder = folder_->path();
  return module.call(params, results, options);
}

std::vector<std::string> StagedCall::commit() const { return folder_ ? folder_->commit() : std::vector<std::string>{}; }

}  // namespace kelvra
