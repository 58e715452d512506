// Least-squares and maximum-likelihood fits of a model to one or more data
// blocks, by Levenberg–Marquardt (Ceres Solver) with an active set for the
// bounds.
//
// Bounds: a parameter that ends on its bound with the statistic still falling
// outwards is held there while the others are minimised again; it is
// released when the slope points inwards, and the loop repeats until no
// parameter changes side. (Projected steps alone stall next to a bound and
// leave the others where they were; a parameter that stays on its bound for
// three steps running therefore ends the round at once.) The lowest point
// of the rounds is kept and a fit never ends above its start. The result is
// called converged only when the Karush–Kuhn–Tucker conditions hold — with g
// the gradient of χ²/2 over the parameters off their bounds and C their
// covariance, gᵀCg (the χ² a Newton step would still gain) is below 1e-3,
// and every parameter on a bound has its slope pointing out of the allowed
// range — and the curvature over the parameters off their bounds is
// positive definite. Where it is singular (an amplitude on 0 leaves field,
// phase and rate with neither slope nor curvature: a first-order test
// cannot tell that saddle from a minimum) the minimiser probes first: the
// bounded parameters are held inside while the others are refitted, then
// released, and the fit is restarted along another path; a point still
// singular is "a saddle", not converged.
//
// Likelihood: a bin expecting no counts or fewer is outside the model's
// domain (also where none were seen); the solver steps back from it.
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
// side where twelve steps do not find that rise (within 0.002: the error to
// about 0.1 %), or where χ² falls below the minimum's, is NaN.
//
// Derivatives: the plug-ins take and return single precision, so a step far
// below 1e-4 of a parameter's scale measures rounding noise, not slope.
// Central differences with a step of step_fraction (1e-3) of the
// parameter's `step` where one is given, never below 1e-5 of its value,
// else of the larger of its start's and its value's size (1 at 0); the KKT
// figure uses the same steps. At 10 kG a step of 0.05 G thus gives 0.1 G.
#ifndef ANALYSIS_FIT_FITTER_H
#define ANALYSIS_FIT_FITTER_H

#include <functional>
#include <limits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/fit_types.h"
#include "analysis/fit/model.h"

namespace analysis::fit {

// Data reduced with α = 1 re-formed at α: with F/B = (1 + A₁)/(1 − A₁),
// A_α = (F − αB)/(F + αB); errors carried by dA_α/dA₁ = 4α/((1 + A₁) + α(1 − A₁))².
// For figures and files of a fit with a fitted α; a block reduced with another
// α_d is re-formed from α_d in the same way (r = α/α_d).
void reform_at_alpha(const Block& block, double alpha, std::vector<double>& value, std::vector<double>& error);

// `ask` made safe to call from any thread: on the thread that calls this it
// asks `ask`, elsewhere it answers from the flag set when `ask` said true
// (a stop, once seen, stays). Empty `ask`: never stops.
std::function<bool()> cancellation_for_threads(std::function<bool()> ask);

// Runs `work` on `threads` threads, this one among them; while it waits for
// the others this thread asks `cancelled` (from cancellation_for_threads)
// every 20 ms, so that a stop reaches the flag the others see.
void run_on_threads(int threads, const std::function<void()>& work, const std::function<bool()>& cancelled);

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
