// multi_kubo_gauss_damped: several datasets of the damped static Gaussian
// Kubo–Toyabe function fitted at once, each kernel parameter shared or given
// one value per dataset.
//
// Kernel FUNC(Q, τ) = exp(−Q3 τ) · K + Q4 with K = Q1 · g(Q2, τ) held in single
// precision: Q1 amplitude (data), Q2 Δ (µs⁻¹), Q3 λ (µs⁻¹), Q4 baseline (data);
// exactly kubo_gauss_damped at τ.
//
// The parameter vector carries its own layout (counts stored as reals and
// truncated):
//   P1 N_d datasets, P2 N_p kernel parameters per dataset, P3 N_l list entries,
//   P(2j + 2), P(2j + 3)      offset and upper boundary of dataset j (µs),
//   P(4 + 2N_d) …             the list: numbers of the per-dataset parameters,
//   P(4 + 2N_d + N_l) on      the values, parameter 1 … N_p: a listed parameter
//                             takes N_d consecutive values, any other one value.
// A time belongs to the first dataset whose boundary is not below it; the
// kernel is evaluated at τ = t − offset with that dataset's parameters.
//
// Every call appends 37 records, one value a line, to the trace file
// "multi_kubo_gauss_damped.unit99.trace" in the current directory, or in
// $KELVRA_TRACE_DIR when that is set: P1 … P16, N_d, N_p, N_l, the first
// three (offset, boundary) pairs and the parameter table's first four
// parameters of the first three datasets. The trace is opened at the first
// call and grows by those 37 lines at every call until the library is
// unloaded: 260 bytes for the three-dataset example layout, at most about
// 630 bytes, so some 0.5 MB per 2000-point curve and 5 GB or more for a fit
// of 10⁴ curves.
//
// Layouts that cannot be evaluated give not-a-number (a plug-in has no way to
// report): a count that is not-a-number or above the 1000 the tables hold,
// N_d ≤ 0, counts that could imply more than 10 000 positions (see
// relax/common/multi_layout.h: 3 + 2N_d + N_l + N_l·(N_p + N_d − 1) for
// N_p ≥ 1, whatever the list holds), and a time above every boundary or
// not-a-number. For a refused layout nothing past P3 is read and the tables
// keep what they held; the trace is still written. The plug-in reads exactly
// the positions the layout implies and never more, so a caller must pass at
// least that many, at most 10 000; trace positions beyond them are written
// as 0.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "relax/common/multi_layout.h"
#include "relax/common/plugin.h"
#include "relax/common/records.h"
#include "relax/common/relax.h"
#include "support/convert.h"
#include "support/trace.h"

namespace {

constexpr int kMax = relax::kMultiMaxCount;  // datasets, parameters and list entries the tables hold
constexpr int kTracePositions = 16;
constexpr int kTraceDatasets = 3;
constexpr int kTraceParameters = 4;
constexpr int kTraceRecords = kTracePositions + 3 + 2 * kTraceDatasets + kTraceDatasets * kTraceParameters;

// Module tables: zero at load, rewritten up to each call's counts, beyond
// them they keep what earlier calls left.
int Nd, Np, Nl;
float offsets[kMax];
float boundaries[kMax];
int list[kMax];
float table[kMax][kMax];  // table[J − 1][L − 1]: parameter L of dataset J
float selected[kMax];     // the chosen dataset's parameter set, read by FUNC

// The trace (closed when the library is unloaded), the buffer its stream
// writes through (a fit writes it at some 0.5 MB per curve), and the records
// of the last few distinct calls: their values (bit patterns) and text, so
// that a call repeating one of them (a curve of one parameter set, or a few
// sets taken in turn) copies the text; a new block formats only the records
// whose value its position did not have last.
support::TraceFile trace("multi_kubo_gauss_damped.unit99.trace");
char trace_buffer[1 << 16];
bool trace_buffered = false;
constexpr int kBlocks = 4;
struct Block {
  std::uint64_t keys[kTraceRecords];
  char text[kTraceRecords * relax::kRecordChars];
  std::size_t size;  // 0: never filled
};
Block blocks[kBlocks];
int next_block = 0;
relax::RecordMemo memo[kTraceRecords];

float FUNC(const float* Q, float tau) {
  const float K = static_cast<float>(double(Q[0]) * relax::static_gauss(Q[1], tau));
  return static_cast<float>(std::exp(-(double(Q[2]) * double(tau))) * double(K) + double(Q[3]));
}

// Reads the layout into the tables. Returns the number of positions read
// (the layout's implied length). P(k) is P[k − 1]; positions are 64-bit.
std::int64_t READ_LAYOUT(const float* P) {
  for (int j = 1; j <= Nd; ++j) {
    offsets[j - 1] = P[2 * j + 1];
    boundaries[j - 1] = P[2 * j + 2];
  }
  for (int m = 1; m <= Nl; ++m) {
    // A not-a-number entry reads as 0, which matches no parameter.
    list[m - 1] = support::trunc_saturated(P[3 + 2 * Nd + m - 1]);
  }
  std::int64_t k = 3 + 2 * std::int64_t(Nd) + Nl;
  // One pass per list entry, each over all parameters, continuing to read
  // where the previous pass stopped; with N_l = 0 no value is read.
  for (int m = 1; m <= Nl; ++m) {
    for (int L = 1; L <= Np; ++L) {
      if (L == list[m - 1]) {
        for (int J = 1; J <= Nd; ++J) {
          ++k;
          table[J - 1][L - 1] = P[k - 1];
        }
      } else {
        ++k;
        const float v = P[k - 1];
        for (int J = 1; J <= Nd; ++J) table[J - 1][L - 1] = v;
      }
    }
  }
  return k;
}

void TRACE(const float* P, std::int64_t implied, int nd, int np, int nl) {
  std::FILE* f = trace.stream();
  if (!f) return;  // one attempt: an unwritable folder costs no call after the first
  if (!trace_buffered) {
    std::setvbuf(f, trace_buffer, _IOFBF, sizeof trace_buffer);  // before the first record
    trace_buffered = true;
  }
  // The records' values in order: 16 positions, 3 counts, 6 offsets and
  // boundaries, 12 table entries.
  double reals[kTraceRecords];
  int r = 0;
  for (int k = 1; k <= kTracePositions; ++k) reals[r++] = k <= implied ? double(P[k - 1]) : 0.0;
  const int counts[3] = {nd, np, nl};
  for (int c = 0; c < 3; ++c) reals[r++] = 0.0;  // keyed by the integers below
  for (int j = 0; j < kTraceDatasets; ++j) reals[r++] = double(offsets[j]), reals[r++] = double(boundaries[j]);
  for (int j = 0; j < kTraceDatasets; ++j)
    for (int L = 0; L < kTraceParameters; ++L) reals[r++] = double(table[j][L]);
  std::uint64_t keys[kTraceRecords];
  std::memcpy(keys, reals, sizeof keys);
  for (int c = 0; c < 3; ++c) keys[kTracePositions + c] = std::uint32_t(counts[c]);
  for (const Block& b : blocks) {
    if (b.size != 0 && std::memcmp(keys, b.keys, sizeof keys) == 0) {
      trace.write(b.text, b.size);
      return;
    }
  }
  Block& b = blocks[next_block];
  next_block = (next_block + 1) % kBlocks;
  char* p = b.text;
  for (int i = 0; i < kTraceRecords; ++i) {
    const int c = i - kTracePositions;
    p = c >= 0 && c < 3 ? memo[i].integer(p, counts[c]) : memo[i].real(p, reals[i]);
  }
  b.size = std::size_t(p - b.text);
  std::memcpy(b.keys, keys, sizeof keys);
  trace.write(b.text, b.size);
}

}  // namespace

float relax_entry(const float* P, const float* X) {
  const float t = *X;
  const float nan = std::numeric_limits<float>::quiet_NaN();

  const relax::MultiCounts counts = relax::multi_counts(P[0], P[1], P[2]);
  const int nd = counts.nd, np = counts.np, nl = counts.nl;
  const bool usable = counts.usable;

  std::int64_t implied = 3;
  if (usable) {
    Nd = nd;
    Np = np < 0 ? 0 : np;  // a negative count runs its loops zero times
    Nl = nl < 0 ? 0 : nl;
    implied = READ_LAYOUT(P);
  }
  TRACE(P, implied, nd, np, nl);
  if (!usable) return nan;

  int J = 0;
  for (int j = 1; j <= Nd; ++j) {
    if (t <= boundaries[j - 1]) {
      J = j;
      break;
    }
  }
  if (J == 0) return nan;  // above every boundary, or not-a-number

  const float tau = static_cast<float>(double(t) - double(offsets[J - 1]));
  for (int L = 1; L <= Np; ++L) selected[L - 1] = table[J - 1][L - 1];
  return FUNC(selected, tau);
}
