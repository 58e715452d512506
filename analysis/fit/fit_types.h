// The values a fit takes and gives: parameters, data blocks, options and
// results. Apart from the fitter's functions (fitter.h) so that what
// includes only these does not follow the fitter's changes.
#ifndef ANALYSIS_FIT_FIT_TYPES_H
#define ANALYSIS_FIT_FIT_TYPES_H

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/error.h"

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
  std::string time_unit = "us";  // of time_us: "s" for a beta-NMR run, as its file counts time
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
struct Cancelled : support::KelvraError {
  Cancelled() : support::KelvraError(support::ErrorKind::cancelled, "cancelled") {}
};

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

}  // namespace analysis::fit

#endif
