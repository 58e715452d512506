// One muon: its arrival in the pulse, its decay, and the spin at decay in the
// dynamic Gaussian model and in the static models. Every draw comes from the
// calling thread's generator (random.h), in the documented order.
#ifndef MONTECARLO_COMMON_MUON_H
#define MONTECARLO_COMMON_MUON_H

#include "montecarlo/common/detect.h"
#include "montecarlo/common/model.h"

namespace mc {

// The most field segments a muon can be expected to live through: a muon
// that lives to the decay cap has cap/"TH" of them on average. A "TH" beyond
// this is refused (checks.h); kSegmentGuard ends a history at the decay after
// four times the largest mean an accepted "TH" gives (3000 standard
// deviations above it), so no input can keep the loop going, even one whose
// dwell times are all too short to move the single-precision elapsed time.
constexpr double kMaxSegments = 1.0e6;
constexpr int kSegmentGuard = 4000000;

// Arrival offset: truncated_gauss(6·"PW", 3·"PW", "PW"²). Two draws per attempt.
float arrival(const Model& m);
// Decay time: exp_deviate(2.19714), drawn again while t_d + t_p passes the cap.
float decay_time(const Model& m, float tp);

struct MuonDetail {
  float tp = 0, td = 0;
  double S[3] = {0, 0, 1};
  double B1[3] = {0, 0, 0};  // the first field
  int segments = 0;
  float mean_field = 0;
};
// Dynamic Gaussian muon (inputs PW, HW, HL, D, TH). Fills `detail` if given.
Outcome simulate_muon(const Model& m, MuonDetail* detail = nullptr);

enum class StaticField { Lorentz, Gauss5 };
// Static muon: one field for the whole life, polarization in closed form.
Outcome simulate_static_muon(const Model& m, StaticField kind, MuonDetail* detail = nullptr);

// Static polarization (1 − c²)·cos(|B|·γ·t) + c² in single precision, with
// c² = Bz²/|B|²; a zero field counts as a field along z (Sz = 1).
float static_sz(float Bx2, float By2, float Bz2, float td, float* magnitude);

// The outcome of a static muon whose field squares are known: field bin,
// weights and time bin.
Outcome static_outcome(const Model& m, float Bx2, float By2, float Bz2, float tp, float td, float* Sz = nullptr,
                       float* magnitude = nullptr);

}  // namespace mc

#endif
