// cos_damped_plus_decay as the fitter's model:
//   cos(ω t + φ) · P1 · exp(−λ1 t) + P5 · exp(−λ2 t) + P7
// in double, rounded once (the entry, cos_damped_plus_decay.cpp, rounds the
// damping and both terms to single precision first). Parameters as the entry's.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double a = relax::model::precession(P[1], P[2], t) * double(P[0]) * relax::model::decay(P[3], t);
  const double b = relax::model::decay(P[5], t) * double(P[4]);
  return static_cast<float>((a + b) + double(P[6]));
}
