// stretched_plus_decay as the fitter's model:
//   exp(−(λ1 t)^β) · P1 + P4 · exp(−λ2 t) + P6
// in double, rounded once (the entry, stretched_plus_decay.cpp, rounds the
// exponential term to single precision first). Parameters as the entry's.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double a = relax::model::stretched(P[1], P[2], t) * double(P[0]);
  const double b = relax::model::decay(P[4], t) * double(P[3]);
  return static_cast<float>((a + b) + double(P[5]));
}
