#include "montecarlo/common/mc.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/kelvradll.h"

namespace mc {
namespace {

// Field bins are kept 0..5000 so that bin 0 (fields below one width in the
// simulators that count it there) stays inside storage without being written.
struct Storage {
  const Traits* traits = nullptr;
  Inputs in;
  char tag[6] = "     ";
  char asym_name[11] = {};
  char log_name[11] = {};
  char field_name[11] = {};
  float width = 0;      // field-bin width, G
  float sin3 = 0;       // sin(D)/3
  float three_pw = 0, six_pw = 0, pw2 = 0;
  float three_hw = 0, six_hw = 0, hw2 = 0;
  float five_hw = 0, ten_hw = 0;
  // Weight sums: up to 2^31 weight units may land in one bin, so 64 bits.
  std::int64_t forward[kTimeBins + 1] = {};
  std::int64_t backward[kTimeBins + 1] = {};
  std::int64_t field[kFieldBins + 1] = {};
  std::int64_t total = 0;
  std::int64_t progress = 0;
  float xpt[kTimeBins] = {}, ypt[kTimeBins] = {}, yerr[kTimeBins] = {};
  float xfld[kFieldBins] = {}, yfld[kFieldBins] = {}, yerrfld[kFieldBins] = {};
  int time_count = kTimeBins;
  int field_count = kFieldBins;
};
Storage g;
std::uint32_t g_seed = 1;

const char* module_name() { return g.traits ? g.traits->module : "mc_common"; }

// A trace output: opened by its first record, closed when the library goes.
struct TraceFile {
  std::FILE* f = nullptr;
  bool failed = false;
  ~TraceFile() {
    if (f) std::fclose(f);
  }
};
TraceFile g_trace99, g_trace10;

std::FILE* trace_file(int unit) {
  TraceFile& t = unit == 10 ? g_trace10 : g_trace99;
  if (!t.f && !t.failed) {
    char name[96];
    std::snprintf(name, sizeof name, "%s.unit%d.trace", module_name(), unit == 10 ? 10 : 99);
    t.f = std::fopen(name, "w");
    if (!t.f) t.failed = true;  // debugging records only: the run goes on without them
  }
  return t.f;
}

void print_line(const char* text) { host::print(std::string_view(text, std::strlen(text))); }

void file_trouble(const char* name, const char* what) {
  char line[256];
  std::snprintf(line, sizeof line, "%s: could not %s output file \"%s\" (%s); the results are still handed back",
                module_name(), what, name, std::strerror(errno));
  print_line(line);
}

// Closes an output file and reports a failed write or close.
void close_checked(std::FILE* f, const char* name) {
  const bool bad = std::ferror(f) != 0;
  const int rc = std::fclose(f);
  if (bad || rc != 0) file_trouble(name, "write");
}

double largest_weight(float D, float sin3, double pi, bool forward) {
  // Weights grow monotonically with P, so the largest is at P = ±1.
  const Weights up = detect(1.0, D, sin3, pi);
  const Weights down = detect(-1.0, D, sin3, pi);
  return forward ? std::fmax(up.forward, down.forward) : std::fmax(up.backward, down.backward);
}

}  // namespace

// --------------------------------------------------------------------------
// Generator and deviates.

void set_seed(std::uint32_t seed) { g_seed = seed; }
std::uint32_t seed() { return g_seed; }

float uniform() {
  g_seed = g_seed * 747796405u + 2891336453u;
  const std::uint32_t s = g_seed;
  std::uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
  w = (w >> 22u) ^ w;
  return (float(w >> 9) + 0.5f) * 0x1p-23f;
}

std::uint32_t clock_tick() {
  if (const char* env = std::getenv("MC_SEED")) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(env, &end, 0);
    if (end != env && *end == '\0' && errno == 0) return std::uint32_t(static_cast<unsigned long long>(v));
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::uint64_t ns = std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
  return std::uint32_t(ns ^ (ns >> 32));
}

float truncated_gauss(float A, float B, float C) {
  for (;;) {
    const float u1 = uniform();
    const float X = float(double(A) * u1);
    const double dx = double(X) - double(B);
    const float E = float(std::exp(-(dx * dx) * 0.5 / double(C)));
    const float u2 = uniform();
    if (u2 <= E) return float(dx);
  }
}

float exp_deviate(float tau) {
  float u;
  do {
    u = uniform();
  } while (u == 0.0f);
  return float(-double(tau) * std::log(1.0 - double(u)));
}

float lorentz_deviate(float w) {
  float u;
  do {
    u = uniform();
  } while (u == 0.5f);
  return float(std::tan(double(kPiF) * u) * double(w));
}

// --------------------------------------------------------------------------
// Spin rotation.

double precess_x(double theta, double phi, double alpha) {
  return 0.5 * std::sin(2.0 * theta) * std::cos(phi) * (1.0 - std::cos(alpha)) +
         std::sin(theta) * std::sin(phi) * std::sin(alpha);
}

double precess_y(double theta, double phi, double alpha) {
  return 0.5 * std::sin(2.0 * theta) * std::sin(phi) * (1.0 - std::cos(alpha)) -
         std::sin(theta) * std::cos(phi) * std::sin(alpha);
}

double precess_z(double theta, double alpha) {
  const double s = std::sin(theta), c = std::cos(theta);
  return s * s * std::cos(alpha) + c * c;
}

double azimuth(double p, double q) {
  double phi;
  if (p == 0.0) {
    phi = q == 0.0 ? 0.0 : (kPi / 2.0) * q / std::fabs(q);
  } else {
    phi = std::atan(q / p);
  }
  if (q > 0.0 && p < 0.0) phi += kPi;
  if (q < 0.0 && p < 0.0) phi -= kPi;
  // A field on the negative p axis (q = 0, p < 0) points at φ = π. Left at
  // arctan(0) = 0 it would stand for the opposite direction and turn the spin
  // the wrong way round in that frame.
  if (q == 0.0 && p < 0.0) phi = kPi;
  return phi;
}

double polar(double axial, double magnitude) {
  if (!(magnitude > 0.0)) return 0.0;
  double c = axial / magnitude;
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  return std::acos(c);
}

void rotate_spin(double S[3], double Bx, double By, double Bz, double alpha) {
  const double mag = std::sqrt(Bx * Bx + By * By + Bz * Bz);
  // Frame x: polar axis x, azimuth in the (y, z) plane.
  const double t1 = polar(Bx, mag), p1 = azimuth(By, Bz);
  const double a1 = precess_x(t1, p1, alpha), b1 = precess_y(t1, p1, alpha), c1 = precess_z(t1, alpha);
  // Frame y: polar axis y, azimuth in the (z, x) plane.
  const double t2 = polar(By, mag), p2 = azimuth(Bz, Bx);
  const double a2 = precess_x(t2, p2, alpha), b2 = precess_y(t2, p2, alpha), c2 = precess_z(t2, alpha);
  // Frame z: the standard frame.
  const double t3 = polar(Bz, mag), p3 = azimuth(Bx, By);
  const double a3 = precess_x(t3, p3, alpha), b3 = precess_y(t3, p3, alpha), c3 = precess_z(t3, alpha);
  const double Sx = S[0], Sy = S[1], Sz = S[2];
  S[0] = (Sx * c1 + Sy * b2) + Sz * a3;
  S[1] = (Sx * a1 + Sy * c2) + Sz * b3;
  S[2] = (Sx * b1 + Sy * a2) + Sz * c3;
}

// --------------------------------------------------------------------------
// Detection and guarded conversions.

bool nearest_in(double x, std::int32_t lo, std::int32_t hi, std::int32_t* out) {
  const double r = std::round(x);  // NaN fails both comparisons below
  if (!(r >= double(lo) && r <= double(hi))) return false;
  *out = std::int32_t(r);
  return true;
}

bool trunc_in(double x, std::int32_t lo, std::int32_t hi, std::int32_t* out) {
  const double r = std::trunc(x);
  if (!(r >= double(lo) && r <= double(hi))) return false;
  *out = std::int32_t(r);
  return true;
}

Weights detect(double P, float D, float sin_third, double pi) {
  const double scale = double(D) / (pi * pi);
  const float F = float(scale * (double(D) + P * double(sin_third)));
  const float R = float(scale * (double(D) - P * double(sin_third)));
  Weights w{0, 0};
  // The refusal of "D" keeps these in range; the guard keeps a NaN defined.
  if (!nearest_in(kWeightScale * F, 0, INT32_MAX, &w.forward)) w.forward = 0;
  if (!nearest_in(kWeightScale * R, 0, INT32_MAX, &w.backward)) w.backward = 0;
  return w;
}

// --------------------------------------------------------------------------
// Trace outputs.

void trace_line(int unit, const char* line) {
  if (std::FILE* f = trace_file(unit)) {
    std::fputs(line, f);
    std::fputc('\n', f);
    std::fflush(f);
  }
}

void trace_int(int unit, long long v) {
  char line[32];
  std::snprintf(line, sizeof line, "%lld", v);
  trace_line(unit, line);
}

void trace_real(int unit, float v) { trace_reals(unit, &v, 1); }

void trace_reals(int unit, const float* v, int n) {
  char line[256];
  int used = 0;
  for (int i = 0; i < n && used < int(sizeof line) - 20; ++i)
    used += std::snprintf(line + used, sizeof line - used, i ? " %.9g" : "%.9g", double(v[i]));
  trace_line(unit, line);
}

void trace_text(int unit, const char* text) { trace_line(unit, text); }

// --------------------------------------------------------------------------
// Run.

void begin(const Traits& traits, const Inputs& in) {
  g.traits = &traits;
  g.in = in;
  char buf[16];
  const int len = std::snprintf(buf, sizeof buf, "%5d", in.RUNNO);
  if (len > 5) std::memcpy(g.tag, "*****", 6);
  else std::memcpy(g.tag, buf, 6);
  std::snprintf(g.asym_name, sizeof g.asym_name, "R%s.DAT", g.tag);
  std::snprintf(g.log_name, sizeof g.log_name, "R%s.LOG", g.tag);
  std::snprintf(g.field_name, sizeof g.field_name, "F%s%s", g.tag, traits.field.extension);
}

const char* run_tag() { return g.tag; }
const char* asymmetry_name() { return g.asym_name; }
const char* log_name() { return g.log_name; }
const char* field_name() { return g.field_name; }

void refuse(const char* fmt, ...) {
  char msg[400];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  char line[512];
  std::snprintf(line, sizeof line, "%s: %s; nothing handed back", module_name(), msg);
  print_line(line);
}

bool check_N_and_D(const Inputs& in) {
  const double pi = g.traits->pi;
  if (!std::isfinite(in.D)) {
    refuse("\"D\" = %.9g is not a finite detector angle", double(in.D));
    return false;
  }
  const float sin3 = float(std::sin(double(in.D)) / 3.0);
  // The same single-precision probabilities as `detect`, before rounding to
  // integers, so that an angle too large for 32-bit weights is caught here.
  const double scale = double(in.D) / (pi * pi);
  const double F = double(float(scale * (double(in.D) + std::fabs(double(sin3)))));
  if (!(kWeightScale * F < 1.0e9)) {
    refuse("\"D\" = %.9g gives one muon a detector weight above 10^9 weight units, beyond the 32-bit total",
           double(in.D));
    return false;
  }
  const double most = largest_weight(in.D, sin3, pi, true) + largest_weight(in.D, sin3, pi, false);
  if (most == 0.0) {
    refuse("\"D\" = %.9g gives both detectors weight 0 for every muon, so the total never grows", double(in.D));
    return false;
  }
  if (double(in.N) > double(INT32_MAX) - most) {
    refuse("\"N\" = %d is within %.0f (the most one muon adds at \"D\" = %.9g) of the largest 32-bit total %d",
           in.N, most, double(in.D), INT32_MAX);
    return false;
  }
  return true;
}

bool check_PW(const Inputs& in) {
  // Arrivals reach down to −3·"PW" and decays are later than arrival, so the
  // earliest time-bin index is that of 4.0 − 3·"PW" µs; it must be bin 1 or
  // later (nearest integer: ≥ 0.5 bins, truncation: ≥ 1 bin).
  const bool nearest = g.traits->time_bin == TimeBinRule::Nearest;
  const double edge = nearest ? 0.5 : 1.0;
  const double limit = (double(kTimeOrigin) - edge * double(kBinWidth)) / 3.0;
  const float three_pw = float(3.0 * double(in.PW));
  const double lowest = (double(kTimeOrigin) - double(three_pw)) / double(kBinWidth);
  // The arrival sampler divides by "PW"² held in single precision: a width
  // whose square underflows to 0 would reject every attempt and never finish.
  const float pw2 = float(double(in.PW) * double(in.PW));
  if (in.PW > 0.0f && !(pw2 > 0.0f)) {
    refuse("\"PW\" = %.9g us is so small that its square is 0 in single precision; the arrival sampler could "
           "never accept",
           double(in.PW));
    return false;
  }
  if (!(in.PW > 0.0f) || !(lowest >= edge)) {
    refuse("\"PW\" = %.9g is outside (0, %.6g] us, the pulse widths that finish and whose arrivals all fall in "
           "the time histogram",
           double(in.PW), limit);
    return false;
  }
  return true;
}

// Fields beyond 10^9 G (10^5 T) would overflow the single-precision squares
// of the static simulators; no measurement comes near.
constexpr double kFieldLimit = 1.0e9;

bool check_HW(const Inputs& in, bool gaussian) {
  if (!(in.HW > 0.0f) || !(double(in.HW) <= kFieldLimit)) {
    refuse("\"HW\" = %.9g is outside (0, 1e9] G: the field sampler needs a positive width, and the field-bin "
           "width is \"HW\" times a positive factor",
           double(in.HW));
    return false;
  }
  // The Gaussian field samplers divide by "HW"² held in single precision: a
  // width whose square underflows to 0 would reject every attempt. Every
  // simulator needs a field-bin width that stays above 0 in single precision.
  const float hw2 = float(double(in.HW) * double(in.HW));
  const float width = float(double(in.HW) * g.traits->field_width_scale / 1000.0);
  if ((gaussian && !(hw2 > 0.0f)) || !(width > 0.0f)) {
    refuse("\"HW\" = %.9g G is so small that %s is 0 in single precision; the field could not be %s",
           double(in.HW), gaussian && !(hw2 > 0.0f) ? "its square" : "the field-bin width",
           gaussian && !(hw2 > 0.0f) ? "sampled" : "binned");
    return false;
  }
  return true;
}

bool check_HL(const Inputs& in) {
  if (!(std::fabs(double(in.HL)) <= kFieldLimit)) {
    refuse("\"HL\" = %.9g is outside [-1e9, 1e9] G", double(in.HL));
    return false;
  }
  return true;
}

bool check_TH(const Inputs& in) {
  if (!(in.TH > 0.0f) || !std::isfinite(in.TH)) {
    refuse("\"TH\" = %.9g is not a positive finite site time (us): the field history would never reach the decay",
           double(in.TH));
    return false;
  }
  return true;
}

void start(std::uint32_t seed, float field_width) {
  set_seed(seed);
  g.progress = 0;
  const Inputs& in = g.in;
  g.sin3 = float(std::sin(double(in.D)) / 3.0);
  g.three_pw = float(3.0 * double(in.PW));
  g.six_pw = float(6.0 * double(in.PW));
  g.pw2 = float(double(in.PW) * double(in.PW));
  g.three_hw = float(3.0 * double(in.HW));
  g.six_hw = float(6.0 * double(in.HW));
  g.hw2 = float(double(in.HW) * double(in.HW));
  g.five_hw = float(5.0 * double(in.HW));
  g.ten_hw = float(10.0 * double(in.HW));
  g.width = float(double(field_width) * g.traits->field_width_scale / 1000.0);
  if (g.traits->unit10) trace_real(10, g.width);
  g.total = 0;
  std::memset(g.forward, 0, sizeof g.forward);
  std::memset(g.backward, 0, sizeof g.backward);
  std::memset(g.field, 0, sizeof g.field);
}

float field_bin_width() { return g.width; }
float sin_third() { return g.sin3; }

std::int32_t field_bin(double value, float HW) {
  const double x = value / double(g.width);
  std::int32_t k = -1;
  switch (g.traits->field_entry) {
    case FieldEntry::Truncate:
      if (!trunc_in(x, 0, kFieldCounted - 1, &k)) k = -1;
      break;
    case FieldEntry::TruncateCut433:
      if (!(value <= 433.0 * double(HW)) || !trunc_in(x, 0, kFieldCounted - 1, &k)) k = -1;
      break;
    case FieldEntry::PlusOne:
      if (trunc_in(x, 0, kFieldCounted - 2, &k)) k += 1;
      else k = -1;
      break;
  }
  return k;
}

std::int32_t time_bin(float td, float tp) {
  const double x = (double(td) + double(tp) + double(kTimeOrigin)) / double(kBinWidth);
  std::int32_t i = 0;
  const bool ok = g.traits->time_bin == TimeBinRule::Nearest ? nearest_in(x, 1, kTimeBins, &i)
                                                             : trunc_in(x, 1, kTimeBins, &i);
  return ok ? i : 0;
}

bool add(const Outcome& o) {
  if (o.time_bin >= 1 && o.time_bin <= kTimeBins) {
    g.forward[o.time_bin] += o.w.forward;
    g.backward[o.time_bin] += o.w.backward;
    g.total += std::int64_t(o.w.forward) + o.w.backward;
  }
  if (g.total > g.progress * kProgressStep) {
    char line[40];
    std::snprintf(line, sizeof line, "Muons Simulated %10lld%s", static_cast<long long>(g.progress * kProgressStep),
                  g.traits->progress_keep_blanks ? "  " : "");
    print_line(line);
    g.progress += 1;
  }
  if (o.field_bin >= 0 && o.field_bin <= kFieldBins) g.field[o.field_bin] += 1;
  return g.total >= g.in.N;
}

std::int64_t total_weight() { return g.total; }

void put_real(std::FILE* f, float v) { std::fprintf(f, "%.9g", double(v)); }

void finish(void* results, void (*extra_log)(std::FILE*)) {
  const Traits& tr = *g.traits;
  const Inputs& in = g.in;

  // 1. Asymmetry file and "XPT", "YPT", "YERR".
  for (int i = 1; i <= kTimeBins; ++i) {
    const float t = float(double(i) * double(kBinWidth) - double(kTimeOrigin));
    const float f = float(g.forward[i]), b = float(g.backward[i]);
    float A = 0, E = 0;
    if (f != 0.0f && b != 0.0f) {
      const double s = double(f) + double(b);
      A = float((double(f) - double(b)) / s);
      E = float(std::sqrt(s * (4.0 * double(f)) * double(b)) / (s * s));
    }
    g.xpt[i - 1] = t;
    g.ypt[i - 1] = A;
    g.yerr[i - 1] = E;
  }
  if (std::FILE* out = std::fopen(g.asym_name, "w")) {
    for (int i = 0; i < kTimeBins; ++i)
      std::fprintf(out, "%.9g %.9g %.9g\n", double(g.xpt[i]), double(g.ypt[i]), double(g.yerr[i]));
    close_checked(out, g.asym_name);
  } else {
    file_trouble(g.asym_name, "create");
  }
  if (tr.unit10) trace_text(10, "Here2");

  // 2. Log file.
  if (std::FILE* out = std::fopen(g.log_name, "w")) {
    std::fprintf(out, "FILE =  %s\n", g.tag);
    std::fprintf(out, "COUNTS =  %lld\n", static_cast<long long>(g.total));
    std::fprintf(out, "PULSE WIDTH =  %.9g\n", double(in.PW));
    std::fprintf(out, "FIELD WIDTH =  %.9g\n", double(in.HW));
    std::fprintf(out, "LNG FIELD =  %.9g\n", double(in.HL));
    if (tr.log_site_time) std::fprintf(out, "SITE TIME =  %.9g\n", double(in.TH));
    std::fprintf(out, "DETECTOR ANGLE =  %.9g\n", double(in.D));
    if (extra_log) extra_log(out);
    close_checked(out, g.log_name);
  } else {
    file_trouble(g.log_name, "create");
  }

  // 3. Field file and "XFLD", "YFLD", "YERRFLD".
  const FieldFile& ff = tr.field;
  std::FILE* out = std::fopen(g.field_name, "w");
  if (!out) file_trouble(g.field_name, "create");
  for (int k = 1; k <= ff.records; ++k) {
    const std::int64_t count = g.field[k];
    const double label = double(k - ff.label_offset) * double(g.width);
    const float error = float(std::sqrt(double(count)));
    if (ff.label_double) {
      if (out) std::fprintf(out, "%.17g %lld\n", label, static_cast<long long>(count));
      g.xfld[k - 1] = float(label);
    } else {
      const float x = float(label);
      if (out) {
        if (ff.error_column)
          std::fprintf(out, "%.9g %lld %.9g\n", double(x), static_cast<long long>(count), double(error));
        else
          std::fprintf(out, "%.9g %lld\n", double(x), static_cast<long long>(count));
      }
      g.xfld[k - 1] = x;
    }
    g.yfld[k - 1] = float(count);
    g.yerrfld[k - 1] = error == 0.0f ? ff.empty_error : error;
  }
  if (out) close_checked(out, g.field_name);
  if (ff.zero_first_count) g.yfld[0] = 0.0f;

  // 4. Hand-backs.
  g.field_count = ff.records;
  g.time_count = kTimeBins;
  host::put_real_array(results, "XFLD", g.xfld, &g.field_count);
  host::put_real_array(results, "YFLD", g.yfld, &g.field_count);
  host::put_real_array(results, "YERRFLD", g.yerrfld, &g.field_count);
  host::put_real_array(results, "XPT", g.xpt, &g.time_count);
  host::put_real_array(results, "YPT", g.ypt, &g.time_count);
  host::put_real_array(results, "YERR", g.yerr, &g.time_count);
}

std::int64_t forward_bin(int i) { return i >= 1 && i <= kTimeBins ? g.forward[i] : 0; }
std::int64_t backward_bin(int i) { return i >= 1 && i <= kTimeBins ? g.backward[i] : 0; }
std::int64_t field_count(int k) { return k >= 0 && k <= kFieldBins ? g.field[k] : 0; }
const float* xpt() { return g.xpt; }
const float* ypt() { return g.ypt; }
const float* yerr() { return g.yerr; }
const float* xfld() { return g.xfld; }
const float* yfld() { return g.yfld; }
const float* yerrfld() { return g.yerrfld; }

// --------------------------------------------------------------------------
// Muons.

namespace {

float arrival() { return truncated_gauss(g.six_pw, g.three_pw, g.pw2); }

float decay_time(float tp) {
  float td;
  do {
    td = exp_deviate(kMuonLifetime);
  } while (double(td) + double(tp) > double(g.traits->cap));
  return td;
}

// One field of the dynamic model: three components cut at 3·"HW", "HL" on z.
double dynamic_field(double B[3]) {
  B[0] = truncated_gauss(g.six_hw, g.three_hw, g.hw2);
  B[1] = truncated_gauss(g.six_hw, g.three_hw, g.hw2);
  B[2] = double(truncated_gauss(g.six_hw, g.three_hw, g.hw2)) + double(g.in.HL);
  return std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]);
}

}  // namespace

Outcome simulate_muon(const Inputs& in, MuonDetail* detail) {
  const float tp = arrival();
  const float td = decay_time(tp);
  bool last = false;
  float ts = exp_deviate(in.TH);
  if (ts > td) {
    ts = td;
    last = true;
  }
  float elapsed = ts;
  double B[3];
  double mag = dynamic_field(B);
  double alpha = mag * kOmegaPerGauss * double(ts);
  float sum = float(mag);
  int count = 1;
  if (detail) std::memcpy(detail->B1, B, sizeof B);
  const double theta = polar(B[2], mag), phi = azimuth(B[0], B[1]);
  double S[3] = {precess_x(theta, phi, alpha), precess_y(theta, phi, alpha), precess_z(theta, alpha)};
  while (!last) {
    ts = exp_deviate(in.TH);
    if (double(elapsed) + double(ts) > double(td)) {
      ts = float(double(td) - double(elapsed));
      last = true;
    }
    elapsed = float(double(elapsed) + double(ts));
    mag = dynamic_field(B);
    alpha = mag * kOmegaPerGauss * double(ts);
    sum = float(double(sum) + mag);
    count += 1;
    rotate_spin(S, B[0], B[1], B[2], alpha);
  }
  Outcome o;
  o.w = detect(S[2], in.D, g.sin3, g.traits->pi);
  o.time_bin = time_bin(td, tp);
  const float mean = float(double(sum) / double(count));
  o.field_bin = field_bin(mean, in.HW);
  if (detail) {
    detail->tp = tp;
    detail->td = td;
    std::memcpy(detail->S, S, sizeof S);
    detail->segments = count;
    detail->mean_field = mean;
  }
  return o;
}

float static_sz(float Bx2, float By2, float Bz2, float td, float* magnitude) {
  const float B2 = float((double(Bx2) + double(By2)) + double(Bz2));
  const float mag = float(std::sqrt(double(B2)));
  if (magnitude) *magnitude = mag;
  // A zero field leaves c² = 0/0; it is a field along z, which keeps Sz = 1.
  const float c2 = B2 > 0.0f ? float(double(Bz2) / double(B2)) : 1.0f;
  return float((1.0 - double(c2)) * std::cos(double(mag) * double(kOmegaPerGaussF) * double(td)) + double(c2));
}

Outcome simulate_static_muon(const Inputs& in, StaticField kind, MuonDetail* detail) {
  const float tp = arrival();
  const float td = decay_time(tp);
  float B[3];
  for (int c = 0; c < 3; ++c)
    B[c] = kind == StaticField::Lorentz ? lorentz_deviate(in.HW) : truncated_gauss(g.ten_hw, g.five_hw, g.hw2);
  B[2] = float(double(B[2]) + double(in.HL));
  const float Bx2 = float(double(B[0]) * B[0]), By2 = float(double(B[1]) * B[1]), Bz2 = float(double(B[2]) * B[2]);
  float mag = 0;
  const float Sz = static_sz(Bx2, By2, Bz2, td, &mag);
  Outcome o;
  o.field_bin = field_bin(mag, in.HW);
  o.w = detect(Sz, in.D, g.sin3, g.traits->pi);
  o.time_bin = time_bin(td, tp);
  if (detail) {
    detail->tp = tp;
    detail->td = td;
    for (int c = 0; c < 3; ++c) detail->B1[c] = B[c];
    detail->S[0] = detail->S[1] = 0;
    detail->S[2] = Sz;
    detail->segments = 1;
    detail->mean_field = mag;
  }
  return o;
}

void open_field_model_run(void* params, const Traits& traits, Inputs& in, bool reads_site_time) {
  host::get_int(params, "N", &in.N);
  host::get_real(params, "PW", &in.PW);
  host::get_real(params, "HW", &in.HW);
  host::get_real(params, "HL", &in.HL);
  host::get_real(params, "D", &in.D);
  host::get_int(params, "RUNNO", &in.RUNNO);
  if (reads_site_time) host::get_real(params, "TH", &in.TH);

  // The traits name the trace output, so they are set before the first record.
  begin(traits, in);
  trace_int(99, in.N);
  trace_real(99, in.PW);
  trace_real(99, in.HW);
  trace_real(99, in.HL);
  trace_real(99, in.D);
  trace_int(99, in.RUNNO);
  trace_text(99, run_tag());
}

}  // namespace mc
