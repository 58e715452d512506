// Console fields and scan records without printf: std::to_chars gives the
// same digits (fixed notation with a precision is specified as printf's "%.*f"
// in the C locale; shortest form for the records) at a fraction of the cost,
// which matters when a scan prints or writes a million of them.
#include "dipole/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dipole {

void PUTFIXED(char* dst, int w, int d, double v) {
  // Beyond 1e15 no field of the calculator could hold the digits.
  if (!std::isfinite(v) || std::fabs(v) >= 1e15) {
    std::memset(dst, '*', w);
    return;
  }
  char tmp[48];
  const auto res = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, d);
  int n = int(res.ptr - tmp);
  const char* s = tmp;
  if (n > w) {
    if (tmp[0] == '0' && tmp[1] == '.') {
      s = tmp + 1;
      --n;
    } else if (tmp[0] == '-' && tmp[1] == '0' && tmp[2] == '.') {
      tmp[1] = '-';
      s = tmp + 1;
      --n;
    }
  }
  if (n > w) {
    std::memset(dst, '*', w);
    return;
  }
  std::memset(dst, ' ', w - n);
  std::memcpy(dst + (w - n), s, n);
}

char* PUTRECORD(char* p, double sigma, const float v[], int nv) {
  char* const end = p + kMaxRecord;
  *p++ = ' ';
  p = std::to_chars(p, end, sigma).ptr;
  for (int i = 0; i < nv; ++i) {
    *p++ = ' ';
    p = std::to_chars(p, end, v[i]).ptr;
  }
  *p++ = '\n';
  return p;
}

}  // namespace dipole
