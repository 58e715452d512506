// Calibrations a user runs first on a new set-up: α from a weak-TF run.
#ifndef ANALYSIS_FIT_CALIBRATE_H
#define ANALYSIS_FIT_CALIBRATE_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace analysis::fit {

struct AlphaSettings {
  std::string file;               // a transverse-field run (a weak TF, 20 to 100 G, is usual)
  std::string forward, backward;  // histogram lists ("1-16"), counted from 1
  std::optional<double> field_G;  // the start of the precession's field; the run's nominal field when absent
  std::pair<double, double> range_us{0.1, 10.0};
  int pack = 4;
  std::string dead_time = "file";  // as a fit file's dead_time: "file" or "none"
};

// α from a free-α fit of the precession: the pair's asymmetry
// (F − αB)/(F + αB) fitted with a·exp(−λt)·cos(γ_μBt + φ) about zero
// (a precession in a transverse field averages to zero, so the α that
// centres it is the detectors' relative efficiency). α multiplies the
// backward counts, as everywhere in the toolkit.
struct AlphaCalibration {
  std::string file, forward, backward;
  double alpha = 0, alpha_error = 0;
  double field_G = 0, field_error = 0, asymmetry = 0, asymmetry_error = 0, rate = 0, rate_error = 0;  // rate in 1/µs
  double chi2 = 0;
  int ndf = 0;
  bool converged = false;
  std::vector<std::string> warnings;  // the fit's
};

// Throws FitFileError (a setting the data refuse, named by its setting) or
// the data layer's errors.
AlphaCalibration calibrate_alpha(const AlphaSettings& settings);

// As one JSON object: file, forward, backward, alpha, alpha_error, field_G,
// field_error, asymmetry, asymmetry_error, rate_per_us, rate_error, chi2,
// ndf, converged, warnings.
std::string alpha_json(const AlphaCalibration& c, int indent = 2);

// Dead times per histogram from the counts' own rate dependence: each
// histogram's counts n over its good bins fitted (Poisson likelihood) with the observed counts of a true rate T(t) = N0·e^(−t/τ_μ) + b,
// n = T/(1 + T·τ_d/(F·Δt)) (F the good frames, Δt the bin width): the
// non-paralysable loss the reduction undoes with n/(1 − n·τ_d/(F·Δt)). The
// muon lifetime is fixed (2.1969811 µs); the asymmetry must average out
// (a zero-field or longitudinal run's relaxation would bias τ_d; a high
// transverse field whose precession the bins average is what it is for).
struct DeadTimeCalibration {
  std::string file;
  std::int64_t good_frames = 0;
  std::vector<double> dead_time_us, dead_time_error_us;  // per histogram, from histogram 1
  std::vector<double> n0, background;                    // true counts per bin at t0 and per bin flat
  std::vector<double> chi2;  // the Poisson deviance at the minimum (the likelihood χ²)
  std::vector<int> ndf;
  std::vector<bool> converged;  // the fit stopped where χ² no longer falls
};

// Period 1 of `file`; throws DataError when the file gives no good frames.
DeadTimeCalibration calibrate_dead_time(const std::string& file);

// As one JSON object: file, good_frames, dead_time_us, dead_time_error_us,
// n0, background, chi2, ndf, converged (lists per histogram).
std::string dead_time_json(const DeadTimeCalibration& c, int indent = 2);

}  // namespace analysis::fit

#endif
