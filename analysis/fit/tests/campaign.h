// Fits from many starts against minima found without the fitter: the cases
// where a minimiser stops somewhere wrong (an amplitude on its bound with the
// phase and field left anywhere, low counts, a high field), each with a
// reference from independent code. Shared by the test (a fixed sample of
// starts) and the benchmark (a larger campaign printing success rates).
#ifndef ANALYSIS_FIT_TESTS_CAMPAIGN_H
#define ANALYSIS_FIT_TESTS_CAMPAIGN_H

#include <Eigen/Dense>

#include <cmath>
#include <random>
#include <vector>

#include "analysis/fit/fitter.h"
#include "analysis/fit/tests/synthetic.h"

namespace campaign {

// A transverse-field asymmetry: 0.2·exp(−0.3 t)·cos(γ_μ·71 G·t + 0.3), 850
// bins of 0.016 µs from 0.1 µs, 2000 forward counts per bin at t = 0.
inline analysis::fit::Block tf_block(unsigned seed, double field_g = 71.0, int bins = 850, double dt = 0.016,
                                     double n0 = 2000) {
  std::mt19937_64 rng(seed);
  auto a = [field_g](double t) { return 0.2 * std::exp(-0.3 * t) * std::cos(analysis::fit::kGammaMu * field_g * t + 0.3); };
  analysis::fit::Block b = synthetic::asymmetry(synthetic::times(bins, dt, 0.1), n0, 1, 1, a, rng);
  b.index = {0, 1, 2, 3, 4};
  return b;
}

inline const char* const kTfModel = "cos_expdamp(asym, gamma_mu*field, phase, rate, base)";

// The least χ² of y = c·e^{−λt}cos ωt − s·e^{−λt}sin ωt + base at a given
// field and rate: linear in (c, s, base), solved by weighted normal equations
// (c = a·cos φ, s = a·sin φ, so every amplitude and phase is covered).
inline double chi2_linear(const analysis::fit::Block& b, double field_g, double rate) {
  Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
  double yy = 0;
  const double w_mu = analysis::fit::kGammaMu * field_g;
  for (std::size_t i = 0; i < b.time_us.size(); ++i) {
    const double t = b.time_us[i], w = 1 / (b.error[i] * b.error[i]), d = std::exp(-rate * t);
    const Eigen::Vector3d f(d * std::cos(w_mu * t), -d * std::sin(w_mu * t), 1.0);
    A += w * f * f.transpose();
    v += w * b.value[i] * f;
    yy += w * b.value[i] * b.value[i];
  }
  const Eigen::Vector3d c = A.ldlt().solve(v);
  return yy - v.dot(c);
}

// Golden-section minimum of f on [lo, hi].
template <class F>
double golden(F f, double lo, double hi, double& at) {
  const double g = (std::sqrt(5.0) - 1) / 2;
  double a = lo, b = hi, x1 = b - g * (b - a), x2 = a + g * (b - a), f1 = f(x1), f2 = f(x2);
  for (int it = 0; it < 80; ++it) {
    if (f1 < f2) b = x2, x2 = x1, f2 = f1, x1 = b - g * (b - a), f1 = f(x1);
    else a = x1, x1 = x2, f1 = f2, x2 = a + g * (b - a), f2 = f(x2);
  }
  at = 0.5 * (a + b);
  return f(at);
}

// The TF block's minimum by a scan: the field on a 0.02 G grid over
// [lo, hi], the rate by golden section on [0, 3] µs⁻¹ at each field, the
// linear parameters exactly; then the field refined by golden section
// around the best grid point.
inline double tf_scan_minimum(const analysis::fit::Block& b, double lo_g, double hi_g) {
  auto over_rate = [&](double field) {
    double at = 0;
    return golden([&](double r) { return chi2_linear(b, field, r); }, 0.0, 3.0, at);
  };
  double best = INFINITY, best_field = lo_g;
  for (double f = lo_g; f <= hi_g; f += 0.02) {
    const double c = over_rate(f);
    if (c < best) best = c, best_field = f;
  }
  double at = 0;
  return golden(over_rate, best_field - 0.02, best_field + 0.02, at);
}

// The k-th start of the TF campaign: the field within ±5 G of 71 G, any
// phase in [−π, π); amplitude, rate and baseline at ordinary guesses.
inline std::vector<analysis::fit::Parameter> tf_start(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double field = 71.0 - 5 + 10 * u(rng), phase = -M_PI + 2 * M_PI * u(rng);
  return {{"asym", 0.2, {}, 0.0, 0.4, false},
          {"field", field, 0.5, {}, {}, false},
          {"phase", phase, {}, {}, {}, false},
          {"rate", 0.5, {}, 0.0, {}, false},
          {"base", 0.0, {}, {}, {}, false}};
}

// The phase starts of MUSR 32482: n phases spread evenly over [−π, π).
inline double musr_phase(int k, int n) { return -M_PI + 2 * M_PI * (k + 0.5) / n; }

// MUSR 32482's minimum (the example fit file), χ² 285.168: MINUIT2 (iminuit)
// on the same data, model and limits, recorded in issue 29.
inline constexpr double kMusrMinimum = 285.168;

}  // namespace campaign

#endif
