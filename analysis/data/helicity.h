// β-NMR asymmetries by helicity: TRIUMF's BNMR and BNQR runs flip the
// polarisation of the ⁸Li beam (helicity + and −) and count each helicity's
// forward and backward positrons apart, in four histograms: F+, F−, B+, B−
// (BNQR: R+, R−, L+, L−, right as forward).
//
// Each helicity:  A± = (F± − B±)/(F± + B±),  σ = 2√(F±B±(F± + B±))/(F± + B±)²
//                 (Poisson counts; the textbook two-counter error).
// Combined:       r = √(F+·B− / (B+·F−)),  A = (r − 1)/(r + 1),
//                 σ = r·√(1/F+ + 1/F− + 1/B+ + 1/B−)/(r + 1)²,
// in which the counters' efficiencies and the helicities' beam intensities
// cancel (each enters r once above and once below). A has the sign of the +
// helicity's asymmetry: A = a for F± = εN(1 ± a), B± = N(1 ∓ a). (bfit's
// combined asymmetry is (r' − 1)/(r' + 1) with r' = √(B+F−/(F+B−)) = 1/r: the
// same magnitude, the opposite sign.)
#ifndef ANALYSIS_DATA_HELICITY_H
#define ANALYSIS_DATA_HELICITY_H

#include <array>
#include <vector>

#include "analysis/data/run.h"

namespace analysis {

struct HelicityAsymmetry {
  std::array<int, 4> histograms{};  // F+, F−, B+, B−, counted from 1
  double t0 = 0;                    // bins from 0 (the F+ histogram's)
  std::vector<double> time;         // in the run's time unit, (i − t0)·dt
  std::vector<double> plus, plus_error, minus, minus_error, combined, combined_error;
  std::vector<double> dropped;      // times of bins left out: a counter holds no counts there
};

// The four histograms by their labels (F+, F-, B+, B- or R+, R-, L+, L-, in
// any case); throws DataError naming the labels when they are not there.
std::array<int, 4> helicity_histograms(const Run& run);

// Every bin the four histograms' good bins share, counts summed over the
// run's periods. Throws DataError.
HelicityAsymmetry helicity_asymmetry(const Run& run);

}  // namespace analysis

#endif
