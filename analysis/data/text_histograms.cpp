// Reading and writing the toolkit's text histograms (the form is described in
// text_histograms.h). The reader trusts nothing in the header: every list is
// checked against the columns actually present.
#include "analysis/data/text_histograms.h"

#include "support/columns.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "analysis/data/readers.h"
#include "support/columns.h"

namespace analysis {

namespace {

// The first column: bin times in µs, or in seconds for a beta-NMR run.
bool time_column(std::string_view w) { return w == "time_us" || w == "time_s"; }

// What the first line says: files written now carry the format as a
// "# key: value" line like every column file; older files the bare marker.
constexpr std::string_view kFormatLine = "# format: kelvra histograms 1";
constexpr std::string_view kFirstLine = "# kelvra histograms 1";
constexpr int kMostColumns = 1 << 16;  // far beyond any instrument's detectors × periods

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool to_double(std::string_view w, double* out) {
  const auto r = std::from_chars(w.data(), w.data() + w.size(), *out);
  return r.ec == std::errc() && r.ptr == w.data() + w.size() && std::isfinite(*out);
}

bool to_int64(std::string_view w, std::int64_t* out) {
  const auto r = std::from_chars(w.data(), w.data() + w.size(), *out);
  return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

struct Reader {
  const std::string& name;
  std::map<std::string, std::string, std::less<>> header;
  int line_no = 0;

  [[noreturn]] void fail(const std::string& what) const {
    data_error(name, "line " + std::to_string(line_no) + ": " + what);
  }
  [[noreturn]] void fail_key(std::string_view key, const std::string& what) const {
    data_error(name, "header \"" + std::string(key) + "\": " + what);
  }

  const std::string* find(std::string_view key) const {
    const auto it = header.find(key);
    return it == header.end() ? nullptr : &it->second;
  }
  double real(std::string_view key) const {
    double v;
    if (!to_double(trim(*find(key)), &v)) fail_key(key, "\"" + *find(key) + "\" is not a finite number");
    return v;
  }
  // `any`: NaN and infinities too (dead times are kept as a file gives them).
  std::vector<double> reals(std::string_view key, std::size_t want, bool any = false) const {
    std::vector<double> out;
    for (std::string_view w : words(*find(key))) {
      double v;
      const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
      const bool whole = r.ec == std::errc() && r.ptr == w.data() + w.size();
      if (!whole || (!any && !std::isfinite(v))) fail_key(key, "\"" + std::string(w) + "\" is not a finite number");
      out.push_back(v);
    }
    if (out.size() != want)
      fail_key(key, "has " + std::to_string(out.size()) + " entries for " + std::to_string(want) + " columns");
    return out;
  }
  std::vector<int> ints(std::string_view key, std::size_t want) const {
    std::vector<int> out;
    for (std::string_view w : words(*find(key))) {
      std::int64_t v;
      if (!to_int64(w, &v) || v < -2147483647 || v > 2147483647)
        fail_key(key, "\"" + std::string(w) + "\" is not a whole number");
      out.push_back(int(v));
    }
    if (out.size() != want)
      fail_key(key, "has " + std::to_string(out.size()) + " entries for " + std::to_string(want) + " entries wanted");
    return out;
  }
};

}  // namespace

Run read_text_histograms(std::string_view bytes, const std::string& name) {
  Reader rd{name, {}};
  Run run;
  run.format = "text";
  run.file = name;

  std::size_t pos = 0;
  auto next_line = [&](std::string_view* line) {
    if (pos >= bytes.size()) return false;
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    *line = bytes.substr(pos, end - pos);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    pos = end + 1;
    ++rd.line_no;
    return true;
  };

  std::string_view line;
  if (!next_line(&line) || (trim(line) != kFirstLine && trim(line) != kFormatLine))
    data_error(name, "does not start with \"" + std::string(kFormatLine) + "\" (or \"" + std::string(kFirstLine) + "\")");

  // Header lines, up to the column header: in files written now the last
  // '#' line, "# time_us NAME ...", in older ones a bare line "time_us NAME ...".
  std::vector<std::string_view> columns;
  bool pending_row = false;  // `line` holds the first row, already read
  while (next_line(&line)) {
    const std::string_view t = trim(line);
    if (t.empty()) continue;
    if (t.front() != '#') {
      if (time_column(words(t).front())) {
        columns = words(t);
      } else if (!columns.empty()) {
        pending_row = true;  // the names came on the last '#' line
      } else {
        columns = words(t);  // not a header: refused below
      }
      break;
    }
    const std::string_view body = trim(t.substr(1));
    if (!body.empty() && time_column(words(body).front())) {
      columns = words(body);
      continue;
    }
    const std::size_t colon = body.find(':');
    if (colon == std::string_view::npos) continue;  // a free comment
    rd.header[std::string(trim(body.substr(0, colon)))] = std::string(trim(body.substr(colon + 1)));
  }
  if (columns.empty()) data_error(name, "has no column header line (\"time_us\" and one name per histogram)");
  if (!time_column(columns.front())) rd.fail("the column header must start with \"time_us\" (\"time_s\" for a beta-NMR run)");
  if (columns.size() < 2) rd.fail("the column header names no histogram");
  if (columns.size() > std::size_t(kMostColumns)) rd.fail("more than " + std::to_string(kMostColumns) + " columns");
  if (!rd.find("resolution_us")) data_error(name, "has no \"resolution_us\" header (the bin width in µs)");

  int periods = 1;
  if (rd.find("periods")) {
    const std::vector<int> p = rd.ints("periods", 1);
    periods = p[0];
    if (periods < 1) rd.fail_key("periods", "must be at least 1");
  }
  const std::size_t ncount = columns.size() - 1;
  if (ncount % std::size_t(periods) != 0)
    data_error(name, std::to_string(ncount) + " count columns do not divide into " + std::to_string(periods) +
                         " periods");
  const std::size_t H = ncount / std::size_t(periods);

  // The counts, one line per bin.
  std::vector<std::vector<std::int64_t>> cols(ncount);
  const int header_lines = rd.line_no;
  while (pending_row || next_line(&line)) {
    pending_row = false;
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == '#') continue;
    const std::vector<std::string_view> w = words(t);
    if (w.size() != columns.size())
      rd.fail(std::to_string(w.size()) + " values for " + std::to_string(columns.size()) + " columns");
    double time;
    if (!to_double(w[0], &time)) rd.fail("time_us \"" + std::string(w[0]) + "\" is not a finite number");
    for (std::size_t c = 0; c < ncount; ++c) {
      std::int64_t v;
      if (!to_int64(w[c + 1], &v) || v < 0)
        rd.fail("column " + std::to_string(c + 2) + ": \"" + std::string(w[c + 1]) +
                "\" is not a count (a whole number, not negative)");
      cols[c].push_back(v);
    }
  }
  (void)header_lines;
  if (cols.front().empty()) data_error(name, "has a column header but no bins");

  run.resolution_us = rd.real("resolution_us");
  if (columns.front() == "time_s") run.time_unit = "s", run.beta_nmr = true;
  run.periods.resize(std::size_t(periods));
  for (int p = 0; p < periods; ++p)
    for (std::size_t h = 0; h < H; ++h) run.periods[std::size_t(p)].counts.push_back(std::move(cols[std::size_t(p) * H + h]));
  const int bins = int(run.periods[0].counts[0].size());

  if (const std::string* v = rd.find("run")) run.run_number = rd.ints("run", 1)[0], (void)v;
  if (const std::string* v = rd.find("title")) run.title = *v;
  if (const std::string* v = rd.find("sample")) run.sample = *v;
  if (const std::string* v = rd.find("instrument")) run.instrument = *v;
  if (const std::string* v = rd.find("start")) run.start = *v;
  if (const std::string* v = rd.find("end")) run.end = *v;
  if (rd.find("temperature_K")) run.temperature_K = rd.real("temperature_K");
  if (rd.find("field_G")) run.field_G = rd.real("field_G");
  if (rd.find("good_frames")) {
    const std::vector<double> f = rd.reals("good_frames", std::size_t(periods));
    for (int p = 0; p < periods; ++p) {
      const double v = f[std::size_t(p)];
      if (!(v >= 0 && v <= 9.0e15) || v != std::floor(v)) rd.fail_key("good_frames", "must be whole and not negative");
      run.periods[std::size_t(p)].good_frames = std::int64_t(v);
    }
  }
  if (rd.find("run_good_frames")) {
    const double v = rd.real("run_good_frames");
    if (!(v >= 0 && v <= 9.0e15) || v != std::floor(v)) rd.fail_key("run_good_frames", "must be whole and not negative");
    run.good_frames = std::int64_t(v);
  }
  if (const std::string* v = rd.find("period_labels")) {
    std::vector<std::string> labels;
    std::size_t at = 0;
    while (true) {
      const std::size_t semi = v->find(';', at);
      labels.emplace_back(trim(std::string_view(*v).substr(at, semi == std::string::npos ? std::string::npos : semi - at)));
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    if (labels.size() != std::size_t(periods))
      rd.fail_key("period_labels", "has " + std::to_string(labels.size()) + " entries for " + std::to_string(periods) +
                                       " periods");
    for (int p = 0; p < periods; ++p) run.periods[std::size_t(p)].label = labels[std::size_t(p)];
  }
  run.t0_bin = rd.find("t0_bin") ? rd.reals("t0_bin", H) : std::vector<double>(H, 0.0);
  run.first_good_bin = rd.find("first_good_bin") ? rd.ints("first_good_bin", H) : std::vector<int>(H, 0);
  run.last_good_bin = rd.find("last_good_bin") ? rd.ints("last_good_bin", H) : std::vector<int>(H, bins - 1);
  if (rd.find("dead_time_us")) run.dead_time_us = rd.reals("dead_time_us", H, true);
  if (rd.find("grouping")) run.grouping = rd.ints("grouping", H);
  if (const std::string* v = rd.find("labels")) {
    for (std::string_view w : words(*v)) run.labels.emplace_back(w);
    if (run.labels.size() != H)
      rd.fail_key("labels", "has " + std::to_string(run.labels.size()) + " entries for " + std::to_string(H) +
                                " histograms");
  }
  return run;
}

namespace {

void put_real(std::string* out, double v) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

// i·Δt as the double nearest to the exact decimal product, so that 9 bins of
// 0.016 µs print as 0.144 and not as 0.14400000000000002: with Δt written as
// its shortest decimal m·10^−e, i·m is a whole number held exactly and one
// division by 10^e rounds once. Where that cannot hold exactly the plain
// product stands.
class BinTimes {
 public:
  explicit BinTimes(double dt) : dt_(dt) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, dt, std::chars_format::scientific);
    const std::string_view t(buf, std::size_t(r.ptr - buf));
    const std::size_t epos = t.find('e');
    if (epos == std::string_view::npos) return;
    std::string digits;
    for (char c : t.substr(0, epos))
      if (c != '.') digits += c;
    int exponent = 0;
    std::from_chars(t.data() + epos + 1, t.data() + t.size(), exponent);
    exponent -= int(digits.size()) - 1;  // dt = digits · 10^exponent
    if (digits.size() > 15 || exponent > 0 || exponent < -22) return;
    std::int64_t m = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), m);
    mantissa_ = m;
    scale_ = 1;
    for (int k = 0; k < -exponent; ++k) scale_ *= 10.0;  // exact up to 10^22
  }
  double at(int i) const {
    if (mantissa_ > 0 && std::int64_t(i) <= (std::int64_t(1) << 53) / mantissa_)
      return double(std::int64_t(i) * mantissa_) / scale_;
    return double(i) * dt_;
  }

 private:
  double dt_;
  std::int64_t mantissa_ = 0;
  double scale_ = 1;
};

// A list as a header value: its entries blank-separated, reals as their
// shortest decimal.
template <class T>
std::string list_text(const std::vector<T>& v) {
  std::string out;
  for (const T& x : v) {
    if (!out.empty()) out += ' ';
    if constexpr (std::is_floating_point_v<T>)
      put_real(&out, x);
    else
      out += std::to_string(x);
  }
  return out;
}

std::string real_text(double v) {
  std::string out;
  put_real(&out, v);
  return out;
}

}  // namespace

std::string format_text_histograms(const Run& run) {
  // The format line first (how the file is told), then the run's metadata.
  support::ColumnHeader header;
  auto text = [&](const char* key, std::string v) { header.metadata.emplace_back(key, std::move(v)); };
  text("format", std::string(kFormatLine.substr(kFormatLine.find(": ") + 2)));
  text("run", std::to_string(run.run_number));
  text("title", run.title);
  text("sample", run.sample);
  text("instrument", run.instrument);
  text("start", run.start);
  text("end", run.end);
  if (run.temperature_K) text("temperature_K", real_text(*run.temperature_K));
  if (run.field_G) text("field_G", real_text(*run.field_G));
  text("resolution_us", real_text(run.resolution_us));
  if (run.beta_nmr) text("time_unit", "s (a beta-NMR run: resolution_us and time_s in seconds)");
  text("periods", std::to_string(run.periods.size()));
  std::vector<std::int64_t> frames;
  for (const Period& p : run.periods) frames.push_back(p.good_frames);
  text("good_frames", list_text(frames));
  if (run.good_frames) text("run_good_frames", std::to_string(*run.good_frames));
  bool labelled = false;
  std::string period_labels;
  for (const Period& p : run.periods) {
    labelled = labelled || !p.label.empty();
    std::string l = p.label;
    for (char& c : l)
      if (c == ';') c = ',';
    period_labels += (period_labels.empty() ? "" : "; ") + l;
  }
  if (labelled) text("period_labels", period_labels);
  text("t0_bin", list_text(run.t0_bin));
  text("first_good_bin", list_text(run.first_good_bin));
  text("last_good_bin", list_text(run.last_good_bin));
  if (run.dead_time_us) text("dead_time_us", list_text(*run.dead_time_us));
  if (run.grouping) text("grouping", list_text(*run.grouping));
  std::vector<std::string> labels;
  for (std::string l : run.labels) {
    for (char& c : l)
      if (blank(c) || c == '\n') c = '_';
    labels.push_back(l.empty() ? "_" : l);
  }
  std::string label_list;
  for (const std::string& l : labels) label_list += (label_list.empty() ? "" : " ") + l;
  text("labels", label_list);
  const std::string time_name = "time_" + run.time_unit;
  text("times", time_name + " is the raw bin time i*dt from the first bin's start, the same for every histogram");
  header.columns = {time_name};
  for (std::size_t p = 0; p < run.periods.size(); ++p)
    for (const std::string& l : labels)
      header.columns.push_back((run.periods.size() > 1 ? "p" + std::to_string(p + 1) + ":" : "") + l);
  std::string out = support::format_column_header(header);
  const int bins = run.bins();
  const BinTimes times(run.resolution_us);
  for (int i = 0; i < bins; ++i) {
    put_real(&out, times.at(i));
    for (const Period& p : run.periods)
      for (const auto& h : p.counts) {
        out += ' ';
        out += std::to_string(h[std::size_t(i)]);
      }
    out += '\n';
  }
  return out;
}

}  // namespace analysis
