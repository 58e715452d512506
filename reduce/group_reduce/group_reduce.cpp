// group_reduce: dead-time-corrected histograms summed into up to 8 groups,
// with Poisson errors.
//
// After the front end's eight reads (reduce/common/reduce.h) the module reads
// "ndt" (K), "nfgroups" (read, no effect) and "grouping" (K group numbers,
// 1..8: entry k names the group of histogram k). With C(j, i) the corrected
// count of histogram j in bin i,
//   D(g, i) = sum of C(k, i) over the k with "grouping"(k) = g
//   E(g, i) = sqrt(D(g, i))            for g = 1..G, G = largest group used.
// Every bin is kept, including those before time zero. Hands back "time"
// (L values), "data" and "error" (each 8 x L, element (g, i)). D is cleared
// over all 8 x 64000 entries at every call, so unused groups read 0; rows of E
// above G are not written and keep an earlier call's values.
//
// A negative group sum (possible only from negative raw counts, since a
// dead-time factor at or below zero is refused) gets the error sqrt(|D|): the
// spread of a count of that size, finite so that a fit can still weight the
// bin, where 0 would give it infinite weight and NaN would stop the fit. A
// console line says how many bins this touched.
#include <cmath>

#include "host/kelvradll.h"
#include "reduce/common/reduce.h"
#include "host/refuse.h"

using namespace reduce;

namespace {

constexpr int kMaxList = 512;
constexpr int kGroups = 8;

// Module-level storage, fixed in size and zero at load.
struct State {
  float C[kMaxHisto * kMaxBins];  // corrected matrix, histogram index fastest
  int grouping[kMaxList];
  float D[kGroups * kMaxBins];  // group sums, group index fastest
  float E[kGroups * kMaxBins];  // group errors, group index fastest

  int K;
  int nfgroups;
  int G;
  int extents[2];
  int ndims;
};
State g;

bool CHECK_INPUTS_K() {
  if (g.K < 0) {
    host::refuse(module(), kRefused, "\"ndt\" = %d is negative; \"grouping\" holds 0 to %d entries", g.K, kMaxHisto);
    return false;
  }
  if (g.K > kMaxHisto) {
    host::refuse(module(), kRefused, "\"ndt\" = %d exceeds the %d histograms the module holds", g.K, kMaxHisto);
    return false;
  }
  if (g.K > run().H) {
    // Rows of C above H are not refreshed by this call: they would add an
    // earlier run's counts into the groups.
    host::refuse(module(), kRefused,
                    "\"ndt\" = %d exceeds \"nhisto\" = %d: histograms above %d are not part of this run", g.K, run().H,
                    run().H);
    return false;
  }
  return true;
}

bool CHECK_GROUPS() {
  for (int k = 1; k <= g.K; ++k) {
    const int group = g.grouping[k - 1];
    if (group < 1 || group > kGroups) {
      host::refuse(module(), kRefused, "\"grouping\"(%d) = %d is outside the groups 1..%d", k, group, kGroups);
      return false;
    }
  }
  return true;
}

void REDUCE() {
  TIME_AXIS();
  const float* tau = deadt();
  const int L = run().L, H = run().H;

  // Correction of histograms 1..H; elements are independent, so bins outer
  // follows the storage order without changing a value.
  for (int i = 1; i <= L; ++i) {
    float* out = g.C + static_cast<long long>(i - 1) * kMaxHisto;
    const std::int32_t* c = bin_counts(i);
    for (int j = 1; j <= H; ++j) out[j - 1] = CORRECT(c[j - 1], tau[j - 1]);
  }

  g.G = 0;
  for (int k = 0; k < g.K; ++k)
    if (g.grouping[k] > g.G) g.G = g.grouping[k];

  for (int n = 0; n < kGroups * kMaxBins; ++n) g.D[n] = 0.0f;

  // Each D(g, i) is accumulated in increasing k in single precision; bins
  // outer gives the same sums, reading C and writing D in storage order.
  for (int i = 1; i <= L; ++i) {
    const float* c = g.C + static_cast<long long>(i - 1) * kMaxHisto;
    float* d = g.D + static_cast<long long>(i - 1) * kGroups;
    for (int k = 0; k < g.K; ++k) {
      float& s = d[g.grouping[k] - 1];
      s = static_cast<float>(double(s) + double(c[k]));
    }
  }

  int negative = 0, first_g = 0, first_i = 0;
  float first_sum = 0.0f;
  for (int i = 1; i <= L; ++i) {
    const float* d = g.D + static_cast<long long>(i - 1) * kGroups;
    float* e = g.E + static_cast<long long>(i - 1) * kGroups;
    for (int n = 0; n < g.G; ++n) {
      double v = d[n];
      if (v < 0.0) {
        if (negative++ == 0) {
          first_g = n + 1;
          first_i = i;
          first_sum = d[n];
        }
        v = -v;
      }
      e[n] = static_cast<float>(std::sqrt(v));
    }
  }
  if (negative > 0)
    NOTE("%d bin(s) have a negative group sum (first: group %d, bin %d, sum %.9g); their error is sqrt(|sum|)",
         negative, first_g, first_i, double(first_sum));
}

}  // namespace

void command_entry(void* params, void* results) {
  SET_MODULE("group_reduce");
  if (!READ_INPUTS(params)) return;
  host::get_int(params, "ndt", &g.K);
  if (!CHECK_INPUTS_K()) return;
  host::get_int(params, "nfgroups", &g.nfgroups);
  host::get_int_array(params, "grouping", g.grouping, &g.K);
  if (!CHECK_GROUPS()) return;
  BIN_WIDTH();
  if (!CHECK_DEADTIME_ALL()) return;

  REDUCE();

  host::put_real_array(results, "time", time_axis(), &run().L);
  g.extents[0] = kGroups;
  g.extents[1] = run().L;
  g.ndims = 2;
  host::put_nd_real_array(results, "data", g.D, g.extents, &g.ndims);
  host::put_nd_real_array(results, "error", g.E, g.extents, &g.ndims);
}
