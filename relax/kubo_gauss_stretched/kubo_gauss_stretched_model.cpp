// kubo_gauss_stretched as the fitter's model: exp(−(λ t)^β) · P1 · g(Δ, t) + P5
// in double, rounded once (the entry, kubo_gauss_stretched.cpp, rounds P1 · g
// to single precision first; g with the exact thirds here). Parameters as
// the entry's.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  return static_cast<float>(relax::model::stretched(P[2], P[3], t) *
                                (double(P[0]) * relax::model::static_gauss(P[1], t)) +
                            double(P[4]));
}
