// The straightforward forms of the computations that the plug-ins speed up,
// written as the formulas read: the longitudinal-field functions summing
// their running integral from τ = 0 at every time (with the early stop where
// the weight has underflowed), the strong-collision table built one chain at
// a time, and the multi-dataset trace records written with printf. Tests
// compare the plug-ins with these bit for bit; benchmarks time them beside
// the plug-ins.
#ifndef RELAX_TESTS_REFERENCE_H
#define RELAX_TESTS_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace relax_ref {

inline int steps(float t, float h) {
  const double n = double(t) / double(h);
  if (!(n > -2147483649.0 && n < 2147483648.0)) return 0;
  return int(n);
}

// Σ_{i=1}^{n} of the Gaussian (lorentz = false) or Lorentzian integrand on
// the single-precision grid, S held in single precision, times h. The loop
// leaves off once the weight is 0, S is not −0 and the last y is finite,
// where every later term is a signed zero that changes nothing.
inline float running_sum(bool lorentz, float width, float w, float t, float h) {
  const int n = steps(t, h);
  const bool finite_tail = std::isfinite(float(double(float(double(n) * h)) * w));
  float S = lorentz ? 1.0f : 0.0f;
  for (int i = 1; i <= n; ++i) {
    const float tau = float(double(i) * h);
    const float y = float(double(tau) * w);
    float e;
    if (lorentz) {
      e = float(std::exp(-(double(tau) * width)));
      S = float(std::sin(double(y)) / y * e + S);
    } else {
      e = float(std::exp(-(double(width) * 0.5 * width * tau * tau)));
      S = float(std::sin(double(y)) * e + S);
    }
    const bool settled = !(S == 0.0f && std::signbit(S));
    if ((e == 0.0f && (!lorentz || y != 0.0f) && finite_tail && settled) || S != S) break;
  }
  return float(double(S) * h);
}

inline float omega_of(float field) { return float(double(field) * double(0.085137166f)); }

// G_G(Δ, ω, t) and G_L(a, ω, t) with their single-precision intermediates.
inline double gauss_field(float d, float w, float t) {
  const float x = float(double(w) * t);
  const float C1 = float((double(d) * 2.0 * d) / (double(w) * w));
  const float C2 = float((double(d) * 2.0 * d * d * d) / (double(w) * w * w));
  const float E = float(std::exp(-(double(d) * 0.5 * d * t * t)));
  const float A = float(1.0 - (1.0 - std::cos(double(x)) * E) * C1);
  const float B = float(double(running_sum(false, d, w, t, 0.001f)) * C2);
  return double(A) + B;
}
inline double lorentz_field(float a, float w, float t, float h) {
  const float R = float(double(a) / w);
  const float x = float(double(w) * t);
  const float E = float(std::exp(-(double(a) * t)));
  const float q = float(double(x) * x);
  const float u = float(std::sin(double(x)) / q);
  const float A = float(1.0 - (u - std::cos(double(x)) / x) * R * E);
  const float E2 = float(std::exp(-(double(a) * t)));
  const float B = float(double(R) * R * (std::sin(double(x)) / x * E2 - 1.0));
  const float K = float((double(R) * R + 1.0) * a);
  const float C = float(double(running_sum(true, a, w, t, h)) * K);
  return (double(A) - B) - C;
}

// The five plug-ins' values from their parameter vectors.
inline float lf_plugin(const char* name, const std::vector<float>& P, float t) {
  const std::string_view n(name);
  const float w = omega_of(P[2]);
  if (n == "kubo_gauss_field") return float(gauss_field(P[1], w, t) * P[0] + P[3]);
  if (n == "kubo_gauss_field_damped")
    return float(gauss_field(P[1], w, t) * P[0] * std::exp(-(double(P[3]) * t)) + P[4]);
  if (n == "kubo_lorentz_field") return float(lorentz_field(P[1], w, t, 0.001f) * P[0] + P[3]);
  const double GL = lorentz_field(P[1], w, t, 0.01f);
  if (n == "kubo_lorentz_field_plus_exp")
    return float((GL * P[3] + (1.0 - double(P[3])) * std::exp(-(double(P[4]) * t))) * P[0]);
  // kubo_lorentz_field_plus_stretched
  const double rest = (1.0 - double(P[3])) * std::exp(-std::pow(double(P[4]) * t, double(P[5])));
  const float V = float((GL * P[3] + rest) * P[0]);
  return float(std::exp(-std::pow(double(P[7]) * t, double(P[8]))) * P[6] + double(V) + P[9]);
}

// The strong-collision table G(1 … 4000), one chain after another.
inline void dynamic_table(double* G, bool kubo_toyabe, float delta, float nu) {
  std::vector<double> GS(4000);
  const double d = delta, q = double(nu) * 0.008;
  for (int k = 1; k <= 4000; ++k) {
    const double X = (double(k - 1) * 0.008 * d) * (double(k - 1) * 0.008 * d);
    GS[k - 1] = kubo_toyabe ? std::exp(-(X / 2.0)) * ((1.0 - X) * 0.6666666865348816) + 0.3333333432674408
                            : std::exp(-(X / 2.0)) * 0.6666666865348816 + 0.3333333432674408;
  }
  for (int k = 1; k <= 4000; ++k) {
    double A = GS[k - 1];
    for (int j = k - 1; j >= 2; --j) A = (1.0 - q) * A + (q * G[k - j]) * GS[j - 1];
    G[k - 1] = A;
  }
}

// The 37 trace records of one multi-dataset call, with printf.
inline void trace_records(std::FILE* f, const double* reals16, const int* counts3, const double* pairs6,
                          const double* table12) {
  for (int p = 0; p < 16; ++p) std::fprintf(f, "%.9g\n", reals16[p]);
  std::fprintf(f, "%d\n%d\n%d\n", counts3[0], counts3[1], counts3[2]);
  for (int j = 0; j < 3; ++j) std::fprintf(f, "%.9g\n%.9g\n", pairs6[2 * j], pairs6[2 * j + 1]);
  for (int i = 0; i < 12; ++i) std::fprintf(f, "%.9g\n", table12[i]);
}

}  // namespace relax_ref

#endif
