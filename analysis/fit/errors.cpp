// One fit from its start: the minimum, the verdict on it, the covariance
// errors and, on request, the profile errors on a pool of threads.
#include <chrono>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/fit_internal.h"

namespace analysis::fit::detail {

// Steps parameter j away from the best value until the refitted χ² has risen
// by 1; returns the signed distance (or the distance to the bound), NaN when
// twelve steps did not bring the rise within 0.002 of 1, or where χ² fell
// below the minimum's.
double profile_side(const Context& ctx, const Costs& costs, const std::vector<double>& best, double chi2_min, int j,
                    double sigma, double sign, int max_iterations, double kkt_tolerance,
                    const std::function<bool()>& cancelled) {
  double delta = std::isfinite(sigma) && sigma > 0 ? sigma : 0.1 * ctx.scale[j];
  for (int it = 0; it < 12; ++it) {
    const double v = std::clamp(best[j] + sign * delta, ctx.lo[j], ctx.hi[j]);
    std::vector<double> y = best;
    y[j] = v;
    const Solution s = minimise(ctx, costs, y, j, max_iterations, kkt_tolerance, cancelled);
    const double rise = s.chi2 - chi2_min;
    // χ² falling along the profile: the fit's minimum was not one, and no
    // distance from it is an error.
    if (rise < -1e-3) return std::numeric_limits<double>::quiet_NaN();
    // Within 0.002 of the rise of 1: the error to about 0.1 % (0.01 left 0.5 %).
    if (std::abs(rise - 1) < 0.002) return v - best[j];
    if (rise < 1 && (v == ctx.lo[j] || v == ctx.hi[j])) return v - best[j];
    delta = std::abs(v - best[j]) * std::clamp(std::sqrt(1 / std::max(rise, 1e-6)), 0.3, 3.0);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

Result fit_single(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                  const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  check_blocks(blocks, options.statistic);
  quiet_solver_logging();
  Context ctx{model, blocks, options.statistic, {}, {}, {}, {}, {}, {}, options.step_fraction, {}, 0};
  for (const auto& p : parameters) ctx.full.push_back(p.value);
  for (std::size_t k = 0; k < parameters.size(); ++k)
    if (!parameters[k].fixed) ctx.free.push_back(int(k));
  const int n = int(ctx.free.size());
  Result res;
  res.statistic = options.statistic;
  for (const auto& b : blocks) res.points += int(b.time_us.size());
  if (n == 0) throw std::invalid_argument("every parameter is fixed: nothing to fit");
  if (n > kMaxFreeParameters)
    throw std::invalid_argument(std::to_string(n) + " free parameters: at most " + std::to_string(kMaxFreeParameters));
  if (res.points <= n)
    throw std::invalid_argument(std::to_string(res.points) + " data points for " + std::to_string(n) +
                                " free parameters");
  check_start(model, blocks, ctx.full, options.statistic);
  std::vector<double> x0;
  for (int k : ctx.free) {
    const auto& p = parameters[k];
    x0.push_back(p.value);
    ctx.scale.push_back(p.step && *p.step != 0 ? std::abs(*p.step) : p.value != 0 ? std::abs(p.value) : 1.0);
    ctx.has_step.push_back(p.step && *p.step != 0);
    ctx.lo.push_back(p.min.value_or(-kInf));
    ctx.hi.push_back(p.max.value_or(kInf));
  }
  Costs costs(ctx);
  const Solution sol = minimise(ctx, costs, x0, -1, options.max_iterations, options.kkt_tolerance, options.cancelled);
  const std::vector<double>& x = sol.x;
  std::vector<double> values = ctx.full;
  for (int j = 0; j < n; ++j) values[ctx.free[j]] = x[j];
  ctx.full = values;
  res.kkt_gradient = sol.kkt;
  res.message = sol.message;
  const bool kkt_ok = sol.kkt <= options.kkt_tolerance;
  res.converged = !sol.failed && !sol.iteration_limit && kkt_ok && sol.definite && std::isfinite(sol.chi2);
  if (sol.failed) res.stop_reason = "the minimiser failed: " + sol.message;
  else if (sol.iteration_limit) res.stop_reason = "iteration limit (" + std::to_string(options.max_iterations) + ") reached";
  else if (!kkt_ok)
    res.stop_reason = "stopped where chi2 could still fall by about " + fmt_g(sol.kkt) +
                      " (Karush-Kuhn-Tucker test: gradient not zero off the bounds)";
  else if (!sol.definite) {
    // Name what is flat: parameters off their bounds over which one scale
    // (`step`, else the start's size) changes χ² by less than 1e-6, and
    // the parameters on a bound whose place leaves them so.
    std::string flat, held;
    for (int j = 0; j < n; ++j) {
      const std::string& name = parameters[std::size_t(ctx.free[j])].name;
      if (sol.held[j] != Side::free) held += (held.empty() ? "" : ", ") + name;
      else if (!(sol.L.H[std::size_t(j) * n + j] * ctx.scale[j] * ctx.scale[j] > 1e-6))
        flat += (flat.empty() ? "" : ", ") + name;
    }
    res.stop_reason = "a saddle: the curvature over the parameters off their bounds is not positive definite (" +
                      (flat.empty() ? std::string("a combination of them") : flat) +
                      " with neither slope nor curvature" +
                      (held.empty() ? std::string(": the data do not fix it)")
                                    : ", with " + held + " on its bound; probing it found nothing lower)");
  }
  else res.stop_reason = "converged: gradient zero within tolerance off the bounds, outward on them";

  // χ²: the Gauss–Newton matrix of the residuals. Likelihood: the expected
  // information, not the Gauss–Newton matrix of the signed deviance rows,
  // which overstates the errors at a few counts per bin. Both with Δχ² = 1
  // (the deviance is 2·ΔlnL, so C is the inverse information).
  std::vector<double> C;
  std::vector<int> all(n);
  for (int j = 0; j < n; ++j) all[j] = j;
  bool defined = !sol.failed || std::isfinite(sol.chi2);
  if (defined) {
    Linearised L;
    if (options.statistic == Statistic::likelihood) {
      ctx.weight.clear();
      std::vector<std::vector<double>> w;
      for (const auto& b : blocks) {
        std::vector<double> m;
        block_model(model, b, values, b.time_us, m);
        auto& row = w.emplace_back();
        for (double mi : m) row.push_back(mi > 0 && std::isfinite(mi) ? 1 / std::sqrt(mi) : 0.0);
      }
      ctx.weight = std::move(w);
      defined = linearise(costs, x, L);
      ctx.weight.clear();
    } else {
      L = sol.L;
    }
    res.covariance_ok = defined && inverse(L.H, std::size_t(n), all, C);
  }
  // A zero or undefined variance means the χ² did not change with that
  // parameter at the derivative step: no error can be quoted.
  for (int j = 0; j < n && res.covariance_ok; ++j)
    if (!(C[j * n + j] > 0) || !std::isfinite(C[j * n + j])) res.covariance_ok = false;

  res.free = n;
  res.ndf = res.points - n;
  finish(model, blocks, values, options.statistic, res);
  name_parameters(model, blocks, parameters, values, res);
  for (std::size_t b = 0; b < blocks.size(); ++b) res.block_ndf[b] -= int(costs.blocks[b]->uses().size());
  if (options.profile_errors && res.converged) {
    // The parameters' profiles are independent: on a pool of threads, each
    // thread but this one with a model of its own (private plug-in
    // instances, about as costly as a profile). A profile's own stop is
    // asked inside it, on this thread only (the others see the flag).
    std::vector<double> lower(n), upper(n);
    std::vector<long> spent(n, 0);
    const double chi2_min = res.chi2;
    for_each_on_threads(n, options.threads, model, options.cancelled, [&](int j, const Model& m) {
      Context own{m, blocks, options.statistic, ctx.full, ctx.free, ctx.scale, ctx.lo, ctx.hi, ctx.has_step,
                  ctx.step_fraction, {}, 0};
      Costs own_costs(own);
      const double sigma = res.covariance_ok ? std::sqrt(C[j * n + j]) : NAN;
      lower[j] = profile_side(own, own_costs, x, chi2_min, j, sigma, -1, options.max_iterations, options.kkt_tolerance,
                              options.cancelled);
      upper[j] = profile_side(own, own_costs, x, chi2_min, j, sigma, +1, options.max_iterations, options.kkt_tolerance,
                              options.cancelled);
      spent[j] = own.block_evaluations;
    });
    if (options.cancelled && options.cancelled()) throw Cancelled();
    for (int j = 0; j < n; ++j) {
      res.parameters[ctx.free[j]].lower_error = lower[j];
      res.parameters[ctx.free[j]].upper_error = upper[j];
      ctx.block_evaluations += spent[j];
    }
  }
  res.covariance.assign(n, std::vector<double>(n, 0.0));
  res.covariance_order.clear();
  for (int j = 0; j < n; ++j) {
    auto& pr = res.parameters[ctx.free[j]];
    res.covariance_order.push_back(pr.name);
    pr.error = res.covariance_ok ? std::sqrt(std::max(0.0, C[j * n + j])) : NAN;
    const double tol = bound_tolerance(ctx, j, x[j]);
    pr.at_bound = std::abs(x[j] - ctx.lo[j]) <= tol || std::abs(x[j] - ctx.hi[j]) <= tol;
    for (int i = 0; i < n; ++i) res.covariance[j][i] = res.covariance_ok ? C[j * n + i] : NAN;
  }
  add_warnings(blocks, res);
  const long nb = std::max<long>(1, long(blocks.size()));
  res.evaluations = (ctx.block_evaluations + nb - 1) / nb;
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return res;
}

}  // namespace analysis::fit::detail
