// The bounded minimiser: the active set over Ceres' bounded solves, the
// KKT and second-order tests, and the probes of directions a bound leaves
// without curvature.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/fit_internal.h"

namespace analysis::fit::detail {

// The first trust region of a fit (see solve_once), and the one of a restart
// after a start that ended where the curvature is singular: a different path.
constexpr double kFirstTrustRegion = 1;
constexpr double kRestartTrustRegion = 1e4;

// The tolerance within which a value counts as on its bound: a millionth
// of the derivative step, so relative to the parameter's own scale (a
// parameter of order 1e-10 is not "on" a bound at 0 just for being small).
double bound_tolerance(const Context& ctx, int j, double x) { return 1e-6 * derivative_step(ctx, j, x); }

// Classifies the parameters at x by their bounds and slopes and measures the
// KKT gap. `caller[j]`: parameter j is held by the caller (a profile's own,
// or a bounded one a probe holds inwards).
void judge(const Context& ctx, Solution& s, const std::vector<bool>& caller) {
  const std::size_t n = s.x.size();
  std::vector<int> off;
  s.kkt_sides = true;
  for (std::size_t j = 0; j < n; ++j) {
    if (caller[j]) continue;
    const double g = s.L.g[j], x = s.x[j], tol = bound_tolerance(ctx, int(j), x);
    // χ²/2 falls along −g: on the lower bound that is outwards when g > 0.
    if (x <= ctx.lo[j] + tol && g >= 0) s.held[j] = Side::lower;
    else if (x >= ctx.hi[j] - tol && g <= 0) s.held[j] = Side::upper;
    else s.held[j] = Side::free, off.push_back(int(j));
  }
  std::vector<double> C;
  // The second-order test: the curvature over the parameters off their
  // bounds must be positive definite. Where it is not, some direction has
  // neither slope nor curvature (the field, phase and rate of a signal whose
  // amplitude sits on 0): a first-order test cannot tell a minimum there
  // from a saddle, and the gap below, with those directions dropped, is 0.
  s.definite = inverse(s.L.H, n, off, C, true);
  double gap = 0;
  for (std::size_t a = 0; a < off.size(); ++a)
    for (std::size_t b = 0; b < off.size(); ++b) gap += s.L.g[off[a]] * C[a * off.size() + b] * s.L.g[off[b]];
  s.kkt = gap;
}

// χ² at x from the residuals alone; infinite where a block cannot be evaluated.
double chi2_at(const Costs& costs, const std::vector<double>& x) {
  double chi2 = 0;
  std::vector<double> r;
  std::vector<const double*> p;
  for (const auto& c : costs.blocks) {
    r.resize(c->num_residuals());
    p.clear();
    for (int j : c->uses()) p.push_back(&x[j]);
    if (!c->Evaluate(p.data(), r.data(), nullptr)) return kInf;
    for (double v : r) chi2 += v * v;
  }
  return chi2;
}

// The bounded minimum from x: Levenberg–Marquardt with the bounds, then the
// active-set rounds (hold what sits on a bound with the slope outwards, or
// what a Newton step would carry past its bound — when that lowers χ²;
// release what the slope pulls back in) until the KKT gap closes or the
// rounds stop helping. The lowest point of the rounds is returned.
Solution active_set(const Context& ctx, const Costs& costs, std::vector<double> x, const std::vector<bool>& caller,
                    int max_iterations, double kkt_tolerance, const std::function<bool()>& cancelled,
                    double trust_radius) {
  const int n = int(x.size());
  Solution s, best;
  s.held.assign(n, Side::free);
  std::vector<bool> constant = caller;
  int iterations_left = max_iterations;
  auto keep = [&] {
    if (best.x.empty() || s.chi2 < best.chi2) best = s;
  };
  for (int round = 0; round < 8; ++round) {
    const auto summary = solve_once(ctx, costs, x, constant, std::max(1, iterations_left), cancelled, trust_radius);
    iterations_left -= int(summary.iterations.size()) > 0 ? int(summary.iterations.size()) - 1 : 0;
    s.x = x;
    s.message = summary.message;
    s.failed = summary.termination_type == ceres::FAILURE;
    s.iteration_limit = summary.termination_type == ceres::NO_CONVERGENCE;
    s.solver_converged = summary.termination_type == ceres::CONVERGENCE;
    if (!linearise(costs, x, s.L)) {
      s.failed = true;
      s.chi2 = kInf;
      keep();
      return best;
    }
    s.chi2 = s.L.chi2;
    judge(ctx, s, caller);
    keep();
    if (s.failed || s.iteration_limit || iterations_left <= 0) return best.chi2 < s.chi2 ? best : s;
    // The next set: held on their bound with the slope outwards; besides,
    // free ones a Newton step over the free parameters would carry past a bound.
    std::vector<bool> next = caller;
    std::vector<int> off;
    for (int j = 0; j < n; ++j) {
      if (caller[j]) continue;
      if (s.held[j] != Side::free) next[j] = true;
      else off.push_back(j);
    }
    bool moved = false;
    if (s.kkt > kkt_tolerance) {
      // Only the parameters the Newton step would push outside their range,
      // and only when putting them on their bounds lowers χ²: a jump to the
      // bound that climbs would make the next round start above this one.
      std::vector<double> C;
      inverse(s.L.H, n, off, C, true);
      const std::vector<double> before = x;
      std::vector<int> jumped;
      for (std::size_t a = 0; a < off.size(); ++a) {
        double step = 0;
        for (std::size_t b = 0; b < off.size(); ++b) step -= C[a * off.size() + b] * s.L.g[off[b]];
        const int j = off[a];
        if (x[j] + step < ctx.lo[j]) x[j] = ctx.lo[j], jumped.push_back(j);
        else if (x[j] + step > ctx.hi[j]) x[j] = ctx.hi[j], jumped.push_back(j);
      }
      if (!jumped.empty() && chi2_at(costs, x) <= s.chi2) {
        for (int j : jumped) next[j] = true;
        moved = true;
      } else {
        x = before;
      }
    }
    for (int j = 0; j < n; ++j)
      if (next[j] && !caller[j] && s.held[j] != Side::free) x[j] = s.held[j] == Side::lower ? ctx.lo[j] : ctx.hi[j];
    // Held ones all push outwards (that is how they were classified) and the
    // free ones have nothing left to gain: the KKT conditions hold.
    if (s.kkt <= kkt_tolerance) return best.chi2 < s.chi2 ? best : s;
    if (next == constant && !moved && round > 0) break;  // no change of the set helps any more
    constant = next;  // released parameters are free again; the loop re-minimises
  }
  return best.chi2 < s.chi2 ? best : s;
}

bool kkt_holds(const Solution& s, double kkt_tolerance) {
  return !s.failed && !s.iteration_limit && std::isfinite(s.chi2) && s.kkt <= kkt_tolerance;
}

// The bounded minimum from x (see active_set), never above x itself, with a
// second-order test where the first-order one holds: where the curvature over
// the free parameters is singular, the directions it does not see are
// probed before a minimum is claimed —
//  1. each parameter on a bound is put back inside (at its start, or a step
//     in from the bound) and held there while the others are refitted from
//     their start values, which gives the unseen directions their curvature
//     back (a phase turns while its amplitude cannot shrink to 0); then all
//     are released;
//  2. the whole fit again from its start along another path, with a wide
//     first trust region.
// The lowest point found is returned; when its curvature is still singular
// the caller reports a saddle. `hold` (≥ 0) is a parameter held by the
// caller (profiles).
Solution minimise(const Context& ctx, const Costs& costs, std::vector<double> x, int hold, int max_iterations,
                  double kkt_tolerance, const std::function<bool()>& cancelled) {
  const int n = int(x.size());
  const std::vector<double> x0 = x;
  std::vector<bool> caller(n, false);
  if (hold >= 0) caller[hold] = true;
  Solution s = active_set(ctx, costs, x, caller, max_iterations, kkt_tolerance, cancelled, kFirstTrustRegion);
  auto better = [&](Solution t) {
    if (std::isfinite(t.chi2) && (!std::isfinite(s.chi2) || t.chi2 < s.chi2 - 1e-9 * std::max(1.0, s.chi2) ||
                                  (t.chi2 <= s.chi2 && t.definite && !s.definite)))
      s = std::move(t);
  };
  if (kkt_holds(s, kkt_tolerance) && !s.definite) {
    std::vector<bool> probe = caller;
    std::vector<double> y = x0;
    bool any = false;
    for (int j = 0; j < n; ++j) {
      if (caller[j] || s.held[j] == Side::free) continue;
      const double in = std::min(ctx.scale[j], 0.5 * (ctx.hi[j] - ctx.lo[j]));
      const double tol = bound_tolerance(ctx, j, x0[j]);
      if (s.held[j] == Side::lower) y[j] = x0[j] > ctx.lo[j] + tol ? x0[j] : ctx.lo[j] + in;
      else y[j] = x0[j] < ctx.hi[j] - tol ? x0[j] : ctx.hi[j] - in;
      probe[j] = true;
      any = true;
    }
    if (any) {
      const Solution inside = active_set(ctx, costs, y, probe, max_iterations, kkt_tolerance, cancelled,
                                         kFirstTrustRegion);
      if (std::isfinite(inside.chi2))
        better(active_set(ctx, costs, inside.x, caller, max_iterations, kkt_tolerance, cancelled, kFirstTrustRegion));
    }
  }
  if (kkt_holds(s, kkt_tolerance) && !s.definite)
    better(active_set(ctx, costs, x0, caller, max_iterations, kkt_tolerance, cancelled, kRestartTrustRegion));
  // Never above the start: a fit that found nothing lower ends where it began
  // (judged there, so that it is not called converged unless it is a minimum).
  const double start = chi2_at(costs, x0);
  if (std::isfinite(start) && !(s.chi2 <= start)) {
    Solution t;
    t.x = x0;
    t.held.assign(n, Side::free);
    t.message = "no point below the start was found";
    if (linearise(costs, x0, t.L)) {
      t.chi2 = t.L.chi2;
      judge(ctx, t, caller);
    } else {
      t.failed = true;
    }
    s = std::move(t);
  }
  return s;
}

}  // namespace analysis::fit::detail
