// Calling a command module once over the stand-in host's stores, for every
// caller alike (kelvra run, the Python package, the module tests' fixture).
//
// A call is judged by what the module did: a read that found its input
// missing, of another kind, or shorter than its count is an issue of the
// inputs (strict calls refuse the run over it; lenient ones only warn and the
// module keeps its own values); a console line in the one refusal form
// (support/console.h) is a failure of the run. A call is accepted when it
// has neither.
#ifndef RUNTIME_COMMAND_CALL_H
#define RUNTIME_COMMAND_CALL_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/store.h"
#include "runtime/loader.h"

namespace kelvra {

struct CommandOptions {
  bool lenient = false;  // read issues warn on standard error instead of refusing the run
  bool echo = false;     // console lines also shown on standard output as they come
  // When not empty, the working folder during the call (a StagingFolder's
  // path): files the module writes by a relative name land there.
  std::string working_folder;
};

struct CommandOutcome {
  std::vector<ReadIssue> issues;      // strict calls only: each read that did not get what it asked for
  std::vector<std::string> unread;    // names given that the module never read
  std::vector<std::string> failures;  // the refusal and failure lines, as shown
  std::vector<std::string> console;   // every console line, as shown
  bool accepted() const { return issues.empty() && failures.empty(); }
};

// A console line as shown: line breaks as blanks, trailing blanks and NULs dropped.
std::string shown_line(std::string line);

// A command module, found, checked to be one (ModuleError otherwise: a
// relaxation plug-in's entry has another shape) and loaded. It stays loaded
// with its module-level state until reload() or the object goes.
class CommandModule {
 public:
  explicit CommandModule(std::string_view name_or_path);
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }  // the deliverable name
  void reload();

  // Calls the entry once. The journal is cleared first and holds this call's
  // operations afterwards; `results` is cleared first.
  CommandOutcome call(Params& params, Results& results, const CommandOptions& options) const;

 private:
  std::string path_, name_;
  std::unique_ptr<Library> library_;
  CommandEntry entry_ = nullptr;
};

// A fresh folder inside `parent` that a module runs in, so that the files it
// writes itself (a simulator's "R    1.DAT") land only once the run is
// accepted; removed, with whatever is left in it, when the object goes. A
// folder left by a call that was killed is removed by the next one beside it.
class StagingFolder {
 public:
  explicit StagingFolder(const std::string& parent);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const std::string& path() const { return path_; }

  // A relative file name the module may be given ("out/sites.txt"): its
  // folders that exist under the parent are made inside the staging folder,
  // so the module can write there as it would have in the parent.
  void prepare(const std::string& name) const;
  // Moves every file the module wrote into the same place under the parent,
  // replacing a file of the same name; returns their names relative to it.
  // Throws std::runtime_error when a file cannot be moved.
  std::vector<std::string> commit() const;

 private:
  std::string parent_, path_;
};

// An input that names a file from the current folder through "..": a module
// run in a staging folder would resolve it from there, somewhere else.
struct ParentPathInput : std::invalid_argument {
  ParentPathInput(std::string name, std::string value);
  std::string name, value;
  // What the callers' messages say after `"NAME" = "VALUE" leads out through ".."`.
  static constexpr const char* advice =
      "which a staged run cannot follow; name it from the current folder or by an absolute path";
};

// A relative file name with a ".." part ("../x/out.txt"; a bare name is none).
bool leads_out_through_parent(const std::string& value);

// One command-module call whose own files wait in a StagingFolder inside
// `parent` and reach it only by commit(), for every caller alike (kelvra run,
// the Python package). The inputs are checked first (ParentPathInput for one
// leading out through ".."), and the folders they name under the parent are
// made in the staging folder. Where no staging folder can be made, the
// parent cannot take the module's files either: the module then runs there
// as it is (staged() false), and its own write failures tell.
class StagedCall {
 public:
  StagedCall(const std::string& parent, const Params& params);
  bool staged() const { return folder_.has_value(); }

  // The module's call, with the staging folder as its working folder. A
  // std::filesystem::filesystem_error when the folder cannot be entered.
  CommandOutcome call(const CommandModule& module, Params& params, Results& results, CommandOptions options) const;
  // For an accepted call only: the module's files moved into the parent
  // (StagingFolder::commit); their names relative to it, none when unstaged.
  std::vector<std::string> commit() const;

 private:
  std::optional<StagingFolder> folder_;
};

}  // namespace kelvra

#endif
