// pulsed_slr against a brute-force reading of its definition: the probes
// implanted uniformly over the pulse, each surviving e^(−s/τ) and relaxing
// exp(−(λs)^β) from its own arrival, summed by the midpoint rule over 4·10⁵
// arrival times (the cusp of s^β at s = 0 costs the midpoint rule about
// (λh)^β·h/L ≈ 1e−8 of the value at β = 0.5 with these steps).
#include <cmath>
#include <vector>

#include "relax/tests/support.h"

namespace {

using namespace relax_test;

double brute(double t, double lambda, double beta, double pulse, double tau) {
  if (t < 0) return 0;
  const double last = std::min(t, pulse);  // arrivals t' in [0, min(t, Δ)]
  const int n = 400000;
  const double h = last / n;
  double num = 0, den = 0;
  for (int i = 0; i < n; ++i) {
    const double s = t - (i + 0.5) * h;
    const double alive = std::exp(-s / tau);
    num += alive * std::exp(-std::pow(lambda * s, beta));
    den += alive;
  }
  return num / den;
}

TEST(PulsedSlr, MatchesTheProbesSummedOneByOne) {
  const double tau = 1.2096, pulse = 4.0;  // ⁸Li, a 4 s pulse as at TRIUMF's β-NMR
  struct Case {
    double lambda, beta;
  } cases[] = {{0.8, 1.0}, {3.0, 1.0}, {0.8, 0.5}, {2.0, 0.75}, {0.3, 1.6}};
  for (const Case& c : cases)
    for (double t : {0.05, 1.0, 3.99, 4.0, 4.01, 6.5, 12.0}) {
      const std::vector<float> P = {0.1f, float(c.lambda), float(c.beta), float(pulse), float(tau)};
      const double want = 0.1 * double(brute(t, double(P[1]), double(P[2]), double(P[3]), double(P[4])));
      EXPECT_NEAR(call("pulsed_slr", P, float(t)), want, 2e-8)
          << describe("pulsed_slr", P, float(t));
    }
}

TEST(PulsedSlr, LimitsOfThePulse) {
  const std::vector<float> P = {0.1f, 1.5f, 1.0f, 2.0f, 1.2096f};
  EXPECT_EQ(call("pulsed_slr", P, -0.5f), 0.0f);  // before the pulse: no probes
  EXPECT_EQ(call("pulsed_slr", P, 0.0f), 0.1f);   // the first probes, not yet relaxed
  // No relaxation: the full amplitude throughout, whatever β.
  for (float beta : {1.0f, 0.5f})
    for (float t : {0.3f, 2.0f, 7.0f}) EXPECT_NEAR(call("pulsed_slr", {0.1f, 0.0f, beta, 2.0f, 1.2096f}, t), 0.1, 1e-8);
  // After the pulse the probes alive all arrived by Δ: for β = 1 the value at
  // Δ relaxes as e^(−λ(t − Δ)).
  const double at_end = call("pulsed_slr", P, 2.0f);
  EXPECT_NEAR(call("pulsed_slr", P, 3.0f), at_end * std::exp(-1.5), 1e-7);
  // A stretching exponent near 0 (the cusp's substitution at its bound):
  // R(s) ≈ e^(−1) for every s > 0, so the value tends to 0.1·e^(−1).
  EXPECT_NEAR(call("pulsed_slr", {0.1f, 1.5f, 1e-30f, 2.0f, 1.2096f}, 1.0f), 0.1 * std::exp(-1.0), 1e-6);
  // Not-a-number in, not-a-number out.
  EXPECT_TRUE(std::isnan(call("pulsed_slr", {0.1f, kNaN, 1.0f, 2.0f, 1.2096f}, 1.0f)));
}

}  // namespace
