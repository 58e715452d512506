// Histogram front end: reads, matrix fill, bin width, time axis and the
// non-paralysable dead-time correction (see reduce.h).
#include "reduce/common/reduce.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/kelvradll.h"
#include "host/refuse.h"
#include "support/console.h"

namespace reduce {

namespace {

// The module-level storage of the front end, fixed in size and zero at load.
struct Store {
  Run run;
  std::int32_t counts[kMaxCounts];       // "counts" as received
  std::int32_t R[kMaxHisto * kMaxBins];  // R(j, i) at (i-1)*80 + (j-1)
  float deadt[kMaxDeadt];                // "deadt" as received
  float time[kMaxBins];                  // centre time of each bin
  // Largest raw count of each histogram in this call, found during the matrix
  // fill; the dead-time check needs only this one bin per histogram.
  std::int32_t cmax[kMaxHisto];
  int nLH;  // the count of the "counts" read, L*H once both are in range
  const char* module;
  char line[512];  // every console line is formed here: nothing grows per call
};
Store g;

std::int32_t& at(int j, int i) { return g.R[(i - 1) * kMaxHisto + (j - 1)]; }

// f = 1 - c*tau/(F*Delta t) rounded to single precision: the live fraction.
// Shared by the correction and its check so that both see the same value.
float live_fraction(float c, float tau) {
  return static_cast<float>(1.0 - double(c) * double(tau) / (double(g.run.F) * double(g.run.deltat)));
}

}  // namespace

const Run& run() { return g.run; }
std::int32_t R(int j, int i) { return at(j, i); }
const std::int32_t* bin_counts(int i) { return g.R + (i - 1) * kMaxHisto; }
const float* deadt() { return g.deadt; }
const float* time_axis() { return g.time; }

void SET_MODULE(const char* name) { g.module = name; }
const char* module() { return g.module ? g.module : "reduce"; }

void NOTE(const char* fmt, ...) {
  int used = std::snprintf(g.line, sizeof g.line, "%s: ", module());
  if (used < 0) used = 0;
  if (used < int(sizeof g.line)) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g.line + used, sizeof g.line - used, fmt, ap);
    va_end(ap);
  }
  host::print(std::string_view(g.line, std::strlen(g.line)));
}

bool READ_INPUTS(void* params) {
  host::get_int(params, "dt", &g.run.dt);
  host::get_int(params, "histolen", &g.run.L);
  if (g.run.L < 0) {
    host::refuse(module(), kRefused, "\"histolen\" = %d is negative; a histogram has 0 to %d bins", g.run.L,
                    kMaxBins);
    return false;
  }
  if (g.run.L > kMaxBins) {
    host::refuse(module(), kRefused, "\"histolen\" = %d exceeds the %d bins per histogram the module holds", g.run.L,
                    kMaxBins);
    return false;
  }
  host::get_int(params, "nhisto", &g.run.H);
  if (g.run.H < 0) {
    host::refuse(module(), kRefused, "\"nhisto\" = %d is negative; the module holds 0 to %d histograms", g.run.H,
                    kMaxHisto);
    return false;
  }
  if (g.run.H > kMaxHisto) {
    host::refuse(module(), kRefused, "\"nhisto\" = %d exceeds the %d histograms the module holds", g.run.H,
                    kMaxHisto);
    return false;
  }
  // Both factors are now in range, so the product fits comfortably in 64
  // bits (and, once checked, in the 32-bit count the host reads).
  const long long total = static_cast<long long>(g.run.L) * static_cast<long long>(g.run.H);
  if (total > kMaxCounts) {
    host::refuse(module(), kRefused,
                    "\"histolen\" x \"nhisto\" = %d x %d = %lld exceeds the %d counts the module holds", g.run.L,
                    g.run.H, total, kMaxCounts);
    return false;
  }
  host::get_real(params, "t0", &g.run.t0);
  host::get_int(params, "frames", &g.run.F);
  host::get_int(params, "tres", &g.run.tres);
  host::get_real_array(params, "deadt", g.deadt, &g.run.H);
  g.nLH = static_cast<int>(total);
  host::get_int_array(params, "counts", g.counts, &g.nLH);

  // Matrix fill: histogram j occupies elements (j-1)*L + 1 .. j*L of the
  // buffer. R keeps the histogram index fastest, so one bin of every
  // histogram is contiguous for the sums that follow.
  for (int j = 1; j <= g.run.H; ++j) {
    const std::int32_t* src = g.counts + static_cast<long long>(j - 1) * g.run.L;
    std::int32_t cmax = g.run.L > 0 ? src[0] : 0;
    for (int i = 1; i <= g.run.L; ++i) {
      const std::int32_t c = src[i - 1];
      at(j, i) = c;
      if (c > cmax) cmax = c;
    }
    g.cmax[j - 1] = cmax;
  }
  return true;
}

void BIN_WIDTH() {
  const float tres = static_cast<float>(g.run.tres);
  g.run.deltat = static_cast<float>(double(tres) / 1000000.0);
}

void TIME_AXIS() {
  for (int i = 1; i <= g.run.L; ++i)
    g.time[i - 1] = static_cast<float>((double(i) - 0.5) * double(g.run.deltat) - double(g.run.t0));
}

float CORRECT(std::int32_t count, float tau) {
  const float c = static_cast<float>(count);
  if (!(g.run.dt == 1 && tau > 0.0f)) return c;
  const float f = live_fraction(c, tau);
  return static_cast<float>(double(c) / double(f));
}

bool CORRECTED(int j) { return g.run.dt == 1 && g.deadt[j - 1] > 0.0f; }

bool CHECK_DEADTIME(const int* hist, int n) {
  for (int k = 0; k < n; ++k) {
    const int j = hist[k];
    if (!CORRECTED(j)) continue;
    const float tau = g.deadt[j - 1];
    const double live_time = double(g.run.F) * double(g.run.deltat);
    if (!(live_time > 0.0)) {
      host::refuse(
          module(), kRefused,
          "the dead-time correction of histogram %d (\"deadt\" = %.9g us) needs \"frames\" x bin width > 0, "
          "but \"frames\" = %d and \"tres\" = %d ps give %.9g us",
          j, double(tau), g.run.F, g.run.tres, live_time);
      return false;
    }
    // f is non-increasing in the count (every step of its evaluation is
    // monotone), so the largest count gives the smallest live fraction. A
    // dead time of +infinity makes f -infinity or, for a zero count, NaN:
    // both fail the test below.
    if (!(live_fraction(static_cast<float>(g.cmax[j - 1]), tau) > 0.0f)) {
      for (int i = 1; i <= g.run.L; ++i) {
        const float c = static_cast<float>(R(j, i));
        const float f = live_fraction(c, tau);
        if (!(f > 0.0f)) {
          host::refuse(
              module(), kRefused,
              "dead time %.9g us of histogram %d gives live fraction 1 - c*tau/(F*dt) = %.9g <= 0 at bin %d "
              "(count %d, \"frames\" = %d, bin width %.9g us): the count exceeds what the detector can register",
              double(tau), j, double(f), i, int(R(j, i)), g.run.F, double(g.run.deltat));
          return false;
        }
      }
    }
  }
  return true;
}

bool CHECK_DEADTIME_ALL() {
  for (int j = 1; j <= g.run.H; ++j)
    if (!CHECK_DEADTIME(&j, 1)) return false;
  return true;
}

}  // namespace reduce
