// A command module's refusal line, shown through the host's MODULE_PRINT:
// "<module>: <message>; <consequence>" (support/console.h forms it). Here,
// above support/, because showing a line is the host's operation; support/
// only formats.
#ifndef HOST_REFUSE_H
#define HOST_REFUSE_H

#include <cstdarg>
#include <string_view>

#include "host/kelvradll.h"
#include "support/console.h"

namespace host {

// Formats the line in a fixed buffer (nothing is allocated; inline, so each
// module keeps its own) and shows it as one line. A message longer than the
// buffer is cut, keeping the consequence.
__attribute__((format(printf, 3, 4))) inline void refuse(const char* module, support::Consequence c, const char* fmt,
                                                         ...) {
  static char line[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = support::vformat_refusal(line, int(sizeof line), module, c, fmt, ap);
  va_end(ap);
  print(std::string_view(line, std::size_t(n)));
}

}  // namespace host

#endif
