// The toolkit's one error type. Every refusal the toolkit throws is a
// KelvraError of one kind, carrying the file, line and key it is about where
// these are known; the older error types (DataError, FitFileError, ...) are
// thin subclasses kept for the callers that catch them by name.
//
// What a kind means to the user is decided here, once: the program's exit
// status and the Python exception class (python/src/analysis.cpp builds the
// classes from kErrorKinds). docs/errors.md shows the same table.
#ifndef SUPPORT_ERROR_H
#define SUPPORT_ERROR_H

#include <stdexcept>
#include <string>
#include <string_view>

namespace support {

enum class ErrorKind {
  usage,      // the command line or a call's arguments are wrong
  input,      // a fit file, set-up, model or parameter the user wrote is wrong
  data,       // a data file cannot be read or reduced as asked
  output,     // the results cannot be written where asked
  cancelled,  // stopped on request (Ctrl-C)
  internal,   // the toolkit or a module could not do the call
};

struct ErrorKindFacts {
  ErrorKind kind;
  std::string_view name;          // as docs/errors.md and error messages name it
  int exit_code;                  // the kelvra program's exit status
  std::string_view python_class;  // kelvra.<class> raised for it ("" for cancelled: KeyboardInterrupt)
  std::string_view python_base;   // the built-in exception it also is
};

// One row per kind, in the enum's order.
inline constexpr ErrorKindFacts kErrorKinds[] = {
    {ErrorKind::usage, "usage", 2, "InputError", "ValueError"},
    {ErrorKind::input, "input", 2, "FitFileError", "ValueError"},
    {ErrorKind::data, "data", 1, "DataError", "ValueError"},
    {ErrorKind::output, "output", 1, "OutputError", "OSError"},
    {ErrorKind::cancelled, "cancelled", 130, "", "KeyboardInterrupt"},  // 128 + SIGINT, as a shell reports it
    {ErrorKind::internal, "internal", 1, "CallError", "RuntimeError"},
};

constexpr const ErrorKindFacts& facts(ErrorKind k) { return kErrorKinds[static_cast<int>(k)]; }
constexpr int exit_code(ErrorKind k) { return facts(k).exit_code; }

class KelvraError : public std::runtime_error {
 public:
  KelvraError(ErrorKind kind, const std::string& message, std::string file = {}, int line = 0, std::string key = {})
      : std::runtime_error(message), kind_(kind), file_(std::move(file)), line_(line), key_(std::move(key)) {}
  ErrorKind kind() const { return kind_; }
  // Where the error is, when known: "" and 0 otherwise.
  const std::string& file() const { return file_; }
  int line() const { return line_; }
  const std::string& key() const { return key_; }

 private:
  ErrorKind kind_;
  std::string file_;
  int line_;
  std::string key_;
};

}  // namespace support

#endif
