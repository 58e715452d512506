// The Run as bytes and back, for the answer of a reading process (the HDF4
// reading program, or a forked child): whole numbers as base-128 varints
// (signed ones zigzag coded: counts are mostly small), reals as their 8
// bytes, texts with their length in front, lists with their length in front.
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/data/readers.h"

namespace analysis {

void data_error(const std::string& file, const std::string& what) { throw DataError(file + ": " + what); }

namespace {

constexpr std::string_view kMagic = "kelvra-run-2";

class Encoder {
 public:
  void u(std::uint64_t v) {
    while (v >= 0x80) {
      out_ += char(0x80 | (v & 0x7f));
      v >>= 7;
    }
    out_ += char(v);
  }
  void s(std::int64_t v) { u((std::uint64_t(v) << 1) ^ std::uint64_t(v >> 63)); }
  void d(double v) {
    char b[8];
    std::memcpy(b, &v, 8);
    out_.append(b, 8);
  }
  void str(const std::string& v) {
    u(v.size());
    out_ += v;
  }
  void od(const std::optional<double>& v) {
    u(v ? 1 : 0);
    if (v) d(*v);
  }
  std::string out_;
};

class Decoder {
 public:
  Decoder(std::string_view b, const std::string& name) : b_(b), name_(name) {}
  std::uint64_t u() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= b_.size()) bad();
      const auto c = static_cast<unsigned char>(b_[at_++]);
      v |= std::uint64_t(c & 0x7f) << shift;
      if (!(c & 0x80)) return v;
    }
    bad();
  }
  std::int64_t s() {
    const std::uint64_t v = u();
    return std::int64_t(v >> 1) ^ -std::int64_t(v & 1);
  }
  int i() {
    const std::int64_t v = s();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) bad();
    return int(v);
  }
  double d() {
    if (b_.size() - at_ < 8) bad();
    double v;
    std::memcpy(&v, b_.data() + at_, 8);
    at_ += 8;
    return v;
  }
  std::string str() {
    const std::uint64_t n = u();
    if (n > b_.size() - at_) bad();
    std::string v(b_.substr(at_, std::size_t(n)));
    at_ += std::size_t(n);
    return v;
  }
  std::optional<double> od() {
    if (u()) return d();
    return std::nullopt;
  }
  // A list length, each entry taking at least `bytes` bytes.
  std::size_t n(std::size_t bytes = 1) {
    const std::uint64_t v = u();
    if (v > (b_.size() - at_) / bytes) bad();
    return std::size_t(v);
  }
  bool done() const { return at_ == b_.size(); }
  [[noreturn]] void bad() const { data_error(name_, "cannot be read (the reading process sent a garbled answer)"); }

 private:
  std::string_view b_;
  const std::string& name_;
  std::size_t at_ = 0;
};

}  // namespace

std::string encode_run(const Run& r) {
  Encoder e;
  std::size_t values = 0;
  for (const Period& p : r.periods)
    for (const auto& h : p.counts) values += h.size();
  e.out_.reserve(values * 2 + 1024);  // counts of up to 2 bytes each, and the rest
  e.out_.assign(kMagic);
  e.str(r.format), e.str(r.file), e.s(r.run_number);
  e.str(r.title), e.str(r.sample), e.str(r.instrument), e.str(r.start), e.str(r.end);
  e.od(r.temperature_K), e.od(r.field_G), e.str(r.temperature_text), e.str(r.field_text);
  e.d(r.resolution_us), e.str(r.time_unit), e.u(r.beta_nmr ? 1 : 0);
  e.u(r.good_frames ? 1 : 0);
  if (r.good_frames) e.s(*r.good_frames);
  e.u(r.periods.size());
  for (const Period& p : r.periods) {
    e.s(p.good_frames), e.str(p.label);
    e.u(p.counts.size());
    for (const auto& h : p.counts) {
      e.u(h.size());
      for (std::int64_t c : h) e.s(c);
    }
  }
  e.u(r.t0_bin.size());
  for (double t : r.t0_bin) e.d(t);
  for (const std::vector<int>* v : {&r.first_good_bin, &r.last_good_bin}) {
    e.u(v->size());
    for (int x : *v) e.s(x);
  }
  e.u(r.dead_time_us ? 1 : 0);
  if (r.dead_time_us) {
    e.u(r.dead_time_us->size());
    for (double t : *r.dead_time_us) e.d(t);
  }
  e.u(r.grouping ? 1 : 0);
  if (r.grouping) {
    e.u(r.grouping->size());
    for (int g : *r.grouping) e.s(g);
  }
  e.u(r.labels.size());
  for (const std::string& l : r.labels) e.str(l);
  auto logged = [&](const Logged& g) { e.str(g.name), e.str(g.unit), e.d(g.mean), e.od(g.spread); };
  for (const std::optional<Logged>* m : {&r.measured_temperature, &r.measured_field}) {
    e.u(m->has_value() ? 1 : 0);
    if (*m) logged(**m);
  }
  e.u(r.logs.size());
  for (const Logged& g : r.logs) logged(g);
  e.str(r.field_state);
  return std::move(e.out_);
}

Run decode_run(std::string_view bytes, const std::string& name) {
  if (bytes.substr(0, kMagic.size()) != kMagic) Decoder(bytes, name).bad();
  Decoder c(bytes.substr(kMagic.size()), name);
  Run r;
  r.format = c.str(), r.file = c.str(), r.run_number = c.i();
  r.title = c.str(), r.sample = c.str(), r.instrument = c.str(), r.start = c.str(), r.end = c.str();
  r.temperature_K = c.od(), r.field_G = c.od(), r.temperature_text = c.str(), r.field_text = c.str();
  r.resolution_us = c.d(), r.time_unit = c.str(), r.beta_nmr = c.u() != 0;
  if (c.u()) r.good_frames = c.s();
  r.periods.resize(c.n());
  for (Period& p : r.periods) {
    p.good_frames = c.s(), p.label = c.str();
    p.counts.resize(c.n());
    for (auto& h : p.counts) {
      h.resize(c.n());
      for (std::int64_t& x : h) x = c.s();
    }
  }
  r.t0_bin.resize(c.n(8));
  for (double& t : r.t0_bin) t = c.d();
  for (std::vector<int>* v : {&r.first_good_bin, &r.last_good_bin}) {
    v->resize(c.n());
    for (int& x : *v) x = c.i();
  }
  if (c.u()) {
    r.dead_time_us.emplace(c.n(8));
    for (double& t : *r.dead_time_us) t = c.d();
  }
  if (c.u()) {
    r.grouping.emplace(c.n());
    for (int& g : *r.grouping) g = c.i();
  }
  r.labels.resize(c.n());
  for (std::string& l : r.labels) l = c.str();
  auto logged = [&](Logged& g) { g.name = c.str(), g.unit = c.str(), g.mean = c.d(), g.spread = c.od(); };
  for (std::optional<Logged>* m : {&r.measured_temperature, &r.measured_field})
    if (c.u()) logged(m->emplace());
  r.logs.resize(c.n(11));  // two lengths, a real and a flag at least
  for (Logged& g : r.logs) logged(g);
  r.field_state = c.str();
  if (!c.done()) c.bad();
  return r;
}

}  // namespace analysis
