// Shared machinery of the four Monte Carlo simulators: the uniform generator
// and the deviates built on it, the spin rotation of one field segment, the
// detection weights, the time and field histograms, the asymmetry with its
// errors, the run tag and file names, the three output files, the trace
// outputs and the checks that refuse inputs a run could not finish.
//
// Everything lives in file-scope storage of mc.cpp. This library is linked
// statically into each simulator, so each simulator carries its own copy of
// the seed, the histograms and the open trace files.
#ifndef MONTECARLO_COMMON_MC_H
#define MONTECARLO_COMMON_MC_H

#include <cstdint>
#include <cstdio>

namespace mc {

// ---------------------------------------------------------------------------
// Constants shared by the simulators.
constexpr double kPi = 3.141592653589793;             // the dynamic simulator's π
constexpr float kPiF = 3.14159274f;                   // the static simulators' π
constexpr double kOmegaPerGauss = 2.0 * kPi * 0.01355342;  // rad µs⁻¹ G⁻¹, double
// The static simulators hold the same factor in single precision.
constexpr float kOmegaPerGaussF = float(2.0 * double(kPiF) * double(0.01355342f));
constexpr float kMuonLifetime = 2.19714f;             // µs
constexpr float kBinWidth = 0.016f;                   // µs per time bin
constexpr float kTimeOrigin = 4.0f;                   // µs before the pulse centre at bin 0
constexpr int kTimeBins = 2000;
constexpr int kFieldBins = 5000;
constexpr int kFieldCounted = 4999;                   // bins k < 4999 are counted
constexpr double kWeightScale = 10000.0;              // weight units per detected positron
constexpr std::int64_t kProgressStep = 1000000;       // weight units between progress lines

// ---------------------------------------------------------------------------
// Uniform generator.
//
// State: one 32-bit word, advanced in place by every draw as a linear
// congruential step x ← 747796405·x + 2891336453 (mod 2^32). With the
// multiplier ≡ 1 (mod 4) and an odd increment the step has the full period
// 2^32 (Hull–Dobell). The low bits of a power-of-two LCG are poorly mixed, so
// the output is not the state itself but a bijective permutation of it
// (random xorshift, multiply, xorshift: the "RXS-M-XS" output of permuted
// congruential generators). Over one period every 32-bit output occurs
// exactly once, and successive outputs pass the usual empirical batteries for
// a generator of this size.
//
// The top 23 bits k of the output give u = (k + ½)·2^-23: every value is
// exact in single precision and lies in [2^-24, 1 − 2^-24], strictly inside
// (0, 1). So `exp_deviate` never takes the logarithm of 0, and
// `lorentz_deviate` never meets u = ½ (where the tangent has its pole).
void set_seed(std::uint32_t seed);
std::uint32_t seed();
float uniform();

// The clock tick that seeds a run: CLOCK_REALTIME nanoseconds and seconds
// folded into 32 bits, so two runs started within the same millisecond (even
// microsecond) differ. For reproducible tests the environment variable
// MC_SEED, when set to an integer, replaces the tick; unset, it changes
// nothing.
std::uint32_t clock_tick();

// ---------------------------------------------------------------------------
// Deviates.
//
// truncated_gauss(A, B, C): rejection sampling of X = A·u on [0, A), accepted
// with probability exp(−(X − B)²/(2C)), returning X − B. With (6σ, 3σ, σ²) it
// is a Gaussian of standard deviation σ cut to [−3σ, 3σ). Two draws per attempt.
// A·u rounds to a float strictly below A (u ≤ 1 − 2^-24), and X − B is exact
// for B ≤ X < 2B, so the upper end 3σ itself is never returned.
float truncated_gauss(float A, float B, float C);

// exp_deviate(τ) = −τ·ln(1 − u): exponential with mean τ. The "draw again
// while u = 0" loop is kept for the model but never repeats with this
// generator; 1 − u ≥ 2^-24 bounds the result by 16.7·τ.
float exp_deviate(float tau);

// lorentz_deviate(w) = tan(π·u)·w with π = 3.14159274: a Cauchy deviate of
// half width w. The "draw again while u = ½" loop cannot repeat either; the
// largest |tan| reachable is about 7·10^6.
float lorentz_deviate(float w);

// ---------------------------------------------------------------------------
// Spin rotation.
//
// A unit spin along the frame's z axis, rotated by α (right-handed) about a
// field with polar angle θ and azimuth φ in that frame (Rodrigues' formula):
//   x = ½ sin2θ cosφ (1 − cosα) + sinθ sinφ sinα
//   y = ½ sin2θ sinφ (1 − cosα) − sinθ cosφ sinα
//   z = sin²θ cosα + cos²θ
double precess_x(double theta, double phi, double alpha);
double precess_y(double theta, double phi, double alpha);
double precess_z(double theta, double alpha);

// Azimuth of the field component (p, q) in a frame's x–y plane, in (−π, π]:
// arctan(q/p) moved to the quadrant of (p, q). p = 0 gives ±π/2 by the sign of
// q; q = 0 with p < 0 gives π; p = q = 0 (no transverse field, where the
// rotation does not depend on φ) gives 0 instead of 0/0.
double azimuth(double p, double q);

// Polar angle arccos(axial/magnitude). A zero field is taken along the axis
// (θ = 0), and the ratio is clamped to [−1, 1] against rounding.
double polar(double axial, double magnitude);

// One field segment: S ← R(B, α)·S with α = |B|·2π·0.01355342·dwell. Each of
// the three basis directions is rotated in the frame whose polar axis it is
// (x: axes relabelled (y, z, x); y: (z, x, y); z: standard), and the results
// are mapped back and combined in the order written.
void rotate_spin(double S[3], double Bx, double By, double Bz, double alpha);

// ---------------------------------------------------------------------------
// Detection. F = (D/π²)(D + P·sin(D)/3), R = (D/π²)(D − P·sin(D)/3), each
// rounded to single precision, then weights = nearest integer (halves away
// from zero) of 10000·F and 10000·R. `sin_third` is sin(D)/3 held as a float;
// `pi` is the simulator's π.
struct Weights {
  std::int32_t forward;
  std::int32_t backward;
};
Weights detect(double P, float D, float sin_third, double pi);

// Nearest integer with halves away from zero, and truncation toward zero, of
// a value that may be NaN or huge: false when it is not inside [lo, hi].
bool nearest_in(double x, std::int32_t lo, std::int32_t hi, std::int32_t* out);
bool trunc_in(double x, std::int32_t lo, std::int32_t hi, std::int32_t* out);

// ---------------------------------------------------------------------------
// What distinguishes the simulators.
enum class TimeBinRule { Nearest, Truncate };
enum class FieldEntry {
  Truncate,        // k = ⌊value/width⌋ (bin 0 kept in storage, never written)
  TruncateCut433,  // the same, only when |B| ≤ 433·HW
  PlusOne,         // k = ⌊value/width⌋ + 1
};
struct FieldFile {
  const char* extension;   // ".DAT" or ".FLD"
  int records;             // records written and values handed back per field array
  int label_offset;        // x_k = (k − label_offset)·width
  bool label_double;       // x_k in double (written with 17 digits) or single
  bool error_column;       // the record carries √count
  float empty_error;       // "YERRFLD" of an empty bin
  bool zero_first_count;   // "YFLD"(1) = 0 in the returned array only
};
struct Traits {
  const char* module;       // library name: console lines, trace file names
  float cap;                // largest decay time plus arrival offset, µs
  TimeBinRule time_bin;
  double pi;                // π of the detection weights
  double field_width_scale;  // field-bin width = field width · scale / 1000
  FieldEntry field_entry;
  bool log_site_time;       // log file has "SITE TIME = "
  FieldFile field;
  bool progress_keep_blanks;  // progress line kept at 28 characters
  bool unit10;              // second trace output: bin width and "Here2"
};

// ---------------------------------------------------------------------------
// Trace outputs: "<module>.unit99.trace" and "<module>.unit10.trace" in the
// current directory, opened by the first record, kept open (and flushed after
// each record) while the library is loaded, closed when it is unloaded.
void trace_int(int unit, long long v);
void trace_real(int unit, float v);
void trace_reals(int unit, const float* v, int n);
void trace_text(int unit, const char* text);
void trace_line(int unit, const char* line);  // a record already formatted

// ---------------------------------------------------------------------------
// Run-level operations, in the order a run calls them.
struct Inputs {
  std::int32_t N = 0;
  float PW = 0, HW = 0, HL = 0, D = 0;
  std::int32_t RUNNO = 0;
  float TH = 0;
};

// Makes the run tag (5 characters; "*****" when the number does not fit) and
// the three file names for `traits`.
void begin(const Traits& traits, const Inputs& in);
const char* run_tag();
const char* asymmetry_name();
const char* log_name();
const char* field_name();

// The opening of the three field-model simulators: the reads "N", "PW", "HW",
// "HL", "D", "RUNNO" and, where the simulator has fluctuating fields, "TH";
// then the run tag and names (begin) and the debug records "N", "PW", "HW",
// "HL", "D", "RUNNO" and the run tag on unit 99. The lattice simulator reads
// and records a different set.
void open_field_model_run(void* params, const Traits& traits, Inputs& in, bool reads_site_time);

// One console line "<module>: <message>" for a refused input.
void refuse(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The checks every simulator shares; each prints its refusal and returns
// false. "D" is checked before "N", since the most one muon can add depends
// on "D".
bool check_N_and_D(const Inputs& in);
bool check_PW(const Inputs& in);
// `gaussian`: the field components come from the truncated Gaussian sampler,
// which divides by "HW"².
bool check_HW(const Inputs& in, bool gaussian = true);
bool check_HL(const Inputs& in);
bool check_TH(const Inputs& in);

// Seeds, computes the derived constants and clears the histograms.
// `field_width` is the width the field-bin width is scaled from ("HW", or
// 5.0 G for the lattice simulator).
void start(std::uint32_t seed, float field_width);
float field_bin_width();
float sin_third();

// Field-histogram bin of one muon by the simulator's entry rule; -1 when it
// is not counted.
std::int32_t field_bin(double value, float HW);

// What one muon hands to the histograms.
struct Outcome {
  std::int32_t time_bin = 0;   // 1..2000, or outside when it must not count
  Weights w{0, 0};
  std::int32_t field_bin = -1;
};
// Time-bin index of a decay at t_d after an arrival at t_p, by the rule;
// returns 0 (never counted) when it falls outside the table.
std::int32_t time_bin(float td, float tp);

// Adds one muon, prints a progress line when due; true once the total has
// reached "N".
bool add(const Outcome& o);
std::int64_t total_weight();

// Writes the asymmetry, log and field files (in that order), fills the six
// arrays and hands them back. `extra_log` appends module-specific log records.
// A file that cannot be created, or whose writing or closing fails, is named
// in one console line; the other files are still written and the arrays,
// which do not depend on the files, are still handed back.
void finish(void* results, void (*extra_log)(std::FILE*));

// Read access for tests of this library.
std::int64_t forward_bin(int i);
std::int64_t backward_bin(int i);
std::int64_t field_count(int k);  // k = 0..5000
const float* xpt();
const float* ypt();
const float* yerr();
const float* xfld();
const float* yfld();
const float* yerrfld();

// Formats one real so that it reads back to the same float: "%.9g".
void put_real(std::FILE* f, float v);

// ---------------------------------------------------------------------------
// One muon of the dynamic Gaussian model, and one of the static models.
struct MuonDetail {
  float tp = 0, td = 0;
  double S[3] = {0, 0, 1};
  double B1[3] = {0, 0, 0};  // the first field
  int segments = 0;
  float mean_field = 0;
};
// Dynamic Gaussian muon (inputs PW, HW, HL, D, TH). Fills `detail` if given.
Outcome simulate_muon(const Inputs& in, MuonDetail* detail = nullptr);

enum class StaticField { Lorentz, Gauss5 };
// Static muon: one field for the whole life, polarization in closed form.
Outcome simulate_static_muon(const Inputs& in, StaticField kind, MuonDetail* detail = nullptr);

// Static polarization (1 − c²)·cos(|B|·γ·t) + c² in single precision, with
// c² = Bz²/|B|²; a zero field counts as a field along z (Sz = 1).
float static_sz(float Bx2, float By2, float Bz2, float td, float* magnitude);

// The generic muon loop: simulate, add, until the total reaches "N" (at least
// one muon, since the test follows the muon).
template <class Simulate>
void muon_loop(Simulate&& simulate) {
  for (;;) {
    if (add(simulate())) break;
  }
}

}  // namespace mc

#endif
