// Least-squares and maximum-likelihood fits of a model to one or more data
// blocks, by Levenberg–Marquardt with bounds (Ceres Solver).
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

#include <optional>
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
};

struct Options {
  Statistic statistic = Statistic::chi2;
  int max_iterations = 200;
  bool profile_errors = false;
  double step_fraction = 1e-3;
};

struct ParameterResult {
  std::string name;
  std::string unit;  // as the model shows it (Model::unit), "" when it does not
  double value = 0, error = 0;
  std::optional<double> lower_error, upper_error;  // profile errors (lower ≤ 0 ≤ upper, NaN if not found), on request
  bool fixed = false, at_bound = false;
};

struct BlockCurve {
  std::vector<double> model;                // at the block's times
  std::vector<double> fine_time, fine_model;  // on a finer grid, for plots
};

struct Result {
  std::vector<ParameterResult> parameters;
  std::vector<std::vector<double>> covariance;  // all parameters; rows and columns of fixed ones are 0
  bool covariance_ok = false;
  Statistic statistic = Statistic::chi2;
  double chi2 = 0;          // the minimised statistic: χ², or the likelihood-ratio χ² = 2 ln(L_sat/L)
  double pearson_chi2 = 0;  // Σ((data − model)/error)² at the minimum
  int ndf = 0, points = 0, free = 0;
  double chi2_per_ndf = 0, p_value = 0;
  long evaluations = 0;  // evaluations of the model over every block
  double seconds = 0;
  bool converged = false;
  std::string message;  // the minimiser's last word
  std::vector<BlockCurve> curves;
};

// Fits `blocks` with `model`; `parameters` gives start values, bounds and
// steps (values are not changed). Throws std::invalid_argument for an
// inconsistent set-up (no free parameter, fewer points than free parameters).
Result fit(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
           const Options& options = {});

// The model of one block at its times for the given parameter values
// (asymmetry mapped by α, or histogram counts).
void block_model(const Model& model, const Block& block, const std::vector<double>& values,
                 const std::vector<double>& time_us, std::vector<double>& out);

// P(χ² ≥ x) for n degrees of freedom.
double chi2_p_value(double chi2, int ndf);

}  // namespace analysis::fit

#endif
