// The parameter layout of the multi-dataset plug-in, for the plug-in itself
// and for a host that must hand it a vector as long as the layout implies.
//
//   P1 N_d datasets, P2 N_p kernel parameters per dataset, P3 N_l list entries
//   (counts stored as reals, truncated toward zero), then N_d (offset,
//   boundary) pairs, the N_l list entries, and one pass per list entry over
//   the N_p parameters: a parameter equal to that pass's list entry takes N_d
//   values, any other one value.
//
// The plug-in evaluates a layout only when its counts alone keep it within
// kMultiMaxPositions positions, the most a layout may imply: the counts
// bound the length whatever the list holds (each pass reads at most
// N_p + N_d − 1 values), so the check needs nothing past P3. 10 000 positions
// hold, for example, 1000 datasets with all four kernel parameters listed
// (6019 positions), or 1000 datasets with 1000 parameters and one list entry
// (4002).
#ifndef RELAX_COMMON_MULTI_LAYOUT_H
#define RELAX_COMMON_MULTI_LAYOUT_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "support/convert.h"

namespace relax {

inline constexpr int kMultiMaxCount = 1000;            // datasets, parameters, list entries: the tables' size
inline constexpr std::int64_t kMultiMaxPositions = 10000;

struct MultiCounts {
  int nd = 0, np = 0, nl = 0;
  std::int64_t most = 0;  // the most positions the counts may imply (0 when a count is refused)
  bool usable = false;    // within the tables and within kMultiMaxPositions
};

// The counts of P1 … P3. A count that is not-a-number, N_d < 1, a count
// above kMultiMaxCount, or counts whose bound passes kMultiMaxPositions make
// the layout unusable. A negative N_p or N_l runs its loops zero times.
inline MultiCounts multi_counts(float p1, float p2, float p3) {
  MultiCounts c;
  c.nd = support::trunc_saturated(p1);
  c.np = support::trunc_saturated(p2);
  c.nl = support::trunc_saturated(p3);
  if (std::isnan(p1) || std::isnan(p2) || std::isnan(p3)) return c;
  if (c.nd < 1 || c.nd > kMultiMaxCount || c.np > kMultiMaxCount || c.nl > kMultiMaxCount) return c;
  const std::int64_t d = c.nd, p = c.np > 0 ? c.np : 0, l = c.nl > 0 ? c.nl : 0;
  c.most = 3 + 2 * d + l + l * (p > 0 ? p + d - 1 : 0);
  c.usable = c.most <= kMultiMaxPositions;
  return c;
}

// The number of positions a usable layout reads (P[0 … size − 1] given);
// −1 for an unusable layout, or when the list itself lies past `size`.
inline std::int64_t multi_layout_length(const float* P, std::int64_t size) {
  if (size < 3) return -1;
  const MultiCounts c = multi_counts(P[0], P[1], P[2]);
  if (!c.usable) return -1;
  const int np = c.np > 0 ? c.np : 0, nl = c.nl > 0 ? c.nl : 0;
  const std::int64_t list = 3 + 2 * std::int64_t(c.nd);
  if (list + nl > size) return -1;
  std::int64_t k = list + nl;
  for (int m = 0; m < nl; ++m) {
    const int entry = support::trunc_saturated(P[list + m]);  // not-a-number: 0, no parameter
    k += np + (entry >= 1 && entry <= np ? c.nd - 1 : 0);
  }
  return k;
}

// What a layout implies for a host sizing the vector it hands over, whatever
// the tables hold: the positions the counts and list entries ask for, or 3 for
// a layout the plug-in refuses outright (a not-a-number count, N_d < 1), which
// reads nothing past P3. When the list entries themselves lie past `size`,
// the count up to and including them. Layouts beyond kMultiMaxPositions are
// counted in full too, so a host can say how many they ask for (the plug-in
// gives not-a-number for them without reading past P3).
inline std::int64_t multi_layout_implies(const float* P, std::int64_t size) {
  if (size < 3) return 3;
  if (std::isnan(P[0]) || std::isnan(P[1]) || std::isnan(P[2])) return 3;
  const std::int64_t nd = support::trunc_saturated(P[0]);
  const std::int64_t np = std::max<std::int64_t>(support::trunc_saturated(P[1]), 0);
  const std::int64_t nl = std::max<std::int64_t>(support::trunc_saturated(P[2]), 0);
  if (nd < 1) return 3;
  const std::int64_t head = 3 + 2 * nd + nl;
  if (head > size) return head;
  std::int64_t k = head;
  for (std::int64_t m = 0; m < nl; ++m) {
    const std::int64_t entry = support::trunc_saturated(P[3 + 2 * nd + m]);  // not-a-number: 0, no parameter
    k += np + (entry >= 1 && entry <= np ? nd - 1 : 0);
  }
  return k;  // at most 2^31 · 2^32 · 2: exact in 64 bits
}

}  // namespace relax

#endif
