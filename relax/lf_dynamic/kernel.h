// The static longitudinal-field functions in a form free of cancellation, and
// the kernel pieces of one grid: the source S_k = e^(−ν t_k) g(t_k) and the
// interval moments μ_{m,n} = ∫ W(τ) u^n dτ of W(τ) = ν e^(−ντ) g(τ) over
// τ ∈ [m·h, (m+1)·h], u = m + 1 − τ/h.
#ifndef RELAX_LF_DYNAMIC_KERNEL_H
#define RELAX_LF_DYNAMIC_KERNEL_H

#include "relax/lf_dynamic/lf_dynamic.h"

namespace lf_dynamic {

struct Grid {
  Shape shape;
  double width;  // Δ or a (µs⁻¹), > 0
  double omega;  // γ_μ·|B| (rad/µs)
  double nu;     // ≥ 0
  double h;      // step (µs)
  int n;         // points t_0 … t_(n−1)
};

// Fills S[0 … n−1] and mu[0 … n−2][0 … 3], and J[0 … n−1] (the running
// integral at the grid points) when J is given. With first > 0 the intervals
// below `first` and S[0 … first] are left as the caller set them, and the
// running integral starts from J0 at t_first.
void build_kernel(const Grid& grid, double* S, double (*mu)[4], double* J = nullptr, int first = 0,
                  double J0 = 0);

}  // namespace lf_dynamic

#endif
