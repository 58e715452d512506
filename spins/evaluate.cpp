// P(t) from the lines, the loop every curve spends its time in. The loop
// runs over the times for one line at a time, so each time's sum is taken in
// the same order whatever the vector width (no reassociation), with the
// branch-free sine and cosine of relax/common/vecmath.h (≤ 1 ulp for
// |ωt| ≤ 1.3·10⁷ rad; beyond, the C library's).
#include <cmath>

#include "relax/common/vecmath.h"
#include "spins/engine.h"

namespace spins {

namespace {

constexpr double kVectorRange = 1.3e7;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void add_line(double w, double rate, double c, double s, const double* __restrict t, std::size_t n,
              double* __restrict out) {
  if (rate == 0) {
    if (s == 0) {
#pragma omp simd
      for (std::size_t i = 0; i < n; ++i) out[i] += c * relax::vm::cos(w * t[i]);
    } else {
#pragma omp simd
      for (std::size_t i = 0; i < n; ++i) {
        double sn, cs;
        relax::vm::sincos(w * t[i], sn, cs);
        out[i] += c * cs + s * sn;
      }
    }
    return;
  }
#pragma omp simd
  for (std::size_t i = 0; i < n; ++i) {
    double sn, cs;
    relax::vm::sincos(w * t[i], sn, cs);
    out[i] += relax::vm::exp(-rate * t[i]) * (c * cs + s * sn);
  }
}

}  // namespace

void evaluate(const Lines& l, const double* t, std::size_t n, double* out) {
  double tmax = 0;
  for (std::size_t i = 0; i < n; ++i) tmax = std::max(tmax, std::abs(t[i]));
  for (std::size_t i = 0; i < n; ++i) out[i] = l.constant;
  for (std::size_t k = 0; k < l.size(); ++k) {
    if (l.omega[k] * tmax <= kVectorRange && std::isfinite(tmax)) {
      add_line(l.omega[k], l.rate[k], l.c[k], l.s[k], t, n, out);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        out[i] += std::exp(-l.rate[k] * t[i]) * (l.c[k] * std::cos(l.omega[k] * t[i]) + l.s[k] * std::sin(l.omega[k] * t[i]));
    }
  }
}

}  // namespace spins
