// asym_reduce: dead-time-corrected histograms or the forward/backward
// asymmetry of a run.
//
// After the front end's eight reads (reduce/common/reduce.h) the module reads
// "ndt" (K) and "format":
//   format 1  MAIN_HISTO: hands back "time" (L values) and "cordata", the
//             corrected histograms as an 80 x L block, element (j, i) = bin i
//             of histogram j. Rows H+1..80 are not written by the call: they
//             keep whatever an earlier call with more histograms left, or 0.
//   format 2  reads "nfgroups" (must be 1), "alpha", "grouping" (K bank
//             numbers, 1 = forward, 2 = backward) and "group" (K histogram
//             numbers), then MAIN_ASYM: with F and B the forward and backward
//             bank sums of a bin and alpha the relative efficiency of bank 2,
//               D = F - alpha*B,  S = F + alpha*B,  A = D/S,
//               W = alpha^2*B + F,  sigma^2 = W*(1 + A^2)/S^2,
//             treating D and S as independent, each of variance F + alpha^2*B.
//             A bin with S <= 0 gets asymmetry 0.0 and error 99.9. Bins before
//             time zero are left out; the N others are handed back as "asym",
//             "error" (sigma), "time" and "ratl" (the asymmetry again, as a
//             one-dimensional array of extent N).
//   other     hands back nothing.
// Limiting cases: an empty backward bank gives A = 1 and sigma^2 = 2/F; equal
// banks with alpha = 1 give A = 0 and sigma^2 = 1/(2F).
//
// Format 2 writes one trace line "ig h" per summed histogram (bank 1 first)
// to "asym_reduce.unit98.trace" in the current directory, opened on the first
// line and kept open while the module is loaded.
#include <cmath>
#include <cstdio>

#include "host/kelvradll.h"
#include "reduce/common/reduce.h"

using namespace reduce;

namespace {

constexpr int kMaxList = 512;  // entries of "grouping" and "group"
constexpr int kMaxSets = 8;
constexpr int kMaxBank = 128;  // histograms in one bank

// Module-level storage, fixed in size.
float g_block[kMaxHisto * kMaxBins];  // corrected block, histogram index fastest
int g_grouping[kMaxList];
int g_group[kMaxList];
int g_bank[kMaxSets][2][kMaxBank];  // histogram numbers of each bank of each set
int g_banklen[kMaxSets][2];
float g_alpha_set[kMaxSets];
float g_sum[kMaxSets][2][kMaxBins];
float g_asym_set[kMaxSets][kMaxBins];
float g_err_set[kMaxSets][kMaxBins];
float g_asym_out[kMaxBins];
float g_err_out[kMaxBins];
float g_time_out[kMaxBins];

int g_K = 0;
int g_format = 0;
int g_nfgroups = 0;
float g_alpha = 0.0f;
int g_N = 0;
int g_extents[2] = {0, 0};
int g_ndims = 0;

// Trace output of unit 98: opened by its first line, closed (and so flushed)
// when the library is unloaded.
struct Trace {
  std::FILE* f = nullptr;
  bool failed = false;
  ~Trace() {
    if (f) std::fclose(f);
  }
  void line(int h) {
    if (!f && !failed) {
      f = std::fopen("asym_reduce.unit98.trace", "w");
      failed = f == nullptr;  // debugging records only: the reduction goes on without them
    }
    if (f) std::fprintf(f, "ig %d\n", h);
  }
  void flush() {
    if (f) std::fflush(f);
  }
} g_trace;

// Format 1: every histogram corrected with its own dead time.
void MAIN_HISTO() {
  TIME_AXIS();
  // Each element is corrected on its own, so walking bins outer and
  // histograms inner (the storage order of R and the block) gives the same
  // values as histograms outer.
  for (int i = 1; i <= g_L; ++i) {
    float* out = g_block + static_cast<long long>(i - 1) * kMaxHisto;
    for (int j = 1; j <= g_H; ++j) out[j - 1] = CORRECT(R(j, i), g_deadt[j - 1]);
  }
}

// Format 2, one set: bank sums, time axis and asymmetry.
void MAIN_ASYM(int set) {
  for (int b = 0; b < 2; ++b) {
    const int n = g_banklen[set][b];
    const int* list = g_bank[set][b];
    float* sum = g_sum[set][b];
    for (int k = 0; k < n; ++k) g_trace.line(list[k]);
    // Each bin's sum is accumulated over the bank's histograms in list order,
    // in single precision. Bins are independent, so taking bins outer keeps
    // every sum bit for bit and reads R along its storage order.
    for (int i = 1; i <= g_L; ++i) {
      float s = 0.0f;
      for (int k = 0; k < n; ++k) {
        const int h = list[k];
        s = static_cast<float>(double(s) + double(CORRECT(R(h, i), g_deadt[h - 1])));
      }
      sum[i - 1] = s;
    }
  }
  g_trace.flush();

  TIME_AXIS();

  const double alpha = g_alpha_set[set];
  const float* fw = g_sum[set][0];
  const float* bw = g_sum[set][1];
  float* asym = g_asym_set[set];
  float* err = g_err_set[set];
  g_N = 0;
  for (int i = 1; i <= g_L; ++i) {
    if (g_time[i - 1] < 0.0f) continue;
    const double F = fw[i - 1];
    const double B = bw[i - 1];
    const float D = static_cast<float>(F - alpha * B);
    const float S = static_cast<float>(F + alpha * B);
    if (S > 0.0f) {
      const float A = static_cast<float>(double(D) / double(S));
      const float W = static_cast<float>(alpha * alpha * B + F);
      const float var = static_cast<float>(double(W) * (1.0 + double(A) * double(A)) / (double(S) * double(S)));
      asym[g_N] = A;
      err[g_N] = static_cast<float>(std::sqrt(double(var)));
    } else {
      asym[g_N] = 0.0f;
      err[g_N] = 99.9f;
    }
    g_time_out[g_N] = g_time[i - 1];
    ++g_N;
  }
  for (int n = 0; n < g_N; ++n) {
    g_asym_out[n] = asym[n];
    g_err_out[n] = err[n];
  }
}

// Checks the lists of a format 2 call and counts each bank, before anything
// is stored from them.
bool CHECK_LISTS() {
  int len[2] = {0, 0};
  for (int k = 1; k <= g_K; ++k) {
    const int b = g_grouping[k - 1];
    if (b != 1 && b != 2) {
      REFUSE("\"grouping\"(%d) = %d is not a bank: 1 is forward, 2 is backward", k, b);
      return false;
    }
    const int h = g_group[k - 1];
    if (h < 1 || h > g_H) {
      REFUSE("\"group\"(%d) = %d is outside the histograms 1..%d of this call (\"nhisto\")", k, h, g_H);
      return false;
    }
    if (++len[b - 1] > kMaxBank) {
      REFUSE("\"grouping\" puts more than %d histograms in bank %d, the most a bank holds", kMaxBank, b);
      return false;
    }
  }
  return true;
}

void FORMAT2(void* params, void* results) {
  if (g_K < 0) {
    REFUSE("\"ndt\" = %d is negative; the lists hold 0 to %d entries", g_K, kMaxList);
    return;
  }
  if (g_K > kMaxList) {
    REFUSE("\"ndt\" = %d exceeds the %d entries of \"grouping\" and \"group\" the module holds", g_K, kMaxList);
    return;
  }
  host::get_int(params, "nfgroups", &g_nfgroups);
  if (g_nfgroups != 1) {
    REFUSE("\"nfgroups\" = %d is not supported: format 2 reduces one histogram set (\"nfgroups\" = 1)", g_nfgroups);
    return;
  }
  host::get_real(params, "alpha", &g_alpha);
  host::get_int_array(params, "grouping", g_grouping, &g_K);
  host::get_int_array(params, "group", g_group, &g_K);
  if (!CHECK_LISTS()) return;
  // The correction uses this call's bin width, so Delta t comes first.
  BIN_WIDTH();
  if (!CHECK_DEADTIME(g_group, g_K)) return;

  // Bank lists of set 1, in input order within each bank.
  const int set = 0;
  g_banklen[set][0] = g_banklen[set][1] = 0;
  for (int k = 0; k < g_K; ++k) {
    const int b = g_grouping[k] - 1;
    g_bank[set][b][g_banklen[set][b]++] = g_group[k];
  }
  g_alpha_set[set] = g_alpha;

  MAIN_ASYM(set);

  host::put_real_array(results, "asym", g_asym_out, &g_N);
  host::put_real_array(results, "error", g_err_out, &g_N);
  host::put_real_array(results, "time", g_time_out, &g_N);
  g_extents[0] = g_N;
  g_ndims = 1;
  host::put_nd_real_array(results, "ratl", g_asym_out, g_extents, &g_ndims);
}

void FORMAT1(void* results) {
  BIN_WIDTH();
  if (!CHECK_DEADTIME_ALL()) return;
  MAIN_HISTO();
  host::put_real_array(results, "time", g_time, &g_L);
  g_extents[0] = kMaxHisto;
  g_extents[1] = g_L;
  g_ndims = 2;
  host::put_nd_real_array(results, "cordata", g_block, g_extents, &g_ndims);
}

}  // namespace

void command_entry(void* params, void* results) {
  SET_MODULE("asym_reduce");
  if (!READ_INPUTS(params)) return;
  host::get_int(params, "ndt", &g_K);
  host::get_int(params, "format", &g_format);
  if (g_format == 1)
    FORMAT1(results);
  else if (g_format == 2)
    FORMAT2(params, results);
}
