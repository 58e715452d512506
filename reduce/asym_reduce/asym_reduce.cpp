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
#include "support/trace.h"
#include "host/refuse.h"

using namespace reduce;

namespace {

constexpr int kMaxList = 512;  // entries of "grouping" and "group"
constexpr int kMaxBank = 128;  // histograms in one bank

// Module-level storage, fixed in size and zero at load. Format 2 reduces one
// histogram set, so there is one pair of bank lists and one pair of sums; the
// asymmetry and its error are formed directly in the arrays handed back.
struct State {
  float block[kMaxHisto * kMaxBins];  // corrected block, histogram index fastest
  int grouping[kMaxList];
  int group[kMaxList];
  int bank[2][kMaxBank];  // histogram numbers of the forward and backward banks
  int banklen[2];
  float sum[2][kMaxBins];
  float asym[kMaxBins];
  float err[kMaxBins];
  float time[kMaxBins];  // times of the bins handed back

  int K;
  int format;
  int nfgroups;
  float alpha;
  int N;
  int extents[2];
  int ndims;
};
State g;

// Trace output of unit 98: opened by its first line, closed (and so flushed)
// when the library is unloaded. Debugging records only: the reduction goes on
// without them if the file cannot be opened.
support::TraceFile g_trace("asym_reduce.unit98.trace");

// Format 1: every histogram corrected with its own dead time.
void MAIN_HISTO() {
  TIME_AXIS();
  const Run& r = run();
  const float* tau = deadt();
  // Each element is corrected on its own, so walking bins outer and
  // histograms inner (the storage order of R and the block) gives the same
  // values as histograms outer.
  for (int i = 1; i <= r.L; ++i) {
    const std::int32_t* c = bin_counts(i);
    float* out = g.block + static_cast<long long>(i - 1) * kMaxHisto;
    for (int j = 1; j <= r.H; ++j) out[j - 1] = CORRECT(c[j - 1], tau[j - 1]);
  }
}

// Format 2: bank sums, time axis and asymmetry.
void MAIN_ASYM() {
  const Run& r = run();
  const float* tau = deadt();
  for (int b = 0; b < 2; ++b) {
    const int n = g.banklen[b];
    const int* list = g.bank[b];
    float* sum = g.sum[b];
    std::FILE* f = n > 0 ? g_trace.stream() : nullptr;  // no records, no file
    if (f)
      for (int k = 0; k < n; ++k) std::fprintf(f, "ig %d\n", list[k]);
    // Each bin's sum is accumulated over the bank's histograms in list order,
    // in single precision. Bins are independent, so taking bins outer keeps
    // every sum bit for bit and reads R along its storage order.
    for (int i = 1; i <= r.L; ++i) {
      const std::int32_t* c = bin_counts(i);
      float s = 0.0f;
      for (int k = 0; k < n; ++k) {
        const int h = list[k];
        s = static_cast<float>(double(s) + double(CORRECT(c[h - 1], tau[h - 1])));
      }
      sum[i - 1] = s;
    }
  }
  g_trace.flush();

  TIME_AXIS();
  const float* time = time_axis();

  const double alpha = g.alpha;
  const float* fw = g.sum[0];
  const float* bw = g.sum[1];
  g.N = 0;
  for (int i = 1; i <= r.L; ++i) {
    if (time[i - 1] < 0.0f) continue;
    const double F = fw[i - 1];
    const double B = bw[i - 1];
    const float D = static_cast<float>(F - alpha * B);
    const float S = static_cast<float>(F + alpha * B);
    if (S > 0.0f) {
      const float A = static_cast<float>(double(D) / double(S));
      const float W = static_cast<float>(alpha * alpha * B + F);
      const float var = static_cast<float>(double(W) * (1.0 + double(A) * double(A)) / (double(S) * double(S)));
      g.asym[g.N] = A;
      g.err[g.N] = static_cast<float>(std::sqrt(double(var)));
    } else {
      g.asym[g.N] = 0.0f;
      g.err[g.N] = 99.9f;
    }
    g.time[g.N] = time[i - 1];
    ++g.N;
  }
}

// Checks the lists of a format 2 call and counts each bank, before anything
// is stored from them.
bool CHECK_LISTS() {
  const int H = run().H;
  int len[2] = {0, 0};
  for (int k = 1; k <= g.K; ++k) {
    const int b = g.grouping[k - 1];
    if (b != 1 && b != 2) {
      host::refuse(module(), kRefused, "\"grouping\"(%d) = %d is not a bank: 1 is forward, 2 is backward", k, b);
      return false;
    }
    const int h = g.group[k - 1];
    if (h < 1 || h > H) {
      host::refuse(module(), kRefused,
                      "\"group\"(%d) = %d is outside the histograms 1..%d of this call (\"nhisto\")", k, h, H);
      return false;
    }
    if (++len[b - 1] > kMaxBank) {
      host::refuse(module(), kRefused, "\"grouping\" puts more than %d histograms in bank %d, the most a bank holds",
                      kMaxBank, b);
      return false;
    }
  }
  return true;
}

void FORMAT2(void* params, void* results) {
  if (g.K < 0) {
    host::refuse(module(), kRefused, "\"ndt\" = %d is negative; the lists hold 0 to %d entries", g.K, kMaxList);
    return;
  }
  if (g.K > kMaxList) {
    host::refuse(module(), kRefused,
                    "\"ndt\" = %d exceeds the %d entries of \"grouping\" and \"group\" the module holds", g.K,
                    kMaxList);
    return;
  }
  host::get_int(params, "nfgroups", &g.nfgroups);
  if (g.nfgroups != 1) {
    host::refuse(module(), kRefused,
                    "\"nfgroups\" = %d is not supported: format 2 reduces one histogram set (\"nfgroups\" = 1)",
                    g.nfgroups);
    return;
  }
  host::get_real(params, "alpha", &g.alpha);
  host::get_int_array(params, "grouping", g.grouping, &g.K);
  host::get_int_array(params, "group", g.group, &g.K);
  if (!CHECK_LISTS()) return;
  // The correction uses this call's bin width, so Delta t comes first.
  BIN_WIDTH();
  if (!CHECK_DEADTIME(g.group, g.K)) return;

  // Bank lists, in input order within each bank.
  g.banklen[0] = g.banklen[1] = 0;
  for (int k = 0; k < g.K; ++k) {
    const int b = g.grouping[k] - 1;
    g.bank[b][g.banklen[b]++] = g.group[k];
  }

  MAIN_ASYM();

  host::put_real_array(results, "asym", g.asym, &g.N);
  host::put_real_array(results, "error", g.err, &g.N);
  host::put_real_array(results, "time", g.time, &g.N);
  g.extents[0] = g.N;
  g.ndims = 1;
  host::put_nd_real_array(results, "ratl", g.asym, g.extents, &g.ndims);
}

void FORMAT1(void* results) {
  BIN_WIDTH();
  if (!CHECK_DEADTIME_ALL()) return;
  MAIN_HISTO();
  host::put_real_array(results, "time", time_axis(), &run().L);
  g.extents[0] = kMaxHisto;
  g.extents[1] = run().L;
  g.ndims = 2;
  host::put_nd_real_array(results, "cordata", g.block, g.extents, &g.ndims);
}

}  // namespace

void command_entry(void* params, void* results) {
  SET_MODULE("asym_reduce");
  if (!READ_INPUTS(params)) return;
  host::get_int(params, "ndt", &g.K);
  host::get_int(params, "format", &g.format);
  if (g.format == 1)
    FORMAT1(results);
  else if (g.format == 2)
    FORMAT2(params, results);
}
