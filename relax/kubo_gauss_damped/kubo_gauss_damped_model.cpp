// kubo_gauss_damped as the fitter's model: e^(−λ t) · P1 · g(Δ, t) + P4 in
// double, rounded once (the entry, kubo_gauss_damped.cpp, rounds P1 · g to
// single precision first; g with the exact thirds here). Parameters as the
// entry's.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  return static_cast<float>(relax::model::decay(P[2], t) * (double(P[0]) * relax::model::static_gauss(P[1], t)) +
                            double(P[3]));
}
