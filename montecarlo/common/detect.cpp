#include "montecarlo/common/detect.h"

namespace mc {

Weights detect(double P, float D, float sin_third, double pi) {
  const double scale = double(D) / (pi * pi);
  const float F = float(scale * (double(D) + P * double(sin_third)));
  const float R = float(scale * (double(D) - P * double(sin_third)));
  Weights w{0, 0};
  // The refusal of "D" keeps these in range; the guard keeps a NaN defined.
  if (!nearest_in(kWeightScale * F, 0, INT32_MAX, &w.forward)) w.forward = 0;
  if (!nearest_in(kWeightScale * R, 0, INT32_MAX, &w.backward)) w.backward = 0;
  return w;
}

std::int32_t time_bin(const Traits& traits, float td, float tp) {
  const double x = (double(td) + double(tp) + double(kTimeOrigin)) / double(kBinWidth);
  std::int32_t i = 0;
  const bool ok = traits.time_bin == TimeBinRule::Nearest ? nearest_in(x, 1, kTimeBins, &i)
                                                          : trunc_in(x, 1, kTimeBins, &i);
  return ok ? i : 0;
}

std::int32_t field_bin(const Traits& traits, float width, double value, float HW) {
  const double x = value / double(width);
  std::int32_t k = -1;
  switch (traits.field_entry) {
    case FieldEntry::Truncate:
      if (!trunc_in(x, 0, kFieldCounted - 1, &k)) k = -1;
      break;
    case FieldEntry::TruncateCut433:
      if (!(value <= 433.0 * double(HW)) || !trunc_in(x, 0, kFieldCounted - 1, &k)) k = -1;
      break;
    case FieldEntry::PlusOne:
      if (trunc_in(x, 0, kFieldCounted - 2, &k)) k += 1;
      else k = -1;
      break;
  }
  return k;
}

}  // namespace mc
