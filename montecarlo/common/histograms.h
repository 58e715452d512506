// The time and field histograms of a run: integer sums, so tallies kept by
// separate threads add up to exactly what one tally of the same muons holds.
#ifndef MONTECARLO_COMMON_HISTOGRAMS_H
#define MONTECARLO_COMMON_HISTOGRAMS_H

#include <cstdint>

#include "montecarlo/common/detect.h"
#include "montecarlo/common/model.h"

namespace mc {

// Field bins are kept 0..5000 so that bin 0 (fields below one width in the
// simulators that count it there) stays inside storage without being written.
// Weight sums: up to 2^31 weight units may land in one bin, so 64 bits.
struct Tally {
  std::int64_t forward[kTimeBins + 1];
  std::int64_t backward[kTimeBins + 1];
  std::int64_t field[kFieldBins + 1];
  std::int64_t total;
  std::int64_t muons;

  void clear();
  // The weight a muon adds to the total: both weights when its decay falls
  // in the time table, none otherwise.
  static std::int64_t weight(const Outcome& o) {
    return o.time_bin >= 1 && o.time_bin <= kTimeBins ? std::int64_t(o.w.forward) + o.w.backward : 0;
  }
  void add(const Outcome& o) {
    if (o.time_bin >= 1 && o.time_bin <= kTimeBins) {
      forward[o.time_bin] += o.w.forward;
      backward[o.time_bin] += o.w.backward;
      total += std::int64_t(o.w.forward) + o.w.backward;
    }
    if (o.field_bin >= 0 && o.field_bin <= kFieldBins) field[o.field_bin] += 1;
    muons += 1;
  }
  void merge(const Tally& other);
};

}  // namespace mc

#endif
