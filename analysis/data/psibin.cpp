// PSI-BIN, format "1N": a 1024-byte little-endian header, then the counts as
// 32-bit integers in fixed-length records. Every offset below was checked
// against the GPS runs in data/runs (python struct reading, in the tests).
// Nothing is read outside the buffer, whatever the header declares.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/data/fields.h"
#include "analysis/data/readers.h"

namespace analysis {

namespace {

constexpr std::size_t kHeader = 1024;
constexpr int kMostHistograms = 16;  // the header has 16 slots per list

struct Bytes {
  std::string_view b;
  std::int16_t i16(std::size_t at) const {
    std::uint16_t v = std::uint16_t(std::uint8_t(b[at])) | std::uint16_t(std::uint8_t(b[at + 1]) << 8);
    return std::int16_t(v);
  }
  std::int32_t i32(std::size_t at) const {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | std::uint8_t(b[at + std::size_t(k)]);
    return std::int32_t(v);
  }
  float f32(std::size_t at) const {
    const std::uint32_t v = std::uint32_t(i32(at));
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  }
  // A blank- or NUL-padded text field, trimmed.
  std::string text(std::size_t at, std::size_t n) const {
    std::string s(b.substr(at, n));
    for (char& c : s)
      if (c == '\0' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  }
};

// "4.500K" -> 4.5; "150.000G" -> 150, "0.5T" -> 5000, "15mT" -> 150 (field in G).
std::optional<double> leading_number(const std::string& s, bool field) {
  if (s.empty()) return std::nullopt;
  const char* p = s.c_str();
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  if (end == p || !std::isfinite(v)) return std::nullopt;
  if (field) {
    while (*end == ' ') ++end;
    if (end[0] == 'm' && end[1] == 'T') return v * 10.0;
    if (end[0] == 'T') return v * 10000.0;
  }
  return v;
}

// "13-OCT-06" and "20:59:48" -> "2006-10-13T20:59:48"; anything else as given.
std::string iso_time(const std::string& date, const std::string& time) {
  static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  auto digits = [](const std::string& s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t k = at; k < at + n; ++k)
      if (s[k] < '0' || s[k] > '9') return false;
    return true;
  };
  if (date.size() == 9 && date[2] == '-' && date[6] == '-' && digits(date, 0, 2) && digits(date, 7, 2) &&
      time.size() == 8 && digits(time, 0, 2) && digits(time, 3, 2) && digits(time, 6, 2)) {
    std::string mon = date.substr(3, 3);
    for (char& c : mon) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (int m = 0; m < 12; ++m)
      if (mon == kMonths[m]) {
        const int yy = std::atoi(date.substr(7, 2).c_str());
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%s", yy < 70 ? 2000 + yy : 1900 + yy, m + 1, date.substr(0, 2).c_str());
        return std::string(buf) + "T" + time;
      }
  }
  if (date.empty()) return time;
  return time.empty() ? date : date + " " + time;
}

}  // namespace

Run read_psibin(std::string_view bytes, const std::string& name) {
  if (bytes.size() < 2 || bytes.substr(0, 2) != "1N") data_error(name, "is not a PSI-BIN file (no \"1N\" at its start)");
  if (bytes.size() < kHeader)
    data_error(name, "is a truncated PSI-BIN file: " + std::to_string(bytes.size()) + " bytes, shorter than its " +
                         std::to_string(kHeader) + "-byte header");
  const Bytes h{bytes};
  Run run;
  run.format = "psibin";
  run.file = name;

  const int bins = h.i16(28);
  const int histograms = h.i16(30);
  const int record_words = h.i16(130);
  const int records_per_histogram = h.i16(132);
  if (histograms < 1 || histograms > kMostHistograms)
    data_error(name, "PSI-BIN header declares " + std::to_string(histograms) + " histograms (1 to 16 allowed)");
  if (bins < 1) data_error(name, "PSI-BIN header declares " + std::to_string(bins) + " bins per histogram");
  if (record_words < 1 || records_per_histogram < 1)
    data_error(name, "PSI-BIN header declares records of " + std::to_string(record_words) + " words, " +
                         std::to_string(records_per_histogram) + " per histogram");
  const std::size_t stride = 4 * std::size_t(record_words) * std::size_t(records_per_histogram);
  if (std::size_t(bins) * 4 > stride)
    data_error(name, "PSI-BIN header declares " + std::to_string(bins) + " bins, more than the " +
                         std::to_string(stride / 4) + " words of a histogram's records");

  // Bin width: the stored one where it is set, else from the TDC code.
  const float stored = h.f32(1012);
  if (std::isfinite(stored) && stored > 0) {
    run.resolution_us = double(stored);
  } else {
    const int code = h.i16(2);
    if (code < 0 || code > 20)
      data_error(name, "PSI-BIN header has no bin width and a TDC resolution code of " + std::to_string(code));
    run.resolution_us = 0.078125e-3 * std::ldexp(1.0, code);
  }

  Period period;
  for (int i = 0; i < histograms; ++i) {
    const std::size_t at = kHeader + std::size_t(i) * stride;
    if (at > bytes.size() || bytes.size() - at < 4 * std::size_t(bins))
      data_error(name, "histogram " + std::to_string(i + 1) + " is shorter than its declared " + std::to_string(bins) +
                           " bins (the file is truncated)");
    std::vector<std::int64_t> counts(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) counts[std::size_t(k)] = h.i32(at + 4 * std::size_t(k));
    period.counts.push_back(std::move(counts));
    const float real_t0 = h.f32(792 + 4 * std::size_t(i));
    const int t0 = h.i16(458 + 2 * std::size_t(i));
    run.t0_bin.push_back(std::isfinite(real_t0) && real_t0 > 0 ? double(real_t0) : double(t0));
    run.first_good_bin.push_back(h.i16(490 + 2 * std::size_t(i)));
    // The GPS runs give the bin count itself as the last good bin of a
    // histogram that is good to its end.
    run.last_good_bin.push_back(std::min<int>(h.i16(522 + 2 * std::size_t(i)), bins - 1));
    run.labels.push_back(h.text(948 + 4 * std::size_t(i), 4));
  }
  run.periods.push_back(std::move(period));

  run.run_number = std::uint16_t(h.i16(6));  // run numbers above 32767 are stored unsigned
  run.sample = h.text(138, 10);
  run.temperature_K = leading_number(h.text(148, 10), false);
  run.field_G = leading_number(h.text(158, 10), true);
  run.temperature_text = h.text(148, 10);
  run.field_text = h.text(158, 10);
  // Up to four temperature sensors' means over the run (K) at 716 + 4i and
  // their standard deviations at 738 + 4i; an unused sensor reads 0. The
  // first is the sample's (4.50103 K on a run set to "4.500K").
  for (int i = 0; i < 4; ++i) {
    const float mean = h.f32(716 + 4 * std::size_t(i)), sd = h.f32(738 + 4 * std::size_t(i));
    if (!std::isfinite(mean) || mean <= 0) continue;
    Logged g{"T" + std::to_string(i + 1), "K", widen(mean), std::nullopt};
    if (std::isfinite(sd) && sd >= 0) g.spread = widen(sd);
    if (i == 0) run.measured_temperature = g;
    run.logs.push_back(std::move(g));
  }
  run.instrument = h.text(178, 10);
  run.title = h.text(860, 62);
  run.start = iso_time(h.text(218, 9), h.text(236, 8));
  run.end = iso_time(h.text(227, 9), h.text(244, 8));
  return run;
}

}  // namespace analysis
