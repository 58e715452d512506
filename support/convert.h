// Guarded real-to-integer conversions.
//
// Converting a NaN or a value outside the target's range to an integer is
// undefined behaviour in C++, and several module inputs (counts and step
// numbers stored as reals, user-typed angles, times) can be either. Every such
// conversion in the toolkit goes through one of these.
#ifndef SUPPORT_CONVERT_H
#define SUPPORT_CONVERT_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace support {

// x rounded by `round` (std::trunc, std::round, std::floor, ...) when the
// result lies in [lo, hi]; false otherwise (NaN fails both comparisons).
template <class Round>
inline bool rounded_in(double x, std::int32_t lo, std::int32_t hi, std::int32_t* out, Round round) {
  const double r = round(x);
  if (!(r >= double(lo) && r <= double(hi))) return false;
  *out = std::int32_t(r);
  return true;
}
inline bool trunc_in(double x, std::int32_t lo, std::int32_t hi, std::int32_t* out) {
  return rounded_in(x, lo, hi, out, [](double v) { return std::trunc(v); });
}
inline bool nearest_in(double x, std::int32_t lo, std::int32_t hi, std::int32_t* out) {
  return rounded_in(x, lo, hi, out, [](double v) { return std::round(v); });
}

// Truncation toward zero that saturates at the 32-bit limits, so a huge value
// stays beyond every table limit; NaN gives `if_nan`.
inline std::int32_t trunc_saturated(double x, std::int32_t if_nan = 0) {
  if (std::isnan(x)) return if_nan;
  if (x >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483649.0) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(x);
}

}  // namespace support

#endif
