// A folder of output files that replaces its predecessor as a whole.
//
// A command that writes several files which belong together (a fit's table,
// curves, figures and JSON; a sequence's tables and per-run folders) writes
// them into a fresh staging folder beside the output folder,
// ".NAME.kelvra-PID", and commit() swaps that in with one atomic exchange of
// the two names (renameat2 RENAME_EXCHANGE). So the output folder holds
// either the complete previous set or the complete new one, also across a
// crash, a kill or a full disk; the previous set is removed afterwards.
//
// Because the folder is replaced whole it must be new, empty, or hold only
// what an earlier set wrote. Each set leaves a list of its files, ".kelvra-set";
// an entry not on it is refused before a byte is written, whatever it is: a
// user's own fit.json, notes, data, or a copy of a command's output saved
// there by hand (the caller's `ours`, when it recognises such a file, only
// words the refusal). A folder that is write-protected (or holds one) is
// refused too: its earlier set could not be removed.
//
// Writers of the same folder take turns: commit() holds an exclusive lock
// (flock on the parent folder) from its last check to the swap, waiting up
// to a minute for another writer. Staging folders left by killed processes
// (their PID gone) are removed by the next set made in the same folder,
// whatever output folder they were for. SIGXFSZ is
// ignored, so a file-size limit shows as a failed write (EFBIG), not a kill.
#ifndef SUPPORT_OUTPUT_SET_H
#define SUPPORT_OUTPUT_SET_H

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include "support/error.h"

namespace support {

// A set that cannot be made or swapped in; the message is one line naming
// the folder and what is wrong. Nothing of the output folder has changed.
struct OutputSetError : KelvraError {
  explicit OutputSetError(const std::string& what) : KelvraError(ErrorKind::output, what) {}
};

// True for an entry (file or folder) inside the output folder that looks like
// an earlier run of the same command wrote it: used to word a refusal.
using Recogniser = std::function<bool(const std::filesystem::path&)>;

// Throws OutputSetError unless `dir` may be replaced by a new set: missing,
// an empty folder, or one holding only files of earlier sets.
void check_replaceable(const std::string& dir, const Recogniser& ours = {});

class OutputSet {
 public:
  // Checks `dir` (as check_replaceable), sweeps stale staging folders beside
  // it and makes a fresh staging folder. Throws OutputSetError.
  explicit OutputSet(const std::string& dir, Recogniser ours = {});
  ~OutputSet();  // without commit(): the staging folder is removed, `dir` untouched
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Where the files go: the staging folder, and a name inside it.
  const std::string& folder() const { return staging_; }
  std::string path(const std::string& name) const { return staging_ + "/" + name; }

  // Checks that no figure in it is cut (PNG, PDF and SVG end markers), lists
  // the files, syncs them, and swaps the staging folder in under the lock.
  // Throws OutputSetError (the staging folder removed, `dir` as it was).
  void commit();

 private:
  std::string dir_, staging_, parent_;
  Recogniser ours_;
  bool done_ = false;
};

// The name of the list of files a set leaves in its folder.
inline constexpr const char* kSetList = ".kelvra-set";

}  // namespace support

#endif
