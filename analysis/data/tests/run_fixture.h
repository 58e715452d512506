// Small runs built in memory for the reduction tests.
#ifndef ANALYSIS_DATA_TESTS_RUN_FIXTURE_H
#define ANALYSIS_DATA_TESTS_RUN_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/data/run.h"

namespace analysis_test {

// One period of the given histograms, bin width `dt` µs, every bin good.
inline analysis::Run make_run(std::vector<std::vector<std::int64_t>> counts, std::vector<double> t0, double dt = 0.01,
                              std::int64_t frames = 100) {
  analysis::Run r;
  r.format = "text";
  r.file = "fixture.txt";
  r.resolution_us = dt;
  const std::size_t H = counts.size();
  const int L = int(counts.front().size());
  r.periods.push_back(analysis::Period{std::move(counts), frames});
  r.t0_bin = std::move(t0);
  r.first_good_bin.assign(H, 0);
  r.last_good_bin.assign(H, L - 1);
  for (std::size_t h = 0; h < H; ++h) r.labels.push_back(std::to_string(h + 1));
  return r;
}

}  // namespace analysis_test

#endif
