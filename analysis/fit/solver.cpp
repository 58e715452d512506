// The residual blocks of a fit, their slopes by finite differences, the
// Gauss–Newton matrix and its inverse, and one bounded Levenberg–Marquardt
// solve (Ceres Solver).
#include <Eigen/Dense>
#include <glog/logging.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/fit_internal.h"

namespace analysis::fit::detail {

// The finite-difference step of free parameter j at x: step_fraction of its
// `step` where one is given, never below 1e-5 of the value itself (the
// plug-ins take their parameters in single precision, whose resolution is
// 6e-8 of the value: a smaller step would measure rounding, not slope);
// without a `step`, step_fraction of the larger of its start's and its
// value's size (1 for a start at 0). A field of 10 kG with step 0.05 G thus
// moves by 0.1 G, a phase of γ_μ·0.1 G·10 µs = 0.09 rad at 10 µs, where a
// step from the value alone (10 G) would move it by radians.
double derivative_step(const Context& ctx, int j, double x) {
  if (ctx.has_step[j]) return std::max(ctx.step_fraction * ctx.scale[j], 1e-5 * std::abs(x));
  return ctx.step_fraction * std::max(ctx.scale[j], std::abs(x));
}

bool linearise(const Costs& costs, const std::vector<double>& x, Linearised& L) {
  const std::size_t n = x.size();
  L.g.assign(n, 0.0);
  L.H.assign(n * n, 0.0);
  L.chi2 = 0;
  std::vector<double> r, Jk;
  std::vector<const double*> p;
  std::vector<double*> J;
  for (const auto& c : costs.blocks) {
    const auto& u = c->uses();
    const int m = c->num_residuals();
    r.resize(m);
    Jk.assign(std::size_t(m) * u.size(), 0.0);
    p.clear();
    J.clear();
    for (std::size_t k = 0; k < u.size(); ++k) p.push_back(&x[u[k]]), J.push_back(Jk.data() + k * m);
    if (!c->Evaluate(p.data(), r.data(), J.empty() ? nullptr : J.data())) return false;
    for (int i = 0; i < m; ++i) L.chi2 += r[i] * r[i];
    for (std::size_t a = 0; a < u.size(); ++a) {
      const double* ja = Jk.data() + a * m;
      double s = 0;
      for (int i = 0; i < m; ++i) s += ja[i] * r[i];
      L.g[u[a]] += s;
      for (std::size_t b = 0; b <= a; ++b) {
        const double* jb = Jk.data() + b * m;
        double t = 0;
        for (int i = 0; i < m; ++i) t += ja[i] * jb[i];
        L.H[u[a] * n + u[b]] += t;
        if (a != b) L.H[u[b] * n + u[a]] += t;
      }
    }
  }
  return true;
}

// The inverse of the symmetric matrix H over the positions `keep`, by its
// eigen-decomposition after scaling to a unit diagonal. False when H is
// singular there (a zero diagonal, or an eigenvalue below 1e-12 of one
// after scaling: a parameter the data do not fix). With `pseudo`, such
// directions are dropped instead and the result is still returned.
bool inverse(const std::vector<double>& H, std::size_t n, const std::vector<int>& keep, std::vector<double>& C,
             bool pseudo) {
  const int k = int(keep.size());
  C.assign(std::size_t(k) * k, 0.0);
  if (k == 0) return true;
  Eigen::VectorXd d(k);
  bool ok = true;
  for (int a = 0; a < k; ++a) {
    const double h = H[keep[a] * n + keep[a]];
    if (!(h > 0) || !std::isfinite(h)) {
      ok = false;
      d[a] = 0;
    } else {
      d[a] = 1 / std::sqrt(h);
    }
  }
  Eigen::MatrixXd S(k, k);
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) S(a, b) = d[a] * H[keep[a] * n + keep[b]] * d[b];
  for (int a = 0; a < k; ++a)
    if (d[a] == 0) S(a, a) = 1;  // keeps the rest invertible; the row is cleared below
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(S);
  if (es.info() != Eigen::Success) return false;
  const auto& lam = es.eigenvalues();
  const auto& V = es.eigenvectors();
  Eigen::VectorXd inv(k);
  for (int a = 0; a < k; ++a) {
    if (lam[a] > 1e-12) inv[a] = 1 / lam[a];
    else ok = false, inv[a] = 0;
  }
  if (!ok && !pseudo) return false;
  const Eigen::MatrixXd Si = V * inv.asDiagonal() * V.transpose();
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b) C[std::size_t(a) * k + b] = d[a] * Si(a, b) * d[b];
  return ok;
}

// A stop asked for between iterations ends the solve (SOLVER_ABORT) and
// throws Cancelled.
class AskToStop : public ceres::IterationCallback {
 public:
  explicit AskToStop(const std::function<bool()>& cancelled) : cancelled_(cancelled) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
    return cancelled_ && cancelled_() ? ceres::SOLVER_ABORT : ceres::SOLVER_CONTINUE;
  }

 private:
  const std::function<bool()>& cancelled_;
};

ceres::Solver::Summary solve_once(const Context& ctx, const Costs& costs, std::vector<double>& x,
                                  const std::vector<bool>& constant, int max_iterations,
                                  const std::function<bool()>& cancelled, double trust_radius) {
  ceres::Problem::Options po;
  po.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  ceres::Problem problem(po);
  const int n = int(x.size());
  for (int j = 0; j < n; ++j) problem.AddParameterBlock(&x[j], 1);
  for (const auto& c : costs.blocks) {
    std::vector<double*> p;
    for (int j : c->uses()) p.push_back(&x[j]);
    problem.AddResidualBlock(c.get(), nullptr, p);
  }
  for (int j = 0; j < n; ++j) {
    if (constant[j]) {
      problem.SetParameterBlockConstant(&x[j]);
      continue;
    }
    if (std::isfinite(ctx.lo[j])) problem.SetParameterLowerBound(&x[j], 0, ctx.lo[j]);
    if (std::isfinite(ctx.hi[j])) problem.SetParameterUpperBound(&x[j], 0, ctx.hi[j]);
  }
  ceres::Solver::Options so;
  so.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  // One block: the dense QR of today's single residual block. More: the
  // normal equations are block-sparse (shared parameters and each block's own).
  so.linear_solver_type = costs.blocks.size() > 1 ? ceres::SPARSE_NORMAL_CHOLESKY : ceres::DENSE_QR;
  // Against a bound the step is projected and then searched along; bisection
  // needs no slope at the trial points, each of which would cost a
  // finite-difference Jacobian with the cubic interpolation.
  so.line_search_interpolation_type = ceres::BISECTION;
  // A cautious first trust region (the damping as large as the scaled
  // curvature): a wide one makes the first step nearly Gauss–Newton's, which
  // from a phase far off can throw the rate to hundreds per µs and the field
  // to thousands of gauss, a plateau where the signal is gone; or shrink an
  // amplitude onto its bound before the phase has turned. Measured over 200
  // TF starts (field ±5 G, any phase) and 200 phase starts of MUSR 32482:
  // radius 1e6 reached the minimum from 189 and 200, radius 1 from 200 and
  // 200, at about the same cost (250 and 234 evaluations against 212 and 291).
  // Over the 400 TF starts of the campaign benchmark: radius 1, 400 reached
  // and none converged elsewhere; 10, 398 and 0; 100, 382 and 7. A fit
  // started near its minimum pays for the caution: 154 evaluations for the
  // 850-point fit of the benchmark at radius 1, 125 at 10, 119 at 100.
  so.initial_trust_region_radius = trust_radius;
  so.max_num_iterations = max_iterations;
  so.function_tolerance = 1e-9;
  so.parameter_tolerance = 1e-9;
  so.gradient_tolerance = 1e-12;
  so.logging_type = ceres::SILENT;
  so.num_threads = 1;
  // A parameter that stays on its bound for three steps running is where the
  // projected steps stall: the round ends there and the active set holds it.
  class OnBound : public ceres::IterationCallback {
   public:
    OnBound(const Context& ctx, const std::vector<double>& x, const std::vector<bool>& constant)
        : ctx_(ctx), x_(x), constant_(constant), runs_(x.size(), 0) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
      for (std::size_t j = 0; j < x_.size(); ++j) {
        if (constant_[j]) continue;
        const double tol = bound_tolerance(ctx_, int(j), x_[j]);
        const bool on = x_[j] <= ctx_.lo[j] + tol || x_[j] >= ctx_.hi[j] - tol;
        runs_[j] = on ? runs_[j] + 1 : 0;
        if (runs_[j] >= 3) return ceres::SOLVER_TERMINATE_SUCCESSFULLY;
      }
      return ceres::SOLVER_CONTINUE;
    }

   private:
    const Context& ctx_;
    const std::vector<double>& x_;
    const std::vector<bool>& constant_;
    std::vector<int> runs_;
  } on_bound(ctx, x, constant);
  so.update_state_every_iteration = true;
  so.callbacks.push_back(&on_bound);
  AskToStop ask(cancelled);
  so.callbacks.push_back(&ask);
  ceres::Solver::Summary summary;
  if (std::all_of(constant.begin(), constant.end(), [](bool c) { return c; })) {
    summary.termination_type = ceres::CONVERGENCE;
    summary.message = "nothing free";
    return summary;
  }
  ceres::Solve(so, &problem, &summary);
  if (cancelled && cancelled()) throw Cancelled();
  return summary;
}

// Ceres logs through glog, which (never initialised here) writes to standard
// error: a failed evaluation would add "Terminating: ..." lines and a
// singular covariance its own warnings, next to the fit's one-line report.
// Both are reported in the fit's own output, so only fatal messages pass.
// Set once for the process, before the first solve.
void quiet_solver_logging() {
  static const bool quiet = [] {
    FLAGS_minloglevel = google::GLOG_FATAL;
    return true;
  }();
  (void)quiet;
}

}  // namespace analysis::fit::detail
