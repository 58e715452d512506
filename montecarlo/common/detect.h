// Detection weights of one muon and the bins its decay and field land in.
#ifndef MONTECARLO_COMMON_DETECT_H
#define MONTECARLO_COMMON_DETECT_H

#include <cstdint>

#include "montecarlo/common/model.h"
#include "support/convert.h"

namespace mc {

using support::nearest_in;
using support::trunc_in;

// F = (D/π²)(D + P·sin(D)/3), R = (D/π²)(D − P·sin(D)/3), each rounded to
// single precision, then weights = nearest integer (halves away from zero) of
// 10000·F and 10000·R. `sin_third` is sin(D)/3 held as a float; `pi` is the
// simulator's π.
struct Weights {
  std::int32_t forward;
  std::int32_t backward;
};
Weights detect(double P, float D, float sin_third, double pi);

// What one muon hands to the histograms.
struct Outcome {
  std::int32_t time_bin = 0;   // 1..2000, or outside when it must not count
  Weights w{0, 0};
  std::int32_t field_bin = -1;
};

// Time-bin index of a decay at t_d after an arrival at t_p, by the
// simulator's rule; 0 (never counted) when it falls outside the table.
std::int32_t time_bin(const Traits& traits, float td, float tp);

// Field-histogram bin of `value` (G) for bins of `width`, by the simulator's
// entry rule ("HW" for the 433·"HW" cut); -1 when it is not counted.
std::int32_t field_bin(const Traits& traits, float width, double value, float HW);

}  // namespace mc

#endif
