#include "support/trace.h"

#include <cstdlib>
#include <cstring>

namespace support {

bool trace_path(const char* name, char* out, std::size_t size) {
  const char* dir = std::getenv("KELVRA_TRACE_DIR");
  int n;
  if (dir && *dir)
    n = std::snprintf(out, size, "%s/%s", dir, name);
  else
    n = std::snprintf(out, size, "%s", name);
  return n >= 0 && std::size_t(n) < size;
}

std::FILE* TraceFile::stream() {
  if (!f_ && !failed_) {
    char path[4096];
    if (trace_path(name_, path, sizeof path)) f_ = std::fopen(path, "w");
    if (!f_) failed_ = true;
  }
  return f_;
}

void TraceFile::write(const char* text, std::size_t n) {
  if (std::FILE* f = stream()) std::fwrite(text, 1, n, f);
}

void TraceFile::line(const char* text) {
  if (std::FILE* f = stream()) {
    std::fputs(text, f);
    std::fputc('\n', f);
  }
}

void TraceFile::flush() {
  if (f_) std::fflush(f_);
}

void TraceFile::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

}  // namespace support
