// The checks every run passes after its reader, whatever the format: what
// the reduction relies on is established once, here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "analysis/data/readers.h"

namespace analysis {

void validate_run(Run& run) {
  const std::string& f = run.file;
  if (run.periods.empty()) data_error(f, "holds no histograms");
  const std::size_t H = run.periods.front().counts.size();
  if (H == 0) data_error(f, "holds no histograms");
  const std::size_t L = run.periods.front().counts.front().size();
  if (L == 0) data_error(f, "holds histograms of no bins");
  if (run.good_frames && *run.good_frames < 0) data_error(f, "has negative good frames for the run");
  if (L > std::size_t(1) << 30) data_error(f, "declares more than 2^30 bins per histogram");
  for (std::size_t p = 0; p < run.periods.size(); ++p) {
    const Period& period = run.periods[p];
    if (period.counts.size() != H)
      data_error(f, "period " + std::to_string(p + 1) + " has " + std::to_string(period.counts.size()) +
                        " histograms, period 1 has " + std::to_string(H));
    if (period.good_frames < 0) data_error(f, "period " + std::to_string(p + 1) + " has negative good frames");
    for (std::size_t h = 0; h < H; ++h) {
      if (period.counts[h].size() != L)
        data_error(f, "histogram " + std::to_string(h + 1) + " has " + std::to_string(period.counts[h].size()) +
                          " bins, histogram 1 has " + std::to_string(L));
      for (std::size_t i = 0; i < L; ++i)
        if (period.counts[h][i] < 0)
          data_error(f, "histogram " + std::to_string(h + 1) + " bin " + std::to_string(i) + " has a negative count (" +
                            std::to_string(period.counts[h][i]) + ")");
    }
  }
  if (!(std::isfinite(run.resolution_us) && run.resolution_us > 0))
    data_error(f, "has no usable bin width (" + std::to_string(run.resolution_us) + " us)");
  auto per_histogram = [&](std::size_t n, const char* what) {
    if (n != H)
      data_error(f, std::string("has ") + std::to_string(n) + " " + what + " for " + std::to_string(H) + " histograms");
  };
  per_histogram(run.t0_bin.size(), "t0 values");
  per_histogram(run.first_good_bin.size(), "first good bins");
  per_histogram(run.last_good_bin.size(), "last good bins");
  for (std::size_t h = 0; h < H; ++h) {
    const std::string which = "histogram " + std::to_string(h + 1);
    const double t0 = run.t0_bin[h];
    if (!(std::isfinite(t0) && t0 >= -1.0 && t0 <= double(L)))
      data_error(f, which + " has t0 " + std::to_string(t0) + " outside its bins 0.." + std::to_string(L - 1));
    const int first = run.first_good_bin[h], last = run.last_good_bin[h];
    if (first < 0 || last >= int(L) || first > last)
      data_error(f, which + " has good bins " + std::to_string(first) + ".." + std::to_string(last) +
                        " outside its bins 0.." + std::to_string(L - 1) + " or in the wrong order");
  }
  // Dead times are kept as the file gives them (negative entries from
  // calibration fits, even NaN): what may be applied is the reduction's call.
  if (run.dead_time_us) per_histogram(run.dead_time_us->size(), "dead times");
  if (run.grouping) per_histogram(run.grouping->size(), "grouping entries");
  // Group 0 is no group: a table of zeros (what files without a grouping
  // store in its place) puts no histogram anywhere, and is no table.
  if (run.grouping && std::all_of(run.grouping->begin(), run.grouping->end(), [](int g) { return g == 0; }))
    run.grouping.reset();
  if (run.labels.empty())
    for (std::size_t h = 0; h < H; ++h) run.labels.push_back(std::to_string(h + 1));
  per_histogram(run.labels.size(), "labels");
  for (std::size_t h = 0; h < H; ++h)
    if (run.labels[h].empty()) run.labels[h] = std::to_string(h + 1);
}

}  // namespace analysis
