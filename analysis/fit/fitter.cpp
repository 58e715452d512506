#include "analysis/fit/fitter.h"

#include <ceres/ceres.h>
#include <Eigen/Dense>
#include <glog/logging.h>

#include <algorithm>
#include <boost/math/special_functions/gamma.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <random>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace analysis::fit {

void block_model(const Model& model, const Block& block, const std::vector<double>& values,
                 const std::vector<double>& time_us, std::vector<double>& out) {
  thread_local std::vector<double> slot;
  slot.resize(block.index.size());
  for (std::size_t k = 0; k < block.index.size(); ++k) slot[k] = values[block.index[k]];
  out.resize(time_us.size());
  model.evaluate(slot.data(), time_us.data(), time_us.size(), out.data());
  if (block.kind == Block::Kind::asymmetry) {
    if (block.alpha_index < 0) return;
    // The data were reduced with α_d; a true asymmetry a shows as
    // A = ((1 − r) + a(1 + r)) / ((1 + r) + a(1 − r)) with r = α_d/α.
    const double r = block.alpha_d / values[block.alpha_index];
    for (double& a : out) a = ((1 - r) + a * (1 + r)) / ((1 + r) + a * (1 - r));
  } else {
    const double n0 = values[block.n0_index];
    const double bkg = block.nbkg_index >= 0 ? values[block.nbkg_index] : 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = n0 * std::exp(-time_us[i] / kMuonLifetimeUs) * (1 + out[i]) + bkg;
  }
}

std::function<bool()> cancellation_for_threads(std::function<bool()> ask) {
  if (!ask) return {};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  return [stop, ask = std::move(ask), owner = std::this_thread::get_id()] {
    if (stop->load()) return true;
    if (std::this_thread::get_id() == owner && ask()) stop->store(true);
    return stop->load();
  };
}

void run_on_threads(int threads, const std::function<void()>& work, const std::function<bool()>& cancelled) {
  std::mutex m;
  std::condition_variable done;
  int running = threads - 1;
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t)
    pool.emplace_back([&] {
      work();
      const std::lock_guard<std::mutex> lock(m);
      --running;
      done.notify_all();
    });
  work();
  {
    std::unique_lock<std::mutex> lock(m);
    while (running > 0) {
      if (done.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) break;
      if (cancelled) {
        // Asked without the lock: the callback may wait for a lock of its own.
        lock.unlock();
        cancelled();
        lock.lock();
      }
    }
  }
  for (auto& t : pool) t.join();
}

double chi2_p_value(double chi2, int ndf) {
  if (ndf <= 0 || !std::isfinite(chi2)) return std::numeric_limits<double>::quiet_NaN();
  if (chi2 <= 0) return 1.0;
  return boost::math::gamma_q(0.5 * ndf, 0.5 * chi2);
}

void reform_at_alpha(const Block& block, double alpha, std::vector<double>& value, std::vector<double>& error) {
  const double r = alpha / block.alpha_d;
  value.resize(block.value.size());
  error.resize(block.value.size());
  for (std::size_t i = 0; i < block.value.size(); ++i) {
    const double a = block.value[i], den = (1 + a) + r * (1 - a);
    value[i] = ((1 + a) - r * (1 - a)) / den;
    error[i] = block.error[i] * 4 * r / (den * den);
  }
}

namespace {

// d·(u − 1 − ln u), u = m/d: half the Poisson deviance of one bin, without
// the cancellation of m − d + d ln(d/m) where the model meets the data.
double half_deviance(double d, double m) {
  if (d <= 0) return m;
  const double e = m / d - 1;
  const double g = std::abs(e) < 1e-3 ? e * e * (0.5 - e * (1.0 / 3 - e * (0.25 - e / 5))) : e - std::log1p(e);
  return d * g;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// What every block's cost shares: the values of all parameters (fixed ones
// and the last free ones), which free parameters there are, their scales and
// bounds, and the statistic.
struct Context {
  const Model& model;
  const std::vector<Block>& blocks;
  Statistic statistic;
  std::vector<double> full;      // every parameter
  std::vector<int> free;         // parameter index of free position j
  std::vector<double> scale, lo, hi;  // by free position
  std::vector<char> has_step;          // by free position: the parameter's `step` was given (it is its scale)
  double step_fraction = 1e-3;
  // Set: the rows are m_i(x)/√m_i(x̂), the counts expected at x over their
  // square root at x̂. Their Jacobian at x̂, rows (∂m_i/∂θ)/√m_i, gives
  // JᵀJ = Σ m′m′ᵀ/m, the expected (Fisher) information of the Poisson
  // likelihood. A bin expecting no counts carries no information.
  std::vector<std::vector<double>> weight;
  mutable long block_evaluations = 0;

  // Residuals of block b for the parameter values v.
  bool residuals(std::size_t b, const std::vector<double>& v, double* r) const {
    ++block_evaluations;
    const Block& blk = blocks[b];
    thread_local std::vector<double> m;
    block_model(model, blk, v, blk.time_us, m);
    const bool info = !weight.empty();
    for (std::size_t i = 0; i < m.size(); ++i) {
      const double d = blk.value[i], mi = m[i];
      if (info) {
        r[i] = mi * weight[b][i];
      } else if (statistic == Statistic::likelihood) {
        // A bin expecting no counts or fewer is outside the model's domain,
        // also where none were seen: the solver must step back, not take it
        // as free (clipped to a tiny count it would cost nothing there, and
        // a background could go negative to fit an empty tail).
        if (!(mi > 0)) return false;
        r[i] = (d > mi ? 1.0 : -1.0) * std::sqrt(2 * half_deviance(d, mi));
      } else {
        r[i] = (d - mi) / blk.error[i];
      }
      if (!std::isfinite(r[i])) return false;
    }
    return true;
  }
};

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

// One data block: its residuals and, by finite differences, their slopes in
// the free parameters this block uses (and no other).
class BlockCost : public ceres::CostFunction {
 public:
  BlockCost(const Context& ctx, std::size_t block, std::vector<int> uses) : ctx_(ctx), block_(block), uses_(std::move(uses)) {
    set_num_residuals(int(ctx.blocks[block].time_us.size()));
    for (std::size_t k = 0; k < uses_.size(); ++k) mutable_parameter_block_sizes()->push_back(1);
  }
  const std::vector<int>& uses() const { return uses_; }

  bool Evaluate(double const* const* p, double* r, double** J) const override {
    thread_local std::vector<double> v, up, down;
    v = ctx_.full;
    for (std::size_t k = 0; k < uses_.size(); ++k) v[ctx_.free[uses_[k]]] = p[k][0];
    if (!ctx_.residuals(block_, v, r)) return false;
    if (!J) return true;
    const int m = num_residuals();
    up.resize(m);
    down.resize(m);
    for (std::size_t k = 0; k < uses_.size(); ++k) {
      if (!J[k]) continue;
      const int j = uses_[k];
      const int at = ctx_.free[j];
      const double x = p[k][0];
      const double h = derivative_step(ctx_, j, x);
      // Central where the bounds allow, one-sided against a bound.
      const double a = x - h >= ctx_.lo[j] ? x - h : x;
      const double b = x + h <= ctx_.hi[j] ? x + h : x;
      if (a == b) return false;
      // A side outside the model's domain (counts expected ≤ 0 just past a
      // point on its edge) leaves a one-sided difference.
      double hi = b, lo = a;
      v[at] = b;
      if (b == x) std::copy(r, r + m, up.begin());
      else if (!ctx_.residuals(block_, v, up.data())) std::copy(r, r + m, up.begin()), hi = x;
      v[at] = a;
      if (a == x) std::copy(r, r + m, down.begin());
      else if (!ctx_.residuals(block_, v, down.data())) std::copy(r, r + m, down.begin()), lo = x;
      v[at] = x;
      if (hi == lo) return false;
      for (int i = 0; i < m; ++i) J[k][i] = (up[i] - down[i]) / (hi - lo);
    }
    return true;
  }

 private:
  const Context& ctx_;
  std::size_t block_;
  std::vector<int> uses_;
};

// The fit's residual blocks, one per data block.
struct Costs {
  std::vector<std::unique_ptr<BlockCost>> blocks;

  explicit Costs(const Context& ctx) {
    std::vector<int> position(ctx.full.size(), -1);
    for (std::size_t j = 0; j < ctx.free.size(); ++j) position[ctx.free[j]] = int(j);
    for (std::size_t b = 0; b < ctx.blocks.size(); ++b) {
      const Block& blk = ctx.blocks[b];
      std::vector<int> uses;
      auto add = [&](int k) {
        if (k >= 0 && position[k] >= 0 && std::find(uses.begin(), uses.end(), position[k]) == uses.end())
          uses.push_back(position[k]);
      };
      for (int k : blk.index) add(k);
      if (blk.kind == Block::Kind::asymmetry) add(blk.alpha_index);
      else add(blk.n0_index), add(blk.nbkg_index);
      std::sort(uses.begin(), uses.end());
      blocks.push_back(std::make_unique<BlockCost>(ctx, b, std::move(uses)));
    }
  }
};

// At x: the residuals r, the gradient g = Jᵀr of χ²/2, the Gauss–Newton
// matrix H = JᵀJ (n × n, row major) and χ² = Σr². False where a block
// cannot be evaluated.
struct Linearised {
  std::vector<double> g, H;
  double chi2 = 0;
};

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
             bool pseudo = false) {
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

enum class Side { free, lower, upper };

struct Solution {
  std::vector<double> x;
  double chi2 = kInf;
  bool solver_converged = false, failed = false, iteration_limit = false;
  std::string message;
  std::vector<Side> held;   // at a bound, held there
  double kkt = kInf;        // gᵀCg over the parameters off their bounds
  bool kkt_sides = false;   // every held parameter's slope points outwards
  bool definite = false;    // the curvature over the parameters off their bounds is positive definite
  Linearised L;
};

// The first trust region of a fit (see solve_once), and the one of a restart
// after a start that ended where the curvature is singular: a different path.
constexpr double kFirstTrustRegion = 1;
constexpr double kRestartTrustRegion = 1e4;

// The tolerance within which a value counts as on its bound: a millionth
// of the derivative step, so relative to the parameter's own scale (a
// parameter of order 1e-10 is not "on" a bound at 0 just for being small).
double bound_tolerance(const Context& ctx, int j, double x) { return 1e-6 * derivative_step(ctx, j, x); }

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

// Steps parameter j away from the best value until the refitted χ² has risen
// by 1; returns the signed distance (or the distance to the bound), NaN when
// twelve steps did not bring the rise within 0.01 of 1.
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
    if (std::abs(rise - 1) < 0.01) return v - best[j];
    if (rise < 1 && (v == ctx.lo[j] || v == ctx.hi[j])) return v - best[j];
    delta = std::abs(v - best[j]) * std::clamp(std::sqrt(1 / std::max(rise, 1e-6)), 0.3, 3.0);
  }
  return std::numeric_limits<double>::quiet_NaN();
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

std::string fmt_g(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

void check_blocks(const std::vector<Block>& blocks, Statistic statistic) {
  for (const auto& b : blocks) {
    if (b.kind == Block::Kind::histogram && b.n0_index < 0)
      throw std::invalid_argument("histogram block " + b.label + " has no N0 parameter");
    if (statistic == Statistic::likelihood) {
      if (b.kind == Block::Kind::histogram &&
          std::none_of(b.value.begin(), b.value.end(), [](double c) { return c > 0; }))
        throw std::invalid_argument("histogram block " + b.label +
                                    " has no counts in its fit range: a likelihood fit has nothing to fit");
      continue;
    }
    for (std::size_t i = 0; i < b.error.size(); ++i)
      if (!(b.error[i] > 0))
        throw std::invalid_argument("block " + b.label + ": the point at t = " + fmt_g(b.time_us[i]) +
                                    " µs has error " + fmt_g(b.error[i]) +
                                    ": χ² needs errors above 0 (a likelihood fit takes empty bins)");
  }
}

// Fills the parts of a result that need only the values: χ², Pearson's χ²,
// each block's share. (Curves to draw are the outputs' own: output.h.)
void finish(const Model& model, const std::vector<Block>& blocks, const std::vector<double>& values,
            Statistic statistic, Result& res) {
  res.chi2 = 0;
  res.pearson_chi2 = 0;
  res.block_chi2.clear();
  res.block_ndf.clear();
  std::vector<double> model_at;
  for (const auto& b : blocks) {
    block_model(model, b, values, b.time_us, model_at);
    double chi2 = 0;
    for (std::size_t i = 0; i < b.time_us.size(); ++i) {
      const double d = b.value[i], m = model_at[i];
      if (statistic == Statistic::likelihood) {
        // No counts or fewer expected: outside the model's domain.
        chi2 += m > 0 ? 2 * half_deviance(d, m) : kInf;
        // Pearson's χ²: the variance of a Poisson count is its expectation.
        if (m > 0) res.pearson_chi2 += (d - m) * (d - m) / m;
      } else {
        chi2 += std::pow((d - m) / b.error[i], 2);
      }
    }
    if (statistic == Statistic::chi2) res.pearson_chi2 += chi2;
    res.chi2 += chi2;
    res.block_chi2.push_back(chi2);
    res.block_ndf.push_back(int(b.time_us.size()));
  }
  res.chi2_per_ndf = res.ndf > 0 ? res.chi2 / res.ndf : std::numeric_limits<double>::quiet_NaN();
  res.p_value = chi2_p_value(res.chi2, res.ndf);
  res.p_value_asymptotic = statistic == Statistic::likelihood;
}

void name_parameters(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                     const std::vector<double>& values, Result& res) {
  res.parameters.resize(parameters.size());
  std::unordered_map<std::string, std::size_t> slot_of;
  for (std::size_t k = 0; k < model.parameters().size(); ++k) slot_of.emplace(model.parameters()[k], k);
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    auto& pr = res.parameters[k];
    pr.name = parameters[k].name;
    pr.value = values[k];
    pr.fixed = parameters[k].fixed;
  }
  for (const auto& b : blocks) {
    for (std::size_t slot = 0; slot < b.index.size(); ++slot) {
      const int k = b.index[slot];
      if (k >= 0 && res.parameters[k].unit.empty()) res.parameters[k].unit = model.unit(model.parameters()[slot]);
    }
    if (b.n0_index >= 0) res.parameters[b.n0_index].unit = "counts";
    if (b.nbkg_index >= 0) res.parameters[b.nbkg_index].unit = "counts";
  }
}

// Refuses a model that cannot be evaluated where the fit starts.
void check_start(const Model& model, const std::vector<Block>& blocks, const std::vector<double>& values,
                 Statistic statistic) {
  std::vector<double> m;
  for (const auto& b : blocks) {
    block_model(model, b, values, b.time_us, m);
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (!std::isfinite(m[i])) throw StartNotFinite("not finite at the start values (t = " + fmt_g(b.time_us[i]) + " µs)");
      if (statistic == Statistic::likelihood && !(m[i] > 0))
        throw StartNotFinite("the counts expected at the start values are " + fmt_g(m[i]) + " at t = " +
                             fmt_g(b.time_us[i]) + " µs: a likelihood fit needs them above 0 in every bin");
    }
  }
}

}  // namespace

Result evaluate(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  check_blocks(blocks, options.statistic);
  std::vector<double> values;
  for (const auto& p : parameters) values.push_back(p.value);
  Result res;
  res.statistic = options.statistic;
  for (const auto& b : blocks) res.points += int(b.time_us.size());
  res.ndf = res.points;
  std::vector<Parameter> fixed = parameters;
  for (auto& p : fixed) p.fixed = true;
  name_parameters(model, blocks, fixed, values, res);
  for (auto& p : res.parameters) p.error = 0;
  finish(model, blocks, values, options.statistic, res);
  res.converged = std::isfinite(res.chi2);
  res.evaluated = true;
  res.stop_reason = res.converged ? "evaluated at the given values, nothing fitted" : "the model is not finite at the given values";
  res.message = res.stop_reason;
  res.evaluations = 1;
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return res;
}

namespace {

// The radical inverse of k in base b: the Halton sequence of that base.
double halton(unsigned k, unsigned base) {
  double f = 1, r = 0;
  while (k > 0) {
    f /= base;
    r += f * double(k % base);
    k /= base;
  }
  return r;
}

unsigned nth_prime(std::size_t n) {
  static std::vector<unsigned> primes = {2};
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  for (unsigned c = primes.back() + 1; primes.size() <= n; ++c)
    if (std::none_of(primes.begin(), primes.end(), [c](unsigned p) { return c % p == 0; })) primes.push_back(c);
  return primes[n];
}

Result fit_single(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                  const Options& options);

}  // namespace

std::uint64_t data_seed(const std::vector<Block>& blocks) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto add = [&h](const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 0x100000001b3ULL;
  };
  for (const auto& b : blocks) {
    const int kind = int(b.kind);
    add(&kind, sizeof kind);
    for (const auto* v : {&b.time_us, &b.value, &b.error}) {
      const std::uint64_t size = v->size();
      add(&size, sizeof size);
      add(v->data(), v->size() * sizeof(double));
    }
  }
  return h;
}

std::vector<Parameter> start_point(const std::vector<Parameter>& parameters, int k) {
  std::vector<Parameter> s = parameters;
  if (k <= 0) return s;
  std::size_t dim = 0;
  for (auto& p : s) {
    if (p.fixed) continue;
    const double u = halton(unsigned(k), nth_prime(dim++));
    const double scale = p.step ? std::abs(*p.step) : p.value != 0 ? std::abs(p.value) : 1.0;
    const double lo = p.min ? *p.min : p.value - 5 * scale;
    const double hi = p.max ? *p.max : p.value + 5 * scale;
    p.value = lo + u * (hi - lo);
    if (p.min) p.value = std::max(p.value, *p.min);
    if (p.max) p.value = std::min(p.value, *p.max);
  }
  return s;
}

namespace {

Result fit_search(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                  const Options& options);

// Parametric bootstrap of a finished fit (see Options::toys).
void simulate_p_value(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                      const Options& options, Result& res) {
  const int n = options.toys;
  std::vector<Parameter> from = parameters;
  for (std::size_t i = 0; i < from.size(); ++i) from[i].value = res.parameters[i].value;
  Options one = options;
  one.toys = 0;
  one.starts = 1;
  one.profile_errors = false;
  one.threads = 1;
  struct Toy {
    bool ok = false;
    double chi2 = 0;
    std::vector<double> pull;
  };
  std::vector<Toy> toys(n);
  const std::uint64_t seed = options.seed.value_or(data_seed(blocks)) + options.seed_offset;
  res.toy_seed = seed;
  res.seed_from_data = !options.seed;
  // Each block's fitted model at its times: the mean the toys are drawn around.
  std::vector<double> fitted;
  for (const auto& p : res.parameters) fitted.push_back(p.value);
  std::vector<std::vector<double>> means(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) block_model(model, blocks[b], fitted, blocks[b].time_us, means[b]);
  std::atomic<int> next{0};
  auto work = [&] {
    // One model for each thread: a private instance costs a copy and a load
    // of each plug-in, more than a toy's fit.
    std::unique_ptr<Model> mine;
    for (int k = next++; k < n; k = next++) {
      if (options.cancelled && options.cancelled()) return;
      try {
        if (!mine) mine = std::make_unique<Model>(model.text(), Model::Instances::private_);
        const Model& m = *mine;
        std::mt19937_64 rng(seed + std::uint64_t(k));  // one fixed stream per toy
        std::vector<Block> drawn = blocks;
        for (std::size_t b = 0; b < drawn.size(); ++b) {
          Block& d = drawn[b];
          const auto& mean = means[b];
          for (std::size_t i = 0; i < d.value.size(); ++i) {
            if (d.kind == Block::Kind::histogram) {
              const double mu = std::max(0.0, mean[i]);
              d.value[i] = mu > 0 ? double(std::poisson_distribution<long long>(mu)(rng)) : 0.0;
              d.error[i] = std::sqrt(std::max(d.value[i], 1.0));
            } else {
              d.value[i] = mean[i] + d.error[i] * std::normal_distribution<double>(0.0, 1.0)(rng);
            }
          }
        }
        const Result r = fit_single(m, drawn, from, one);
        toys[k].ok = r.converged && std::isfinite(r.chi2);
        toys[k].chi2 = r.chi2;
        for (std::size_t i = 0; i < from.size(); ++i)
          if (!from[i].fixed) toys[k].pull.push_back((r.parameters[i].value - from[i].value) / r.parameters[i].error);
      } catch (const std::exception&) {
        toys[k].ok = false;
      }
    }
  };
  const int threads = std::max(1, std::min(n, options.threads > 0 ? options.threads
                                                                  : int(std::thread::hardware_concurrency())));
  run_on_threads(threads, work, options.cancelled);
  // A toy stopped part-way counts as failed above; the stop itself ends the fit.
  if (options.cancelled && options.cancelled()) throw Cancelled();
  int above = 0, used = 0;
  for (const auto& t : toys)
    if (t.ok) ++used, above += t.chi2 >= res.chi2;
  res.toys = n;
  res.toys_converged = used;
  res.simulated_p_value = used > 0 ? double(1 + above) / double(used + 1) : std::numeric_limits<double>::quiet_NaN();
  res.pulls.clear();
  std::size_t j = 0;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i].fixed) continue;
    Pulls p;
    p.name = from[i].name;
    double sum = 0, sum2 = 0;
    for (const auto& t : toys)
      if (t.ok && std::isfinite(t.pull[j])) ++p.toys, sum += t.pull[j], sum2 += t.pull[j] * t.pull[j];
    if (p.toys > 0) p.mean = sum / p.toys;
    if (p.toys > 1) p.width = std::sqrt(std::max(0.0, (sum2 - p.toys * p.mean * p.mean) / (p.toys - 1)));
    res.pulls.push_back(p);
    ++j;
  }
}

}  // namespace

Result fit(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
           const Options& given) {
  Options options = given;
  options.cancelled = cancellation_for_threads(given.cancelled);
  Result res = fit_search(model, blocks, parameters, options);
  if (options.toys > 0 && res.converged) {
    simulate_p_value(model, blocks, parameters, options, res);
    if (std::isfinite(res.simulated_p_value) && res.simulated_p_value < 1e-3)
      res.warnings.push_back("simulated p-value below 1e-3: the model does not describe the data");
  }
  return res;
}

namespace {

Result fit_search(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                  const Options& options) {
  if (options.starts <= 1) return fit_single(model, blocks, parameters, options);
  const auto started = std::chrono::steady_clock::now();
  const int n = options.starts;
  Options one = options;
  one.starts = 1;
  one.profile_errors = false;
  struct Outcome {
    bool ok = false;
    double chi2 = kInf;
    std::vector<double> values;
    long evaluations = 0;
  };
  std::vector<Outcome> out(n);
  // The given start first, on this thread and with the caller's model: a
  // mistake in the set-up is reported as from a single fit.
  {
    const Result r = fit_single(model, blocks, parameters, one);
    out[0] = {r.converged, r.chi2, {}, r.evaluations};
    for (const auto& p : r.parameters) out[0].values.push_back(p.value);
  }
  std::atomic<int> next{1};
  auto work = [&] {
    // One model for each thread (a private instance costs a copy and a load
    // of each plug-in).
    std::unique_ptr<Model> mk;
    for (int k = next++; k < n; k = next++) {
      if (one.cancelled && one.cancelled()) return;
      try {
        if (!mk) mk = std::make_unique<Model>(model.text(), Model::Instances::private_);
        const Result r = fit_single(*mk, blocks, start_point(parameters, k), one);
        out[k] = {r.converged, r.chi2, {}, r.evaluations};
        for (const auto& p : r.parameters) out[k].values.push_back(p.value);
      } catch (const std::exception&) {
        out[k] = {};  // undefined at that start, or the solver gave up: not a candidate
      }
    }
  };
  const int threads = std::max(1, std::min(n - 1, options.threads > 0 ? options.threads
                                                                      : int(std::thread::hardware_concurrency())));
  run_on_threads(threads, work, one.cancelled);
  // A start stopped part-way is caught above as a failed one; the stop ends the search.
  if (one.cancelled && one.cancelled()) throw Cancelled();

  // The best converged start, the earliest of equals; the distinct minima.
  int best = -1;
  for (int k = 0; k < n; ++k)
    if (out[k].ok && std::isfinite(out[k].chi2) && (best < 0 || out[k].chi2 < out[best].chi2)) best = k;
  if (best < 0) best = 0;
  std::vector<Minimum> minima;
  int failed = 0;
  long evaluations = 0;
  for (int k = 0; k < n; ++k) {
    evaluations += out[k].evaluations;
    if (!out[k].ok || !std::isfinite(out[k].chi2)) {
      ++failed;
      continue;
    }
    auto it = std::find_if(minima.begin(), minima.end(),
                           [&](const Minimum& m) { return std::abs(m.chi2 - out[k].chi2) <= 0.01; });
    if (it == minima.end()) minima.push_back({out[k].chi2, 1, out[k].values});
    else ++it->starts;
  }
  std::stable_sort(minima.begin(), minima.end(), [](const Minimum& a, const Minimum& b) { return a.chi2 < b.chi2; });
  std::vector<Parameter> from = parameters;
  for (std::size_t i = 0; i < from.size() && !out[best].values.empty(); ++i) from[i].value = out[best].values[i];
  Options final_options = options;
  final_options.starts = 1;
  Result res = fit_single(model, blocks, from, final_options);
  res.starts = n;
  res.starts_failed = failed;
  res.starts_at_best = 0;
  for (int k = 0; k < n; ++k)
    if (out[k].ok && std::abs(out[k].chi2 - out[best].chi2) <= 0.01) ++res.starts_at_best;
  res.minima = std::move(minima);
  res.evaluations += evaluations;
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return res;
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
  else if (!sol.definite)
    res.stop_reason = "a saddle (the curvature over the parameters off their bounds is not positive "
                      "definite: some direction has neither slope nor curvature" +
                      std::string(std::any_of(sol.held.begin(), sol.held.end(), [](Side h) { return h != Side::free; })
                                      ? ", as when an amplitude sits on its bound)"
                                      : ")");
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
    // thread with a model of its own (private plug-in instances); with one
    // thread, or one parameter, on this thread with the caller's model.
    const int threads = std::max(1, std::min(n, options.threads > 0 ? options.threads
                                                                    : int(std::thread::hardware_concurrency())));
    std::vector<double> lower(n), upper(n);
    std::vector<long> spent(n, 0);
    std::vector<std::exception_ptr> errors(n);
    std::atomic<int> next{0};
    const double chi2_min = res.chi2;
    auto profile = [&](const Model& m, int j) {
      Context own{m, blocks, options.statistic, ctx.full, ctx.free, ctx.scale, ctx.lo, ctx.hi, ctx.has_step,
                  ctx.step_fraction, {}, 0};
      Costs own_costs(own);
      const double sigma = res.covariance_ok ? std::sqrt(C[j * n + j]) : NAN;
      lower[j] = profile_side(own, own_costs, x, chi2_min, j, sigma, -1, options.max_iterations, options.kkt_tolerance,
                              options.cancelled);
      upper[j] = profile_side(own, own_costs, x, chi2_min, j, sigma, +1, options.max_iterations, options.kkt_tolerance,
                              options.cancelled);
      spent[j] = own.block_evaluations;
    };
    if (threads == 1) {
      for (int j = 0; j < n; ++j) profile(model, j);
    } else {
      const auto calling = std::this_thread::get_id();
      auto work = [&] {
        // One model for each thread (a private instance costs a copy and a
        // load of each plug-in, about as much as a profile); this thread
        // keeps the caller's, whose owner waits for the pool.
        std::unique_ptr<Model> mine;
        const bool caller = std::this_thread::get_id() == calling;
        for (int j = next++; j < n; j = next++) {
          try {
            if (!mine && !caller) mine = std::make_unique<Model>(model.text(), Model::Instances::private_);
            profile(caller ? model : *mine, j);
          } catch (...) {
            errors[j] = std::current_exception();
          }
        }
      };
      run_on_threads(threads, work, options.cancelled);
      for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
    }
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

}  // namespace

void add_warnings(const std::vector<Block>& blocks, Result& res) {
  res.warnings.clear();
  for (const auto& p : res.parameters) {
    if (p.fixed) continue;
    if (p.at_bound) res.warnings.push_back(p.name + " is on its bound (" + fmt_g(p.value) + "): its error is one-sided");
    if (std::isfinite(p.error) && p.error > std::abs(p.value) && p.value != 0 && p.at_bound == false &&
        p.unit != "counts")
      res.warnings.push_back(p.name + " = " + fmt_g(p.value) + " ± " + fmt_g(p.error) +
                             ": the error exceeds the value, the data do not determine it");
  }
  const std::size_t nc = res.covariance.size();
  for (std::size_t a = 0; a < nc && res.covariance_ok; ++a)
    for (std::size_t b = a + 1; b < nc; ++b) {
      const double caa = res.covariance[a][a], cbb = res.covariance[b][b];
      if (!(caa > 0 && cbb > 0)) continue;
      const double rho = res.covariance[a][b] / std::sqrt(caa * cbb);
      if (std::abs(rho) > 0.99)
        res.warnings.push_back("the correlation of " + res.covariance_order[a] + " and " + res.covariance_order[b] +
                               " is " + fmt_g(rho) + ": the model has more freedom than the data fix");
    }
  for (const auto& b : blocks)
    if (b.kind == Block::Kind::asymmetry && b.fewest_counts < 10)
      res.warnings.push_back("block " + b.label + ": as few as " + fmt_g(b.fewest_counts) +
                             " counts in a bin of a group: the asymmetry's χ² is biased there; fit the "
                             "histograms by likelihood instead");
  // Counts fitted by χ² take √N as the error, which makes a bin's weight
  // depend on its own fluctuation: at a few counts per bin N0 comes out
  // biased low by several standard errors.
  if (res.statistic == Statistic::chi2)
    for (const auto& b : blocks)
      if (b.kind == Block::Kind::histogram && !b.value.empty()) {
        const double fewest = *std::min_element(b.value.begin(), b.value.end());
        if (fewest < 10)
          res.warnings.push_back("block " + b.label + ": as few as " + fmt_g(fewest) +
                                 " counts in a bin: chi2 with sqrt(N) errors is biased there; use method = "
                                 "\"likelihood\"");
      }
  // Errors with Δχ² = 1 from the covariance hold where χ² is parabolic and
  // the model describes the data; a misfit makes the profile wider or
  // narrower than the curvature says.
  if (std::isfinite(res.chi2_per_ndf) && res.chi2_per_ndf > 1.5)
    res.warnings.push_back("chi2/ndf = " + fmt_g(res.chi2_per_ndf) +
                           " > 1.5: the model misfits, and the covariance errors may differ from the profile "
                           "ones; quote profile errors (errors = \"profile\")");
  for (const auto& p : res.parameters) {
    if (p.fixed || !p.lower_error || !p.upper_error || !(p.error > 0)) continue;
    const double lo = -*p.lower_error, hi = *p.upper_error;
    if (std::isfinite(lo) && std::isfinite(hi) && !p.at_bound &&
        (std::abs(lo - p.error) > 0.2 * p.error || std::abs(hi - p.error) > 0.2 * p.error))
      res.warnings.push_back(p.name + ": the profile errors (" + fmt_g(-lo) + ", +" + fmt_g(hi) +
                             ") differ from the covariance error " + fmt_g(p.error) +
                             " by more than 20 %: chi2 is not parabolic there; quote the profile errors");
  }
  if (std::isfinite(res.p_value) && res.p_value < 1e-3)
    res.warnings.push_back("p-value " + fmt_g(res.p_value) + " < 1e-3: the model does not describe the data" +
                           std::string(res.p_value_asymptotic ? " (asymptotic p-value)" : ""));
}

std::vector<std::vector<double>> correlation(const Result& r) {
  const std::size_t np = r.covariance.size();
  std::vector<std::vector<double>> rho(np, std::vector<double>(np, 0.0));
  for (std::size_t a = 0; a < np; ++a)
    for (std::size_t b = 0; b < np; ++b) {
      const double caa = r.covariance[a][a], cbb = r.covariance[b][b];
      rho[a][b] = caa > 0 && cbb > 0 ? r.covariance[a][b] / std::sqrt(caa * cbb) : a == b && caa > 0 ? 1.0 : 0.0;
    }
  return rho;
}

}  // namespace analysis::fit
