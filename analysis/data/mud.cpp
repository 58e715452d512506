// TRIUMF MUD run files (named NNNNNN.msr at TRIUMF).
//
// A MUD file is a sequence of typed sections, all little-endian. Each starts
// with a 12-byte core: its size in bytes (core included), a section type and
// an instance number. A group section (type 0x01010003) is followed by its
// members, so one walk from the first byte to the end-of-file section
// (0x01010004) visits every section. The group that opens a time-differential
// µSR run has the instance 0x02010000 (TRIUMF, time differential); runs of
// the time-integral kind (0x02020000, β-NMR) hold no histograms in time.
//
// The sections read here:
// - run description (0x01020001): experiment and run number, start and end
//   (seconds since 1970, UTC), elapsed seconds, then twelve strings (each a
//   16-bit length and its bytes): title, lab, area, method, apparatus,
//   insert, sample, orientation, data acquisition, experimenter,
//   temperature and field (free text, e.g. "150.47(0.06)K");
// - histogram header (0x01020002, instance = histogram number from 1): type,
//   packed bytes, bins, bytes per bin (0 = packed in runs), bin width code,
//   t0 in ps, t0 bin, first and last good bin, background bins, events, and
//   the title ("Back", "Forw", ...);
// - histogram data (0x01020003, same instance): the packed byte count and the
//   bytes. With 1, 2 or 4 bytes per bin the bins follow as such; with 0 they
//   come in runs of a 16-bit bin count, an 8-bit size (0, 1, 2 or 4; 0 for a
//   run of empty bins) and that many bins of that size.
// TRIUMF's β-NMR runs (BNMR and BNQR, told by the run description's area or
// method: "BNMR", "TD-bNMR") are time-differential files of the same sections
// whose bins are milliseconds long (a dwell time of the pulsed-beam cycle),
// too long for a 32-bit count of femtoseconds: their DAQ writes nanoseconds
// per bin in that field (a 10 ms dwell as 10000000, which read as femtoseconds
// is 0.01 µs). Their times are kept in seconds (Run::time_unit "s"), and their
// t0 is the first bin unless the header names one: the probes arrive over a
// beam pulse, with no prompt peak and no t0 in picoseconds.
// Bins of the file count from 1: t0_bin and the good bins are turned into the
// toolkit's numbering from 0 here, so the bin the file names as t0 has time 0.
//
// Nothing in the file is trusted: every size is checked against the bytes
// that are there before it is used.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/data/read_budget.h"
#include "analysis/data/readers.h"

namespace analysis {

namespace {

constexpr std::uint32_t kGroup = 0x01010003;
constexpr std::uint32_t kFixed = 0x01010002;
constexpr std::uint32_t kEnd = 0x01010004;
constexpr std::uint32_t kRunDesc = 0x01020001;
constexpr std::uint32_t kHistHeader = 0x01020002;
constexpr std::uint32_t kHistData = 0x01020003;
constexpr std::uint32_t kTimeIntegral = 0x02020000;
constexpr std::uint32_t kTimeIntegralRunDesc = 0x02020001;

constexpr std::uint32_t kMostBins = 1u << 24;      // far beyond any TDC's histogram
// All histograms of a run together: sixteen times a large TDC's 2^20 bins,
// 128 MiB of counts. Packed runs make bins cheap (a run of 65,535 empty bins
// costs 3 bytes), so a small file could otherwise declare gigabytes.
constexpr std::uint64_t kMostRunBins = std::uint64_t(1) << 24;
constexpr std::uint64_t kMostBinsPerPackedRun = 65535;  // the run's 16-bit bin count
constexpr std::size_t kMostSections = 1u << 20;    // each at least 12 bytes anyway
constexpr std::size_t kMostHistograms = 1u << 12;

std::uint32_t u32(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t u16(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

// Texts of old files are Latin-1 ("TD-µSR" with µ as one byte 0xb5); a text
// that already is UTF-8 is kept as it is.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

std::string text_of(std::string_view raw) {
  raw = raw.substr(0, std::min(raw.find('\0'), raw.size()));
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
  if (valid_utf8(raw)) return std::string(raw);
  std::string out;
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// One section's bytes after its core, read field by field with every read
// checked against the section's end.
struct Cursor {
  const std::string& file;
  std::string_view b;  // the section's body
  std::size_t at = 0;
  std::string what;    // the section, for messages

  [[noreturn]] void short_of(const char* field) const {
    data_error(file, what + " ends inside its " + field + " (a damaged file?)");
  }
  std::uint32_t word(const char* field) {
    if (b.size() - at < 4) short_of(field);
    const std::uint32_t v = u32(b, at);
    at += 4;
    return v;
  }
  std::string text(const char* field) {
    if (b.size() - at < 2) short_of(field);
    const std::size_t n = u16(b, at);
    at += 2;
    if (b.size() - at < n) short_of(field);
    const std::string s = text_of(b.substr(at, n));
    at += n;
    return s;
  }
};

struct Header {
  std::uint32_t bins = 0, bytes_per_bin = 0, fs_per_bin = 0, t0_ps = 0, t0_bin = 0, good1 = 0, good2 = 0;
  std::string title;
};

// The bin width from the header's code: below 16 a power of two of the TDC's
// 0.078125 ns, below 29 one of 0.048828125 ns, else femtoseconds per bin.
double bin_width_us(std::uint32_t code) {
  if (code < 16) return 0.078125e-3 * std::ldexp(1.0, int(code));
  if (code < 29) return 0.048828125e-3 * std::ldexp(1.0, int(code) - 16);
  return double(code) * 1e-9;
}

// The counts of one histogram from its packed bytes.
std::vector<std::int64_t> unpack(const std::string& file, const std::string& which, std::string_view data,
                                 const Header& h) {
  std::vector<std::int64_t> out;
  auto values = [&](std::size_t at, std::size_t n, std::uint32_t size) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t p = at + k * size;
      out.push_back(size == 1 ? std::int64_t(static_cast<unsigned char>(data[p]))
                    : size == 2 ? std::int64_t(u16(data, p))
                                : std::int64_t(u32(data, p)));
    }
  };
  const std::uint32_t size = h.bytes_per_bin;
  if (size == 1 || size == 2 || size == 4) {
    if (data.size() / size < h.bins)
      data_error(file, which + " holds " + std::to_string(data.size()) + " bytes for " + std::to_string(h.bins) +
                           " bins of " + std::to_string(size) + " bytes (a truncated file?)");
    out.reserve(h.bins);
    values(0, h.bins, size);
    return out;
  }
  if (size != 0)
    data_error(file, which + " has " + std::to_string(size) + " bytes per bin (1, 2, 4 or 0 for packed runs)");
  // Each packed run takes at least 3 bytes and covers at most 65,535 bins.
  if (std::uint64_t(h.bins) > std::uint64_t(data.size() / 3) * kMostBinsPerPackedRun)
    data_error(file, which + " declares " + std::to_string(h.bins) + " bins, more than its " +
                         std::to_string(data.size()) + " packed bytes can hold (a damaged file?)");
  out.reserve(h.bins);
  std::size_t at = 0;
  while (out.size() < h.bins) {
    if (data.size() - at < 3)
      data_error(file, which + " ends after " + std::to_string(out.size()) + " of its " + std::to_string(h.bins) +
                           " bins (a truncated file?)");
    const std::size_t n = u16(data, at);
    const std::uint32_t run_size = static_cast<unsigned char>(data[at + 2]);
    at += 3;
    if (run_size != 0 && run_size != 1 && run_size != 2 && run_size != 4)
      data_error(file, which + " has a packed run of " + std::to_string(run_size) + "-byte bins (a damaged file?)");
    if (n > h.bins - out.size())
      data_error(file, which + " packs more bins than the " + std::to_string(h.bins) + " its header gives");
    if (run_size == 0) {
      out.insert(out.end(), n, 0);
      continue;
    }
    if ((data.size() - at) / run_size < n)
      data_error(file, which + " ends inside a packed run (a truncated file?)");
    values(at, n, run_size);
    at += n * run_size;
  }
  return out;
}

std::string utc_text(std::uint32_t seconds) {
  const std::time_t t = std::time_t(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The number that starts a text such as "150.47(0.06)K" or "0.132(0.024)G",
// the error in brackets where there is one, and the unit after it; absent
// when there is no number.
std::optional<double> leading_number(const std::string& s, std::string* unit, std::optional<double>* error = nullptr) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  double v = 0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  std::size_t j = std::size_t(r.ptr - s.data());
  while (j < s.size() && s[j] == ' ') ++j;
  if (j < s.size() && s[j] == '(') {
    const std::size_t close = s.find(')', j);
    if (close == std::string::npos) return std::nullopt;
    double e = 0;
    const auto er = std::from_chars(s.data() + j + 1, s.data() + close, e);
    if (error && er.ec == std::errc() && er.ptr == s.data() + close && std::isfinite(e) && e >= 0) *error = e;
    j = close + 1;
  }
  while (j < s.size() && s[j] == ' ') ++j;
  *unit = s.substr(j);
  while (!unit->empty() && unit->back() == ' ') unit->pop_back();
  return v;
}

// The factor from a text's unit to K (temperatures) or G (fields); absent
// for a unit that is neither.
std::optional<double> unit_scale(const std::string& unit, bool temperature) {
  if (temperature) {
    if (unit == "K") return 1.0;
    if (unit == "mK") return 1e-3;
    return std::nullopt;
  }
  if (unit == "G" || unit == "Oe") return 1.0;
  if (unit == "kG") return 1e3;
  if (unit == "T") return 1e4;
  if (unit == "mT") return 10.0;
  return std::nullopt;
}

std::optional<double> in_unit(const std::string& s, bool temperature) {
  std::string unit;
  const std::optional<double> v = leading_number(s, &unit);
  const std::optional<double> scale = unit_scale(unit, temperature);
  if (!v || !scale) return std::nullopt;
  return *scale == 1e-3 ? *v / 1000.0 : *v * *scale;  // mK divided, as 150 mK is 0.15 K exactly
}

std::optional<double> temperature_K(const std::string& s) { return in_unit(s, true); }
std::optional<double> field_G(const std::string& s) { return in_unit(s, false); }

// TRIUMF's data acquisition writes the run's measured mean and its standard
// deviation as "150.47(0.06)K": such a text is a logged condition.
std::optional<Logged> measured(const std::string& s, bool temperature) {
  std::string unit;
  std::optional<double> error;
  const std::optional<double> v = leading_number(s, &unit, &error);
  const std::optional<double> scale = unit_scale(unit, temperature);
  if (!v || !error || !scale) return std::nullopt;
  auto to = [&](double x) { return *scale == 1e-3 ? x / 1000.0 : x * *scale; };
  return Logged{temperature ? "temperature" : "field", temperature ? "K" : "G", to(*v), to(*error)};
}

// "BNMR", "bnqr ", "TD-bNMR", "TI-bNQR": a β-NMR run's area or method.
bool names_beta_nmr(const std::string& s) {
  std::string u;
  for (char c : s) u += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return u.find("BNMR") != std::string::npos || u.find("BNQR") != std::string::npos;
}

}  // namespace

bool looks_like_mud(std::string_view head) {
  if (head.size() < 12) return false;
  const std::uint32_t size = u32(head, 0), type = u32(head, 4), instance = u32(head, 8);
  if (size < 12 || size > (1u << 24)) return false;
  if (type == kFixed) return true;
  const std::uint32_t lab = instance >> 24;
  return type == kGroup && lab >= 1 && lab <= 4;
}

Run read_mud(std::string_view bytes, const std::string& name) {
  Run run;
  run.format = "mud";
  run.file = name;
  std::map<std::uint32_t, Header> headers;
  std::map<std::uint32_t, std::string_view> data;
  bool described = false;
  std::size_t pos = 0, sections = 0;
  std::optional<std::uint32_t> kind;
  while (pos < bytes.size()) {
    if (++sections > kMostSections) data_error(name, "has more than " + std::to_string(kMostSections) + " sections");
    if (bytes.size() - pos < 12)
      data_error(name, "ends inside the section at byte " + std::to_string(pos) + " (a truncated file?)");
    const std::uint32_t size = u32(bytes, pos), type = u32(bytes, pos + 4), instance = u32(bytes, pos + 8);
    const std::string where = "the section at byte " + std::to_string(pos);
    if (size < 12) data_error(name, where + " declares " + std::to_string(size) + " bytes (a damaged file?)");
    if (bytes.size() - pos < size)
      data_error(name, where + " runs past the end of the file (a truncated file?)");
    Cursor c{name, bytes.substr(pos + 12, size - 12), 0, where};
    if (type == kEnd) break;
    if (!kind) {
      if (type == kGroup) kind = instance;
      if (type == kFixed) {
        c.word("file size");
        kind = c.word("format");
      }
    }
    if (type == kTimeIntegralRunDesc) kind = kTimeIntegral;
    if (type == kRunDesc) {
      c.what = "the run description";
      c.word("experiment number");
      const std::uint32_t number = c.word("run number");
      if (number > std::uint32_t(std::numeric_limits<int>::max()))
        data_error(name, "has run number " + std::to_string(number) + ", which is no run number");
      run.run_number = int(number);
      run.start = utc_text(c.word("start time"));
      run.end = utc_text(c.word("end time"));
      c.word("elapsed seconds");
      run.title = c.text("title");
      c.text("lab");
      const std::string area = c.text("area");
      const std::string method = c.text("method");
      const std::string apparatus = c.text("apparatus");
      c.text("insert");
      run.sample = c.text("sample");
      c.text("orientation");
      c.text("data acquisition");
      c.text("experimenter");
      run.temperature_text = c.text("temperature");
      run.field_text = c.text("field");
      run.instrument = area.empty() || apparatus.empty() ? area + apparatus : area + " " + apparatus;
      run.temperature_K = temperature_K(run.temperature_text);
      run.field_G = field_G(run.field_text);
      run.beta_nmr = names_beta_nmr(area) || names_beta_nmr(method);
      if (run.beta_nmr) run.time_unit = "s";
      run.measured_temperature = measured(run.temperature_text, true);
      run.measured_field = measured(run.field_text, false);
      for (const auto* m : {&run.measured_temperature, &run.measured_field})
        if (*m) run.logs.push_back(**m);
      described = true;
    } else if (type == kHistHeader) {
      if (headers.size() >= kMostHistograms) data_error(name, "has more than " + std::to_string(kMostHistograms) + " histograms");
      c.what = "the header of histogram " + std::to_string(instance);
      Header h;
      c.word("type");
      c.word("packed size");
      h.bins = c.word("bin count");
      h.bytes_per_bin = c.word("bytes per bin");
      h.fs_per_bin = c.word("bin width");
      h.t0_ps = c.word("t0 in ps");
      h.t0_bin = c.word("t0 bin");
      h.good1 = c.word("first good bin");
      h.good2 = c.word("last good bin");
      c.word("first background bin");
      c.word("last background bin");
      c.word("events");
      h.title = c.text("title");
      if (h.bins == 0 || h.bins > kMostBins)
        data_error(name, c.what + " declares " + std::to_string(h.bins) + " bins");
      if (!headers.emplace(instance, h).second) data_error(name, "has two headers for histogram " + std::to_string(instance));
    } else if (type == kHistData) {
      c.what = "the data of histogram " + std::to_string(instance);
      const std::uint32_t n = c.word("byte count");
      if (c.b.size() - c.at < n) c.short_of("packed bins");
      if (!data.emplace(instance, c.b.substr(c.at, n)).second)
        data_error(name, "has two data sections for histogram " + std::to_string(instance));
    }
    pos += size;
  }
  if (kind && *kind == kTimeIntegral)
    data_error(name, "is a time-integral MUD run (no histograms in time); only time-differential runs are read");
  if (!described) data_error(name, "has no run description (a damaged or truncated MUD file?)");
  if (headers.empty()) data_error(name, "has no histograms (a damaged or truncated MUD file?)");

  // The counts' size is known from the headers before any is unpacked.
  std::uint64_t all_bins = 0;
  for (const auto& [instance, h] : headers) all_bins += h.bins;
  if (all_bins > kMostRunBins)
    data_error(name, "declares " + std::to_string(all_bins) + " bins in its " + std::to_string(headers.size()) +
                         " histograms, more than the " + std::to_string(kMostRunBins) + " a run is read with");
  // Held from the process's budget while the histograms are unpacked (a
  // sequence reads its runs side by side).
  const ReadBudget::Reservation reserved = ReadBudget::process().reserve(std::size_t(all_bins) * sizeof(std::int64_t));
  run.periods.resize(1);
  for (const auto& [instance, h] : headers) {
    const std::string which = "histogram " + std::to_string(instance);
    const auto d = data.find(instance);
    if (d == data.end()) data_error(name, which + " has a header but no data (a truncated file?)");
    const double width = run.beta_nmr ? double(h.fs_per_bin) * 1e-9 : bin_width_us(h.fs_per_bin);
    if (!(width > 0)) data_error(name, which + " has a bin width of 0");
    if (run.periods[0].counts.empty())
      run.resolution_us = width;
    else if (width != run.resolution_us)
      data_error(name, which + " has a bin width of " + std::to_string(width) + " " + run.time_unit + ", histogram " +
                           std::to_string(headers.begin()->first) + " one of " + std::to_string(run.resolution_us) + " " +
                           run.time_unit);
    run.periods[0].counts.push_back(unpack(name, which, d->second, h));
    const int L = int(h.bins);
    double t0 = 0;
    if (h.t0_bin >= 1)
      t0 = double(h.t0_bin) - 1;
    else if (h.t0_ps > 0 && !run.beta_nmr)
      t0 = double(h.t0_ps) * 1e-6 / width - 0.5;  // t0_ps falls on the centre of the t0 bin
    run.t0_bin.push_back(t0);
    run.first_good_bin.push_back(h.good1 >= 1 ? int(std::min<std::uint32_t>(h.good1, h.bins)) - 1 : 0);
    run.last_good_bin.push_back(h.good2 >= 1 ? int(std::min<std::uint32_t>(h.good2, h.bins)) - 1 : L - 1);
    run.labels.push_back(h.title);
  }
  return run;
}

}  // namespace analysis
