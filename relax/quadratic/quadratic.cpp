// quadratic: the simplest plug-in, exported under the generic name _MYFUNC@8
//   f(t) = (P1 · t · t + P2 · t) + P3
//   P1  coefficient of t² (data/µs²)
//   P2  coefficient of t  (data/µs)
//   P3  constant term     (data)
// t = 0: P3. P = (1, 2, 3): 3 at t = 0, 11 at t = 2.
// P2·t is formed first, then P1·t·t, then their sum; P3 is added last.
#include "relax/common/plugin.h"

float relax_entry(const float* P, const float* X) {
  const double t = *X;
  const double linear = double(P[1]) * t;
  const double square = double(P[0]) * t * t;
  return static_cast<float>((square + linear) + double(P[2]));
}
