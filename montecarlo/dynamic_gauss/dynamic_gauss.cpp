// mc_dynamic_gauss: a pulsed-source muSR measurement simulated muon by muon in
// the strong-collision dynamic Gaussian model.
//
//   "N"      target total detector weight (weight units, 1/10000 positron)
//   "PW"     standard deviation of the arrival time in the pulse (µs)
//   "HW"     standard deviation of each field component (G), cut at 3·"HW"
//   "HL"     applied longitudinal field along z (G)
//   "D"      detector angle (rad): weights (D/π²)(D ± Sz·sin D/3)
//   "RUNNO"  run number, naming "R<tag>.DAT", "R<tag>.LOG", "F<tag>.DAT"
//   "TH"     mean lifetime of one local field (µs)
//
// Each field lasts an exponential dwell time of mean "TH" and is then replaced
// by an independent one; the spin precesses about whichever field is present.
// For "TH" far above the 27 µs decay cap almost every muon keeps its first
// field and A(t)/(sin D/(3D)) follows the static Gaussian Kubo-Toyabe function
// of width Δ = 2π·0.01355342·"HW"; for "TH" ≪ 1/Δ it decays as exp(−2Δ²·TH·t).
#include "host/kelvradll.h"
#include "montecarlo/common/run.h"

namespace {

constexpr mc::Traits kTraits = {
    .module = "mc_dynamic_gauss",
    .cap = 27.0f,
    .time_bin = mc::TimeBinRule::Nearest,
    .pi = mc::kPi,
    .field_width_scale = double(5.196152f),
    .field_entry = mc::FieldEntry::Truncate,
    .log_site_time = true,
    .field = {.extension = ".DAT", .records = mc::kFieldBins, .label_offset = 0, .label_double = true,
              .error_column = false, .empty_error = 0.0f, .zero_first_count = false},
    .progress_keep_blanks = false,
    .unit10 = false,
};

}  // namespace

void command_entry(void* params, void* results) {
  mc::field_model_entry(params, results, kTraits, mc::FieldModel::DynamicGauss);
}
