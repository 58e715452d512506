// cos_quaddamp as the fitter's model: cos(ω t + φ) · P1 · exp(−(σ t)²) + P5 in
// double, rounded once (the entry, cos_quaddamp.cpp, rounds the damping to
// single precision first). Parameters as the entry's.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double st = double(P[3]) * t;
  return static_cast<float>(relax::model::precession(P[1], P[2], t) * double(P[0]) * relax::vm::exp(-(st * st)) +
                            double(P[4]));
}
