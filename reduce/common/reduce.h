// Histogram front end of the two reduction modules, asym_reduce and
// group_reduce.
//
// A call starts by reading the run from the host, always in this order:
//   "dt"        integer   1 switches the dead-time correction on
//   "histolen"  integer L bins per histogram
//   "nhisto"    integer H histograms
//   "t0"        real      time offset (us)
//   "frames"    integer F frames over which the counts were accumulated
//   "tres"      integer   bin width (ps)
//   "deadt"     H reals   dead time of each histogram (us)
//   "counts"    L*H ints  raw counts, one histogram after another
// and lays the counts out as the matrix R(j, i), j = histogram, i = bin.
//
// The storage below is module-level and fixed in size. This library is linked
// statically into each module, so each module has its own copy; values
// persist from one call to the next while the module is loaded.
//
// Limits of that storage: H <= 80, L <= 64000 and L*H <= 1,280,000 (80
// histograms of at most 16,000 bins). A call outside them is refused before
// the read that would overrun a table: one console line names the module, the
// input and the limit, the reads stop there and nothing is handed back.
#ifndef REDUCE_COMMON_REDUCE_H
#define REDUCE_COMMON_REDUCE_H

#include <cstdint>

#include "support/console.h"

namespace reduce {

constexpr int kMaxHisto = 80;
constexpr int kMaxBins = 64000;
constexpr int kMaxCounts = 1280000;
constexpr int kMaxDeadt = 128;

// The run as read by READ_INPUTS. The storage behind it (the counts buffer,
// R, the dead-time list and the time axis) is file-local to the front end and
// reached only through the functions below.
struct Run {
  int dt;        // "dt"
  int L;         // "histolen"
  int H;         // "nhisto"
  float t0;      // "t0"
  int F;         // "frames"
  int tres;      // "tres"
  float deltat;  // bin width in us, set by BIN_WIDTH
};
const Run& run();

// R(j, i) with j and i numbered from 1, and the counts of bin i of every
// histogram (R(1, i) .. R(H, i), contiguous: the histogram index runs fastest).
std::int32_t R(int j, int i);
const std::int32_t* bin_counts(int i);
// "deadt" as received (entry j - 1 belongs to histogram j).
const float* deadt();
// Centre time of each bin, time(i) at entry i - 1, as built by TIME_AXIS.
const float* time_axis();

// Name of the module that owns this copy ("asym_reduce", "group_reduce"),
// used at the head of every console line.
void SET_MODULE(const char* name);
const char* module();

// A refusal: `<module>: <text>; nothing handed back`, in the toolkit's one
// refusal form (support/console.h).
inline constexpr support::Consequence kRefused = support::Consequence::nothing_handed_back;
// Any other console line: `<module>: <text>`.
void NOTE(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The eight reads and the matrix fill. Returns false when the call was
// refused (the line has been printed); the storage limits are checked right
// after "histolen" and "nhisto" are read.
bool READ_INPUTS(void* params);

// Delta t = tres / 10^6 us, the integer taken as a single-precision real first.
void BIN_WIDTH();
// time(i) = (i - 0.5)*Delta t - t0 for i = 1..L, in double, stored as float.
void TIME_AXIS();

// Whether the dead-time correction is applied to histogram j (1-based):
// switch on and a positive dead time.
bool CORRECTED(int j);

// Non-paralysable dead-time correction of a raw count c with dead time tau:
// c / (F*Delta t) is the count rate per frame in the bin and
//   f = 1 - c*tau / (F*Delta t)
// the live fraction, rounded to single precision; the corrected count is c/f.
// Without correction (switch off, tau <= 0) the count is returned as it is.
float CORRECT(std::int32_t count, float tau);

// Checks that the correction of histograms hist[0..n-1] (1-based numbers) is
// defined before any of them is corrected: F*Delta t must be positive, and
// the live fraction must stay positive up to the histogram's largest count
// (f falls as the count grows, so that one bin decides). On failure prints a
// refusal naming the histogram (and the first bin where f <= 0) and returns
// false. Histograms the correction does not touch are not examined.
bool CHECK_DEADTIME(const int* hist, int n);
// The same for histograms 1..H.
bool CHECK_DEADTIME_ALL();

}  // namespace reduce

#endif
