// The linear F–µ–F complex without the F–F coupling against the closed
// powder form of Brewer et al. (PRB 33, 7813 (1986)), as relax/fmuf states
// it: D(t) = ⅙[3 + cos √3ω_d t + (1 − 1/√3) cos((3 − √3)ω_d t/2) +
// (1 + 1/√3) cos((3 + √3)ω_d t/2)], ω_d = (µ₀/4π)ħγ_µγ_F/r³ — in double
// to 1e-8, and against fmuf's own single-precision entry within its rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "relax/catalogue.h"
#include "spins/engine.h"

namespace {

using namespace spins;

System linear_fmuf(double r, bool crystal) {
  System s;
  Spin mu;
  mu.label = "mu";
  mu.gamma = kGammaMu;
  Spin f = spin_of("F19");
  f.has_position = true;
  s.spins = {mu, f, f};
  s.spins[1].position = {0, 0, r};
  s.spins[2].position = {0, 0, -r};
  s.dipolar = Dipolar::muon;
  s.powder = !crystal;
  return s;
}

double omega_d(double r) {
  // 10⁻⁷ T m/A · ħ · γ_µγ_F / r³, γ in rad s⁻¹ T⁻¹, r in m; rad/µs.
  return 1e-7 * (6.62607015e-34 / 6.283185307179586) * (kGammaMu * 1e10) * (find_isotope("F19")->gamma * 1e10) / std::pow(r * 1e-10, 3) * 1e-6;
}

double brewer(double wd, double t) {
  const double s3 = std::sqrt(3.0), x = wd * t;
  return (3 + std::cos(s3 * x) + (1 - 1 / s3) * std::cos((3 - s3) / 2 * x) + (1 + 1 / s3) * std::cos((3 + s3) / 2 * x)) / 6;
}

TEST(Fmuf, PowderAgreesWithBrewersFormInDouble) {
  for (double r : {1.10, 1.17, 1.25}) {
    const double wd = omega_d(r);
    std::vector<double> t;
    for (int i = 0; i <= 2000; ++i) t.push_back(0.01 * i);
    const auto P = polarisation(linear_fmuf(r, false), t);
    for (std::size_t i = 0; i < t.size(); ++i) ASSERT_NEAR(P[i], brewer(wd, t[i]), 1e-8) << "r " << r << " t " << t[i];
  }
}

TEST(Fmuf, PowderAgreesWithTheFmufPlugInWithinItsRounding) {
  const catalogue::Plugin* fmuf = catalogue::find("fmuf");
  ASSERT_NE(fmuf, nullptr);
  ASSERT_NE(fmuf->curve, nullptr);
  const double r = 1.17;
  const float P[4] = {1.0f, float(omega_d(r)), 0.0f, 0.0f};
  std::vector<float> tf;
  std::vector<double> t;
  for (int i = 0; i <= 1000; ++i) {
    tf.push_back(float(0.02 * i));
    t.push_back(double(tf.back()));
  }
  std::vector<float> f(tf.size());
  fmuf->curve(P, tf.data(), f.data(), std::int64_t(tf.size()));
  // The distance whose ω_d is the plug-in's single-precision ω_d, so that
  // both compute the same curve and differ by fmuf's final rounding only.
  const double rf = r * std::cbrt(omega_d(r) / double(P[1]));
  ASSERT_NEAR(omega_d(rf), double(P[1]), 1e-14);
  const auto mine = polarisation(linear_fmuf(rf, false), t);
  for (std::size_t i = 0; i < t.size(); ++i) ASSERT_NEAR(double(f[i]), mine[i], 1.2e-7) << t[i];
}

}  // namespace
