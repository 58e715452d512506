// Static longitudinal-field Kubo–Toyabe functions, written so that no term
// grows like 1/ω² at weak field (the closed forms subtract quantities of order
// Δ²/ω² that cancel to order 1).
//
// Gaussian, x = Δτ, y = ωτ (Hayano et al., PRB 20, 850 (1979)):
//   g = 1 − (2Δ²/ω²)(1 − e^(−x²/2) cos y) + (2Δ⁴/ω³) ∫₀^τ e^(−Δ²s²/2) sin ωs ds
// Expanding 1 − cos y = y²·C2(y) and sin y = y − y³·S3(y) the 1/ω² terms
// cancel exactly and
//   g = 1 − 2x² e^(−x²/2) C2(y) − 2 J,   J = ∫₀^τ Δ⁴ s³ e^(−Δ²s²/2) S3(ωs) ds,
// with C2(y) = (1 − cos y)/y², S3(y) = (y − sin y)/y³ (1/2 and 1/6 at y = 0:
// the zero-field form 1/3 + 2/3(1 − x²)e^(−x²/2) follows in closed form).
//
// Lorentzian, y = ωτ (Uemura et al., PRB 31, 546 (1985); Kubo, Hyperfine
// Interact. 8, 731 (1981)):
//   g = 1 − (a/ω) j₁(y) e^(−aτ) − (a/ω)²(j₀(y) e^(−aτ) − 1)
//       − (1 + (a/ω)²) a ∫₀^τ j₀(ωs) e^(−as) ds
// With j₀ = 1 − y² S3(y) and j₁ = y·Q(y), Q(y) = (sin y − y cos y)/y³ (1/3 at
// y = 0) the (a/ω)² terms cancel and
//   g = e^(−aτ)(1 − aτ Q(y) + a²τ² S3(y)) + K,
//   K = ∫₀^τ a((ωs)² + (as)²) S3(ωs) e^(−as) ds,
// whose zero-field value is 1/3 + 2/3(1 − aτ)e^(−aτ).
//
// J and K are running integrals, taken panel by panel with a 10-point
// Gauss–Legendre rule; their values at the rule's nodes come from the
// integration matrix of the same rule, so every node of the kernel
// quadrature has g available.
#include "relax/lf_dynamic/kernel.h"

#include <algorithm>
#include <cmath>

namespace lf_dynamic {
namespace {

template <int kNodes>
struct Rule {
  double x[kNodes];           // nodes on (0, 1)
  double w[kNodes];           // weights, sum 1
  double A[kNodes][kNodes];   // A[l][q] = ∫₀^x_q ℓ_l(ξ) dξ (by basis polynomial, then node)
  Rule() noexcept {
    for (int i = 0; i < kNodes; ++i) {
      double z = std::cos(M_PI * (i + 0.75) / (kNodes + 0.5)), dp = 0;
      for (int it = 0; it < 100; ++it) {
        double p0 = 1, p1 = z;
        for (int k = 2; k <= kNodes; ++k) {
          const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        dp = kNodes * (z * p1 - p0) / (z * z - 1);
        const double dz = p1 / dp;
        z -= dz;
        if (std::fabs(dz) < 1e-16) break;
      }
      x[i] = (1 - z) / 2;
      w[i] = 1 / ((1 - z * z) * dp * dp);  // 2/((1−z²)P′²) halved for (0, 1)
    }
    for (int q = 0; q < kNodes; ++q)
      for (int l = 0; l < kNodes; ++l) {
        double s = 0;
        for (int r = 0; r < kNodes; ++r) {
          const double xi = x[q] * x[r];
          double L = 1;
          for (int j = 0; j < kNodes; ++j)
            if (j != l) L *= (xi - x[j]) / (x[l] - x[j]);
          s += w[r] * L;
        }
        A[l][q] = x[q] * s;
      }
  }
};
// Rules by how far the integrand turns over a panel: 10 nodes up to κL = 2;
// 5 nodes up to κL = 0.7 with νL ≤ 0.5; 3 nodes up to κL, νL = 0.03. The
// node values of the running integral come from the rule's integration
// matrix; their errors alternate over the nodes and cancel in the kernel's
// moments (changing the tiers from 0.1/0.2 to 0.7/0.5 moves G by < 1e-11).
const Rule<10> kRule10;
const Rule<5> kRule5;
const Rule<3> kRule3;

// Below |y| = 0.7 the quotients cancel, and their series are summed instead:
// Σ_k (−1)^k c_k y^(2k), Horner from the last term.
double alternating_series(const double (&c)[7], double y2) {
  double s = 0;
  for (int k = 6; k >= 0; --k) s = c[k] - y2 * s;
  return s;
}

// (y − sin y)/y³ = Σ_{k=0..6} (−1)^k y^(2k)/(2k+3)!.
double s3_series(double y2) {
  static constexpr double c[7] = {1.0 / 6, 1.0 / 120, 1.0 / 5040, 1.0 / 362880, 1.0 / 39916800, 1.0 / 6227020800.0,
                                  1.0 / 1307674368000.0};
  return alternating_series(c, y2);
}

// (sin y − y cos y)/y³ = Σ_{k=1..7} (−1)^(k+1) 2k y^(2k−2)/(2k+1)!.
double q_series(double y2) {
  static constexpr double c[7] = {2.0 / 6, 4.0 / 120, 6.0 / 5040, 8.0 / 362880, 10.0 / 39916800, 12.0 / 6227020800.0,
                                  14.0 / 1307674368000.0};
  return alternating_series(c, y2);
}

// (y − sin y)/y³; zero field needs no series.
double S3(double y, double sy) {
  if (y == 0) return 1.0 / 6;
  if (std::fabs(y) < 0.7) return s3_series(y * y);
  return (y - sy) / (y * y * y);
}

// (y − sin y)/y³ and (sin y − y cos y)/y³ together, with one reciprocal.
struct S3Q {
  double s3, q;
};

S3Q s3_and_q(double y, double sy, double cy) {
  if (y == 0) return {1.0 / 6, 1.0 / 3};
  if (std::fabs(y) < 0.7) return {s3_series(y * y), q_series(y * y)};
  const double inv = 1 / (y * y * y);
  return {(y - sy) * inv, (sy - y * cy) * inv};
}

// Integrand of the running integral and, given its value, g at τ.
struct Node {
  double dJ;
  double g0;   // g without the running integral
  double sgn;  // g = g0 + sgn·J
};

// Phase and exponentials at τ: (sin, cos) of ωτ/2 (Gaussian) or ωτ
// (Lorentzian), e^(−aτ) (Lorentzian) and e^(−ντ).
struct Phase {
  double s, c, ea, en;
};

Phase phase(const Grid& G, double tau) {
  Phase p;
  ::sincos((G.shape == Shape::Gauss ? 0.5 : 1.0) * G.omega * tau, &p.s, &p.c);
  p.ea = G.shape == Shape::Gauss ? 0.0 : std::exp(-G.width * tau);
  p.en = std::exp(-G.nu * tau);
  return p;
}

// The phase advanced by a step whose own phase is d: angle addition and
// products of exponentials (a few roundings per step, re-anchored at every
// grid point).
inline Phase advance(const Phase& p, const Phase& d) {
  return {p.s * d.c + p.c * d.s, p.c * d.c - p.s * d.s, p.ea * d.ea, p.en * d.en};
}

Node node(const Grid& G, double tau, const Phase& ph) {
  const double y = G.omega * tau;
  if (G.shape == Shape::Gauss) {
    const double x = G.width * tau, e = std::exp(-0.5 * x * x);
    const double sy = 2 * ph.s * ph.c;
    const double C2 = y == 0 ? 0.5 : 2 * ph.s * ph.s / (y * y);
    return {G.width * x * x * x * e * S3(y, sy), 1 - 2 * x * x * e * C2, -2};
  }
  const double a = G.width, at = a * tau, e = ph.ea;
  const S3Q f = s3_and_q(y, ph.s, ph.c);
  return {a * (y * y + at * at) * f.s3 * e, e * (1 - at * f.q + at * at * f.s3), 1};
}

// One panel [a, a + Lp] of interval m: adds to the moments M and advances J.
// pa is the phase at a, pq[q] the phase of the offset Lp·x_q.
template <int Q>
void panel(const Rule<Q>& R, const Grid& G, int m, double a, double Lp, bool settled, const Phase& pa,
           const Phase* pq, double& J, double* M) {
  const bool gauss = G.shape == Shape::Gauss;
  Node nd[Q];
  double Jq[Q];
  if (!settled) {
    for (int q = 0; q < Q; ++q) nd[q] = node(G, a + Lp * R.x[q], advance(pa, pq[q]));
    // All nodes at once, basis polynomial by basis polynomial: Q independent
    // sums rather than Q chained ones.
    double s[Q] = {};
    for (int l = 0; l < Q; ++l)
      for (int q = 0; q < Q; ++q) s[q] += R.A[l][q] * nd[l].dJ;
    for (int q = 0; q < Q; ++q) Jq[q] = J + Lp * s[q];
  }
  if (G.nu > 0) {
    const double inv_h = 1 / G.h;
    for (int q = 0; q < Q; ++q) {
      const double tau = a + Lp * R.x[q];
      // Once settled the exponential parts of g are below 1e-12.
      const double g = settled ? (gauss ? 1 - 2 * J : J) : nd[q].g0 + nd[q].sgn * Jq[q];
      const double wq = Lp * R.w[q] * G.nu * (pa.en * pq[q].en) * g;
      const double u = m + 1 - tau * inv_h;
      M[0] += wq;
      M[1] += wq * u;
      M[2] += wq * u * u;
      M[3] += wq * u * u * u;
    }
  }
  if (!settled) {
    double s = 0;
    for (int q = 0; q < Q; ++q) s += R.w[q] * nd[q].dJ;
    J += Lp * s;
  }
}

// Phases of the rule's node offsets and of the whole panel, for one Lp.
template <int Q>
struct Offsets {
  double Lp = -1;
  Phase q[Q], panel;
  void set(const Rule<Q>& R, const Grid& G, double L) {
    if (L == Lp) return;
    Lp = L;
    for (int i = 0; i < Q; ++i) q[i] = phase(G, L * R.x[i]);
    panel = phase(G, L);
  }
};

// How an interval is cut: panels no longer than 2/κ while g still turns
// (2/ν always), and the rule for how far the integrand turns over one.
struct Panels {
  int count, tier;
  double length;
};

Panels panels_of(const Grid& G, double kappa, bool settled) {
  double L = G.h;
  if (!settled) L = std::min(L, 2.0 / kappa);
  if (G.nu > 0) L = std::min(L, 2.0 / G.nu);
  // Capped in double before the conversion: a huge κ (a field or ν near the
  // single-precision limit) makes h/L far beyond any int.
  const int count = int(std::min(64.0, std::ceil(G.h / L - 1e-9)));
  const double Lp = G.h / count;
  const double turn = settled ? 0.0 : kappa * Lp;
  const int tier = (turn <= 0.03 && G.nu * Lp <= 0.03) ? 3 : (turn <= 0.7 && G.nu * Lp <= 0.5) ? 5 : 10;
  return {count, tier, Lp};
}

}  // namespace

void build_kernel(const Grid& G, double* S, double (*mu)[4], double* Jout, int first, double J0) {
  const bool gauss = G.shape == Shape::Gauss;
  const double kappa = G.omega + (gauss ? 3 : 1) * G.width;
  // Beyond these the exponential parts of g and the rest of the running
  // integral are below 1e-12 (Gaussian x³e^(−x²/2) at x = 9: 2e-15;
  // Lorentzian x²e^(−x) at x = 36: 3e-13).
  const double settle = (gauss ? 9.0 : 36.0) / G.width;
  double J = J0;
  if (first == 0) S[0] = 1;
  if (Jout) Jout[first] = J;
  Offsets<10> off10;
  Offsets<5> off5;
  Offsets<3> off3;
  const Panels busy = panels_of(G, kappa, false), calm = panels_of(G, kappa, true);
  Phase start = phase(G, first * G.h);
  int m = first;
  for (; m < G.n - 1; ++m) {
    const double t0 = m * G.h;
    double* M = mu[m];
    M[0] = M[1] = M[2] = M[3] = 0;
    if (G.nu * t0 > 42) break;  // e^(−ντ) < 6e-19: nothing more to add
    const bool settled = t0 > settle;
    const Panels& pl = settled ? calm : busy;
    const int panels = pl.count, tier = pl.tier;
    const double Lp = pl.length;
    Phase pa = start;
    if (tier == 3) off3.set(kRule3, G, Lp);
    else if (tier == 5) off5.set(kRule5, G, Lp);
    else off10.set(kRule10, G, Lp);
    for (int p = 0; p < panels; ++p) {
      if (tier == 3) {
        panel(kRule3, G, m, t0 + p * Lp, Lp, settled, pa, off3.q, J, M);
        pa = advance(pa, off3.panel);
      } else if (tier == 5) {
        panel(kRule5, G, m, t0 + p * Lp, Lp, settled, pa, off5.q, J, M);
        pa = advance(pa, off5.panel);
      } else {
        panel(kRule10, G, m, t0 + p * Lp, Lp, settled, pa, off10.q, J, M);
        pa = advance(pa, off10.panel);
      }
    }
    // The panels have carried the phase to t1; it is computed afresh every
    // 16 intervals, so the roundings of the angle additions stay below 1e-13.
    const double t1 = (m + 1) * G.h;
    const bool anchor = (m + 1) % 16 == 0;
    double g;
    if (t1 > settle) {
      start.en = anchor ? std::exp(-G.nu * t1) : pa.en;  // the only part of the phase still used
      g = gauss ? 1 - 2 * J : J;
    } else {
      start = anchor ? phase(G, t1) : pa;
      const Node e = node(G, t1, start);
      g = e.g0 + e.sgn * J;
    }
    S[m + 1] = G.nu > 0 ? start.en * g : g;
    if (Jout) Jout[m + 1] = J;
  }
  for (; m < G.n - 1; ++m) {
    mu[m][0] = mu[m][1] = mu[m][2] = mu[m][3] = 0;
    S[m + 1] = 0;
    if (Jout) Jout[m + 1] = J;
  }
}

}  // namespace lf_dynamic
