// An output file that replaces its predecessor only once it is complete.
//
// The file is written under a temporary name in the same folder
// ("<name>.tmp-<pid>"), then flushed, synced to disk and renamed over the
// final name. A write that fails (disk full, a signal, a read-only folder)
// removes the temporary and leaves any previous file exactly as it was, so a
// folder never holds a cut or mixed result.
//
// A name that exists and is not a regular file (/dev/null, a pipe, a device)
// is written in place: renaming over it would replace the device node itself.
#ifndef SUPPORT_ATOMIC_FILE_H
#define SUPPORT_ATOMIC_FILE_H

#include <cstddef>
#include <cstdio>

namespace support {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() { abort(); }

  // Opens the temporary for `name`; false (with error() set) when it cannot.
  bool open(const char* name);
  bool is_open() const { return f_ != nullptr; }
  std::FILE* stream() { return f_; }
  // Appends bytes; a failure is remembered and reported by commit().
  void write(const char* data, std::size_t n);
  // Flushes, syncs and renames over the final name. False, with the
  // temporary removed and error() set, if any step (or an earlier write) failed.
  bool commit();
  // Removes the temporary, if any; the final name is untouched.
  void abort();
  int error() const { return err_; }
  const char* name() const { return name_; }

 private:
  std::FILE* f_ = nullptr;
  bool failed_ = false;
  bool in_place_ = false;
  int err_ = 0;
  char name_[4096] = {};
  char tmp_[4200] = {};
};

}  // namespace support

#endif
