// The fitter as it was before the active set and the block-sparse Jacobian:
// one residual block over every free parameter, dense QR, Ceres' default
// line search. Kept only as the reference the benchmarks measure against.
#include <ceres/ceres.h>
#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis/fit/bench/legacy_fitter.h"
#include "analysis/fit/output.h"

namespace legacy {

using namespace analysis::fit;

namespace {

// d·(u − 1 − ln u), u = m/d: half the Poisson deviance of one bin, without
// the cancellation of m − d + d ln(d/m) where the model meets the data.
double half_deviance(double d, double m) {
  if (d <= 0) return m;
  const double e = m / d - 1;
  const double g = std::abs(e) < 1e-3 ? e * e * (0.5 - e * (1.0 / 3 - e * (0.25 - e / 5))) : e - std::log1p(e);
  return d * g;
}

class Objective {
 public:
  Objective(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& params,
            Statistic statistic)
      : model_(model), blocks_(blocks), statistic_(statistic) {
    for (const auto& p : params) full_.push_back(p.value);
    for (std::size_t k = 0; k < params.size(); ++k)
      if (!params[k].fixed) free_.push_back(int(k));
    for (const auto& b : blocks) points_ += int(b.time_us.size());
  }
  int residual_count() const { return points_; }
  const std::vector<int>& free() const { return free_; }
  std::vector<double> values(const double* x) const {
    std::vector<double> v = full_;
    for (std::size_t j = 0; j < free_.size(); ++j) v[free_[j]] = x[j];
    return v;
  }
  long evaluations() const { return evaluations_; }

  // From here on the rows are m_i(x)/√m_i(x̂), the counts expected at x over
  // their square root at x̂: their Jacobian at x̂, rows (∂m_i/∂θ)/√m_i, gives
  // JᵀJ = Σ m′m′ᵀ/m, the expected (Fisher) information of the Poisson
  // likelihood. A bin expecting no counts carries no information.
  void expected_information_rows(const double* x_best) {
    weight_.clear();
    const std::vector<double> v = values(x_best);
    ++evaluations_;
    for (const auto& b : blocks_) {
      block_model(model_, b, v, b.time_us, m_);
      for (double m : m_) weight_.push_back(m > 0 && std::isfinite(m) ? 1 / std::sqrt(m) : 0.0);
    }
  }
  // Back to the residuals of the fitted statistic.
  void statistic_rows() { weight_.clear(); }

  bool residuals(const double* x, double* r) const {
    ++evaluations_;
    const std::vector<double> v = values(x);
    int row = 0;
    for (const auto& b : blocks_) {
      block_model(model_, b, v, b.time_us, m_);
      for (std::size_t i = 0; i < m_.size(); ++i, ++row) {
        const double d = b.value[i], m = m_[i];
        if (!weight_.empty()) {
          r[row] = m * weight_[row];
        } else if (statistic_ == Statistic::likelihood) {
          const double mm = m > 0 ? m : 1e-300;
          r[row] = (d > mm ? 1.0 : -1.0) * std::sqrt(2 * half_deviance(d, mm));
        } else {
          r[row] = b.error[i] > 0 ? (d - m) / b.error[i] : 0.0;
        }
        if (!std::isfinite(r[row])) return false;
      }
    }
    return true;
  }

 private:
  const Model& model_;
  const std::vector<Block>& blocks_;
  Statistic statistic_;
  std::vector<double> full_;
  std::vector<int> free_;
  int points_ = 0;
  std::vector<double> weight_;  // set: the expected-information rows
  mutable long evaluations_ = 0;
  mutable std::vector<double> m_;
};

class Cost : public ceres::CostFunction {
 public:
  Cost(const Objective& obj, std::vector<double> scale, std::vector<double> lo, std::vector<double> hi, double frac)
      : obj_(obj), scale_(std::move(scale)), lo_(std::move(lo)), hi_(std::move(hi)), frac_(frac) {
    set_num_residuals(obj.residual_count());
    mutable_parameter_block_sizes()->push_back(int(scale_.size()));
  }

  bool Evaluate(double const* const* p, double* r, double** J) const override {
    if (!obj_.residuals(p[0], r)) return false;
    if (!J || !J[0]) return true;
    const int n = int(scale_.size()), m = num_residuals();
    std::vector<double> x(p[0], p[0] + n), up(m), down(m);
    for (int j = 0; j < n; ++j) {
      const double h = frac_ * std::max(scale_[j], std::abs(x[j]));
      // Central where the bounds allow, one-sided against a bound.
      const double a = x[j] - h >= lo_[j] ? x[j] - h : x[j];
      const double b = x[j] + h <= hi_[j] ? x[j] + h : x[j];
      if (a == b) return false;
      x[j] = b;
      if (b == p[0][j]) std::copy(r, r + m, up.begin()); else if (!obj_.residuals(x.data(), up.data())) return false;
      x[j] = a;
      if (a == p[0][j]) std::copy(r, r + m, down.begin()); else if (!obj_.residuals(x.data(), down.data())) return false;
      x[j] = p[0][j];
      for (int i = 0; i < m; ++i) J[0][i * n + j] = (up[i] - down[i]) / (b - a);
    }
    return true;
  }

 private:
  const Objective& obj_;
  std::vector<double> scale_, lo_, hi_;
  double frac_;
};

struct Setup {
  std::vector<double> x, scale, lo, hi;
};

ceres::Solver::Summary minimise(Cost& cost, const Setup& s, std::vector<double>& x, int hold, int max_iterations) {
  ceres::Problem::Options po;
  po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  po.manifold_ownership = ceres::TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  problem.AddResidualBlock(&cost, nullptr, x.data());
  const int n = int(x.size());
  if (hold >= 0 && n == 1) {
    problem.SetParameterBlockConstant(x.data());
  } else {
    if (hold >= 0) problem.SetManifold(x.data(), new ceres::SubsetManifold(n, {hold}));
    for (int j = 0; j < n; ++j) {
      if (j == hold) continue;
      if (std::isfinite(s.lo[j])) problem.SetParameterLowerBound(x.data(), j, s.lo[j]);
      if (std::isfinite(s.hi[j])) problem.SetParameterUpperBound(x.data(), j, s.hi[j]);
    }
  }
  ceres::Solver::Options so;
  so.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  so.linear_solver_type = ceres::DENSE_QR;
  so.max_num_iterations = max_iterations;
  so.function_tolerance = 1e-9;
  so.parameter_tolerance = 1e-9;
  so.gradient_tolerance = 1e-12;
  so.logging_type = ceres::SILENT;
  so.num_threads = 1;
  ceres::Solver::Summary summary;
  ceres::Solve(so, &problem, &summary);
  return summary;
}

bool covariance(Cost& cost, std::vector<double>& x, std::vector<double>& C) {
  ceres::Problem::Options po;
  po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  problem.AddResidualBlock(&cost, nullptr, x.data());
  ceres::Covariance::Options co;
  co.algorithm_type = ceres::DENSE_SVD;
  ceres::Covariance cov(co);
  const std::vector<std::pair<const double*, const double*>> pairs = {{x.data(), x.data()}};
  C.assign(x.size() * x.size(), 0.0);
  return cov.Compute(pairs, &problem) && cov.GetCovarianceBlock(x.data(), x.data(), C.data());
}

// Steps parameter j away from the best value until the refitted χ² has risen
// by 1; returns the signed distance (or the distance to the bound), NaN when
// twelve steps did not bring the rise within 0.01 of 1.
double profile_side(Cost& cost, const Setup& s, const std::vector<double>& best, double chi2_min, int j,
                    double sigma, double sign, int max_iterations) {
  double delta = std::isfinite(sigma) && sigma > 0 ? sigma : 0.1 * s.scale[j];
  for (int it = 0; it < 12; ++it) {
    const double v = std::clamp(best[j] + sign * delta, s.lo[j], s.hi[j]);
    std::vector<double> y = best;
    y[j] = v;
    const auto summary = minimise(cost, s, y, j, max_iterations);
    const double rise = 2 * summary.final_cost - chi2_min;
    if (std::abs(rise - 1) < 0.01) return v - best[j];
    if (rise < 1 && (v == s.lo[j] || v == s.hi[j])) return v - best[j];
    delta = std::abs(v - best[j]) * std::clamp(std::sqrt(1 / std::max(rise, 1e-6)), 0.3, 3.0);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// Ceres logs through glog, which (never initialised here) writes to standard
// error: a failed evaluation would add "Terminating: ..." lines and a
// singular covariance its own warnings, next to the fit's one-line report.
// Both are reported in the fit's own output, so only fatal messages pass.
// Set once for the process, before the first solve.
void quiet_solver_logging_today() {
  static const bool quiet = [] {
    FLAGS_minloglevel = google::GLOG_FATAL;
    return true;
  }();
  (void)quiet;
}

}  // namespace

Result fit_today(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
           const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  for (const auto& b : blocks)
    if (b.kind == Block::Kind::histogram && b.n0_index < 0)
      throw std::invalid_argument("histogram block " + b.label + " has no N0 parameter");
  quiet_solver_logging_today();
  Objective obj(model, blocks, parameters, options.statistic);
  const auto& free = obj.free();
  const int n = int(free.size());
  Result res;
  res.statistic = options.statistic;
  for (const auto& b : blocks)
    for (std::size_t i = 0; i < b.time_us.size(); ++i)
      if (options.statistic == Statistic::likelihood || b.error[i] > 0) ++res.points;
  if (n == 0) throw std::invalid_argument("every parameter is fixed: nothing to fit");
  if (res.points <= n)
    throw std::invalid_argument(std::to_string(res.points) + " data points for " + std::to_string(n) +
                                " free parameters");
  Setup s;
  for (int k : free) {
    const auto& p = parameters[k];
    s.x.push_back(p.value);
    s.scale.push_back(p.step ? std::abs(*p.step) : p.value != 0 ? std::abs(p.value) : 1.0);
    s.lo.push_back(p.min.value_or(-std::numeric_limits<double>::infinity()));
    s.hi.push_back(p.max.value_or(std::numeric_limits<double>::infinity()));
  }
  Cost cost(obj, s.scale, s.lo, s.hi, options.step_fraction);
  std::vector<double> x = s.x;
  const auto summary = minimise(cost, s, x, -1, options.max_iterations);
  res.converged = summary.termination_type == ceres::CONVERGENCE;
  res.message = summary.message;
  std::vector<double> C;
  // χ²: the Gauss–Newton matrix of the residuals. Likelihood: the expected
  // information, not the Gauss–Newton matrix of the signed deviance rows,
  // which overstates the errors at a few counts per bin. Both with Δχ² = 1
  // (the deviance is 2·ΔlnL, so C is the inverse information).
  // A minimiser that failed may have stopped where the model cannot be
  // evaluated (the solver's covariance would then work on undefined rows).
  bool defined = true;
  if (summary.termination_type == ceres::FAILURE) {
    std::vector<double> r(obj.residual_count()), J(r.size() * x.size());
    const double* at = x.data();
    double* jacobian = J.data();
    defined = cost.Evaluate(&at, r.data(), &jacobian);
  }
  if (options.statistic == Statistic::likelihood) obj.expected_information_rows(x.data());
  res.covariance_ok = defined && covariance(cost, x, C);
  obj.statistic_rows();
  // A zero or undefined variance means the χ² did not change with that
  // parameter at the derivative step: no error can be quoted.
  for (int j = 0; j < n && res.covariance_ok; ++j)
    if (!(C[j * n + j] > 0) || !std::isfinite(C[j * n + j])) res.covariance_ok = false;

  std::vector<double> r(obj.residual_count());
  obj.residuals(x.data(), r.data());
  for (double v : r) res.chi2 += v * v;
  const std::vector<double> values = obj.values(x.data());
  if (options.profile_errors && res.converged) {
    std::vector<double> lower(n), upper(n);
    for (int j = 0; j < n; ++j) {
      const double sigma = res.covariance_ok ? std::sqrt(C[j * n + j]) : NAN;
      lower[j] = profile_side(cost, s, x, res.chi2, j, sigma, -1, options.max_iterations);
      upper[j] = profile_side(cost, s, x, res.chi2, j, sigma, +1, options.max_iterations);
    }
    res.parameters.resize(parameters.size());
    for (int j = 0; j < n; ++j) {
      res.parameters[free[j]].lower_error = lower[j];
      res.parameters[free[j]].upper_error = upper[j];
    }
  }
  res.parameters.resize(parameters.size());
  const std::size_t np = parameters.size();
  res.covariance.assign(np, std::vector<double>(np, 0.0));
  for (std::size_t k = 0; k < np; ++k) {
    auto& pr = res.parameters[k];
    pr.name = parameters[k].name;
    pr.value = values[k];
    pr.fixed = parameters[k].fixed;
    for (const auto& b : blocks) {
      for (std::size_t slot = 0; slot < b.index.size() && pr.unit.empty(); ++slot)
        if (b.index[slot] == int(k)) pr.unit = model.unit(model.parameters()[slot]);
      if (int(k) == b.n0_index || int(k) == b.nbkg_index) pr.unit = "counts";
    }
  }
  for (int j = 0; j < n; ++j) {
    auto& pr = res.parameters[free[j]];
    pr.error = res.covariance_ok ? std::sqrt(std::max(0.0, C[j * n + j])) : NAN;
    const double tol = 1e-9 * std::max(1.0, std::abs(x[j]));
    pr.at_bound = std::abs(x[j] - s.lo[j]) <= tol || std::abs(x[j] - s.hi[j]) <= tol;
    for (int i = 0; i < n; ++i) res.covariance[free[j]][free[i]] = res.covariance_ok ? C[j * n + i] : NAN;
  }

  // The fitter of before drew the plot curves too: drawn here as the outputs
  // draw them now, so that its cost stays what it was.
  const std::vector<BlockCurve> curves = model_curves(model, blocks, res);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const Block& b = blocks[k];
    for (std::size_t i = 0; i < b.time_us.size(); ++i)
      if (b.error[i] > 0) res.pearson_chi2 += std::pow((b.value[i] - curves[k].model[i]) / b.error[i], 2);
  }
  res.free = n;
  res.ndf = res.points - n;
  res.chi2_per_ndf = res.chi2 / res.ndf;
  res.p_value = chi2_p_value(res.chi2, res.ndf);
  res.evaluations = obj.evaluations();
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return res;
}

}  // namespace legacy
