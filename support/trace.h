// Debugging trace files of the modules ("<module>.unit<N>.trace").
//
// A trace is opened by its first record, flushed after each record so a crash
// keeps what was traced, and closed when the library is unloaded. A trace that
// cannot be opened is skipped: the records are for debugging only and the
// computation goes on without them.
//
// The folder is the current one, or $KELVRA_TRACE_DIR when that is set, so a
// long fit can send its traces somewhere with room (or to /dev/null's folder
// of choice) without touching the working folder.
#ifndef SUPPORT_TRACE_H
#define SUPPORT_TRACE_H

#include <cstddef>
#include <cstdio>

namespace support {

class TraceFile {
 public:
  // `name` is the file name without folder; it must outlive the object
  // (a string literal or module-level storage).
  explicit constexpr TraceFile(const char* name) : name_(name) {}
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile() { close(); }

  // Appends raw bytes (a record with its line break); opens on first use.
  void write(const char* text, std::size_t n);
  void line(const char* text);  // text plus "\n"
  // The open stream for printf-style records, or nullptr when unavailable.
  std::FILE* stream();
  void flush();
  void close();
  // Forgets a failed open so the next record tries again (a fresh load).
  void reset() {
    close();
    failed_ = false;
  }

 private:
  const char* name_;
  std::FILE* f_ = nullptr;
  bool failed_ = false;
};

// The path a trace named `name` is written to: $KELVRA_TRACE_DIR/name or name.
// Fills `out` (terminated, cut to `size`); returns false when it did not fit.
bool trace_path(const char* name, char* out, std::size_t size);

}  // namespace support

#endif
