// Grouping, t0 alignment, dead-time correction, background subtraction,
// packing and the forward/backward asymmetry, in double precision.
//
// A group's histograms are aligned on its first histogram: histogram h's bin
// i + s_h is added to bin i, with s_h the whole number nearest to
// t0_h − t0_first (the run's t0s; a fractional difference cannot be aligned
// without interpolating counts). Bins, background and t0 of a group are in
// its first histogram's numbering.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/data/reduction.h"
#include "analysis/data/readers.h"
#include "support/convert.h"

namespace analysis {

namespace {

std::string range_text(BinRange r) { return std::to_string(r.first) + ":" + std::to_string(r.last); }

// One group's corrected sums over bins lo..hi (first histogram's numbering).
struct Sums {
  int lo = 0;
  std::vector<double> value, variance;
  double at(int i) const { return value[std::size_t(i - lo)]; }
  double var(int i) const { return variance[std::size_t(i - lo)]; }
};

using Plan = GroupPlan;

}  // namespace

GroupPlan plan_group(const Run& run, const GroupSpec& g) {
  const std::string& f = run.file;
  const int H = run.histograms(), L = run.bins();
  if (g.histograms.empty()) data_error(f, "a group names no histogram");
  Plan plan;
  for (int h : g.histograms) {
    if (h < 1 || h > H)
      data_error(f, "a group names histogram " + std::to_string(h) + ", but the file has histograms 1 to " +
                        std::to_string(H));
    plan.members.push_back(h - 1);
  }
  const int ref = plan.members.front();
  for (int m : plan.members) plan.shift.push_back(int(std::lround(run.t0_bin[std::size_t(m)] - run.t0_bin[std::size_t(ref)])));
  plan.t0 = g.t0.value_or(run.t0_bin[std::size_t(ref)]);
  if (!(std::isfinite(plan.t0) && plan.t0 >= -1.0 && plan.t0 <= double(L)))
    data_error(f, "t0 " + std::to_string(plan.t0) + " lies outside histogram " + std::to_string(ref + 1) + " (bins 0.." +
                      std::to_string(L - 1) + ")");
  if (g.bins) {
    plan.bins = *g.bins;
  } else {
    plan.bins = {-(1 << 30), 1 << 30};
    for (std::size_t k = 0; k < plan.members.size(); ++k) {
      const int m = plan.members[k];
      plan.bins.first = std::max(plan.bins.first, run.first_good_bin[std::size_t(m)] - plan.shift[k]);
      plan.bins.last = std::min(plan.bins.last, run.last_good_bin[std::size_t(m)] - plan.shift[k]);
    }
    if (plan.bins.first > plan.bins.last)
      data_error(f, "the good bins of the group's histograms do not overlap once aligned on t0");
  }
  auto check = [&](BinRange r, const char* what) {
    if (r.first > r.last) data_error(f, std::string(what) + " " + range_text(r) + " run backwards");
    for (std::size_t k = 0; k < plan.members.size(); ++k) {
      const int a = r.first + plan.shift[k], b = r.last + plan.shift[k];
      if (a < 0 || b > L - 1)
        data_error(f, std::string(what) + " " + range_text(r) + " lie outside histogram " +
                          std::to_string(plan.members[k] + 1) + " (bins 0.." + std::to_string(L - 1) +
                          (plan.shift[k] ? ", shifted by " + std::to_string(plan.shift[k]) + " to align t0" : "") + ")");
    }
  };
  check(plan.bins, "bins");
  plan.background = g.background;
  if (plan.background) check(*plan.background, "background bins");
  return plan;
}

namespace {

// Dead time of each histogram of the run under the reduction's choice (0: none).
std::vector<double> dead_times(const Run& run, const ReductionSpec& red) {
  const std::size_t H = std::size_t(run.histograms());
  std::vector<double> tau(H, 0.0);
  if (red.dead_time == DeadTime::file && run.dead_time_us) tau = *run.dead_time_us;
  if (red.dead_time == DeadTime::given) {
    if (red.dead_time_us.size() != H)
      data_error(run.file, std::to_string(red.dead_time_us.size()) + " dead times given for " + std::to_string(H) +
                               " histograms");
    tau = red.dead_time_us;
  }
  for (std::size_t h = 0; h < H; ++h)
    if (!(std::isfinite(tau[h]) && tau[h] >= 0))
      data_error(run.file, "dead time " + std::to_string(tau[h]) + " us of histogram " + std::to_string(h + 1) +
                               " is negative or not a number");
  return tau;
}

const Period& period_of(const Run& run, const ReductionSpec& red) {
  const int P = int(run.periods.size());
  if (red.period < 1 || red.period > P)
    data_error(run.file, "period " + std::to_string(red.period) + " asked for; the file has periods 1 to " +
                             std::to_string(P));
  return run.periods[std::size_t(red.period - 1)];
}

// Summed, dead-time corrected counts of the group over lo..hi with their
// variances. The non-paralysable correction c/f, f = 1 − c·τ/(frames·Δt),
// has variance c/f⁴ (the derivative of c/f with respect to c is 1/f²).
Sums sum_group(const Run& run, const Plan& plan, const ReductionSpec& red, int lo, int hi) {
  const Period& period = period_of(run, red);
  const std::vector<double> tau = dead_times(run, red);
  const double live_time = double(period.good_frames) * run.resolution_us;
  Sums s;
  s.lo = lo;
  s.value.assign(std::size_t(hi - lo + 1), 0.0);
  s.variance.assign(std::size_t(hi - lo + 1), 0.0);
  for (std::size_t k = 0; k < plan.members.size(); ++k) {
    const int m = plan.members[k];
    const std::vector<std::int64_t>& c = period.counts[std::size_t(m)];
    const double t = tau[std::size_t(m)];
    if (t > 0 && !(live_time > 0))
      data_error(run.file, "dead-time correction needs the good frames, and the file gives none (use --deadtime none)");
    for (int i = lo; i <= hi; ++i) {
      const double n = double(c[std::size_t(i + plan.shift[k])]);
      double v = n, var = n;
      if (t > 0) {
        const double live = 1.0 - n * t / live_time;
        if (!(live > 0))
          data_error(run.file, "histogram " + std::to_string(m + 1) + " bin " + std::to_string(i + plan.shift[k]) +
                                   ": the count rate is beyond what the dead time " + std::to_string(t) +
                                   " us allows with " + std::to_string(period.good_frames) +
                                   " good frames (live fraction " + std::to_string(live) +
                                   "); are the good frames right? --deadtime none skips the correction");
        v = n / live;
        var = n / (live * live * live * live);
      }
      s.value[std::size_t(i - lo)] += v;
      s.variance[std::size_t(i - lo)] += var;
    }
  }
  return s;
}

}  // namespace

std::vector<int> parse_histogram_list(const std::string& text) {
  std::vector<int> out;
  auto bad = [&](const std::string& why) -> void {
    throw DataError("histogram list \"" + text + "\": " + why);
  };
  std::size_t i = 0;
  auto number = [&](int* v) {
    const std::size_t start = i;
    long long x = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      x = x * 10 + (text[i] - '0');
      if (x > 1000000) bad("a histogram number beyond 1000000");
      ++i;
    }
    if (i == start) bad(i < text.size() ? "\"" + std::string(1, text[i]) + "\" where a histogram number belongs"
                                        : "a histogram number is missing at the end");
    *v = int(x);
  };
  if (text.empty()) bad("it is empty");
  while (i < text.size()) {
    int a, b;
    number(&a);
    b = a;
    if (i < text.size() && text[i] == '-') {
      ++i;
      number(&b);
    }
    if (a < 1) bad("histograms count from 1");
    if (b < a) bad("the range " + std::to_string(a) + "-" + std::to_string(b) + " runs backwards");
    for (int h = a; h <= b; ++h) out.push_back(h);
    if (i < text.size()) {
      if (text[i] != ',') bad("\"" + std::string(1, text[i]) + "\" where \",\" or \"-\" belongs");
      ++i;
      if (i == text.size()) bad("a trailing comma");
    }
  }
  return out;
}

std::vector<std::string> split_items(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return items;
    start = at + 1;
  }
}

std::vector<BinRange> parse_bin_ranges(const std::string& text) {
  std::vector<BinRange> out;
  for (const std::string& item : split_items(text, ',')) {
    const std::size_t colon = item.find(':');
    const std::string a = item.substr(0, colon), b = colon == std::string::npos ? "" : item.substr(colon + 1);
    auto whole = [](const std::string& w) {
      return !w.empty() && w.size() <= 9 && w.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!whole(a) || !whole(b))
      throw DataError("bin range \"" + item + "\" is not FIRST:LAST (whole numbers, bins counted from 0)");
    const BinRange r{std::atoi(a.c_str()), std::atoi(b.c_str())};
    if (r.first > r.last) throw DataError("bin range \"" + item + "\" runs backwards");
    out.push_back(r);
  }
  if (out.size() > 2) throw DataError("\"" + text + "\" gives more than two ranges (forward's and backward's)");
  return out;
}

std::vector<double> parse_t0_list(const std::string& text) {
  std::vector<double> out;
  for (const std::string& item : split_items(text, ':')) {
    char* end = nullptr;
    const double v = std::strtod(item.c_str(), &end);
    if (item.empty() || *end || !std::isfinite(v)) throw DataError("t0 \"" + item + "\" is not a number of bins");
    out.push_back(v);
  }
  if (out.size() > 2) throw DataError("\"" + text + "\" gives more than two t0 values (forward's and backward's)");
  return out;
}

Series group_counts(const Run& run, const GroupSpec& group, const ReductionSpec& reduction) {
  const std::string& f = run.file;
  if (reduction.pack < 1) data_error(f, "packing " + std::to_string(reduction.pack) + " (it must be 1 or more)");
  const Plan plan = plan_group(run, group);
  int lo = plan.bins.first, hi = plan.bins.last;
  if (plan.background) lo = std::min(lo, plan.background->first), hi = std::max(hi, plan.background->last);
  const Sums s = sum_group(run, plan, reduction, lo, hi);

  // The background: the mean over its bins, whose variance is that of the
  // sum over n², and which is subtracted from every bin of a pack alike (so
  // a pack of N carries N² times its variance).
  double bg = 0, bg_var = 0;
  if (plan.background) {
    const int n = plan.background->last - plan.background->first + 1;
    for (int i = plan.background->first; i <= plan.background->last; ++i) bg += s.at(i), bg_var += s.var(i);
    bg /= n;
    bg_var /= double(n) * double(n);
  }

  const int N = reduction.pack;
  const int packs = (plan.bins.last - plan.bins.first + 1) / N;
  if (packs == 0)
    data_error(f, "packing " + std::to_string(N) + " leaves no whole bin in bins " + range_text(plan.bins));
  Series out;
  const double dt = run.resolution_us;
  for (int p = 0; p < packs; ++p) {
    const int first = plan.bins.first + p * N;
    double v = 0, var = 0;
    for (int i = first; i < first + N; ++i) v += s.at(i), var += s.var(i);
    v -= double(N) * bg;
    var += double(N) * double(N) * bg_var;
    // The mean of the members' times (i − t0)·Δt.
    out.time_us.push_back((double(first) + 0.5 * double(N - 1) - plan.t0) * dt);
    out.value.push_back(v);
    // A bin of no counts keeps the error of one count, so a fit can weight it.
    out.error.push_back(var > 0 ? std::sqrt(var) : 1.0);
  }
  return out;
}

Series asymmetry(const Run& run, const AsymmetrySpec& setup) {
  if (!(std::isfinite(setup.alpha) && setup.alpha > 0))
    data_error(run.file, "alpha " + std::to_string(setup.alpha) + " (it must be a positive number)");
  const Series F = group_counts(run, setup.forward, setup.reduction);
  const Series B = group_counts(run, setup.backward, setup.reduction);
  // Rows pair by time, not by row number: the groups may have different t0
  // yet share one bin range, so their first rows lie at different times.
  // Both series step by pack·Δt, so forward row k pairs with backward row
  // k + shift, the shift being the start times' difference rounded to whole
  // steps; only rows present in both are kept. The time given is the forward
  // group's; the backward row's differs from it by at most half a packed bin
  // (by none when the t0s differ by whole packs).
  Series out;
  if (F.size() == 0 || B.size() == 0) return out;
  const double step = double(setup.reduction.pack) * run.resolution_us;
  std::int32_t shift = 0;
  if (!support::nearest_in((F.time_us[0] - B.time_us[0]) / step, -std::int32_t(B.size()), std::int32_t(F.size()), &shift))
    return out;  // no time in common (or no usable bin width)
  const std::ptrdiff_t nf = std::ptrdiff_t(F.size()), nb = std::ptrdiff_t(B.size());
  const std::ptrdiff_t k0 = std::max<std::ptrdiff_t>(0, -shift);
  const std::ptrdiff_t k1 = std::min(nf, nb - shift);
  const double a = setup.alpha;
  for (std::ptrdiff_t k = k0; k < k1; ++k) {
    const std::size_t i = std::size_t(k), j = std::size_t(k + shift);
    const double f = F.value[i], b = B.value[j];
    const double sum = f + a * b;
    if (!(sum > 0)) continue;  // no asymmetry where the banks hold nothing (after background)
    const double sf = F.error[i], sb = B.error[j];
    out.time_us.push_back(F.time_us[i]);
    out.value.push_back((f - a * b) / sum);
    out.error.push_back(2.0 * a * std::sqrt(b * b * sf * sf + f * f * sb * sb) / (sum * sum));
  }
  return out;
}

}  // namespace analysis
