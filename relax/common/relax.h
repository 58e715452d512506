// Shared pieces of the relaxation plug-ins: the static Gaussian factor, the
// stretched factor, the longitudinal-field running integrals and the
// strong-collision table cache.
//
// Arithmetic convention of every plug-in: parameters, the time and every named
// intermediate are single precision; each expression is evaluated in double
// (every float operand widened) and rounded once when it is assigned; products
// are formed left to right in the order the formulas write them. The factor
// helpers below return the unrounded double so that the caller rounds once.
#ifndef RELAX_COMMON_RELAX_H
#define RELAX_COMMON_RELAX_H

namespace relax {

// Single-precision 1/3 and 2/3 of the Kubo–Toyabe functions. Their sum is
// 1.0000000298, so the Kubo–Toyabe bracket at t = 0 is slightly above 1.
inline constexpr float kOneThird = 0.33333334f;
inline constexpr float kTwoThirds = 0.6666667f;

// Static Gaussian factor
//   g(Δ, t) = 0.33333334 + 0.6666667 · (1 − Δ²t²) · exp(−Δ²t²/2)
// evaluated as E = exp(−(Δ·0.5·Δ·t·t)), then ((1 − Δ·Δ·t·t)·0.6666667·E) + 0.33333334.
//   Δ  width of the Gaussian field distribution as a rate (µs⁻¹)
//   t  time (µs)
// g(Δ, 0) = 1.0000000298; minimum 0.0358 at Δt = √3; → 0.33333334 for Δt → ∞.
// Even in t. Returned unrounded.
double static_gauss(float delta, float t);

// Stretched factor s(λ, β, t) = exp(−((λt)^β)): the base of the power is λ·t,
// the exponent β, the minus sign is applied after the power. A negative base
// with a non-integral β gives not-a-number (the platform's real power), an
// integral β gives the real value; 0^β is 0 for β > 0, 1 for β = 0 and +∞ for
// β < 0 (so s = 0 there). Returned unrounded.
double stretched(float lambda, float beta, float t);

// Number of integration steps n = t/h truncated toward zero, formed in double
// from the single-precision t and h. The single-precision steps are not the
// decimal values (0.001f = 0.0010000000475, 0.01f = 0.0099999998), so t = 1.0
// gives n = 999 with the first and n = 100 with the second. A quotient that is
// not-a-number or does not fit a 32-bit signed integer (t ≳ 2.1·10⁶ µs with the
// 0.001 step) counts as 0 steps: converting it would be undefined.
int STEP_COUNT(float t, float h);

// Single-precision steps of the running integrals.
inline constexpr float kStepFine = 0.001f;
inline constexpr float kStepCoarse = 0.01f;

// Gaussian running integral ∫₀ᵗ e^(−Δ²τ²/2) sin(ωτ) dτ as a right-end
// rectangle sum over τ = h … n·h with h = 0.001f; the piece between n·h and t
// is left out. The sum starts at 0, the integrand's value at τ = 0. No step is
// taken for n ≤ 0 (t < h, t ≤ 0, t not-a-number or huge), giving 0.
//   delta  Δ (µs⁻¹), omega  ω already held in single precision (rad/µs), t (µs)
float INTE(float delta, float omega, float t);

// Lorentzian running integral ∫₀ᵗ j₀(ωτ) e^(−aτ) dτ, j₀(y) = sin y / y, on the
// grid of step h (0.001f or 0.01f, a constant of the calling plug-in). The
// sum starts at 1, the integrand's limit at τ = 0, and adds the points
// τ = h … n·h, so it weighs n + 1 points by h. With no step it returns h.
float INTE_LORENTZ(float a, float omega, float t, float h);

// The same two sums as the plug-ins read them: from a module-level table of
// partial sums keyed by the exact bits of (width, ω, h), with the very loop
// above run in its order on a miss and extended only as far as a time asks;
// kTableSlots slots, the one used least recently making room, so a fitter
// alternating a few parameter sets keeps them all. Every value is the loop's
// value, to the bit, for every call order, up to kMaxSteps steps. A time of
// more steps (t > 4194 µs with the 0.001 step, 41 943 µs with the 0.01 step,
// where the integral of any physical width has long converged) sums only the
// first kMaxSteps, which bounds a call's work; this is the loop's value
// wherever the weight has underflowed by then (Δ ≳ 3.5·10⁻³ µs⁻¹ for the
// Gaussian weight, a ≳ 0.025 or 0.0025 µs⁻¹ for the Lorentzian one). Past a
// slot's last partial sum the loop goes on from it, per call.
//
// Each slot holds 2¹⁷ partial sums (131 µs of the 0.001 step, 1311 µs of the
// 0.01 step): 2 MB of module storage per plug-in, of which only the steps
// that calls have asked for are ever touched.
inline constexpr int kTableSteps = 1 << 17;
inline constexpr int kTableSlots = 4;
inline constexpr int kMaxSteps = 1 << 22;
float INTE_TABLED(float delta, float omega, float t);
float INTE_LORENTZ_TABLED(float a, float omega, float t, float h);

// Stand-ins for the sums where their weight in the field function is zero
// (C2 = 0 in G_G, a = 0 in G_L): the sum's own not-a-number where the loop
// would give one, and otherwise a finite value (0, or h), which times a zero
// weight adds a signed zero. Constant work. The Gaussian one holds for any
// finite Δ, the Lorentzian one for a = 0 (weight e = 1 at every point).
float INTE_ZERO_WEIGHT(float omega, float t);
float INTE_LORENTZ_ZERO_WEIGHT(float omega, float t, float h);

// Field to angular frequency of the muon, single precision (rad µs⁻¹ G⁻¹):
// ω = B · 0.085137166 is held in single precision.
inline constexpr float kFieldToOmega = 0.085137166f;
float FIELD_OMEGA(float field);

// Gaussian longitudinal-field Kubo–Toyabe function
//   G_G = 1 − (2Δ²/ω²)(1 − e^(−Δ²t²/2) cos ωt) + (2Δ⁴/ω³) ∫₀ᵗ e^(−Δ²τ²/2) sin ωτ dτ
// as A + B with x = ωt, C1 = 2Δ²/ω², C2 = 2Δ⁴/ω³, E, A = 1 − (1 − cos x · E)·C1
// and B = INTE · C2 each held in single precision; A + B is returned unrounded.
// t = 0: exactly 1 (A = 1, B = 0). t ≤ 0: A alone, which is even in t.
// Δ = 0 with ω ≠ 0: exactly 1 at every time, at constant cost (a weight C2
// that is zero with A ≠ 0 leaves A + B to A or the sum's not-a-number, so no
// sum is taken). The sum is INTE_TABLED's. ω = 0: C1, C2 infinite, the
// result is not finite. For ω ≫ Δ the field decouples the muon: G_G → 1.
double GAUSS_FIELD(float delta, float omega, float t);

// Lorentzian longitudinal-field Kubo–Toyabe function
//   G_L = 1 − (a/ω) j₁(ωt) e^(−at) − (a/ω)² (j₀(ωt) e^(−at) − 1)
//         − (1 + (a/ω)²) a ∫₀ᵗ j₀(ωτ) e^(−aτ) dτ
// with j₀(x) = sin x / x, j₁(x) = sin x / x² − cos x / x, computed as
// (A − B) − C from the single-precision R = a/ω, x, E, q = x², u, A, E′, B, K
// and C = INTE_LORENTZ(a, ω, t, h)·K; returned unrounded. At t = 0 the
// quotients are 0/0 and 1/0, so G_L is not-a-number there; just after it,
// for 0 < t < h, G_L = 1 − (1 + R²)·a·h because the integral's sum starts at 1.
// ω = 0 gives a non-finite value at every time. a = 0 costs no sum (as Δ = 0
// in G_G); otherwise the sum is INTE_LORENTZ_TABLED's.
double LORENTZ_FIELD(float a, float omega, float t, float h);

// ---------------------------------------------------------------------------
// Strong-collision dynamic relaxation.
//
// The dynamic function G on the grid t_k = (k − 1)·0.008 µs, k = 1 … 4000
// (0 … 31.992 µs), is built from the static function GS by the recursion in
// double precision
//   G(1) = GS(1),
//   G(k) = (1 − q)^(k−2)·GS(k) + q·Σ_{j=2}^{k−1} (1 − q)^(j−2)·G(k − j + 1)·GS(j),
// with q = ν·0.008 the probability of a field jump within one step. Tables are
// kept in a 25-entry round-robin cache keyed by the exact (Δ, ν) pair.

inline constexpr int kCacheEntries = 25;
inline constexpr int kGridPoints = 4000;
inline constexpr double kGridStep = 0.008;  // a double constant, not 0.008f
inline constexpr float kEmptyWidth = -999.0f;

// The single-precision 2/3 and 1/3 carried as doubles in the table build.
inline constexpr double kTwoThirdsD = 0.6666666865348816;
inline constexpr double kOneThirdD = 0.3333333432674408;

// One plug-in's cache. Each dynamic plug-in holds exactly one of these as
// module-level storage (about 830 kB, all fixed at load). Entries are numbered
// 1 … 25 in the comments and stored at index 0 … 24.
struct DynamicCache {
  float width[kCacheEntries];   // Δ of each entry; −999.0 marks an entry never filled
  float rate[kCacheEntries];    // ν of each entry; 0.0 initially
  int fill;                     // number (1 … 25) of the entry filled last; 0 at load
  double table[kCacheEntries][kGridPoints];  // G(1) … G(4000) of each entry
  double gs[kGridPoints];       // scratch GS(1) … GS(4000), rebuilt at each fill

  // Widths −999.0, rates 0.0, tables zero, counter 0. Defined out of line so
  // that the object stays in zero-initialised storage and is set up at load.
  DynamicCache() noexcept;
};

// Which static function seeds a table.
enum class DynamicSeed {
  KuboToyabe,  // GS = exp(−X/2)·((1 − X)·2/3) + 1/3, X = (t_k Δ)²
  Gaussian,    // GS = exp(−X/2)·2/3 + 1/3: a Gaussian decay to one third
};

// Looks up (Δ, ν) = (P2, P3) in the cache, fills the next entry in
// round-robin order on a miss, and interpolates the entry's table linearly at
// |t|: m = |t|/0.008, i = trunc(m) capped at 3998, f = m − i (single),
// F = (1 − f)·G(i + 1) + f·G(i + 2). From 31.992 µs on, i stays 3998 and f
// grows past 1: the straight line through the last two grid points.
// A time whose |t|/0.008 is not-a-number or beyond the 32-bit range has no
// grid point to index and gives not-a-number (after the look-up, so the cache
// behaves the same for every time).
double DYNAMIC_G(DynamicCache& cache, DynamicSeed seed, const float* P, float t);

}  // namespace relax

#endif
