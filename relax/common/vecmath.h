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
// (λt)^β stays below 750, |β·ln λt| < 7, wherever exp(−(λt)^β) is not 0);
// j0 within 4.4 ulp of J₀'s amplitude (of 1 for |x| ≤ 1, of √(2/(π|x|))
// beyond) for |x| ≤ 10⁵, the zeros included, and no accuracy beyond 1.3·10⁷
// (where sincos has none).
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

// cos(x + xl) for x carried with a tail xl (|xl| ≤ ulp(x)), as the sum
// ωt + φ of a precession is: the tail enters the reduced argument, so that
// the rounding of the sum does not move the cosine near its zeros.
inline double cos_tail(double x, double xl) {
  double r0, rl0, r, rl;
  std::uint64_t q;
  detail::reduce_half_pi(x, r0, rl0, q);
  detail::two_sum(r0, rl0 + xl, r, rl);
  const double s = detail::sin_kernel(r, rl);
  const double c = detail::cos_kernel(r, rl);
  const double v = (q & 1) ? s : c;
  return ((q + 1) & 2) ? -v : v;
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

namespace detail {

// Coefficients of J₀ (relax/tests/tools/j0_coefficients.py: Chebyshev
// interpolation at 40 digits with mpmath, printed to the last term above
// 2⁻⁶⁰ of the function's size).
// J₀(x) = Σ c_k T_k(u), u = x²/32 − 1, for |x| ≤ 8:
inline constexpr double kJ0Small[17] = {
    0x1.4306e1f9314dbp-3,  // 0.15772797147489011956
    -0x1.1dd989ce98ea2p-7,  // -0.0087234423528522212908
    0x1.0f8afb7d3a552p-2,  // 0.26517861320333680987
    -0x1.7afa2e9c62a9ep-2,  // -0.37009499387264977903
    0x1.43b8af58b7ffap-3,  // 0.15806710233209726128
    -0x1.1dd989ce98ea2p-5,  // -0.034893769411408885163
    0x1.3bd46ccab9da0p-8,  // 0.0048191800694676044968
    -0x1.e300651cd3ae3p-12,  // -0.0004606261662062750475
    0x1.104c067d74d17p-15,  // 0.000032460328821005080806
    -0x1.d8f811cd3e853p-20,  // -1.7619469077621507495e-6
    0x1.46c4a4b32aa3bp-24,  // 7.608163592418781867e-8
    -0x1.703bda6758f6fp-29,  // -2.6792535305576728983e-9
    0x1.593076e904d04p-34,  // 7.8486963144794644165e-11
    -0x1.1192067e71726p-39,  // -1.9438346867370165706e-12
    0x1.73936aa3d0207p-45,  // 4.1253205956343739326e-14
    -0x1.b5729d242acaep-51,  // -7.5885081254475463376e-16
    0x1.c2c89ea282aaap-57,  // 1.2218515873961411034e-17
};
// The Hankel amplitudes for |x| ≥ 8, v = 128/x² − 1: P₀ − 1 = Σ p_k T_k(v)
// and x·Q₀ = Σ q_k T_k(v).
inline constexpr double kJ0P[14] = {
    -0x1.1aeeaf3ab8978p-11,  // -0.00053965065248133462875
    -0x1.194ac5283c04ap-11,  // -0.00053652204681321174247
    0x1.9cbe8b7395851p-19,  // 3.0751847875194746219e-6
    -0x1.bc26938a82ce2p-25,  // -5.170594537606097701e-8
    0x1.c03a8b38ca73cp-30,  // 1.6306464635151383095e-9
    -0x1.59ddcc28538a8p-34,  // -7.864091377237069999e-11
    0x1.6baf23642c655p-38,  // 5.1682623873491924622e-12
    -0x1.e4a709e74825bp-42,  // -4.3045788699253912224e-13
    0x1.85b481672b1eep-45,  // 4.3265957431549405642e-14
    -0x1.6d432cb7153fep-48,  // -5.0690340959352360775e-15
    0x1.84fff80b613c2p-51,  // 6.7480722157338737041e-16
    -0x1.cdb3179595bbdp-54,  // -1.0011513723467785834e-16
    0x1.2cca86c6338d9p-56,  // 1.6305919233744184736e-17
    -0x1.a9240bf60d14bp-59,  // -2.880866169482871202e-18
};
inline constexpr double kJ0Q[16] = {
    -0x1.fdbbf76547cafp-4,  // -0.1244468368426960728
    0x1.1ed40c7bf4761p-11,  // 0.00054708159540893196795
    -0x1.8e1017183d060p-18,  // -5.9315987288485178116e-6
    0x1.34c3b3f0f3e19p-23,  // 1.4377965798375193428e-7
    -0x1.8fc71e52a5280p-28,  // -5.8175327494930559835e-9
    0x1.7334b27ad2886p-32,  // 3.3760975237349907551e-10
    -0x1.c34f407df8ba4p-36,  // -2.5653979367973077957e-11
    0x1.52763be90a889p-39,  // 2.404916100281365049e-12
    -0x1.2c827d7f6e2d5p-42,  // -2.6690625482579415976e-13
    0x1.329f0c1b6c666p-45,  // 3.4041800321963688986e-14
    -0x1.5fa3147b301c9p-48,  // -4.8799441053120400078e-15
    0x1.bd9648f62c6b8p-51,  // 7.7297031762426053902e-16
    -0x1.33cdb710c05d6p-53,  // -1.334885217150251704e-16
    0x1.cab223df72976p-56,  // 2.486595238939051547e-17
    -0x1.6d757f20d1676p-58,  // -4.9528926298865159419e-18
    0x1.351cf3ac934b3p-60,  // 1.0473158973776097238e-18
};

// Σ c_k T_k(u) by Clenshaw's recurrence (|Σ|c_k|| ≈ 1 for these series, so
// the recurrence adds a few rounding errors of that size, no more), unrolled
// into straight-line code.
template <int N>
inline double chebyshev(const double (&c)[N], double u) {
  const double u2 = u + u;
  double b1 = 0.0, b2 = 0.0;
#pragma GCC unroll 32
  for (int k = N - 1; k >= 1; --k) {
    const double b = c[k] + (u2 * b1 - b2);
    b2 = b1;
    b1 = b;
  }
  return c[0] + (u * b1 - b2);
}

// Σ c_k T_k(w − 1) and its derivative, for w ∈ [0, 2] given exactly: the
// recurrence in Reinsch's form, b_k = d_k − b_{k+1},
// d_k = c_k + 2w·b_{k+1} − d_{k+1}, which never rounds w − 1 and stays
// accurate towards w = 0, where Clenshaw's form loses bits. The derivative's
// own rounding matters little: it only multiplies the tail of w, and so it
// is summed from the first M terms only (T_k' ≤ k², and c_k·k² falls below
// 10⁻⁵ from k = 10 on for J₀'s series).
template <int M, int N>
inline double chebyshev_from_minus_one(const double (&c)[N], double w, double& slope) {
  const double w2 = w + w;
  const double u2 = w2 - 2.0;
  double b1 = 0.0, d1 = 0.0, g1 = 0.0, g2 = 0.0;
#pragma GCC unroll 32
  for (int k = N - 1; k >= 1; --k) {
    if (k < M) {  // known at compile time once unrolled
      const double g = (b1 + b1) + (u2 * g1 - g2);
      g2 = g1;
      g1 = g;
    }
    const double d = c[k] + (w2 * b1 - d1);
    b1 = d - b1;
    d1 = d;
  }
  slope = b1 + ((w - 1.0) * g1 - g2);
  return (c[0] - d1) + w * b1;
}

}  // namespace detail

// The Bessel function J₀(x), even. |x| ≤ 8: the Chebyshev series in
// u = x²/32 − 1, evaluated from w = u + 1 = x²/32 (x² exactly as two doubles
// by Dekker's product, the low one entering through the series' slope), so
// that J₀ keeps its absolute accuracy at x → 0 and near the zeros. |x| > 8: Hankel's form
// √(2/(πx))·(P₀ cos χ − Q₀ sin χ), χ = x − π/4, with cos χ and sin χ as
// (cos x ± sin x)/√2 from one sincos (accurate while sincos is, |x| up to
// 1.3·10⁷). Both forms are computed and one selected.
inline double j0(double x) {
  const double ax = __builtin_fabs(x);
  // |x| ≤ 8.
  const double xs = ax < 8.0 ? ax : 8.0;
  double zh, zl;
  detail::two_prod(xs, xs, zh, zl);
  double slope;
  const double series = detail::chebyshev_from_minus_one<10>(detail::kJ0Small, zh * (1.0 / 32.0), slope);
  const double near = series + slope * (zl * (1.0 / 32.0));
  // |x| > 8.
  const double xl = ax > 8.0 ? ax : 8.0;  // not-a-number, too, gives 8 here
  const double v = 128.0 / (xl * xl) - 1.0;
  const double p = detail::chebyshev(detail::kJ0P, v);
  const double q = detail::chebyshev(detail::kJ0Q, v) / xl;
  double s, c;
  sincos(xl, s, c);
  const double sum = c + s;  // √2 cos χ
  const double dif = s - c;  // √2 sin χ
  const double far = (sum + (p * sum - q * dif)) / __builtin_sqrt(3.14159265358979323846 * xl);
  double r = ax <= 8.0 ? near : far;
  r = ax == __builtin_inf() ? 0.0 : r;
  return x != x ? x : r;
}

}  // namespace relax::vm

#endif
