/*
 * Finds the four histograms of a run that carry helicity labels and turns their counts, bin by
 * bin, into a forward-backward asymmetry for each helicity and one combined from all four. The
 * label search fixes the order (forward +, forward −, backward +, backward −) that the arithmetic
 * then relies on.
 */
#include "analysis/data/helicity.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/data/readers.h"
#include "analysis/data/t0.h"

namespace analysis {

namespace {

std::string upper_trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  for (char& c : s) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

}  // namespace

std::array<int, 4> helicity_histograms(const Run& run) {
  const char* const sets[2][4] = {{"F+", "F-", "B+", "B-"}, {"R+", "R-", "L+", "L-"}};
  for (const auto& names : sets) {
    // Histograms counted from 1, so 0 means not found; where a label occurs twice the later
    // histogram wins.
    std::array<int, 4> found{};
    for (int k = 0; k < 4; ++k)
      for (std::size_t h = 0; h < run.labels.size(); ++h)
        if (upper_trimmed(run.labels[h]) == names[k]) found[std::size_t(k)] = int(h) + 1;
    if (std::all_of(found.begin(), found.end(), [](int h) { return h > 0; })) return found;
  }
  std::string labels;
  for (const std::string& l : run.labels) labels += (labels.empty() ? "" : ", ") + (l.empty() ? "\"\"" : l);
  data_error(run.file, "has no helicity histograms F+, F-, B+, B- (or R+, R-, L+, L-) among its labels (" + labels +
                           ")");
}

HelicityAsymmetry helicity_asymmetry(const Run& run) {
  HelicityAsymmetry out;
  out.histograms = helicity_histograms(run);
  std::array<std::vector<double>, 4> n;
  int first = 0, last = run.bins() - 1;
  for (int k = 0; k < 4; ++k) {
    const int h = out.histograms[std::size_t(k)] - 1;
    n[std::size_t(k)] = summed_counts(run, h);
    // Narrows to the bins good in all four: 10–900 and 12–880 leave 12–880.
    first = std::max(first, run.first_good_bin[std::size_t(h)]);
    last = std::min(last, run.last_good_bin[std::size_t(h)]);
  }
  if (first > last) data_error(run.file, "the helicity histograms' good bins share no bin");
  out.t0 = run.t0_bin[std::size_t(out.histograms[0] - 1)];
  const double dt = run.resolution_us;
  for (int i = first; i <= last; ++i) {
    const std::size_t b = std::size_t(i);
    const double fp = n[0][b], fm = n[1][b], bp = n[2][b], bm = n[3][b];
    const double t = (double(i) - out.t0) * dt;
    // Each count is a divisor below. Written negated so that a NaN also drops the bin, which keeps
    // the output vectors equally long.
    if (!(fp > 0 && fm > 0 && bp > 0 && bm > 0)) {
      out.dropped.push_back(t);
      continue;
    }
    auto split = [](double f, double bk, std::vector<double>* v, std::vector<double>* e) {
      const double s = f + bk;
      v->push_back((f - bk) / s);
      // Poisson error, 2·sqrt(f·bk/s³): counts 30 and 10 give 0.5 ± 0.137.
      e->push_back(2 * std::sqrt(f * bk * s) / (s * s));
    };
    out.time.push_back(t);
    split(fp, bp, &out.plus, &out.plus_error);
    split(fm, bm, &out.minus, &out.minus_error);
    // A constant factor on both forward or both same-helicity counts cancels here. Counts 30, 10,
    // 10, 30 give r = 3, asymmetry 0.5.
    const double r = std::sqrt(fp * bm / (bp * fm));
    out.combined.push_back((r - 1) / (r + 1));
    out.combined_error.push_back(r * std::sqrt(1 / fp + 1 / fm + 1 / bp + 1 / bm) / ((r + 1) * (r + 1)));
  }
  return out;
}

}  // namespace analysis
