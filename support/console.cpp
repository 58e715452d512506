#include "support/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace support {

int vformat_refusal(char* out, int size, const char* module, Consequence c, const char* fmt, va_list ap) {
  if (size <= 0) return 0;
  const std::string_view tail = consequence_text(c);
  // Room for "; " + tail + the terminator is kept back so the consequence survives a long message.
  const int reserve = int(tail.size()) + 3;
  int used = std::snprintf(out, size, "%s: ", module);
  if (used < 0) used = 0;
  if (used > size - 1) used = size - 1;
  const int room = size - used - reserve;
  if (room > 0) {
    const int more = std::vsnprintf(out + used, std::size_t(room), fmt, ap);
    if (more > 0) used += more < room ? more : room - 1;
  }
  const int n = std::snprintf(out + used, std::size_t(size - used), "; %.*s", int(tail.size()), tail.data());
  if (n > 0) used += n < size - used ? n : size - used - 1;
  return used;
}

int format_refusal(char* out, int size, const char* module, Consequence c, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vformat_refusal(out, size, module, c, fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace support
