// Histogram front end: reads, matrix fill, bin width, time axis and the
// non-paralysable dead-time correction (see reduce.h).
#include "reduce/common/reduce.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/kelvradll.h"

namespace reduce {

int g_dt = 0;
int g_L = 0;
int g_H = 0;
float g_t0 = 0.0f;
int g_F = 0;
int g_tres = 0;
float g_deltat = 0.0f;

std::int32_t g_counts[kMaxCounts];
std::int32_t g_R[kMaxHisto * kMaxBins];
float g_deadt[kMaxDeadt];
float g_time[kMaxBins];
std::int32_t g_cmax[kMaxHisto];

namespace {

const char* g_module = "reduce";
int g_nLH = 0;  // the count of the "counts" read, L*H once both are in range

// Every console line is formed in this buffer: nothing grows per call.
char g_line[512];

void vline(const char* tail, const char* fmt, va_list ap) {
  int used = std::snprintf(g_line, sizeof g_line, "%s: ", g_module);
  if (used < 0) used = 0;
  if (used < int(sizeof g_line)) {
    const int more = std::vsnprintf(g_line + used, sizeof g_line - used, fmt, ap);
    if (more > 0) used += more;
  }
  if (used < int(sizeof g_line)) std::snprintf(g_line + used, sizeof g_line - used, "%s", tail);
  host::print(std::string_view(g_line, std::strlen(g_line)));
}

// f = 1 - c*tau/(F*Delta t) rounded to single precision: the live fraction.
// Shared by the correction and its check so that both see the same value.
float live_fraction(float c, float tau) {
  return static_cast<float>(1.0 - double(c) * double(tau) / (double(g_F) * double(g_deltat)));
}

}  // namespace

void SET_MODULE(const char* name) { g_module = name; }

void REFUSE(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vline("; nothing handed back", fmt, ap);
  va_end(ap);
}

void NOTE(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vline("", fmt, ap);
  va_end(ap);
}

bool READ_INPUTS(void* params) {
  host::get_int(params, "dt", &g_dt);
  host::get_int(params, "histolen", &g_L);
  if (g_L < 0) {
    REFUSE("\"histolen\" = %d is negative; a histogram has 0 to %d bins", g_L, kMaxBins);
    return false;
  }
  if (g_L > kMaxBins) {
    REFUSE("\"histolen\" = %d exceeds the %d bins per histogram the module holds", g_L, kMaxBins);
    return false;
  }
  host::get_int(params, "nhisto", &g_H);
  if (g_H < 0) {
    REFUSE("\"nhisto\" = %d is negative; the module holds 0 to %d histograms", g_H, kMaxHisto);
    return false;
  }
  if (g_H > kMaxHisto) {
    REFUSE("\"nhisto\" = %d exceeds the %d histograms the module holds", g_H, kMaxHisto);
    return false;
  }
  // Both factors are now in range, so the product fits comfortably in 64
  // bits (and, once checked, in the 32-bit count the host reads).
  const long long total = static_cast<long long>(g_L) * static_cast<long long>(g_H);
  if (total > kMaxCounts) {
    REFUSE("\"histolen\" x \"nhisto\" = %d x %d = %lld exceeds the %d counts the module holds", g_L, g_H, total,
           kMaxCounts);
    return false;
  }
  host::get_real(params, "t0", &g_t0);
  host::get_int(params, "frames", &g_F);
  host::get_int(params, "tres", &g_tres);
  host::get_real_array(params, "deadt", g_deadt, &g_H);
  g_nLH = static_cast<int>(total);
  host::get_int_array(params, "counts", g_counts, &g_nLH);

  // Matrix fill: histogram j occupies elements (j-1)*L + 1 .. j*L of the
  // buffer. R keeps the histogram index fastest, so one bin of every
  // histogram is contiguous for the sums that follow.
  for (int j = 1; j <= g_H; ++j) {
    const std::int32_t* src = g_counts + static_cast<long long>(j - 1) * g_L;
    std::int32_t cmax = g_L > 0 ? src[0] : 0;
    for (int i = 1; i <= g_L; ++i) {
      const std::int32_t c = src[i - 1];
      R(j, i) = c;
      if (c > cmax) cmax = c;
    }
    g_cmax[j - 1] = cmax;
  }
  return true;
}

void BIN_WIDTH() {
  const float tres = static_cast<float>(g_tres);
  g_deltat = static_cast<float>(double(tres) / 1000000.0);
}

void TIME_AXIS() {
  for (int i = 1; i <= g_L; ++i) g_time[i - 1] = static_cast<float>((double(i) - 0.5) * double(g_deltat) - double(g_t0));
}

float CORRECT(std::int32_t count, float tau) {
  const float c = static_cast<float>(count);
  if (!(g_dt == 1 && tau > 0.0f)) return c;
  const float f = live_fraction(c, tau);
  return static_cast<float>(double(c) / double(f));
}

bool CHECK_DEADTIME(const int* hist, int n) {
  for (int k = 0; k < n; ++k) {
    const int j = hist[k];
    if (!CORRECTED(j)) continue;
    const float tau = g_deadt[j - 1];
    const double live_time = double(g_F) * double(g_deltat);
    if (!(live_time > 0.0)) {
      REFUSE("the dead-time correction of histogram %d (\"deadt\" = %.9g us) needs \"frames\" x bin width > 0, "
             "but \"frames\" = %d and \"tres\" = %d ps give %.9g us",
             j, double(tau), g_F, g_tres, live_time);
      return false;
    }
    // f is non-increasing in the count (every step of its evaluation is
    // monotone), so the largest count gives the smallest live fraction. A
    // dead time of +infinity makes f -infinity or, for a zero count, NaN:
    // both fail the test below.
    if (!(live_fraction(static_cast<float>(g_cmax[j - 1]), tau) > 0.0f)) {
      for (int i = 1; i <= g_L; ++i) {
        const float c = static_cast<float>(R(j, i));
        const float f = live_fraction(c, tau);
        if (!(f > 0.0f)) {
          REFUSE("dead time %.9g us of histogram %d gives live fraction 1 - c*tau/(F*dt) = %.9g <= 0 at bin %d "
                 "(count %d, \"frames\" = %d, bin width %.9g us): the count exceeds what the detector can register",
                 double(tau), j, double(f), i, int(R(j, i)), g_F, double(g_deltat));
          return false;
        }
      }
    }
  }
  return true;
}

bool CHECK_DEADTIME_ALL() {
  for (int j = 1; j <= g_H; ++j)
    if (!CHECK_DEADTIME(&j, 1)) return false;
  return true;
}

}  // namespace reduce
