#include "montecarlo/common/histograms.h"

#include <cstring>

namespace mc {

void Tally::clear() {
  std::memset(forward, 0, sizeof forward);
  std::memset(backward, 0, sizeof backward);
  std::memset(field, 0, sizeof field);
  total = 0;
  muons = 0;
}

void Tally::merge(const Tally& other) {
  for (int i = 0; i <= kTimeBins; ++i) {
    forward[i] += other.forward[i];
    backward[i] += other.backward[i];
  }
  for (int k = 0; k <= kFieldBins; ++k) field[k] += other.field[k];
  total += other.total;
  muons += other.muons;
}

}  // namespace mc
