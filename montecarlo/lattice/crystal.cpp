#include "montecarlo/lattice/crystal.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mc {
namespace {

// Free-format reading one character at a time, so that nothing depends on
// line length.
struct Reader {
  std::FILE* f = nullptr;
  bool line_start = true;  // the last character consumed ended a line
};

bool separator(int c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// Starts a record on a fresh line: whatever is left on the current one is surplus.
void begin_record(Reader& r) {
  if (r.line_start) return;
  int c;
  while ((c = std::getc(r.f)) != EOF && c != '\n') {
  }
  r.line_start = true;
}

// The next value of the record, continuing on following lines. False at end
// of file. A value that passes the cap is not read further: `too_long` is set
// and `buf` holds its first cap − 1 characters.
bool next_token(Reader& r, char* buf, int cap, bool* too_long) {
  int c;
  for (;;) {
    c = std::getc(r.f);
    if (c == EOF) return false;
    if (c == '\n') {
      r.line_start = true;
      continue;
    }
    if (!separator(c)) break;
  }
  r.line_start = false;
  int len = 0;
  *too_long = false;
  while (c != EOF && c != '\n' && !separator(c)) {
    if (len == cap - 1) {
      *too_long = true;
      break;
    }
    buf[len++] = char(c);
    c = std::getc(r.f);
  }
  if (c == '\n') r.line_start = true;
  buf[len] = '\0';
  return true;
}

bool parse_real(char* tok, float* v) {
  for (char* p = tok; *p; ++p)
    if (*p == 'd' || *p == 'D') *p = 'e';  // a double-precision exponent, 1.5d0
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(tok, &end);
  if (end == tok || *end != '\0' || !std::isfinite(d) || std::fabs(d) > 3.4e38) return false;
  *v = float(d);
  return true;
}

bool parse_int(const char* tok, int* v) {
  char* end = nullptr;
  errno = 0;
  const long long i = std::strtoll(tok, &end, 10);
  if (end == tok || *end != '\0' || errno != 0 || i < INT32_MIN || i > INT32_MAX) return false;
  *v = int(i);
  return true;
}

// What a read of one value found.
enum class Got { Value, End, Bad };

Got read_real(Reader& r, float* v, char* tok) {
  bool too_long = false;
  if (!next_token(r, tok, kTokenCap + 1, &too_long)) return Got::End;
  return !too_long && parse_real(tok, v) ? Got::Value : Got::Bad;
}

Got read_int(Reader& r, int* v, char* tok) {
  bool too_long = false;
  if (!next_token(r, tok, kTokenCap + 1, &too_long)) return Got::End;
  return !too_long && parse_int(tok, v) ? Got::Value : Got::Bad;
}

struct Context {
  const char* path;
  char* why;
  int size;
};

bool problem(const Context& cx, Got got, const char* what, int record, const char* tok) {
  if (got == Got::Value) return false;
  if (got == Got::End)
    std::snprintf(cx.why, cx.size, "crystal file \"%s\" ends before %s (record %d)", cx.path, what, record);
  else
    std::snprintf(cx.why, cx.size, "crystal file \"%s\": \"%s\" in record %d is not a valid %s", cx.path, tok,
                  record, what);
  return true;
}

}  // namespace

bool read_crystal_stream(std::FILE* f, const char* path, Crystal& x, char* why, int size) {
  const Context cx{path, why, size};
  Reader r;
  r.f = f;
  char tok[kTokenCap + 1];
  begin_record(r);
  bool ok = !problem(cx, read_real(r, &x.a, tok), "lattice length a", 1, tok) &&
            !problem(cx, read_real(r, &x.b, tok), "lattice length b", 1, tok) &&
            !problem(cx, read_real(r, &x.c, tok), "lattice length c", 1, tok);
  if (ok) {
    begin_record(r);
    ok = !problem(cx, read_int(r, &x.n, tok), "integer atom count n", 2, tok);
  }
  if (ok && x.n > kMaxAtoms) {
    std::snprintf(why, size, "crystal file \"%s\" announces n = %d atoms, more than the %d the atom tables hold", path,
                  x.n, kMaxAtoms);
    ok = false;
  }
  // A count of zero or below announces no atom records: none are read, and
  // the muon then sees "HL" alone.
  for (int i = 0; ok && i < x.n; ++i) {
    begin_record(r);
    const int rec = i + 3;
    ok = !problem(cx, read_real(r, &x.x[i], tok), "atom x position", rec, tok) &&
         !problem(cx, read_real(r, &x.y[i], tok), "atom y position", rec, tok) &&
         !problem(cx, read_real(r, &x.z[i], tok), "atom z position", rec, tok) &&
         !problem(cx, read_real(r, &x.mu[i], tok), "atom moment", rec, tok);
  }
  if (std::ferror(f) && ok) {
    std::snprintf(why, size, "crystal file \"%s\" could not be read (%s)", path, std::strerror(errno));
    ok = false;
  }
  return ok;
}

bool read_crystal(const char* path, Crystal& out, char* why, int size) {
  // Opened without blocking (a pipe would wait in open for a writer), then
  // checked to be a regular file before a single character is read.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::snprintf(why, size, "crystal file \"%s\" cannot be opened (%s)", path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    std::snprintf(why, size, "crystal file \"%s\" is not a regular file", path);
    return false;
  }
  std::FILE* f = ::fdopen(fd, "r");
  if (!f) {
    std::snprintf(why, size, "crystal file \"%s\" cannot be opened (%s)", path, std::strerror(errno));
    ::close(fd);
    return false;
  }
  const bool ok = read_crystal_stream(f, path, out, why, size);
  std::fclose(f);
  return ok;
}

bool check_geometry(const Crystal& x, const char* path, const float muon[3], float HL, char* why, int size) {
  if (x.n <= 0) return true;
  const float XM = muon[0], YM = muon[1], ZM = muon[2];
  const double abc = double(x.a) * double(x.b) * double(x.c);
  if (!(abc != 0.0)) {
    std::snprintf(why, size,
                  "crystal file \"%s\": lattice lengths %.9g, %.9g, %.9g have a zero product, which the dipolar sum "
                  "divides by",
                  path, double(x.a), double(x.b), double(x.c));
    return false;
  }
  double bound = std::fabs(double(HL));
  for (int i = 0; i < x.n; ++i) {
    const float dx = float(double(XM) - double(x.x[i]));
    const float dy = float(double(YM) - double(x.y[i]));
    const float dz = float(double(ZM) - double(x.z[i]));
    const float r2 = float((double(dy) * dy + double(dx) * dx) + double(dz) * dz);
    if (r2 == 0.0f) {
      std::snprintf(why, size,
                    "muon position (\"XM\", \"YM\", \"ZM\") = (%.9g, %.9g, %.9g) coincides with atom %d of \"%s\"; "
                    "the dipolar field there is undefined",
                    double(XM), double(YM), double(ZM), i + 1, path);
      return false;
    }
    // The denominator as the dipolar sum forms it, in single precision: 0
    // there would make a vanishing moment's term 0/0.
    const float rf = float(std::sqrt(double(r2)));
    const float q = float(double(rf) * rf * rf * x.a * x.b * x.c);
    if (q == 0.0f) {
      std::snprintf(why, size,
                    "crystal file \"%s\": the dipolar denominator r^3*a*b*c of atom %d is 0 in single precision",
                    path, i + 1);
      return false;
    }
    const double r = std::sqrt(double(r2));
    bound += 10.1 * std::fabs(double(x.mu[i])) / std::fabs(r * r * r * abc);
  }
  if (!(bound <= 1.0e9)) {
    std::snprintf(why, size,
                  "muon position (\"XM\", \"YM\", \"ZM\") = (%.9g, %.9g, %.9g) is so close to an atom of \"%s\" that "
                  "the dipolar field can exceed 1e9 G",
                  double(XM), double(YM), double(ZM), path);
    return false;
  }
  return true;
}

}  // namespace mc
