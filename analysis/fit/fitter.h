// Least-squares and maximum-likelihood fits of a model to one or more data
// blocks, by Levenberg–Marquardt (Ceres Solver) with an active set for the
// bounds.
//
// Bounds: a parameter that ends on its bound with the statistic still falling
// outwards is held there while the others are minimised again; it is
// released when the slope points inwards, and the loop repeats until no
// parameter changes side. (Projected steps alone stall next to a bound and
// leave the others where they were; a parameter that stays on its bound for
// three steps running therefore ends the round at once.) The result is called converged only when
// the Karush–Kuhn–Tucker conditions hold: with g the gradient of χ²/2 over
// the parameters off their bounds and C their covariance, gᵀCg — the χ² a
// Newton step would still gain — is below 1e-3, and every parameter on a
// bound has its slope pointing out of the allowed range.
//
// Sparsity: every data block is its own residual block holding only the free
// parameters it uses, so a global fit's finite differences touch each block
// for its own parameters only and the cost grows linearly with the blocks.
//
// Errors come from the covariance at the minimum with Δχ² = 1 (not scaled by
// χ²/ndf): for χ² the Gauss–Newton matrix of the residuals, for a likelihood
// fit the inverse expected (Fisher) information Σ m′m′ᵀ/m. On request also
// profile-likelihood errors, where each parameter is stepped away from its
// best value, the others refitted, until χ² has risen by 1 on each side; a
// side where twelve steps do not find that rise is NaN.
//
// Derivatives: the plug-ins return single precision, so a step far below
// 1e-4 of a parameter's scale measures rounding noise, not slope (the fit then
// stalls at its start with zero errors). Central differences with a step of
// 1e-3 of the parameter's scale (its `step` if given, else its size, else 1)
// keep the rounding error near 1e-4 of the slope and the truncation error
// smaller still.
#ifndef ANALYSIS_FIT_FITTER_H
#define ANALYSIS_FIT_FITTER_H

#include <functional>
#include <limits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/model.h"

namespace analysis::fit {

// τ_μ, the muon lifetime, in µs.
inline constexpr double kMuonLifetimeUs = 2.1969811;

struct Parameter {
  std::string name;
  double value = 0;  // start value; the result on return
  std::optional<double> step, min, max;
  bool fixed = false;
};

enum class Statistic { chi2, likelihood };

// One block of data and how the model maps onto it.
struct Block {
  enum class Kind { asymmetry, histogram };
  Kind kind = Kind::asymmetry;
  std::string label;
  std::vector<double> time_us, value, error;  // already cut to the fit range
  // The model's parameters()[k] is the fit's parameter index[k] in this block.
  std::vector<int> index;
  // Asymmetry: the data were reduced with alpha_d; with alpha_index ≥ 0 the
  // model is mapped to the measured asymmetry for the fitted α.
  double alpha_d = 1;
  int alpha_index = -1;
  // Histogram: N(t) = N0·exp(−t/τ_μ)·(1 + a(t)) + N_bkg; indices of N0, N_bkg.
  int n0_index = -1, nbkg_index = -1;
  // Asymmetry: the fewest counts in a bin of either group over the fit range
  // (NaN when not known); below about 10 the χ² of the asymmetry is biased.
  double fewest_counts = std::numeric_limits<double>::quiet_NaN();
};

// Data reduced with α = 1 re-formed at α: with F/B = (1 + A₁)/(1 − A₁),
// A_α = (F − αB)/(F + αB); errors carried by dA_α/dA₁ = 4α/((1 + A₁) + α(1 − A₁))².
// For figures and files of a fit with a fitted α; a block reduced with another
// α_d is re-formed from α_d in the same way (r = α/α_d).
void reform_at_alpha(const Block& block, double alpha, std::vector<double>& value, std::vector<double>& error);

// The most free parameters a fit takes: the covariance and the solver's
// matrices grow as its square.
inline constexpr int kMaxFreeParameters = 2000;

struct Options {
  Statistic statistic = Statistic::chi2;
  int max_iterations = 200;
  bool profile_errors = false;
  double step_fraction = 1e-3;
  // The Karush–Kuhn–Tucker test: gᵀCg (the χ² still to gain) must be below this.
  double kkt_tolerance = 1e-3;
  // Global search: fits from this many start points (the given one and a
  // Halton sample of each free parameter's [min, max], or value ± 5·step
  // where a side is open), on up to `threads` threads (0: every core),
  // each thread with a model of its own; the best is kept.
  int starts = 1;
  int threads = 0;
  // A simulated p-value: `toys` data sets drawn from the fitted model
  // (Poisson counts for histogram blocks, Gaussian with the data's errors for
  // asymmetry blocks; a fixed seed per toy), each refitted from the fitted
  // values; p = (1 + #{χ²_toy ≥ χ²}) / (toys + 1).
  int toys = 0;
  // Toy k draws from the stream seeded S + k, S = seed + seed_offset. Unset,
  // seed is derived from the data (data_seed: a hash of the blocks' times,
  // values and errors), so fits of different data draw independent toys and
  // a fit of the same data draws the same ones again. seed_offset tells
  // fits of one set-up apart (a sequence's run k adds k·2³²).
  std::optional<std::uint64_t> seed;
  std::uint64_t seed_offset = 0;
  // Asked between the solver's iterations and between starts, toys and
  // profile steps; true stops the fit with Cancelled. It is called on the
  // thread that called fit() only (it may take a lock such as Python's
  // interpreter lock, which that thread released); the threads of a pool
  // see a flag that thread sets, and it asks every 20 ms while it waits
  // for them.
  std::function<bool()> cancelled;
};

// A fit stopped through Options::cancelled (or a run through
// RunOptions::cancelled); nothing was written.
struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("cancelled") {}
};

// `ask` made safe to call from any thread: on the thread that calls this it
// asks `ask`, elsewhere it answers from the flag set when `ask` said true
// (a stop, once seen, stays). Empty `ask`: never stops.
std::function<bool()> cancellation_for_threads(std::function<bool()> ask);

// Runs `work` on `threads` threads, this one among them; while it waits for
// the others this thread asks `cancelled` (from cancellation_for_threads)
// every 20 ms, so that a stop reaches the flag the others see.
void run_on_threads(int threads, const std::function<void()>& work, const std::function<bool()>& cancelled);

// The toys' pulls (fitted − drawn-from value)/error of one free parameter.
struct Pulls {
  std::string name;
  double mean = 0, width = 0;
  int toys = 0;  // the converged toys they come from
};

// One distinct minimum the starts found (χ² within 0.01 of each other count as one).
struct Minimum {
  double chi2 = 0;
  int starts = 0;              // how many starts ended there
  std::vector<double> values;  // every parameter, of the first start that ended there
};

struct ParameterResult {
  std::string name;
  std::string unit;  // as the model shows it (Model::unit), "" when it does not
  double value = 0, error = 0;
  std::optional<double> lower_error, upper_error;  // profile errors (lower ≤ 0 ≤ upper, NaN if not found), on request
  bool fixed = false, at_bound = false;
};

struct Result {
  std::vector<ParameterResult> parameters;
  // Over the free parameters only, in the order of covariance_order (their
  // names), so that its size follows what is fitted, not what is listed.
  std::vector<std::vector<double>> covariance;
  std::vector<std::string> covariance_order;
  bool covariance_ok = false;
  Statistic statistic = Statistic::chi2;
  double chi2 = 0;          // the minimised statistic: χ², or the likelihood-ratio χ² = 2 ln(L_sat/L)
  double pearson_chi2 = 0;  // Σ((data − model)/error)² at the minimum
  int ndf = 0, points = 0, free = 0;
  double chi2_per_ndf = 0, p_value = 0;
  bool p_value_asymptotic = false;  // a likelihood fit's p from χ²(ndf), exact only at many counts per bin
  std::vector<double> block_chi2;   // each block's share of chi2
  std::vector<int> block_ndf;       // each block's points less the free parameters it uses (shared ones count in every block)
  long evaluations = 0;  // evaluations of the model over every block (block evaluations / blocks, rounded up)
  double seconds = 0;
  bool converged = false;   // the minimiser stopped at a point where the KKT conditions hold and the curvature is positive definite
  bool evaluated = false;   // evaluate(): nothing fitted (converged then only says the χ² is finite)
  std::string stop_reason;  // why it stopped, in words
  double kkt_gradient = 0;  // gᵀCg over the parameters off their bounds: the χ² still to gain
  std::string message;  // the minimiser's last word
  std::vector<std::string> warnings;
  // Global search: the starts made, how many reached the best χ² within
  // 0.01, the distinct minima by χ² (the best first), failed starts.
  int starts = 1, starts_at_best = 1, starts_failed = 0;
  std::vector<Minimum> minima;
  // A simulated p-value (NaN when not asked for), the toys drawn and how
  // many of their fits converged, and the pulls.
  double simulated_p_value = std::numeric_limits<double>::quiet_NaN();
  int toys = 0, toys_converged = 0;
  std::vector<Pulls> pulls;
  std::uint64_t toy_seed = 0;    // S above: toy k drew from the stream seeded toy_seed + k
  bool seed_from_data = false;   // S came from the data, not from a seed given
};

// Fits `blocks` with `model`; `parameters` gives start values, bounds and
// steps (values are not changed). With options.starts > 1 the starts run
// on a thread pool, each thread with a model of its own made from model.text()
// with private plug-in instances; the result never depends on the number
// of threads (each start is one fixed fit, the best is taken in start order),
// and it is the fit with `model` from the best start's minimum. Throws std::invalid_argument for an
// inconsistent set-up (no free parameter, fewer points than free parameters).
Result fit(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
           const Options& options = {});

// χ² (or the likelihood-ratio χ²) at the given values with nothing fitted:
// every parameter is taken as fixed; ndf is the number of points.
Result evaluate(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                const Options& options = {});

// The toys' seed of data never given one: FNV-1a (64 bits) over each
// block's kind and the bytes of its times, values and errors, in order.
std::uint64_t data_seed(const std::vector<Block>& blocks);

// The k-th start point of a global search (k = 0: the given values).
std::vector<Parameter> start_point(const std::vector<Parameter>& parameters, int k);

// The model of one block at its times for the given parameter values
// (asymmetry mapped by α, or histogram counts).
void block_model(const Model& model, const Block& block, const std::vector<double>& values,
                 const std::vector<double>& time_us, std::vector<double>& out);

// The warnings of a finished fit: a parameter on a bound, an error beyond
// its value, a correlation beyond 0.99, few counts under an asymmetry or
// under histogram counts fitted by χ² (fewer than 10 in a bin), χ²/ndf
// above 1.5 (covariance errors then differ from profile ones), profile
// errors 20 % away from the covariance error, p < 1e-3.
void add_warnings(const std::vector<Block>& blocks, Result& result);

// ρ_ab = C_ab/√(C_aa·C_bb), in the covariance's order.
std::vector<std::vector<double>> correlation(const Result& result);

// P(χ² ≥ x) for n degrees of freedom.
double chi2_p_value(double chi2, int ndf);

}  // namespace analysis::fit

#endif
