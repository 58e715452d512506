// Strong-collision dynamic Kubo–Toyabe relaxation in a longitudinal field,
// shared by kubo_dynamic_field (Gaussian) and kubo_lorentz_dynamic_field
// (Lorentzian).
//
// The dynamic function solves the renewal (Volterra) equation
//   G(t) = g(t)·e^(−νt) + ν ∫₀ᵗ e^(−ντ) g(τ) G(t − τ) dτ
// with g the static longitudinal-field function. It is computed in double on
// two uniform grids of 4096 points: a fine one of step h_f (fast features:
// the field's precession wiggles, the 1/ν corner, the Δ scale) and a coarse
// one of step 0.008 µs up to 32.76 µs whose first part is taken from the fine
// grid. On each grid the convolution integral is a product integration: the
// kernel W(τ) = ν e^(−ντ) g(τ) is integrated exactly (Gauss–Legendre panels)
// against the cubic Lagrange interpolant of G, which makes the discrete system
// lower-triangular Toeplitz; it is solved by FFT on a circle of radius ρ < 1
// (the z-transform G(z) = (S(z) + D(z)) / (1 − W(z))).
//
// All storage is module-level and fixed at load: a four-slot cache of tables
// keyed by the exact (width, ν, field) and the solver's scratch.
#ifndef RELAX_LF_DYNAMIC_LF_DYNAMIC_H
#define RELAX_LF_DYNAMIC_LF_DYNAMIC_H

namespace lf_dynamic {

// Muon gyromagnetic ratio γ_μ/2π·2π in rad µs⁻¹ G⁻¹: ω = γ_μ·B.
inline constexpr double kGammaMu = 0.0851615503;

enum class Shape { Gauss, Lorentz };

inline constexpr int kPoints = 4096;          // points per grid
inline constexpr int kFft = 2 * kPoints;      // FFT length (ρ-weighted, aliasing ρ^kFft)
inline constexpr double kCoarseStep = 0.008;  // µs
inline constexpr int kSlots = 4;

struct Table {
  float width, nu, field;  // exact key; NaN while the slot holds no table
  bool coarse;             // false: the fine grid spans the whole range
  double h, inv_h;         // fine step and its reciprocal
  double fine[kPoints];
  double wide[kPoints];    // coarse grid, step kCoarseStep
};

// One plug-in's state, constructed at load with every slot empty (NaN keys);
// the FFT plans are made once at load too, in solver.cpp.
struct Cache {
  Table slot[kSlots];
  int next;  // slot to fill on the next miss (round robin)
  int last;  // slot of the last hit, tried first
  Cache() noexcept;
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
};

// The table at |t| by cubic Lagrange interpolation through four grid values
// (centred where the grid allows): the fine table up to its last interior
// interval, then the coarse one; beyond the coarse grid (32.76 µs) its last
// value. Any NaN t gives NaN.
inline double cubic(const double* G, double x) {
  int s = int(x) - 1;
  if (s < 0) s = 0;
  if (s > kPoints - 4) s = kPoints - 4;
  const double u = x - s;
  const double a = u - 1, b = u - 2, c = u - 3;
  constexpr double sixth = 1.0 / 6;
  return ((G[s + 3] * (u * a) * b - G[s] * (a * b) * c) * sixth) + ((G[s + 1] * (u * b) * c - G[s + 2] * (u * a) * c) * 0.5);
}

inline double lookup(const Table& T, float t) {
  const double s = t < 0 ? -double(t) : double(t);
  const double xf = s * T.inv_h;
  if (xf <= kPoints - 3) return cubic(T.fine, xf);  // false for NaN
  if (!(s == s)) return s;
  if (!T.coarse) return cubic(T.fine, xf <= kPoints - 1 ? xf : kPoints - 1);
  const double xc = s * (1 / kCoarseStep);
  return cubic(T.wide, xc <= kPoints - 1 ? xc : kPoints - 1);
}

// The dynamic function at |t| for width Δ (or a), rate ν and field B (G),
// on a miss after filling a slot. Not-a-number or infinite parameters, ν < 0,
// or a not-a-number time give not-a-number; width 0 gives exactly 1.
double value_miss(Cache& cache, Shape shape, float width, float nu, float field, float t);

// The same, answering from the slot hit last without a call when it matches
// (a stored key is finite, with ν ≥ 0 and width ≠ 0; a slot never filled has
// a not-a-number key, which matches nothing).
inline double value(Cache& cache, Shape shape, float width, float nu, float field, float t) {
  const Table& T = cache.slot[cache.last];
  if (T.width == width && T.nu == nu && T.field == field) return lookup(T, t);
  return value_miss(cache, shape, width, nu, field, t);
}

}  // namespace lf_dynamic

#endif
