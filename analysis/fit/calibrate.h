// Calibrations a user runs first on a new set-up: α from a weak-TF run.
#ifndef ANALYSIS_FIT_CALIBRATE_H
#define ANALYSIS_FIT_CALIBRATE_H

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

}  // namespace analysis::fit

#endif
