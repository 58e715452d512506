// What the four Monte Carlo simulators share as data: the physical and
// binning constants, the run's inputs, the description of what distinguishes
// one simulator from another (Traits), and the values a run derives once from
// its inputs (Model).
#ifndef MONTECARLO_COMMON_MODEL_H
#define MONTECARLO_COMMON_MODEL_H

#include <cstdint>

namespace mc {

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

// The inputs of a run. The lattice simulator has no "HW" (it sets the fixed
// 5.0 G field width there) and no "TH".
struct Inputs {
  std::int32_t N = 0;
  float PW = 0, HW = 0, HL = 0, D = 0;
  std::int32_t RUNNO = 0;
  float TH = 0;
};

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

// The values a run computes once from its inputs, each rounded to single
// precision when assigned. `in` points at the run's one copy of the inputs.
struct Model {
  const Traits* traits = nullptr;
  const Inputs* in = nullptr;
  float width = 0;  // field-bin width, G
  float sin3 = 0;   // sin(D)/3
  float three_pw = 0, six_pw = 0, pw2 = 0;
  float three_hw = 0, six_hw = 0, hw2 = 0;
  float five_hw = 0, ten_hw = 0;
};

// `field_width` is what the field-bin width is scaled from: "HW", or 5.0 G
// for the lattice simulator.
Model derive(const Traits& traits, const Inputs& in, float field_width);

}  // namespace mc

#endif
