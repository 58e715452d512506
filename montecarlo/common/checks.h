// The checks that refuse inputs a run could not finish, bin or name. Each
// takes the simulator's traits explicitly, prints its refusal as one console
// line "<module>: <what>; nothing handed back" and returns false.
#ifndef MONTECARLO_COMMON_CHECKS_H
#define MONTECARLO_COMMON_CHECKS_H

#include "montecarlo/common/model.h"

namespace mc {

// "D" is checked before "N", since the most one muon can add depends on "D".
// "N" must be positive (the stop test follows the muon, so N ≤ 0 would still
// simulate one) and a muon's weight short of the largest 32-bit total.
bool check_N_and_D(const Traits& traits, const Inputs& in);
bool check_PW(const Traits& traits, const Inputs& in);
// `gaussian`: the field components come from the truncated Gaussian sampler,
// which divides by "HW"².
bool check_HW(const Traits& traits, const Inputs& in, bool gaussian = true);
bool check_HL(const Traits& traits, const Inputs& in);
// Positive, finite, and long enough that a muon living to the decay cap has
// at most kMaxSegments field segments on average (muon.h).
bool check_TH(const Traits& traits, const Inputs& in);
// The run tag holds five characters: -9999 to 99999.
bool check_RUNNO(const Traits& traits, const Inputs& in);

}  // namespace mc

#endif
