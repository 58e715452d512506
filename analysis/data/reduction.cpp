// Period combination, grouping, t0 alignment, dead-time correction,
// background subtraction, packing and the forward/backward asymmetry, in
// double precision.
//
// A group's histograms are aligned on its first histogram: histogram h's bin
// i + s_h is added to bin i, with s_h the whole number nearest to
// t0_h − t0_first (the run's t0s, or the prompt peaks'; a fractional
// difference cannot be aligned without interpolating counts). Bins,
// background and t0 of a group are in its first histogram's numbering. The
// two groups of an asymmetry are paired the same way, at equal offsets from
// their own t0s (plan_asymmetry).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/data/reduction.h"
#include "analysis/data/readers.h"
#include "analysis/data/t0.h"
#include "support/convert.h"

namespace analysis {

namespace {

std::string range_text(BinRange r) { return std::to_string(r.first) + ":" + std::to_string(r.last); }

// One group's corrected sums over bins lo..hi (first histogram's numbering).
struct Sums {
  // The bin that value[0] and variance[0] belong to. at and var take bin numbers, not indices:
  // with lo = 100, bin 103 is at index 3. The caller keeps i within the summed range.
  int lo = 0;
  std::vector<double> value, variance;
  double at(int i) const { return value[std::size_t(i - lo)]; }
  double var(int i) const { return variance[std::size_t(i - lo)]; }
};

using Plan = GroupPlan;

// The key names the setting that was refused, apart from the message, so that in_group can put the
// group's name before it.
[[noreturn]] void refuse(const std::string& key, const std::string& file, const std::string& what) {
  throw ReductionError(key, file + ": " + what);
}

// The t0 each member is aligned on: the run's, or the prompt peak's.
std::vector<double> member_t0s(const Run& run, const GroupSpec& g, const std::vector<int>& members) {
  // One t0 per member in the members' order; plan_group relies on that to keep shift and members
  // on the same index.
  std::vector<double> t0;
  for (int m : members) {
    if (!g.t0_from_data) {
      t0.push_back(run.t0_bin[std::size_t(m)]);
      continue;
    }
    // A DataError carries no key, so it is turned into a ReductionError with the key t0, which
    // in_group can then assign to its group.
    try {
      t0.push_back(t0_from_data(run, m));
    } catch (const DataError& e) {
      throw ReductionError("t0", e.what());
    }
  }
  return t0;
}

}  // namespace

// Settles a group's members (0-based), shifts, t0, bins and background, and refuses what sum_group
// could not index. Once it returns, the bins and the background, moved by any member's shift, lie
// inside 0..L-1, and so does every bin between the two.
GroupPlan plan_group(const Run& run, const GroupSpec& g) {
  const std::string& f = run.file;
  const int H = run.histograms(), L = run.bins();
  Plan plan;
  if (g.file_group) {
    const std::string key = "group", name = "the file's group " + std::to_string(*g.file_group);
    if (!run.grouping) refuse(key, f, name + " asked for, but the file has no grouping table");
    // Both lengths bound the loop: histograms past the end of a shorter table belong to no group.
    for (int h = 0; h < H && h < int(run.grouping->size()); ++h)
      if ((*run.grouping)[std::size_t(h)] == *g.file_group) plan.members.push_back(h);
    if (plan.members.empty()) refuse(key, f, name + " holds no histogram");
  } else {
    if (g.histograms.empty()) refuse("histograms", f, "a group names no histogram");
    for (int h : g.histograms) {
      if (h < 1 || h > H)
        refuse("histograms", f, "a group names histogram " + std::to_string(h) + ", but the file has histograms 1 to " +
                                    std::to_string(H));
      // A histogram twice would count its muons twice.
      if (std::find(plan.members.begin(), plan.members.end(), h - 1) != plan.members.end())
        refuse("histograms", f, "a group names histogram " + std::to_string(h) + " twice");
      // Requests count histograms from 1 and members index the run's vectors from 0, which is why
      // messages add 1 again.
      plan.members.push_back(h - 1);
    }
  }
  const int ref = plan.members.front();
  const std::vector<double> t0s = member_t0s(run, g, plan.members);
  // The first shift is 0 by construction. With t0s 100.0, 102.6 and 99.2 the shifts are 0, 3 and
  // -1.
  for (double t : t0s) plan.shift.push_back(int(std::lround(t - t0s.front())));  // t0s are finite, inside the histogram
  // A given t0 moves only the origin of time; the shifts above still come from the members' own
  // t0s.
  plan.t0 = g.t0.value_or(t0s.front());
  // The limits leave one bin of room on either side of the histogram, and a t0 that is not a
  // number fails the test as well.
  if (!(std::isfinite(plan.t0) && plan.t0 >= -1.0 && plan.t0 <= double(L)))
    refuse("t0", f, "t0 " + std::to_string(plan.t0) + " lies outside histogram " + std::to_string(ref + 1) + " (bins 0.." +
                        std::to_string(L - 1) + ")");
  if (g.bins) {
    plan.bins = *g.bins;
  } else {
    // The start values are wide enough for the first member to replace them. Each member's good
    // bins are brought to the first histogram's numbering by taking off its shift: 10..900 with
    // shift 0 and 12..905 with shift 3, which becomes 9..902, overlap in 10..900.
    plan.bins = {-(1 << 30), 1 << 30};
    for (std::size_t k = 0; k < plan.members.size(); ++k) {
      const int m = plan.members[k];
      plan.bins.first = std::max(plan.bins.first, run.first_good_bin[std::size_t(m)] - plan.shift[k]);
      plan.bins.last = std::min(plan.bins.last, run.last_good_bin[std::size_t(m)] - plan.shift[k]);
    }
    if (plan.bins.first > plan.bins.last)
      refuse("bins", f, "the good bins of the group's histograms do not overlap once aligned on t0");
  }
  // Takes a range in the first histogram's numbering and tests it where each member will really be
  // read. Bins 0..99 pass for the first histogram, yet a member with shift -1 would start at bin
  // -1, so the range is refused.
  auto check = [&](BinRange r, const char* key, const char* what) {
    if (r.first > r.last) refuse(key, f, std::string(what) + " " + range_text(r) + " run backwards");
    for (std::size_t k = 0; k < plan.members.size(); ++k) {
      const int a = r.first + plan.shift[k], b = r.last + plan.shift[k];
      if (a < 0 || b > L - 1)
        refuse(key, f, std::string(what) + " " + range_text(r) + " lie outside histogram " +
                           std::to_string(plan.members[k] + 1) + " (bins 0.." + std::to_string(L - 1) +
                           (plan.shift[k] ? ", shifted by " + std::to_string(plan.shift[k]) + " to align t0" : "") + ")");
    }
  };
  check(plan.bins, "bins", "bins");
  plan.background = g.background;
  if (!std::isfinite(g.fixed_background)) refuse("background", f, "the fixed background is not a finite number");
  plan.fixed_background = g.fixed_background;
  if (plan.background) check(*plan.background, "background", "background bins");
  return plan;
}

// Plans the first run as if it were alone, then each further run on its own t0, and stores in
// added the offset from the first run's bins to that run's. Entry k - 1 of added belongs to
// runs[k] and keeps a pointer to it, so the runs must outlive the plan.
GroupPlan plan_group(const std::vector<const Run*>& runs, const GroupSpec& g) {
  if (runs.empty() || !runs.front()) throw DataError("no run to reduce");
  const Run& first = *runs.front();
  GroupPlan plan = plan_group(first, g);
  if (runs.size() == 1) return plan;
  // Each run aligns on its own t0, the first's too where a t0 is given.
  GroupSpec own = g;
  // A given t0, bins and background are in the first run's numbering and would be wrong in another
  // run, so each added run is planned without them. Its members and the choice of t0 source stay
  // the same.
  own.t0.reset();
  own.bins.reset();
  own.background.reset();
  // Offsets must compare t0s found in the same way. If 105 is given while the first run's own t0
  // is 100 and the second's is 102, the second run is offset by 2 bins, not by -3.
  const double first_t0 = g.t0 ? plan_group(first, own).t0 : plan.t0;
  for (std::size_t k = 1; k < runs.size(); ++k) {
    const Run& r = *runs[k];
    if (r.histograms() != first.histograms())
      refuse("file", r.file, "has " + std::to_string(r.histograms()) + " histograms and " + first.file + " has " +
                                 std::to_string(first.histograms()) + ": co-added runs need the same histograms");
    // The tolerance is relative, one part in 10^9, so rounding in the stored width passes. Written
    // with the negation, the test also refuses a width that is not a number.
    if (!(std::abs(r.resolution_us - first.resolution_us) <= 1e-9 * first.resolution_us))
      refuse("file", r.file, "has bins of " + std::to_string(r.resolution_us) + " us and " + first.file + " of " +
                                 std::to_string(first.resolution_us) + " us: co-added runs need the same bin width");
    GroupPlan::Added a;
    a.run = &r;
    a.plan = plan_group(r, own);
    // Two files may hold different tables for the same group number; adding them would mix the
    // counts of different histograms, and the offset would compare t0s of different ones.
    if (a.plan.members != plan.members)
      refuse("group", r.file, "the group holds other histograms in this run than in " + first.file);
    const int L = r.bins();
    // The offset leads from the first run to this one: bin i there is added to bin i + offset
    // here. Going back to the first run's numbering therefore subtracts it.
    if (!support::nearest_in(a.plan.t0 - first_t0, -2 * L, 2 * L, &a.offset))
      refuse("t0", r.file, "its t0 cannot be aligned on " + first.file + "'s");
    // Only bins taken from the good bins shrink to what the runs share: 50..950 in a run with
    // offset 3 count as 47..947 here. Bins that were asked for stay as they are, and the check
    // below refuses them if a run cannot supply them.
    if (!g.bins) {
      plan.bins.first = std::max(plan.bins.first, a.plan.bins.first - a.offset);
      plan.bins.last = std::min(plan.bins.last, a.plan.bins.last - a.offset);
      if (plan.bins.first > plan.bins.last)
        refuse("bins", r.file, "its good bins and those of " + first.file + " share no time from t0");
    }
    plan.added.push_back(std::move(a));
  }
  // Every run holds the bins and the background used, once aligned.
  for (const GroupPlan::Added& a : plan.added) {
    const int L = a.run->bins();
    // Two steps lead to a bin of an added run: the offset to its first member, then the member's
    // own shift. Bin 10 with offset 3 and shift -1 is read at bin 12. sum_group forms the same
    // index, so the two must change together.
    auto check = [&](BinRange range, const char* key, const char* what) {
      for (std::size_t m = 0; m < a.plan.members.size(); ++m) {
        const int lo = range.first + a.offset + a.plan.shift[m], hi = range.last + a.offset + a.plan.shift[m];
        if (lo < 0 || hi > L - 1)
          refuse(key, a.run->file, std::string(what) + " " + range_text(range) + " of " + first.file + " lie at " +
                                       range_text({lo, hi}) + " in histogram " +
                                       std::to_string(a.plan.members[m] + 1) + " of this co-added run, outside its bins 0.." +
                                       std::to_string(L - 1));
      }
    };
    check(plan.bins, "bins", "bins");
    if (plan.background) check(*plan.background, "background", "background bins");
  }
  return plan;
}

namespace {

// Dead time of each histogram of the run under the reduction's choice (0: none).
// The file's table is applied as it stands, small negative entries (which
// calibration fits give a few detectors) included; an entry that is not a
// number is refused, but only for a histogram a group uses.
std::vector<double> dead_times(const Run& run, const ReductionSpec& red, const Plan& plan) {
  const std::size_t H = std::size_t(run.histograms());
  std::vector<double> tau(H, 0.0);
  // A table that is missing or does not have one entry per histogram leaves the zeros in place,
  // and sum_group then corrects nothing.
  if (red.dead_time == DeadTime::file && run.dead_time_us && run.dead_time_us->size() == H) {
    tau = *run.dead_time_us;
    for (int m : plan.members)
      if (!std::isfinite(tau[std::size_t(m)]))
        refuse("dead_time", run.file, "histogram " + std::to_string(m + 1) + " has dead time " +
                                          std::to_string(tau[std::size_t(m)]) +
                                          " in the file's table (--dead-time none ignores the table)");
  }
  // Given dead times are judged for all histograms, used or not, and may not be negative, unlike
  // the file's. The same list serves every co-added run, as sum_group comes here once for each.
  if (red.dead_time == DeadTime::given) {
    if (red.dead_time_us.size() != H)
      refuse("dead_time", run.file, std::to_string(red.dead_time_us.size()) + " dead times given for " +
                                        std::to_string(H) + " histograms");
    tau = red.dead_time_us;
    for (std::size_t h = 0; h < H; ++h)
      if (!(std::isfinite(tau[h]) && tau[h] >= 0))
        refuse("dead_time", run.file, "dead time " + std::to_string(tau[h]) + " us of histogram " +
                                          std::to_string(h + 1) + " is negative or not a number");
  }
  return tau;
}

// Terms count periods from 1. sum_group calls this before it indexes run.periods, so each co-added
// run is checked against its own number of periods.
void check_periods(const Run& run, const ReductionSpec& red) {
  const int P = int(run.periods.size());
  for (const PeriodTerm& t : red.period.terms)
    if (t.period < 1 || t.period > P)
      refuse("period", run.file, "period " + std::to_string(t.period) + " asked for; the file has " +
                                     (P == 1 ? std::string("one period") : "periods 1 to " + std::to_string(P)));
}

// Summed, dead-time corrected counts of the group over lo..hi with their
// variances, the periods combined bin by bin. The non-paralysable correction
// c/f, f = 1 − c·τ/(frames·Δt) (each period with its own frames), has
// variance c/f⁴ (the derivative of c/f with respect to c is 1/f²); a
// difference of periods adds their variances.
Sums sum_group(const Run& run, const Plan& plan, const ReductionSpec& red, int lo, int hi) {
  check_periods(run, red);
  const std::vector<double> tau = dead_times(run, red, plan);
  Sums s;
  s.lo = lo;
  s.value.assign(std::size_t(hi - lo + 1), 0.0);
  s.variance.assign(std::size_t(hi - lo + 1), 0.0);
  for (const PeriodTerm& term : red.period.terms) {
    const Period& period = run.periods[std::size_t(term.period - 1)];
    // The total time one bin was open over all frames, in microseconds like the dead time, so that
    // n·t / live_time below is a pure fraction.
    const double live_time = double(period.good_frames) * run.resolution_us;
    const double sign = double(term.sign);
    for (std::size_t k = 0; k < plan.members.size(); ++k) {
      const int m = plan.members[k];
      const std::vector<std::int64_t>& c = period.counts[std::size_t(m)];
      const double t = tau[std::size_t(m)];
      // Frames matter only where there is something to correct: a run without them can still be
      // reduced if the dead times used are 0.
      if (t != 0 && !(live_time > 0))
        refuse("dead_time", run.file,
               "dead-time correction needs the good frames, and the file gives none for period " +
                   std::to_string(term.period) + " (use --dead-time none)");
      for (int i = lo; i <= hi; ++i) {
        const double n = double(c[std::size_t(i + plan.shift[k])]);
        double v = n, var = n;
        if (t != 0) {
          // With 1000 counts, a dead time of 0.01 us and 10000 frames of 0.016 us bins, live_time
          // is 160 us and live is 1 - 10/160 = 0.9375. The count becomes 1066.7 and its variance
          // 1294.5. A negative dead time makes live larger than 1 and lowers the count.
          const double live = 1.0 - n * t / live_time;
          if (!(live > 0))
            refuse("dead_time", run.file,
                   "histogram " + std::to_string(m + 1) + " bin " + std::to_string(i + plan.shift[k]) +
                       ": the count rate is beyond what the dead time " + std::to_string(t) + " us allows with " +
                       std::to_string(period.good_frames) + " good frames (live fraction " + std::to_string(live) +
                       "); are the good frames right? --dead-time none skips the correction");
          v = n / live;
          var = n / (live * live * live * live);
        }
        // The sign touches the value only. Without dead time, 500 counts in an added period and
        // 300 in a subtracted one give the value 200 with variance 800.
        s.value[std::size_t(i - lo)] += sign * v;
        s.variance[std::size_t(i - lo)] += var;
      }
    }
  }
  // Co-added runs: each its own counts, corrected with its own dead times
  // and frames, at the first run's bins once aligned.
  for (const GroupPlan::Added& a : plan.added) {
    // The recursion is one level deep, because the plan of an added run comes from the single-run
    // plan_group and has no added runs itself. Both ranges are equally long, so index j is the
    // same time from t0 in both.
    const Sums p = sum_group(*a.run, a.plan, red, lo + a.offset, hi + a.offset);
    for (std::size_t j = 0; j < s.value.size(); ++j) s.value[j] += p.value[j], s.variance[j] += p.variance[j];
  }
  return s;
}

// The packed series of a planned group.
Series group_series(const Run& run, const Plan& plan, const ReductionSpec& reduction) {
  const std::string& f = run.file;
  int lo = plan.bins.first, hi = plan.bins.last;
  // One sum covers the bins and the background together. It also takes in the bins between them,
  // so a count rate too high for the dead time there refuses the group too.
  if (plan.background) lo = std::min(lo, plan.background->first), hi = std::max(hi, plan.background->last);
  const Sums s = sum_group(run, plan, reduction, lo, hi);

  // The background: the mean over its bins, whose variance is that of the
  // sum over n², and which is subtracted from every bin of a pack alike (so
  // a pack of N carries N² times its variance).
  double bg = 0, bg_var = 0;
  if (plan.background) {
    const int n = plan.background->last - plan.background->first + 1;
    for (int i = plan.background->first; i <= plan.background->last; ++i) bg += s.at(i), bg_var += s.var(i);
    // 400 counts in 100 background bins give bg = 4 and bg_var = 400/10000 = 0.04. A pack of 10
    // bins then loses 40 counts and gains 100 · 0.04 = 4 in variance.
    bg /= n;
    bg_var /= double(n) * double(n);
  }

  const int N = reduction.pack;
  // The division drops an incomplete pack at the end: bins 0..104 packed by 10 give ten packs, and
  // bins 100..104 go unused.
  const int packs = (plan.bins.last - plan.bins.first + 1) / N;
  if (packs == 0) refuse("pack", f, "packing " + std::to_string(N) + " leaves no whole bin in bins " + range_text(plan.bins));
  Series out;
  const double dt = run.resolution_us;
  for (int p = 0; p < packs; ++p) {
    const int first = plan.bins.first + p * N;
    double v = 0, var = 0;
    for (int i = first; i < first + N; ++i) v += s.at(i), var += s.var(i);
    // The fixed background comes off on top of the measured one. It counts as exact, so it adds
    // nothing to the variance.
    v -= double(N) * (bg + plan.fixed_background);
    var += double(N) * double(N) * bg_var;
    // The mean of the members' times (i − t0)·Δt.
    out.time_us.push_back((double(first) + 0.5 * double(N - 1) - plan.t0) * dt);
    out.value.push_back(v);
    // A bin of no counts keeps the error of one count, so a fit can weight it.
    out.error.push_back(var > 0 ? std::sqrt(var) : 1.0);
  }
  return out;
}

// Has to come before group_series, which divides the number of bins by pack; group_counts and
// asymmetry both call it ahead of their plans.
void check_pack(const Run& run, const ReductionSpec& reduction) {
  if (reduction.pack < 1) refuse("pack", run.file, "packing " + std::to_string(reduction.pack) + " (it must be 1 or more)");
}

// A group's refusal under the group's key ("forward.t0").
template <class F>
auto in_group(const std::string& name, F body) -> decltype(body()) {
  try {
    return body();
  } catch (const ReductionError& e) {
    // A key that already has a dot has its group, and the other four belong to no single group, so
    // these are rethrown unchanged. Thus t0 refused for the backward group becomes backward.t0,
    // while pack stays pack.
    if (e.key.find('.') != std::string::npos || e.key == "pack" || e.key == "period" || e.key == "dead_time" ||
        e.key == "file")
      throw;
    throw ReductionError(name + "." + e.key, e.what());
  }
}

}  // namespace

// Reads "1-3,7" as 1, 2, 3, 7. Order and repeats are kept as written; plan_group is where a repeat
// or a number beyond the file's histograms is refused. bad always throws, so the code after a call
// to it may rely on the condition having passed.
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
      // Testing after each digit keeps x far from overflow however long the number is, and it also
      // bounds how many entries one range can add.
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
      // The loop would simply end here and accept the text, so a comma with nothing after it needs
      // its own test.
      if (i == text.size()) bad("a trailing comma");
    }
  }
  return out;
}

// Empty pieces are kept: "a,,b" gives three items and an empty text gives one empty item. The
// parsers below rely on this to refuse a doubled or trailing separator.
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
    // Nine digits at most keep atoi inside int, as 999999999 is less than 2^31 - 1. Since only
    // digits pass, signs and blanks are refused and no bin is negative.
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
    // Each test catches something the others miss: an empty item leaves *end at the terminator,
    // "12x" leaves text unread, and strtod accepts "inf" and "nan" as numbers.
    if (item.empty() || *end || !std::isfinite(v)) throw DataError("t0 \"" + item + "\" is not a number of bins");
    out.push_back(v);
  }
  if (out.size() > 2) throw DataError("\"" + text + "\" gives more than two t0 values (forward's and backward's)");
  return out;
}

Series group_counts(const Run& run, const GroupSpec& group, const ReductionSpec& reduction, GroupPlan* plan_out) {
  return group_counts(std::vector<const Run*>{&run}, group, reduction, plan_out);
}

Series group_counts(const std::vector<const Run*>& runs, const GroupSpec& group, const ReductionSpec& reduction,
                    GroupPlan* plan_out) {
  if (runs.empty() || !runs.front()) throw DataError("no run to reduce");
  const Run& run = *runs.front();
  check_pack(run, reduction);
  const Plan plan = in_group("group", [&] { return plan_group(runs, group); });
  // Handed out before the counts are summed, so the caller has the plan even when group_series
  // refuses.
  if (plan_out) *plan_out = plan;
  return in_group("group", [&] { return group_series(run, plan, reduction); });
}

// The asked bins are those plan_group settled on, whether given or taken from the good bins, so
// this tells whether pairing the two groups cut either of them.
bool AsymmetryPlan::trimmed() const {
  auto same = [](BinRange a, BinRange b) { return a.first == b.first && a.last == b.last; };
  return !same(forward.bins, forward_asked) || !same(backward.bins, backward_asked);
}

AsymmetryPlan plan_asymmetry(const Run& run, const AsymmetrySpec& setup) {
  return plan_asymmetry(std::vector<const Run*>{&run}, setup);
}

// Plans the two groups separately, then cuts both to the stretch of time from t0 that they share.
// They end with equally many bins, which lets asymmetry_rows pair packs by index. The cut only
// narrows ranges that plan_group has already checked, in the co-added runs too, so they need no
// second check.
AsymmetryPlan plan_asymmetry(const std::vector<const Run*>& runs, const AsymmetrySpec& setup) {
  if (runs.empty() || !runs.front()) throw DataError("no run to reduce");
  const Run& run = *runs.front();
  AsymmetryPlan ap;
  ap.forward = in_group("forward", [&] { return plan_group(runs, setup.forward); });
  ap.backward = in_group("backward", [&] { return plan_group(runs, setup.backward); });
  ap.forward_asked = ap.forward.bins;
  ap.backward_asked = ap.backward.bins;
  const int L = run.bins();
  if (!support::nearest_in(ap.backward.t0 - ap.forward.t0, -2 * L, 2 * L, &ap.shift))
    refuse("backward.t0", run.file, "the groups' t0s cannot be paired");
  // Forward bin i and backward bin i + shift lie at the same offset from
  // their t0s; keep the offsets both groups cover.
  const int lo = std::max(ap.forward.bins.first, ap.backward.bins.first - ap.shift);
  // Forward bins 10..900 at t0 100 and backward bins 15..900 at t0 103 have shift 3. The backward
  // bins count as 12..897 in the forward numbering, so forward keeps 12..897 and backward 15..900.
  const int hi = std::min(ap.forward.bins.last, ap.backward.bins.last - ap.shift);
  if (lo > hi)
    refuse("bins", run.file, "the forward bins " + range_text(ap.forward.bins) + " (t0 " + std::to_string(ap.forward.t0) +
                                 ") and the backward bins " + range_text(ap.backward.bins) + " (t0 " +
                                 std::to_string(ap.backward.t0) + ") share no time from t0");
  ap.forward.bins = {lo, hi};
  ap.backward.bins = {lo + ap.shift, hi + ap.shift};
  // Trimming is reported only when the caller gave bins for a group; bins that came from the good
  // bins are cut without a note.
  if (ap.trimmed() && (setup.forward.bins || setup.backward.bins))
    ap.notes.push_back("note: bins trimmed to the times from t0 both groups cover: forward " +
                       range_text(ap.forward_asked) + " -> " + range_text(ap.forward.bins) + ", backward " +
                       range_text(ap.backward_asked) + " -> " + range_text(ap.backward.bins));
  if (runs.size() > 1) {
    auto bins = [](int offset) { return (offset < 0 ? "" : "+") + std::to_string(offset); };
    std::string added;
    // Both groups were planned from the same list of runs, so entry k is the same run in each. Its
    // two offsets differ when the groups' t0s moved by different amounts between the runs.
    for (std::size_t k = 0; k < ap.forward.added.size() && k < ap.backward.added.size(); ++k) {
      const int f = ap.forward.added[k].offset, b = ap.backward.added[k].offset;
      added += std::string(added.empty() ? "" : ", ") + ap.forward.added[k].run->file + " (t0 " + bins(f) +
               (f == b ? " bins" : " bins forward, " + bins(b) + " backward") + ")";
    }
    ap.notes.push_back("note: " + std::to_string(runs.size() - 1) + " run" + (runs.size() > 2 ? "s" : "") +
                       " co-added to " + run.file + ", each aligned on its own t0" +
                       (setup.reduction.dead_time == DeadTime::none
                            ? std::string()
                            : " and dead-time corrected with its own table and frames") +
                       ": " + added);
  }
  const std::vector<int> negative = negative_dead_times(run, setup.reduction, {&ap.forward, &ap.backward});
  if (!negative.empty())
    ap.notes.push_back("warning: the file's dead-time table is negative for histogram" +
                       std::string(negative.size() > 1 ? "s " : " ") + histogram_list_text(negative) +
                       "; applied as given");
  return ap;
}

// Returns histogram numbers counted from 1. It calls itself for each added run, which brings its
// own table, so a histogram is listed if it is negative in any of the runs.
std::vector<int> negative_dead_times(const Run& run, const ReductionSpec& reduction,
                                     const std::vector<const GroupPlan*>& groups) {
  std::vector<int> out;
  if (reduction.dead_time != DeadTime::file) return out;
  for (const GroupPlan* g : groups) {
    for (int m : g->members)
      if (run.dead_time_us && std::size_t(m) < run.dead_time_us->size() && (*run.dead_time_us)[std::size_t(m)] < 0)
        out.push_back(m + 1);
    for (const GroupPlan::Added& a : g->added) {
      const std::vector<int> more = negative_dead_times(*a.run, reduction, {&a.plan});
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  // unique removes only neighbouring repeats, so the sort must come first; a histogram negative in
  // several runs or groups is then named once. histogram_list_text also needs ascending order to
  // find its ranges.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Joins consecutive numbers: 1, 2, 3, 7 become "1-3,7", a form parse_histogram_list reads back.
// The numbers should ascend without repeats; an empty list gives an empty text.
std::string histogram_list_text(const std::vector<int>& h) {
  std::string s;
  for (std::size_t k = 0; k < h.size();) {
    std::size_t e = k;
    while (e + 1 < h.size() && h[e + 1] == h[e] + 1) ++e;
    s += (s.empty() ? "" : ",") + std::to_string(h[k]) + (e > k ? "-" + std::to_string(h[e]) : "");
    k = e + 1;
  }
  return s;
}

namespace {

// The asymmetry of every packed row of the planned groups under one period
// selection; ok[k] false where F + αB is not positive (no asymmetry).
struct Rows {
  // Rows without an asymmetry stay here with value and error 0, so that the rows of two period
  // selections still match by index.
  Series s;
  std::vector<char> ok;
};

Rows asymmetry_rows(const Run& run, const AsymmetryPlan& ap, double a, const ReductionSpec& reduction) {
  // Both groups cover the same offsets from their t0s, so row k of one pairs
  // with row k of the other. The time given is the forward group's; the
  // backward row's differs from it by the t0s' fractional difference only.
  const Series F = in_group("forward", [&] { return group_series(run, ap.forward, reduction); });
  const Series B = in_group("backward", [&] { return group_series(run, ap.backward, reduction); });
  Rows r;
  for (std::size_t k = 0; k < F.size() && k < B.size(); ++k) {
    const double f = F.value[k], b = B.value[k];
    const double sum = f + a * b;
    const double sf = F.error[k], sb = B.error[k];
    const bool ok = sum > 0;  // no asymmetry where the banks hold nothing (after background)
    r.s.time_us.push_back(F.time_us[k]);
    r.s.value.push_back(ok ? (f - a * b) / sum : 0.0);
    // The derivatives of the asymmetry by F and B have the sizes 2αB/sum² and 2αF/sum²; alpha
    // itself counts as exact. With alpha 1, F = 600, B = 400 and errors √600 and √400, the
    // asymmetry is 0.2 and its error 0.031.
    r.s.error.push_back(ok ? 2.0 * a * std::sqrt(b * b * sf * sf + f * f * sb * sb) / (sum * sum) : 0.0);
    r.ok.push_back(ok);
  }
  return r;
}

}  // namespace

Series asymmetry(const Run& run, const AsymmetrySpec& setup, AsymmetryPlan* plan_out) {
  return asymmetry(std::vector<const Run*>{&run}, setup, plan_out);
}

// Checks alpha and packing, plans the groups, forms a row for every pack and only then removes
// those without an asymmetry. Removing them earlier would break the pairing of rows between the
// two period selections.
Series asymmetry(const std::vector<const Run*>& runs, const AsymmetrySpec& setup, AsymmetryPlan* plan_out) {
  if (runs.empty() || !runs.front()) throw DataError("no run to reduce");
  const Run& run = *runs.front();
  if (!(std::isfinite(setup.alpha) && setup.alpha > 0))
    refuse("alpha", run.file, "alpha " + std::to_string(setup.alpha) + " (it must be a positive number)");
  check_pack(run, setup.reduction);
  AsymmetryPlan ap = plan_asymmetry(runs, setup);
  const double a = setup.alpha;
  Rows rows;
  if (!setup.reduction.period.differenced()) {
    rows = asymmetry_rows(run, ap, a, setup.reduction);
  } else {
    // Red − green: the periods' own asymmetries, each from its own counts,
    // subtracted on the common grid; independent counts, so the variances add.
    check_periods(run, setup.reduction);
    // Each selection becomes a plain sum of periods: for "1-2", plus holds period 1 and minus
    // holds period 2 with its sign turned positive. Counts are never subtracted between periods on
    // this path.
    ReductionSpec plus = setup.reduction, minus = setup.reduction;
    plus.period = setup.reduction.period.added();
    minus.period = setup.reduction.period.subtracted();
    rows = asymmetry_rows(run, ap, a, plus);
    const Rows m = asymmetry_rows(run, ap, a, minus);
    // Both selections use the same plan and packing, so they have the same rows. A row is valid
    // only if both sides are, since the 0 that stands in for a missing asymmetry would otherwise
    // be subtracted as if measured.
    for (std::size_t k = 0; k < rows.s.size(); ++k) {
      rows.ok[k] = rows.ok[k] && m.ok[k];
      rows.s.value[k] -= m.s.value[k];
      rows.s.error[k] = std::hypot(rows.s.error[k], m.s.error[k]);
    }
  }
  Series out;
  for (std::size_t k = 0; k < rows.s.size(); ++k) {
    if (!rows.ok[k]) {
      ap.dropped_us.push_back(rows.s.time_us[k]);
      // The row number is kept beside the time because dropped_note needs it to tell which dropped
      // points were neighbours.
      ap.dropped_rows.push_back(k);
      continue;
    }
    out.time_us.push_back(rows.s.time_us[k]);
    out.value.push_back(rows.s.value[k]);
    out.error.push_back(rows.s.error[k]);
  }
  // Handed over last, when the dropped rows are known; a refusal before this leaves plan_out
  // untouched.
  if (plan_out) *plan_out = std::move(ap);
  return out;
}

// Joins neighbouring rows into one stretch: dropped rows 4, 5, 6 and 9 are written as the time of
// row 4 "to" that of row 6, then that of row 9. time_unit is only appended, so it must be the unit
// the plan's times are already in.
std::string dropped_note(const AsymmetryPlan& plan, const std::string& time_unit) {
  const std::size_t n = plan.dropped_us.size();
  if (n == 0) return "";
  auto t = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return std::string(buf);
  };
  std::string s = "note: " + std::to_string(n) + (n == 1 ? " point" : " points") +
                  " left out, where F + alpha*B is not positive (no counts to form an asymmetry): t = ";
  for (std::size_t k = 0; k < n;) {
    std::size_t e = k;
    while (e + 1 < n && plan.dropped_rows[e + 1] == plan.dropped_rows[e] + 1) ++e;
    s += (k ? ", " : "") + t(plan.dropped_us[k]) + (e > k ? " to " + t(plan.dropped_us[e]) : "");
    k = e + 1;
  }
  return s + " " + time_unit;
}

std::string Periods::text() const {
  std::string s;
  // The first term shows its sign only when negative, so added periods 1 and 2 with 3 subtracted
  // read "1+2-3", as parse_periods takes them.
  for (const PeriodTerm& t : terms) s += (s.empty() ? (t.sign < 0 ? "-" : "") : (t.sign < 0 ? "-" : "+")) + std::to_string(t.period);
  return s;
}

// asymmetry uses this to subtract asymmetries instead of counts. group_counts does not ask: there
// sum_group applies the signs to the counts themselves.
bool Periods::differenced() const {
  return std::any_of(terms.begin(), terms.end(), [](const PeriodTerm& t) { return t.sign < 0; });
}

Periods Periods::added() const {
  Periods p;
  p.terms.clear();
  for (const PeriodTerm& t : terms)
    if (t.sign > 0) p.terms.push_back(t);
  return p;
}

// The terms come back with sign 1, so their counts add up to a positive sum; the caller does the
// subtraction.
Periods Periods::subtracted() const {
  Periods p;
  p.terms.clear();
  for (const PeriodTerm& t : terms)
    if (t.sign < 0) p.terms.push_back(PeriodTerm{t.period, 1});
  return p;
}

// Reads period numbers joined by + or -, such as "1+2-3", without blanks. Whether the file has
// these periods is left to check_periods.
Periods parse_periods(const std::string& text) {
  Periods p;
  p.terms.clear();
  std::size_t i = 0;
  auto bad = [&](const std::string& why) -> void { throw DataError("period \"" + text + "\": " + why); };
  if (text.empty()) bad("it is empty");
  while (i < text.size()) {
    int sign = 1;
    // The first term takes no sign and counts as added, so a parsed selection always has at least
    // one positive term for added to return.
    if (!p.terms.empty()) {
      if (text[i] != '+' && text[i] != '-') bad("\"" + std::string(1, text[i]) + "\" where \"+\" or \"-\" belongs");
      sign = text[i] == '-' ? -1 : 1;
      ++i;
    }
    const std::size_t start = i;
    long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + (text[i] - '0');
      // Checked at every digit, so v cannot overflow however many digits follow.
      if (v > 100000) bad("a period number beyond 100000");
      ++i;
    }
    // This also catches a sign at the end: after "1+" the position is past the text and no digit
    // was read.
    if (i == start) bad(i < text.size() ? "\"" + std::string(1, text[i]) + "\" where a period number belongs"
                                        : "a period number is missing at the end");
    if (v < 1) bad("periods count from 1");
    // A repeated period would enter its counts twice, or with opposite signs take itself away.
    for (const PeriodTerm& t : p.terms)
      if (t.period == int(v)) bad("period " + std::to_string(v) + " appears twice");
    p.terms.push_back(PeriodTerm{int(v), sign});
  }
  return p;
}

}  // namespace analysis
