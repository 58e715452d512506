// kubo_gauss as the fitter's model: P1 · [1/3 + 2/3 (1 − Δ²t²) e^(−Δ²t²/2)] + P3
// in double with the exact thirds, rounded once (the entry, kubo_gauss.cpp,
// uses the single-precision thirds). Parameters as the entry's.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  return static_cast<float>(relax::model::static_gauss(P[1], t) * double(P[0]) + double(P[2]));
}
