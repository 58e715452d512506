// Elementary functions in double that a compiler can vectorise.
//
// The closed-form plug-ins compute each point in double and round once; their
// curve entries run the same point formula over a whole time grid. libm's
// exp, cos and pow are calls the loop cannot vectorise, so the formulas use
// these instead: straight-line code (selects, no branches, no tables, no
// calls), built only from IEEE operations that give the same bits in every
// instruction set (+ − × ÷ √, comparisons, integer bit operations on the
// representation). A loop over them therefore vectorises under
// -ffp-contract=off without -ffast-math, and a point computed inside a vector
// loop has exactly the bits of the same point computed alone: the exported
// point entry and the curve entry of a plug-in agree bit for bit.
//
// Accuracy (relax/tests/vecmath_test.cpp measures it against long double over
// dense tables): exp ≤ 1 ulp over the whole double range including gradual
// underflow; cos and sin ≤ 1 ulp for |x| ≤ 2²³·π/2 ≈ 1.3·10⁷ rad (the
// reduction by π/2 is carried to 143 bits, enough for the closest approach of
// a double below that bound to a multiple of π/2), beyond that a bounded
// value of no accuracy; log ≤ 1 ulp; pow ≤ 2 ulp while |y·ln x| ≤ 28 (the
// logarithm is carried in two doubles to about 2⁻⁵⁸ relative, so beyond that
// the error grows by about |y·ln x|/30 ulp; a stretched exponential's
// (λt)^β stays below 750, |β·ln λt| < 7, wherever exp(−(λt)^β) is not 0).
//
// Real-to-integer steps never convert: an integer k is rounded by adding and
// subtracting 1.5·2⁵², and read from the low bits of that sum.
#ifndef RELAX_COMMON_VECMATH_H
#define RELAX_COMMON_VECMATH_H

#include <bit>
#include <cstdint>

namespace relax::vm {

namespace detail {

inline constexpr double kShifter = 6755399441055744.0;  // 1.5·2⁵²: x + it rounds x to an integer

inline double select(bool c, double a, double b) { return c ? a : b; }

// 2ᵏ for an integer k ∈ [−1022, 1023] (k held in the low bits of k + 1.5·2⁵²).
// Unsigned arithmetic throughout: wrapping is defined, whatever a
// not-a-number's bits make of k.
inline double pow2_from_shifted(std::uint64_t k) { return std::bit_cast<double>((k + 1023) << 52); }

// k (modulo 2⁶⁴) from the bits of k + 1.5·2⁵² (|k| < 2⁵¹).
inline std::uint64_t integer_of_shifted(double shifted) {
  return std::bit_cast<std::uint64_t>(shifted) - std::bit_cast<std::uint64_t>(kShifter);
}

// a + b = s + e exactly.
inline void two_sum(double a, double b, double& s, double& e) {
  s = a + b;
  const double z = s - a;
  e = (a - (s - z)) + (b - z);
}

// Veltkamp's split of a into hi + lo, each of at most 26 significant bits.
inline void split(double a, double& hi, double& lo) {
  const double c = 134217729.0 * a;  // 2²⁷ + 1
  hi = c - (c - a);
  lo = a - hi;
}

// a·b = p + e exactly (Dekker, no fused multiply-add).
inline void two_prod(double a, double b, double& p, double& e) {
  p = a * b;
  double ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The polynomials below are evaluated by Estrin's scheme (pairs, then
// pairs of pairs with r², r⁴, r⁸): the same operations in every lane, and a
// dependency chain a third as long as Horner's, which is what a point
// computed alone waits for.

// exp(r + rl) for |r| ≤ ln2/2 (plus a little), rl ≪ r: Taylor to r¹³
// (remainder below 2⁻⁶⁰), the leading 1 added last.
inline double exp_kernel(double r, double rl) {
  // p = Σₖ rᵏ/(k + 2)!, k = 0 … 11.
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double a0 = 1.0 / 2.0 + r * (1.0 / 6.0);
  const double a1 = 1.0 / 24.0 + r * (1.0 / 120.0);
  const double a2 = 1.0 / 720.0 + r * (1.0 / 5040.0);
  const double a3 = 1.0 / 40320.0 + r * (1.0 / 362880.0);
  const double a4 = 1.0 / 3628800.0 + r * (1.0 / 39916800.0);
  const double a5 = 1.0 / 479001600.0 + r * (1.0 / 6227020800.0);
  const double p = ((a0 + r2 * a1) + r4 * (a2 + r2 * a3)) + r8 * (a4 + r2 * a5);
  // e^r − 1 = r + r²·p; the tail rl enters as rl·e^r ≈ rl·(1 + r).
  return 1.0 + (r + (r2 * p + rl * (1.0 + r)));
}

// exp(x + xl), xl a small tail of x (|xl| ≤ ulp(x)).
inline double exp_tail(double x, double xl) {
  constexpr double kLog2e = 0x1.71547652b82fep+0;
  constexpr double kLn2Hi = 0x1.62e42ff000000p-1;   // ln 2 in 32 bits: k·kLn2Hi is exact
  constexpr double kLn2Lo = -0x1.718432a1b0e26p-35;  // ln 2 − kLn2Hi
  // Beyond these e^x is 0 or ∞ in double; a not-a-number passes unchanged.
  x = select(x > 710.0, 710.0, x);
  x = select(x < -746.0, -746.0, x);
  const double shifted = x * kLog2e + kShifter;
  const double k = shifted - kShifter;
  const double hi = x - k * kLn2Hi;  // exact
  const double r = hi - k * kLn2Lo;
  const double rl = ((hi - r) - k * kLn2Lo) + xl;
  const double p = exp_kernel(r, rl);
  // 2ᵏ in two factors, so that k down to −1077 (gradual underflow) and up to
  // 1024 stay representable; the second product rounds once.
  const std::uint64_t ki = integer_of_shifted(shifted);
  const std::uint64_t k1 = ((ki + 2048) >> 1) - 1024;  // ⌊k/2⌋ by a logical shift
  return p * pow2_from_shifted(k1) * pow2_from_shifted(ki - k1);
}

// x − k·π/2 as r + rl (|r| ≤ π/4 and a little), with the quadrant k mod 4.
inline void reduce_half_pi(double x, double& r, double& rl, std::uint64_t& quadrant) {
  constexpr double k2OverPi = 0x1.45f306dc9c883p-1;
  // π/2 = C1 + C2 + C3 + C4: three parts of 30 bits (k·Cᵢ exact for |k| < 2²³)
  // and a last of 53, 143 bits in all.
  constexpr double kC1 = 0x1.921fb54800000p+0;
  constexpr double kC2 = -0x1.de973dc800000p-31;
  constexpr double kC3 = -0x1.9d9cceb800000p-62;
  constexpr double kC4 = -0x1.1fc8f8cbb5bf7p-93;
  const double shifted = x * k2OverPi + kShifter;
  const double k = shifted - kShifter;
  quadrant = integer_of_shifted(shifted) & 3;
  const double a = x - k * kC1;  // exact (Sterbenz) for |k| < 2²³
  double b, eb, c, ec, d, ed;
  two_sum(a, -(k * kC2), b, eb);
  two_sum(b, -(k * kC3), c, ec);
  two_sum(c, -(k * kC4), d, ed);
  const double tail = eb + ec + ed;
  r = d + tail;
  rl = (d - r) + tail;
}

// sin(r + rl), cos(r + rl) for |r| ≤ π/4 (Taylor to r¹⁷ and r¹⁸, remainders
// below 2⁻⁶⁰ relative).
inline double sin_kernel(double r, double rl) {
  // sin r = r − r·z·q, q = Σₖ (−z)ᵏ/(2k + 3)!, k = 0 … 7, z = r².
  const double z = r * r, z2 = z * z, z4 = z2 * z2;
  const double a0 = 1.0 / 6.0 - z * (1.0 / 120.0);
  const double a1 = 1.0 / 5040.0 - z * (1.0 / 362880.0);
  const double a2 = 1.0 / 39916800.0 - z * (1.0 / 6227020800.0);
  const double a3 = 1.0 / 1307674368000.0 - z * (1.0 / 355687428096000.0);
  const double q = (a0 + z2 * a1) + z4 * (a2 + z2 * a3);
  return r + (rl * (1.0 - 0.5 * z) - r * z * q);
}

inline double cos_kernel(double r, double rl) {
  // cos r = 1 − z/2 + z²·q, q = Σₖ (−z)ᵏ/(2k + 4)!, k = 0 … 7.
  const double z = r * r, z2 = z * z, z4 = z2 * z2;
  const double a0 = 1.0 / 24.0 - z * (1.0 / 720.0);
  const double a1 = 1.0 / 40320.0 - z * (1.0 / 3628800.0);
  const double a2 = 1.0 / 479001600.0 - z * (1.0 / 87178291200.0);
  const double a3 = 1.0 / 20922789888000.0 - z * (1.0 / 6402373705728000.0);
  const double q = (a0 + z2 * a1) + z4 * (a2 + z2 * a3);
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  // 1 − z/2 rounded to w, its rounding error recovered exactly.
  return w + (((1.0 - w) - hz) + (z2 * q - r * rl));
}

}  // namespace detail

// eˣ: 0 below −745.2, ∞ above 709.8, not-a-number for not-a-number.
inline double exp(double x) { return detail::exp_tail(x, 0.0); }

// cos x and sin x (not-a-number for ±∞ and not-a-number).
inline double cos(double x) {
  double r, rl;
  std::uint64_t q;
  detail::reduce_half_pi(x, r, rl, q);
  const double s = detail::sin_kernel(r, rl);
  const double c = detail::cos_kernel(r, rl);
  // cos(r + qπ/2) = cos r, −sin r, −cos r, sin r for q = 0, 1, 2, 3.
  const double v = (q & 1) ? s : c;
  return ((q + 1) & 2) ? -v : v;
}

inline double sin(double x) {
  double r, rl;
  std::uint64_t q;
  detail::reduce_half_pi(x, r, rl, q);
  const double s = detail::sin_kernel(r, rl);
  const double c = detail::cos_kernel(r, rl);
  // sin(r + qπ/2) = sin r, cos r, −sin r, −cos r.
  const double v = (q & 1) ? c : s;
  return (q & 2) ? -v : v;
}

// Both at once, one reduction: the bits of sin(x) and cos(x).
inline void sincos(double x, double& s, double& c) {
  double r, rl;
  std::uint64_t q;
  detail::reduce_half_pi(x, r, rl, q);
  const double ks = detail::sin_kernel(r, rl);
  const double kc = detail::cos_kernel(r, rl);
  const double vs = (q & 1) ? kc : ks;
  const double vc = (q & 1) ? ks : kc;
  s = (q & 2) ? -vs : vs;
  c = ((q + 1) & 2) ? -vc : vc;
}

namespace detail {

// ln x = hi + lo for a finite x > 0 (relative error of hi + lo below 2⁻⁶⁵);
// other x give meaningless values that the callers replace.
inline void log_parts(double x, double& hi, double& lo) {
  constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;   // ln 2 in 42 bits: e·kLn2Hi exact for |e| < 2¹¹
  constexpr double kLn2Lo = 0x1.ef35793c76730p-45;  // ln 2 − kLn2Hi
  // A subnormal x is scaled into the normal range first.
  const bool tiny = x < 0x1p-1022;
  x = tiny ? x * 0x1p54 : x;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  // x = 2ᵉ·m with m ∈ [√½, √2): the exponent is moved by one for mantissas
  // above √2 (0x6a09e: the top bits of √2's mantissa).
  const std::uint64_t shifted = bits + (std::uint64_t(0x3ff00000 - 0x3fe6a09e) << 32);
  const std::uint64_t e = (shifted >> 52) - 1023 - (tiny ? std::uint64_t(54) : std::uint64_t(0));  // modulo 2⁶⁴
  const double m = std::bit_cast<double>((shifted & 0x000fffffffffffffULL) + 0x3fe6a09e00000000ULL);
  const double f = m - 1.0;  // exact, f ∈ [−0.293, 0.415)
  // ln m = 2 atanh s, s = f/(2 + f), |s| ≤ 0.1716; s is carried as sh + sl.
  const double d = 2.0 + f;
  const double dl = f - (d - 2.0);  // 2 + f = d + dl exactly
  // One division: sh = f·(1/d) need not be the rounded quotient, its error
  // is recovered exactly by the residual f − sh·d.
  const double rd = 1.0 / d;
  const double sh = f * rd;
  double p, pe;
  two_prod(sh, d, p, pe);
  const double sl = (((f - p) - pe) - sh * dl) * rd;
  // 2 atanh s − 2s = 2s³(1/3 + s²/5 + s⁴/7 + …), to s²³.
  const double z = sh * sh, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
  const double a0 = 1.0 / 3.0 + z * (1.0 / 5.0);
  const double a1 = 1.0 / 7.0 + z * (1.0 / 9.0);
  const double a2 = 1.0 / 11.0 + z * (1.0 / 13.0);
  const double a3 = 1.0 / 15.0 + z * (1.0 / 17.0);
  const double a4 = 1.0 / 19.0 + z * (1.0 / 21.0);
  const double q = ((a0 + z2 * a1) + z4 * (a2 + z2 * a3)) + z8 * (a4 + z2 * (1.0 / 23.0));
  // e as a double without a conversion instruction (|e| ≤ 1076, exact).
  const double ed = std::bit_cast<double>(std::bit_cast<std::uint64_t>(kShifter) + e) - kShifter;
  double h, hl;
  two_sum(ed * kLn2Hi, 2.0 * sh, h, hl);
  const double l = hl + (ed * kLn2Lo + (2.0 * sl * (1.0 + z) + 2.0 * sh * z * q));
  hi = h + l;
  lo = (h - hi) + l;
}

}  // namespace detail

// ln x: −∞ at ±0, not-a-number below 0, ∞ at ∞.
inline double log(double x) {
  double hi, lo;
  detail::log_parts(x, hi, lo);
  double v = hi;
  v = x == 0.0 ? -__builtin_inf() : v;
  v = x < 0.0 ? __builtin_nan("") : v;
  v = x == __builtin_inf() ? x : v;
  return x != x ? x : v;
}

// xʸ with the real-valued cases of the C library's pow: x⁰ = 1 (any x), 1ʸ = 1,
// a negative x with an integral y signed by its parity, a negative x with a
// non-integral y not-a-number, powers of ±0 and ±∞ by the sign of y.
inline double pow(double x, double y) {
  const double ax = __builtin_fabs(x);
  const double ay = __builtin_fabs(y);
  double hi, lo;
  detail::log_parts(ax, hi, lo);
  // y·(hi + lo) = yh + yl, then e^(yh + yl).
  double yh, yl;
  detail::two_prod(y, hi, yh, yl);
  // Beyond |y ln x| = 2048 the power is 0 or ∞ and the tail (whose product
  // may overflow) is dropped.
  yl = __builtin_fabs(yh) < 2048.0 ? yl + y * lo : 0.0;
  const double s = yh + yl;
  const double sl = (yh - s) + yl;
  double v = detail::exp_tail(s, sl);
  // y's integer kind, by rounding |y| and |y|/2 to integers (adding and
  // subtracting 2⁵² rounds a number below 2⁵²; from 2⁵² on every double is
  // an integer, from 2⁵³ on an even one).
  const double t52 = 0x1p52;
  const double yr = ay < t52 ? (ay + t52) - t52 : ay;
  const double hy = 0.5 * ay;
  const double hr = hy < t52 ? (hy + t52) - t52 : hy;
  const bool integral = yr == ay;
  const bool odd = integral & (hr != hy);
  // The edges, as plain selects (bitwise & and | of comparisons, so that a
  // vector loop needs no branch).
  const bool negative = __builtin_copysign(1.0, x) < 0.0;  // −0 included
  const double inf = __builtin_inf();
  const double dmax = 1.7976931348623157e308;
  // |x| = 0 or ∞: the power is 0 or ∞ by the sign of y (and of ln|x|).
  const double grow = y > 0.0 ? inf : 0.0;  // the power of a large |x|
  const double shrink = y > 0.0 ? 0.0 : inf;  // the power of a small |x|
  const double edge = ax == 0.0 ? shrink : grow;
  v = ((ax == 0.0) | (ax > dmax)) ? edge : v;
  v = (negative & odd) ? -v : v;  // −0 and −∞ to an odd power keep the sign
  v = ((x < 0.0) & !integral & (ax <= dmax)) ? __builtin_nan("") : v;
  // An infinite y: 0 or ∞ by |x| against 1, and 1 for |x| = 1.
  double by_x = ax > 1.0 ? grow : shrink;
  by_x = ax == 1.0 ? 1.0 : by_x;
  v = ay > dmax ? by_x : v;
  v = ((x != x) | (y != y)) ? x + y : v;
  v = ((ax == 1.0) & (x > 0.0)) ? 1.0 : v;
  v = y == 0.0 ? 1.0 : v;
  return v;
}

}  // namespace relax::vm

#endif
