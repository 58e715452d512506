// The fitter's own parts, shared by its sources and by nothing else: the
// residual blocks and their finite differences (solver.cpp), the bounded
// minimiser with its active set and second-order probes (bounds.cpp), the
// verdict, χ² and warnings (verdict.cpp), covariance and profile errors
// (errors.cpp), and the starts, toys and thread pool (search.cpp).
#ifndef ANALYSIS_FIT_FIT_INTERNAL_H
#define ANALYSIS_FIT_FIT_INTERNAL_H

#include <ceres/ceres.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/fit/fitter.h"

namespace analysis::fit::detail {

// d·(u − 1 − ln u), u = m/d: half the Poisson deviance of one bin, without
// the cancellation of m − d + d ln(d/m) where the model meets the data.
inline double half_deviance(double d, double m) {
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

double derivative_step(const Context& ctx, int j, double x);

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

bool linearise(const Costs& costs, const std::vector<double>& x, Linearised& L);

// The inverse of the symmetric matrix H over the positions `keep` (see solver.cpp).
bool inverse(const std::vector<double>& H, std::size_t n, const std::vector<int>& keep, std::vector<double>& C,
             bool pseudo = false);

// One Levenberg–Marquardt solve with the bounds, `constant` parameters held.
ceres::Solver::Summary solve_once(const Context& ctx, const Costs& costs, std::vector<double>& x,
                                  const std::vector<bool>& constant, int max_iterations,
                                  const std::function<bool()>& cancelled, double trust_radius);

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

double bound_tolerance(const Context& ctx, int j, double x);

// The bounded minimum from x, never above x (bounds.cpp); `hold` ≥ 0 is a
// parameter held by the caller (profiles).
Solution minimise(const Context& ctx, const Costs& costs, std::vector<double> x, int hold, int max_iterations,
                  double kkt_tolerance, const std::function<bool()>& cancelled);

double profile_side(const Context& ctx, const Costs& costs, const std::vector<double>& best, double chi2_min, int j,
                    double sigma, double sign, int max_iterations, double kkt_tolerance,
                    const std::function<bool()>& cancelled);

void quiet_solver_logging();
std::string fmt_g(double v);
void check_blocks(const std::vector<Block>& blocks, Statistic statistic);
void finish(const Model& model, const std::vector<Block>& blocks, const std::vector<double>& values,
            Statistic statistic, Result& res);
void name_parameters(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                     const std::vector<double>& values, Result& res);
void check_start(const Model& model, const std::vector<Block>& blocks, const std::vector<double>& values,
                 Statistic statistic);

// One fit from the given start (errors.cpp); a global search over
// options.starts of them (search.cpp); the toys of a finished fit.
Result fit_single(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                  const Options& options);
Result fit_search(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                  const Options& options);
void simulate_p_value(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                      const Options& options, Result& res);

// work(k, model) for k = first … n − 1 on up to `threads` threads (0: every
// core), this one among them with `model`; every other thread makes a model
// of its own (model.text() with private plug-in instances) at its first
// item. A stop (`cancelled`, from cancellation_for_threads) ends the loop
// between items, and this thread asks it while it waits. An exception from
// work is rethrown here once every thread has finished: the one of the
// lowest k. With one thread (or item) everything runs here, in order.
void for_each_on_threads(int n, int threads, const Model& model, const std::function<bool()>& cancelled,
                         const std::function<void(int, const Model&)>& work, int first = 0);

}  // namespace analysis::fit::detail

#endif
