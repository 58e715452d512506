// The two ISIS muon NeXus layouts read from named fields (fields.h), whatever
// library gives them: version 1 ("/run/...", HDF4) and version 2
// ("/raw_data_1/...", HDF5) in the two layouts seen in files of different
// years.
//
// Bin numbers in the facility's files count from 1 (last_good_bin equals the
// number of bins); they are turned into the toolkit's numbering from 0 here.
// t0 is set so that the time of bin i, (i − t0)·Δt, is the file's own
// corrected_time: version 1 files put their corrected time on the bin starts
// with t0 at the bin t0_bin (from 1), version 2 files on the bin centres with
// t0 at time_zero µs after the first bin's start. The converted version 2
// layout counts its bins from 0 and is taken as it stands.
#include "analysis/data/nexus_layouts.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/data/readers.h"
#include "support/convert.h"

namespace analysis {

namespace {

[[noreturn]] void missing(const std::string& file, const std::string& what) {
  data_error(file, "has no " + what + " (a required field of this NeXus layout)");
}

// Counts of shape (spectra, bins) or (periods, spectra, bins) into periods.
void split_counts(const std::string& file, const std::string& where, const std::vector<std::int64_t>& all,
                  const std::vector<std::int64_t>& dims, Run* run) {
  std::int64_t P = 1, H = 0, L = 0;
  if (dims.size() == 2) {
    H = dims[0], L = dims[1];
  } else if (dims.size() == 3) {
    P = dims[0], H = dims[1], L = dims[2];
  } else {
    data_error(file, where + " has " + std::to_string(dims.size()) + " dimensions (2 or 3 expected)");
  }
  if (P < 1 || H < 1 || L < 1) data_error(file, where + " holds no counts");
  run->periods.resize(std::size_t(P));
  for (std::int64_t p = 0; p < P; ++p)
    for (std::int64_t h = 0; h < H; ++h) {
      const auto begin = all.begin() + std::ptrdiff_t((p * H + h) * L);
      run->periods[std::size_t(p)].counts.emplace_back(begin, begin + std::ptrdiff_t(L));
    }
}

// The most entries a per-spectrum list may hold: one per spectrum of every
// period.
std::size_t per_spectrum_most(const Run& run) { return run.periods.size() * run.periods[0].counts.size(); }

// A per-histogram list that may hold periods × spectra entries: the first
// period's, as a list of exactly H.
std::vector<double> first_period(const std::vector<double>& v, std::size_t H) {
  if (v.size() < H) return v;
  return std::vector<double>(v.begin(), v.begin() + std::ptrdiff_t(H));
}

// Dead times per histogram, unless the file marks them as not measured
// (attribute available = 0).
void read_dead_times(Fields& nx, const std::string& path, Run* run) {
  const std::size_t H = run->periods[0].counts.size();
  std::vector<double> v;
  if (!nx.reals(path, &v, nullptr, per_spectrum_most(*run)) || v.size() < H) return;
  const std::optional<double> available = nx.attribute(path, "available");
  if (available && *available == 0) return;
  run->dead_time_us = first_period(v, H);
}

int to_bin(double one_based) { return int(std::lround(one_based)) - 1; }

bool usable_bin(double v) { return std::isfinite(v) && std::fabs(v) < 1e9; }
bool usable_bin(const std::optional<double>& v) { return v && usable_bin(*v); }

// The run number, truncated as stored reals always were; 0 when absent, and
// a refusal when the value (NaN, huge) is no number an int can hold.
int read_run_number(Fields& nx, const std::string& file, const std::string& path) {
  const double v = nx.real(path).value_or(0);
  std::int32_t n = 0;
  if (!support::trunc_in(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), &n))
    data_error(file, path + " holds " + std::to_string(v) + ", which is no run number");
  return n;
}

// The grouping (one group number per histogram), when the file lists one per
// histogram; a number that is not finite or beyond any group count is group 0
// (no group).
void read_grouping(Fields& nx, const std::string& path, Run* run) {
  const std::size_t H = run->periods[0].counts.size();
  std::vector<double> v;
  if (!nx.reals(path, &v, nullptr, per_spectrum_most(*run)) || v.size() < H) return;
  std::vector<int> g;
  for (std::size_t h = 0; h < H; ++h) g.push_back(std::isfinite(v[h]) && std::fabs(v[h]) < 1e6 ? int(v[h]) : 0);
  run->grouping = g;
}

// Frames as the file counts them; a value no count can be (negative, NaN,
// huge) is refused with the run's checks.
std::int64_t frame_count(double v) { return v >= 0 && v < 9e15 ? std::int64_t(v) : -1; }

// Period labels: a list of strings, or one string with the labels separated
// by ";" (as ISIS writes them). The file may label more periods than it
// saved (a dwell period is counted but not stored) or fewer: the saved
// periods take the labels in order, the first label for period 1, and a
// period beyond the labels keeps none.
void read_period_labels(Fields& nx, const std::string& path, Run* run) {
  std::vector<std::string> labels;
  for (const std::string& item : nx.texts(path)) {
    std::size_t at = 0;
    while (true) {
      const std::size_t semi = item.find(';', at);
      labels.push_back(item.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
  }
  for (std::size_t p = 0; p < labels.size() && p < run->periods.size(); ++p) {
    std::string l = labels[p];
    while (!l.empty() && l.front() == ' ') l.erase(l.begin());
    while (!l.empty() && l.back() == ' ') l.pop_back();
    run->periods[p].label = l;
  }
}

// ISIS sample-environment logs (`selog/NAME/value`, with `value_spread`
// and a "units" attribute): each block's mean over the run and its spread as
// the data acquisition wrote them. Text logs (a magnet's mode) are skipped.
// The sample's temperature is the log Temp_Sample where the file has it.
// No log is taken for the sample's field: HIFI's Field_Main is its main
// magnet alone (0 G on a run at -2 G from the low-field coils).
void read_sample_logs(Fields& nx, const std::string& path, Run* run) {
  for (const std::string& name : nx.children(path)) {
    const std::string value = path + "/" + name + "/value";
    std::vector<double> v;
    try {
      if (!nx.reals(value, &v) || v.size() != 1) continue;
    } catch (const DataError&) {
      continue;  // a log of text
    }
    Logged g{name, nx.text_attribute(value, "units"), v[0], std::nullopt};
    std::vector<double> spread;
    try {
      if (nx.reals(path + "/" + name + "/value_spread", &spread) && spread.size() == 1) g.spread = spread[0];
    } catch (const DataError&) {
    }
    if (name == "Temp_Sample" && g.unit == "K") run->measured_temperature = g;
    run->logs.push_back(std::move(g));
  }
}

// The file's word for the field's geometry, upper case; "n/a" and other
// words than TF, LF and ZF are none.
std::string field_state(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s == "TF" || s == "LF" || s == "ZF" ? s : "";
}

void read_v1(Fields& nx, Run* run) {
  const std::string& f = run->file;
  if (!nx.has("/run")) missing(f, "/run group");
  run->run_number = read_run_number(nx, f, "/run/number");
  run->title = nx.text("/run/title");
  run->start = nx.text("/run/start_time");
  run->end = nx.text("/run/stop_time");
  run->instrument = nx.text("/run/instrument/name");
  run->sample = nx.text("/run/sample/name");
  run->temperature_K = nx.real("/run/sample/temperature");
  run->field_G = nx.real("/run/sample/magnetic_field");
  run->field_state = field_state(nx.text("/run/sample/magnetic_field_state"));

  // Periods: either one histogram_data_1 whose spectra are periods ×
  // detectors, period 1's first (the period count in /run/switching_states),
  // or one histogram_data_N group per period.
  const std::string counts = "/run/histogram_data_1/counts";
  const std::optional<double> states = nx.real("/run/switching_states");
  const std::optional<double> detectors = nx.real("/run/instrument/detector/number");
  // The counts of all periods together are bounded as one run's.
  std::size_t counts_left = Fields::kMostCounts;
  for (int p = 1;; ++p) {
    const std::string path = "/run/histogram_data_" + std::to_string(p) + "/counts";
    std::vector<std::int64_t> all, dims;
    if (!nx.integers(path, &all, &dims, counts_left)) {
      if (p == 1) missing(f, counts);
      break;
    }
    if (p == 1 && dims.size() == 2 && states && *states > 1 && *states < 1e6) {
      const std::int64_t P = std::int64_t(*states);
      const bool whole = dims[0] % P == 0 && (!detectors || *detectors * double(P) == double(dims[0]));
      if (whole && dims[0] > P) {
        const std::vector<std::int64_t> shaped{P, dims[0] / P, dims[1]};
        split_counts(f, path, all, shaped, run);
        break;
      }
    }
    counts_left -= all.size();
    Run one;
    split_counts(f, path, all, dims, &one);
    if (!run->periods.empty() && one.periods[0].counts.size() != run->periods[0].counts.size())
      data_error(f, path + " has another number of histograms than period 1");
    run->periods.push_back(std::move(one.periods[0]));
  }
  const std::size_t H = run->periods[0].counts.size();
  // The file counts the whole run's good frames; with one period they are
  // that period's, with several the share of each is not in the file.
  if (const std::optional<double> frames = nx.real("/run/instrument/beam/frames")) {
    run->good_frames = frame_count(*frames);
    if (run->periods.size() == 1) run->periods[0].good_frames = *run->good_frames;
  }

  const std::optional<double> resolution = nx.real("/run/histogram_data_1/resolution");
  if (!resolution) missing(f, "/run/histogram_data_1/resolution");
  run->resolution_us = *resolution * 1e-6;  // stored in ps in every file seen
  const std::optional<double> t0 = nx.attribute(counts, "t0_bin");
  const std::optional<double> first = nx.attribute(counts, "first_good_bin");
  const std::optional<double> last = nx.attribute(counts, "last_good_bin");
  if (!usable_bin(t0)) missing(f, counts + " attribute t0_bin");
  const int L = int(run->periods[0].counts[0].size());
  run->t0_bin.assign(H, double(to_bin(*t0)));
  run->first_good_bin.assign(H, usable_bin(first) ? to_bin(*first) : to_bin(*t0));
  run->last_good_bin.assign(H, usable_bin(last) ? to_bin(*last) : L - 1);

  read_dead_times(nx, "/run/instrument/detector/deadtimes", run);
  read_grouping(nx, "/run/histogram_data_1/grouping", run);
}

// Version 2 files come in two layouts, told apart by fields only one of them
// has: the converted layout gives histogram_resolution (ns) and per-spectrum
// time_zero_bin; the facility's own gives resolution (ps) and time_zero (µs).
// Never by where counts are found: converted files keep a hard link to their
// counts at the other layout's place.
bool converted_layout(Fields& nx, const std::string& root) {
  const std::string det = root + "/instrument/detector_1";
  if (nx.has(root + "/detector_1/histogram_resolution") || nx.has(det + "/time_zero_bin")) return true;
  return false;
}

void read_v2(Fields& nx, Run* run) {
  const std::string& f = run->file;
  const std::string root = "/raw_data_1";
  if (!nx.has(root)) missing(f, "/raw_data_1 group");
  run->run_number = read_run_number(nx, f, root + "/run_number");
  run->title = nx.text(root + "/title");
  run->start = nx.text(root + "/start_time");
  run->end = nx.text(root + "/end_time");
  run->instrument = nx.text(root + "/instrument/name");
  run->sample = nx.text(root + "/sample/name");
  const std::string det = root + "/instrument/detector_1";
  const bool converted = converted_layout(nx, root);
  std::string counts = converted ? root + "/detector_1/counts" : det + "/counts";
  if (converted && !nx.has(counts)) counts = det + "/counts";
  std::vector<std::int64_t> all, dims;
  if (!nx.integers(counts, &all, &dims)) missing(f, counts);
  split_counts(f, counts, all, dims, run);
  const std::size_t H = run->periods[0].counts.size();
  const int L = int(run->periods[0].counts[0].size());

  // Good frames: the run's, and per period where the file lists them (a
  // single period's are the run's).
  if (const std::optional<double> total = nx.real(root + "/good_frames")) run->good_frames = frame_count(*total);
  std::vector<double> frames;
  if (nx.reals(root + "/periods/good_frames", &frames, nullptr, per_spectrum_most(*run)) &&
      frames.size() >= run->periods.size()) {
    for (std::size_t p = 0; p < run->periods.size(); ++p) run->periods[p].good_frames = frame_count(frames[p]);
  } else if (run->periods.size() == 1 && run->good_frames) {
    run->periods[0].good_frames = *run->good_frames;
  }
  read_period_labels(nx, root + "/periods/labels", run);
  read_sample_logs(nx, root + "/selog", run);
  run->field_state = field_state(nx.text(root + "/sample/magnetic_field_state"));

  if (!converted) {
    run->temperature_K = nx.real(root + "/sample/temperature");
    run->field_G = nx.real(root + "/sample/magnetic_field");
    const std::optional<double> resolution = nx.real(det + "/resolution");  // ps
    if (!resolution) missing(f, det + "/resolution");
    run->resolution_us = *resolution * 1e-6;
    const std::optional<double> time_zero = nx.real(det + "/time_zero");  // µs
    const std::optional<double> t0_bin = nx.attribute(counts, "t0_bin");
    double t0;
    if (time_zero && std::isfinite(*time_zero) && run->resolution_us > 0)
      // Kept to 1e-9 bins (time_zero is single precision: its division by
      // the bin width adds only binary noise below that).
      t0 = std::round((*time_zero / run->resolution_us - 0.5) * 1e9) / 1e9;
    else if (usable_bin(t0_bin))
      t0 = to_bin(*t0_bin);
    else
      missing(f, det + "/time_zero");
    run->t0_bin.assign(H, t0);
    const std::optional<double> first = nx.attribute(counts, "first_good_bin");
    const std::optional<double> last = nx.attribute(counts, "last_good_bin");
    // Without a first good bin, the first bin whole after t0. A t0 beyond
    // every int (a huge time_zero) is refused with the run's t0 check, so
    // the default then stands in for nothing.
    std::int32_t after_t0 = 0;
    support::rounded_in(t0, 0, std::numeric_limits<std::int32_t>::max(), &after_t0, [](double x) { return std::ceil(x); });
    run->first_good_bin.assign(H, usable_bin(first) ? to_bin(*first) : after_t0);
    run->last_good_bin.assign(H, usable_bin(last) ? to_bin(*last) : L - 1);
    read_dead_times(nx, det + "/dead_time", run);
  } else {
    run->temperature_K = nx.real(root + "/sample/temperature_1");
    run->field_G = nx.real(root + "/sample/magnetic_field_1");
    const std::optional<double> resolution = nx.real(root + "/detector_1/histogram_resolution");  // ns
    if (!resolution) missing(f, root + "/detector_1/histogram_resolution");
    run->resolution_us = *resolution * 1e-3;
    auto per_spectrum = [&](const char* name, std::vector<double>* out) {
      if (!nx.reals(det + "/" + name, out, nullptr, per_spectrum_most(*run)) || out->size() < H) missing(f, det + "/" + name + " (one per spectrum)");
      out->resize(H);
    };
    // Bin indices counted from 0, as the fit program that writes this layout
    // uses them: time_zero_bin is its index of t = 0, and last_good_bin may
    // equal the number of bins (one past the last).
    std::vector<double> t0, first, last;
    per_spectrum("time_zero_bin", &t0);
    per_spectrum("first_good_bin", &first);
    per_spectrum("last_good_bin", &last);
    for (std::size_t h = 0; h < H; ++h) {
      if (!usable_bin(t0[h]) || !usable_bin(first[h]) || !usable_bin(last[h]))
        data_error(f, "spectrum " + std::to_string(h + 1) + " has no usable t0 or good bins");
      run->t0_bin.push_back(t0[h]);
      run->first_good_bin.push_back(int(std::lround(first[h])));
      run->last_good_bin.push_back(std::min(int(std::lround(last[h])), L - 1));
    }
    read_dead_times(nx, det + "/dead_time", run);
  }
  read_grouping(nx, det + "/grouping", run);
}

}  // namespace


double widen(float f) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = double(f);
  std::from_chars(buf, r.ptr, d);
  return d;
}

std::string number_text(double x) {
  return x == std::floor(x) && std::fabs(x) < 1e15 ? std::to_string(std::int64_t(x)) : std::to_string(x);
}

void read_nexus_v1(Fields& nx, Run* run) { read_v1(nx, run); }
void read_nexus_v2(Fields& nx, Run* run) { read_v2(nx, run); }

}  // namespace analysis
