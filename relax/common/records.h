// Text of trace records: one value per line, a real as printf's "%.9g"
// writes it (nine significant digits, which tell every single-precision value
// apart; "nan", "-nan", "inf", "-inf", "-0" as printf spells them) and an
// integer as "%d" does, without printf's format parsing and locale look-ups.
//
// A trace writes the same records call after call while a fitter evaluates
// one parameter set at many times, so each record position remembers the
// last value it formatted (by bit pattern) and its text, and formats again
// only when the value changes.
#ifndef RELAX_COMMON_RECORDS_H
#define RELAX_COMMON_RECORDS_H

#include <charconv>
#include <cstdint>
#include <cstring>

namespace relax {

inline constexpr int kRecordChars = 24;  // "-1.23456789e+308\n" and any int fit

// Writes v as "%.9g" followed by a line break at p; returns the end.
inline char* put_real_line(char* p, double v) {
  char* end = std::to_chars(p, p + kRecordChars - 1, v, std::chars_format::general, 9).ptr;
  *end++ = '\n';
  return end;
}

// Writes v as "%d" followed by a line break at p; returns the end.
inline char* put_int_line(char* p, int v) {
  char* end = std::to_chars(p, p + kRecordChars - 1, v).ptr;
  *end++ = '\n';
  return end;
}

// One record position's last value and text.
struct RecordMemo {
  std::uint64_t key = 0;
  bool valid = false;
  unsigned char length = 0;
  char text[kRecordChars] = {};

  // Appends the record for a real at p, which must have kRecordChars bytes
  // of room; returns the end.
  char* real(char* p, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return put(p, bits, [v](char* q) { return put_real_line(q, v); });
  }
  // Appends the record for an integer at p; returns the end. (A memo serves
  // one position and so one kind of value.)
  char* integer(char* p, int v) {
    return put(p, std::uint32_t(v), [v](char* q) { return put_int_line(q, v); });
  }

 private:
  template <class Format>
  char* put(char* p, std::uint64_t bits, Format format) {
    if (!valid || key != bits) {
      length = static_cast<unsigned char>(format(text) - text);
      key = bits;
      valid = true;
    }
    std::memcpy(p, text, kRecordChars);  // whole, a fixed-size copy: p has room for it
    return p + length;
  }
};

}  // namespace relax

#endif
