// mc_static_lorentz: the muSR measurement of mc_dynamic_gauss for a static
// field whose three components are independent Lorentzian (Cauchy) deviates.
//
//   "N", "PW", "HL", "D", "RUNNO" as in mc_dynamic_gauss
//   "HW"     half width at half maximum of each field component (G)
//
// The field is fixed for the muon's life, so Sz at decay is the closed form
// (1 − c²)·cos(|B|·2π·0.01355342·t) + c², c = Bz/|B|. Independent Cauchy
// components do not make an isotropic field, so A(t)/(sin D/(3D)) is not the
// Lorentzian Kubo-Toyabe function of an isotropic distribution: it dips to
// about 0.26 near a·t = 1.3 (a = 2π·0.01355342·"HW") and returns to 1/3, the
// mean of c² for any distribution symmetric under exchange of the axes.
// Decays are binned by truncation (bin i holds
// [tᵢ, tᵢ + 0.016)); fields beyond 433·"HW" count in the spectrum but not in
// the field histogram, whose 5000 bins of "HW"·0.0866 G span 433.01·"HW".
#include "host/kelvradll.h"
#include "montecarlo/common/run.h"

namespace {

constexpr mc::Traits kTraits = {
    .module = "mc_static_lorentz",
    .cap = 28.0f,
    .time_bin = mc::TimeBinRule::Truncate,
    .pi = double(mc::kPiF),
    .field_width_scale = 50.0 * double(1.73205078f),
    .field_entry = mc::FieldEntry::TruncateCut433,
    .log_site_time = false,
    .field = {.extension = ".DAT", .records = mc::kFieldBins, .label_offset = 0, .label_double = false,
              .error_column = true, .empty_error = 0.0f, .zero_first_count = false},
    .progress_keep_blanks = false,
    .unit10 = false,
};

}  // namespace

void command_entry(void* params, void* results) {
  mc::field_model_entry(params, results, kTraits, mc::FieldModel::StaticLorentz);
}
