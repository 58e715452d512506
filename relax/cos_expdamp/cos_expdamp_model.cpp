// cos_expdamp as the fitter's model: cos(ω t + φ) · P1 · exp(−λ t) + P5 in
// double, rounded once (the entry, cos_expdamp.cpp, rounds exp(−λ t) to
// single precision first). Parameters as the entry's.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  return static_cast<float>(relax::model::precession(P[1], P[2], t) * double(P[0]) * relax::model::decay(P[3], t) +
                            double(P[4]));
}
