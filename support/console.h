// Console lines of the command modules: refusals and failures.
//
// A module that refuses an input, or that cannot write a file, says so in one
// console line of one form:
//
//     <module>: <what is wrong, naming the input and the limit>; <consequence>
//
// where the consequence is one of a fixed set of phrases. The stand-in host
// recognises a failed call by that form (`is_failure_line`), so the modules
// keep calling only the host's eight operations and still let `kelvra run`
// exit non-zero on a refused or half-done run.
#ifndef SUPPORT_CONSOLE_H
#define SUPPORT_CONSOLE_H

#include <cstdarg>
#include <string_view>

namespace support {

enum class Consequence {
  nothing_handed_back,        // "nothing handed back"
  nothing_written,            // "nothing computed, no file written"
  results_still_handed_back,  // a file failed, the arrays are still handed back
  file_kept,                  // a file failed, the previous file is kept
};

inline constexpr std::string_view kConsequenceTexts[] = {
    "nothing handed back",
    "nothing computed, no file written",
    "the results are still handed back",
    "the previous file is kept",
};
inline constexpr std::string_view consequence_text(Consequence c) { return kConsequenceTexts[static_cast<int>(c)]; }

// A module shows the line with host::refuse (host/refuse.h): printing is the
// host's operation, and support/ depends on nothing above it.

// Formats the same line into `out` (at most `size` bytes, terminated) without
// printing it; returns its length. For modules that pad lines themselves.
__attribute__((format(printf, 5, 6))) int format_refusal(char* out, int size, const char* module, Consequence c,
                                                         const char* fmt, ...);

// The same with the message's arguments as a va_list.
int vformat_refusal(char* out, int size, const char* module, Consequence c, const char* fmt, va_list ap);

// True for a console line of the form above (trailing blanks and NULs ignored).
// Header-only, so the host library can use it without linking the modules' side.
inline bool is_failure_line(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.remove_suffix(1);
  const auto colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::string_view tail : kConsequenceTexts) {
    if (line.size() >= tail.size() + 2 && line.ends_with(tail) && line.substr(line.size() - tail.size() - 2, 2) == "; ")
      return true;
  }
  return false;
}

}  // namespace support

#endif
