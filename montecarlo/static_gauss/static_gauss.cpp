// mc_static_gauss: the muSR measurement of mc_dynamic_gauss for a static
// Gaussian field, each component cut at five standard deviations.
//
//   "N", "PW", "HL", "D", "RUNNO" as in mc_dynamic_gauss
//   "HW"     standard deviation of each field component (G), cut to [−5·HW, 5·HW)
//
// The field is fixed for the muon's life: Sz = (1 − c²)·cos(|B|·2π·0.01355342·t)
// + c². At the 5σ cut the field distribution is Gaussian to 6·10^-7, so
// A(t)/(sin D/(3D)) follows the static Gaussian Kubo-Toyabe function
// 1/3 + 2/3(1 − Δ²t²)exp(−Δ²t²/2), Δ = 2π·0.01355342·"HW". A field of |B| goes
// to field bin ⌊|B|/width⌋ + 1, so bin k is labelled by its upper edge k·width.
// Besides unit 99 this simulator writes the field-bin width and "Here2" to a
// second trace output (unit 10).
#include "host/kelvradll.h"
#include "montecarlo/common/run.h"

namespace {

constexpr mc::Traits kTraits = {
    .module = "mc_static_gauss",
    .cap = 27.0f,
    .time_bin = mc::TimeBinRule::Truncate,
    .pi = double(mc::kPiF),
    .field_width_scale = double(5.196152f),
    .field_entry = mc::FieldEntry::PlusOne,
    .log_site_time = false,
    .field = {.extension = ".FLD", .records = mc::kFieldBins, .label_offset = 0, .label_double = false,
              .error_column = true, .empty_error = 0.0f, .zero_first_count = false},
    .progress_keep_blanks = false,
    .unit10 = true,
};

}  // namespace

void command_entry(void* params, void* results) {
  mc::field_model_entry(params, results, kTraits, mc::FieldModel::StaticGauss);
}
