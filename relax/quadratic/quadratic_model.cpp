// quadratic as the fitter's model: (P1 · t² + P2 · t) + P3 summed without
// loss and rounded once (the entry, quadratic.cpp, rounds each double sum).
// t² and P2 · t are exact in double; P1 · t² is carried as two doubles and
// the three terms are added with their rounding errors kept.
#include "relax/common/model_formulas.h"

float relax_entry(const float* P, const float* X) {
  namespace d = relax::vm::detail;
  const double t = *X;
  double a, al, s1, e1, s2, e2;
  d::two_prod(double(P[0]), t * t, a, al);
  d::two_sum(a, double(P[1]) * t, s1, e1);
  d::two_sum(s1, double(P[2]), s2, e2);
  return static_cast<float>(s2 + ((e1 + e2) + al));
}
