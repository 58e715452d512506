// Synthetic forward/backward histograms with Poisson noise, reduced to an
// asymmetry with the textbook formulas (written out here, independent of the
// data layer): A = (F − αB)/(F + αB), σ_A = 2α√(B²F + F²B)/(F + αB)².
#ifndef ANALYSIS_FIT_TESTS_SYNTHETIC_H
#define ANALYSIS_FIT_TESTS_SYNTHETIC_H

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "analysis/fit/fitter.h"

namespace synthetic {

// Counts N(t) = n0·e^{−t/τ}·(1 ± a(t)) per bin, Poisson-drawn.
inline std::vector<double> histogram(const std::vector<double>& t, double n0, double sign,
                                     const std::function<double(double)>& a, double background, std::mt19937_64& rng) {
  std::vector<double> counts;
  for (double ti : t) {
    const double mean = n0 * std::exp(-ti / analysis::fit::kMuonLifetimeUs) * (1 + sign * a(ti)) + background;
    counts.push_back(double(std::poisson_distribution<long>(mean)(rng)));
  }
  return counts;
}

inline std::vector<double> times(int n, double dt, double first) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.push_back(first + dt * i);
  return t;
}

// An asymmetry block: forward n0_f, backward n0_f/alpha_true, reduced with alpha_d.
inline analysis::fit::Block asymmetry(const std::vector<double>& t, double n0_f, double alpha_true, double alpha_d,
                                      const std::function<double(double)>& a, std::mt19937_64& rng) {
  const auto F = histogram(t, n0_f, +1, a, 0, rng);
  const auto B = histogram(t, n0_f / alpha_true, -1, a, 0, rng);
  analysis::fit::Block b;
  b.alpha_d = alpha_d;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double s = F[i] + alpha_d * B[i];
    if (F[i] <= 0 || B[i] <= 0) continue;
    b.time_us.push_back(t[i]);
    b.value.push_back((F[i] - alpha_d * B[i]) / s);
    b.error.push_back(2 * alpha_d * std::sqrt(B[i] * B[i] * F[i] + F[i] * F[i] * B[i]) / (s * s));
  }
  return b;
}

}  // namespace synthetic

#endif
