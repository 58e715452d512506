// P(t) from the lines, the loop every curve spends its time in.
//
// On an evenly spaced grid (t_i = t_0 + iΔ to within 4 ulp of t_i, the
// grids of binned data and of the command line) each line's phasor
// e^((−r + iω)t) is advanced by one complex multiplication per step and
// computed afresh every 64 steps, eight lines side by side; elsewhere each
// point takes a sine and cosine (relax/common/vecmath.h: ≤ 1 ulp for
// |ωt| ≤ 1.3·10⁷ rad; beyond, the C library's). Either way each time's sum
// is taken in one fixed order, whatever the vector width, so the values do
// not depend on the machine's instruction set.
#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "relax/common/vecmath.h"
#include "spins/engine.h"

namespace spins {

namespace {

constexpr double kVectorRange = 1.3e7;
constexpr std::size_t kBlock = 8, kAnchor = 64;
constexpr bool kUseSteps = true;  // false: every grid point by its own sine and cosine

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SPINS_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define SPINS_CLONES
#endif

SPINS_CLONES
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

// Eight lines over an even grid by phasor steps; zero amplitudes pad a
// short block.
SPINS_CLONES
void add_block(const double* w, const double* rate, const double* c, const double* s, const double* __restrict t,
               double dt, std::size_t n, double* __restrict out) {
  double rr[kBlock], ri[kBlock], zr[kBlock], zi[kBlock];
  for (std::size_t j = 0; j < kBlock; ++j) {
    double sn, cs;
    relax::vm::sincos(w[j] * dt, sn, cs);
    const double d = rate[j] == 0 ? 1.0 : relax::vm::exp(-rate[j] * dt);
    rr[j] = d * cs;
    ri[j] = d * sn;
  }
  for (std::size_t i0 = 0; i0 < n; i0 += kAnchor) {
    for (std::size_t j = 0; j < kBlock; ++j) {
      double sn, cs;
      relax::vm::sincos(w[j] * t[i0], sn, cs);
      const double d = rate[j] == 0 ? 1.0 : relax::vm::exp(-rate[j] * t[i0]);
      zr[j] = d * cs;
      zi[j] = d * sn;
    }
    const std::size_t end = std::min(n, i0 + kAnchor);
    for (std::size_t i = i0; i < end; ++i) {
      double v[kBlock];
      for (std::size_t j = 0; j < kBlock; ++j) v[j] = c[j] * zr[j] + s[j] * zi[j];
      out[i] += ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
      for (std::size_t j = 0; j < kBlock; ++j) {
        const double a = zr[j] * rr[j] - zi[j] * ri[j];
        const double b = zr[j] * ri[j] + zi[j] * rr[j];
        zr[j] = a;
        zi[j] = b;
      }
    }
  }
}

// Δ when t_i = t_0 + iΔ for every i to within 4 ulp of t_i, else 0.
double even_step(const double* t, std::size_t n) {
  if (n < 2 * kAnchor) return 0;
  const double dt = (t[n - 1] - t[0]) / double(n - 1);
  if (!(dt > 0) || !std::isfinite(dt)) return 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double want = t[0] + double(i) * dt;
    if (!(std::abs(t[i] - want) <= 8.9e-16 * std::max(std::abs(t[i]), dt))) return 0;
  }
  return dt;
}

}  // namespace

namespace {

void evaluate_static(const Lines& l, const double* t, std::size_t n, double* out) {
  double tmax = 0;
  for (std::size_t i = 0; i < n; ++i) tmax = std::max(tmax, std::abs(t[i]));
  for (std::size_t i = 0; i < n; ++i) out[i] = l.constant;
  if (!std::isfinite(tmax)) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  // The lines the vector sine and cosine take (|ωt| within their range);
  // the others through the C library.
  std::vector<std::size_t> fast;
  for (std::size_t k = 0; k < l.size(); ++k) {
    if (l.omega[k] * tmax <= kVectorRange) {
      fast.push_back(k);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        out[i] += std::exp(-l.rate[k] * t[i]) * (l.c[k] * std::cos(l.omega[k] * t[i]) + l.s[k] * std::sin(l.omega[k] * t[i]));
    }
  }
  const double dt = kUseSteps ? even_step(t, n) : 0.0;
  // The times [lo, hi) of one stretch; lo a multiple of kAnchor, so that the
  // phasors are recomputed at the same times however the grid is shared out.
  auto stretch = [&](std::size_t lo, std::size_t hi) {
    if (dt == 0) {
      for (std::size_t k : fast) add_line(l.omega[k], l.rate[k], l.c[k], l.s[k], t + lo, hi - lo, out + lo);
      return;
    }
    for (std::size_t b = 0; b < fast.size(); b += kBlock) {
      double w[kBlock] = {}, r[kBlock] = {}, c[kBlock] = {}, s[kBlock] = {};
      for (std::size_t j = 0; j < kBlock && b + j < fast.size(); ++j) {
        const std::size_t k = fast[b + j];
        w[j] = l.omega[k];
        r[j] = l.rate[k];
        c[j] = l.c[k];
        s[j] = l.s[k];
      }
      add_block(w, r, c, s, t + lo, dt, hi - lo, out + lo);
    }
  };
  // Threads only where there is work for them (a million line-times each).
  const std::size_t chunks = (n + kAnchor - 1) / kAnchor;
  const std::size_t work = fast.size() * n;
  const std::size_t threads = std::min<std::size_t>({std::size_t(std::max(l.threads, 1)), chunks, work / 1000000 + 1});
  if (threads <= 1) {
    stretch(0, n);
    return;
  }
  std::vector<std::thread> pool;
  auto part = [&](std::size_t k) {
    const std::size_t lo = chunks * k / threads * kAnchor, hi = std::min(n, chunks * (k + 1) / threads * kAnchor);
    if (lo < hi) stretch(lo, hi);
  };
  for (std::size_t k = 1; k < threads; ++k) pool.emplace_back(part, k);
  part(0);
  for (auto& th : pool) th.join();
}

// P on t_j = jh, j = 0 … m, from the renewal equation by the trapezoidal rule:
// P₀ = f₀, P_j (1 − ½hK₀) = f_j + h(½K_jP₀ + Σ_{i=1}^{j−1} K_i P_{j−i}), f = e^(−νt)P₀, K = νf.
std::vector<double> renewal(const Lines& l, double h, std::size_t m) {
  const double nu = l.collision_rate;
  std::vector<double> t(m + 1), f(m + 1), K(m + 1), P(m + 1);
  for (std::size_t j = 0; j <= m; ++j) t[j] = h * double(j);
  evaluate_static(l, t.data(), t.size(), f.data());
  for (std::size_t j = 0; j <= m; ++j) {
    f[j] *= std::exp(-nu * t[j]);
    K[j] = nu * f[j];
  }
  const double d = 1 - 0.5 * h * K[0];
  P[0] = f[0];  // no time yet to collide
  for (std::size_t j = 1; j <= m; ++j) {
    double sum = 0.5 * K[j] * P[0];
    for (std::size_t i = 1; i < j; ++i) sum += K[i] * P[j - i];
    P[j] = (f[j] + h * sum) / d;
  }
  return P;
}

}  // namespace

void evaluate(const Lines& l, const double* t, std::size_t n, double* out) {
  const double nu = l.collision_rate;
  if (nu == 0 || n == 0) {
    evaluate_static(l, t, n, out);
    return;
  }
  double tmax = 0, wmax = 0;
  for (std::size_t i = 0; i < n; ++i) tmax = std::max(tmax, t[i]);
  for (double w : l.omega) wmax = std::max(wmax, w);
  if (!std::isfinite(tmax)) {
    std::fill(out, out + n, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  // The coarse step, h; the fine one h/2.
  double h = std::min({0.02 / std::max(wmax, 1e-300), 0.01 / nu, std::max(tmax, 1e-300) / 1000});
  const double steps = std::ceil(tmax / h);
  if (!(steps <= double(kMaxCollisionSteps) / 2))
    throw SystemError("strong collisions at these frequencies and times need more than " +
                      std::to_string(kMaxCollisionSteps) + " steps");
  const std::size_t m = std::max<std::size_t>(4, std::size_t(steps));
  h = tmax > 0 ? tmax / double(m) : 1e-3;
  const std::vector<double> coarse = renewal(l, h, m), fine = renewal(l, h / 2, 2 * m);
  // Richardson: the trapezoidal error goes as h².
  std::vector<double> P(m + 1);
  for (std::size_t j = 0; j <= m; ++j) P[j] = (4 * fine[2 * j] - coarse[j]) / 3;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(t[i] >= 0)) {
      evaluate_static(l, t + i, 1, out + i);  // before the muon arrives nothing collides
      continue;
    }
    // Cubic Lagrange interpolation through the four nodes around t.
    const double x = t[i] / h;
    std::size_t j = std::size_t(std::min(std::max(std::floor(x), 1.0), double(m) - 2)) - 1;
    const double u = x - double(j);
    const double p0 = P[j], p1 = P[j + 1], p2 = P[j + 2], p3 = P[j + 3];
    out[i] = p0 * (u - 1) * (u - 2) * (u - 3) / -6 + p1 * u * (u - 2) * (u - 3) / 2 + p2 * u * (u - 1) * (u - 3) / -2 +
             p3 * u * (u - 1) * (u - 2) / 6;
  }
}

}  // namespace spins
