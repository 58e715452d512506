// stretched_decay as the fitter's model: exp(−(λ t)^β) · P1 + P4 in double
// through vecmath, rounded once (the entry, stretched_decay.cpp, the same
// formula with the C library's exp and pow). Parameters as the entry's.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  return static_cast<float>(relax::model::stretched(P[1], P[2], t) * double(P[0]) + double(P[3]));
}
