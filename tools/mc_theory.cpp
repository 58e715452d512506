#include "tools/mc_theory.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace mc_theory {
namespace {

constexpr double kStep = 0.001;  // µs, the renewal equation's finer grid
constexpr int kNodes = 24;       // Gauss–Legendre nodes per axis of the cut cube

// Gauss–Legendre nodes and weights on [−1, 1] (Newton's method on P_n from
// the Chebyshev guesses).
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(3.141592653589793 * (i + 0.75) / (n + 0.5));
    double dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-15) break;
    }
    x[i] = z;
    w[i] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

}  // namespace

CutGaussDynamic::CutGaussDynamic(double hw, double th, double cut, double tmax) : step_(kStep) {
  if (!(hw > 0) || !(th > 0) || !(cut > 0) || !(tmax >= 0) || tmax > 1000)
    throw std::invalid_argument("mc_theory: HW, TH and the cut must be positive and tmax within 0..1000 us");
  // An odd number of points, so that the coarse grid ends where the fine one does.
  const int n = 2 * (int(std::ceil(tmax / (2 * step_))) + 1) + 1;

  // The octant [0, cut·hw]³ suffices: the distribution is even in each
  // component and the integrand depends on |B| only.
  std::vector<double> x, w;
  gauss_legendre(kNodes, x, w);
  const double half = 0.5 * cut * hw;
  std::vector<double> b(kNodes), wb(kNodes);
  double norm1 = 0, second = 0;
  for (int i = 0; i < kNodes; ++i) {
    b[i] = half * (x[i] + 1.0);
    wb[i] = half * w[i] * std::exp(-0.5 * (b[i] / hw) * (b[i] / hw));
    norm1 += wb[i];
    second += wb[i] * b[i] * b[i];
  }
  variance_fraction_ = second / norm1 / (hw * hw);

  // ⟨cos(γ|B|t)⟩ on the grid: each node's phase advanced by one rotation per
  // step (error growing as the number of steps times the rounding unit).
  std::vector<double> mean_cos(n, 0.0);
  for (int i = 0; i < kNodes; ++i)
    for (int j = 0; j < kNodes; ++j)
      for (int k = 0; k < kNodes; ++k) {
        const double weight = wb[i] * wb[j] * wb[k] / (norm1 * norm1 * norm1);
        const double r = std::sqrt(b[i] * b[i] + b[j] * b[j] + b[k] * b[k]);
        const double cr = std::cos(kGammaMu * r * step_), sr = std::sin(kGammaMu * r * step_);
        double re = 1.0, im = 0.0;
        for (int s = 0; s < n; ++s) {
          mean_cos[s] += weight * re;
          const double next = re * cr - im * sr;
          im = re * sr + im * cr;
          re = next;
        }
      }
  g_.resize(n);
  for (int s = 0; s < n; ++s) g_[s] = 1.0 / 3.0 + 2.0 / 3.0 * mean_cos[s];

  // Renewal equation, trapezoidal rule: with K(τ) = e^(−ντ) g(τ),
  // G_m = K_m + ν h (Σ_{j=1}^{m−1} K_j G_{m−j} + ½ K_m G_0 + ½ K_0 G_m),
  // solved with steps h and 2h and extrapolated (Richardson: the rule's error
  // is a series in h², about 4·10⁻⁵ at ν = 3.3 µs⁻¹ and h = 0.001 µs before
  // the extrapolation, below 10⁻⁶ after it).
  const double nu = 1.0 / th;
  auto solve = [&](int stride) {
    const int m_max = (n - 1) / stride + 1;
    const double h = step_ * stride;
    std::vector<double> K(m_max), G(m_max, 0.0);
    for (int m = 0; m < m_max; ++m) K[m] = std::exp(-nu * m * h) * g_[std::size_t(m) * stride];
    G[0] = 1.0;
    const double denom = 1.0 - 0.5 * nu * h * K[0];
    for (int m = 1; m < m_max; ++m) {
      double sum = 0;
      for (int j = 1; j < m; ++j) sum += K[j] * G[m - j];
      G[m] = (K[m] + nu * h * (sum + 0.5 * K[m] * G[0])) / denom;
    }
    return G;
  };
  const std::vector<double> fine = solve(1), coarse = solve(2);
  // The table keeps the coarse grid; g_ is thinned to it too.
  G_.resize(coarse.size());
  for (std::size_t m = 0; m < coarse.size(); ++m) G_[m] = (4.0 * fine[2 * m] - coarse[m]) / 3.0;
  std::vector<double> thin(coarse.size());
  for (std::size_t m = 0; m < coarse.size(); ++m) thin[m] = g_[2 * m];
  g_ = std::move(thin);
  step_ *= 2;
}

double CutGaussDynamic::lookup(const std::vector<double>& table, double t) const {
  const double x = t / step_;
  if (!(x >= 0) || x > double(table.size() - 1)) throw std::out_of_range("mc_theory: time outside the table");
  const std::size_t i = std::min(std::size_t(x), table.size() - 2);
  const double f = x - double(i);
  return table[i] + f * (table[i + 1] - table[i]);
}

double CutGaussDynamic::operator()(double t) const { return lookup(G_, t); }
double CutGaussDynamic::static_function(double t) const { return lookup(g_, t); }

double CutGaussDynamic::bin_average(double t, double width) const {
  const double lo = std::max(0.0, t - 0.5 * width), hi = t + 0.5 * width;
  if (!(hi > lo)) return 1.0;
  // Simpson's rule over 8 intervals: G and the decay weight are smooth on
  // the scale of a bin.
  double num = 0, den = 0;
  for (int k = 0; k <= 8; ++k) {
    const double s = lo + (hi - lo) * k / 8.0;
    const double c = (k == 0 || k == 8) ? 1.0 : (k % 2 ? 4.0 : 2.0);
    const double e = std::exp(-s / kMuonLifetime);
    num += c * e * (*this)(s);
    den += c * e;
  }
  return num / den;
}

Comparison compare(const std::vector<Bin>& bins, const std::function<double(double)>& model, double window,
                   double tmax) {
  Comparison c;
  double variance = 0;
  for (int w = 0;; ++w) {
    const double lo = w * window, hi = lo + window;
    if (lo >= tmax - 1e-9) break;
    double sum_a = 0, sum_m = 0, sum_r = 0, sum_rr = 0;
    int n = 0;
    for (const Bin& b : bins) {
      if (b.t < lo || b.t >= hi) continue;
      const double m = model(b.t);
      sum_a += b.a;
      sum_m += m;
      sum_r += b.a - m;
      sum_rr += (b.a - m) * (b.a - m);
      ++n;
    }
    if (n < 6) continue;
    const double mean_r = sum_r / n;
    const double var = (sum_rr - n * mean_r * mean_r) / (n - 1);
    const double err = std::sqrt(std::max(var, 0.0) / n);
    if (!(err > 0)) continue;
    const double pull = mean_r / err;
    c.windows.push_back({lo, hi, n, sum_a / n, sum_m / n, err, pull});
    c.chi2 += pull * pull;
    const double nu = n - 1;
    c.expected += nu / (nu - 2);
    variance += 2 * nu * nu * (nu - 1) / ((nu - 2) * (nu - 2) * (nu - 4));
  }
  c.spread = std::sqrt(variance);
  return c;
}

}  // namespace mc_theory
