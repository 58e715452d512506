#include "analysis/spectra/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace {

using namespace analysis::spectra;

// A precession at 71 G: γ_μ/2π · 71 G = 0.9623 MHz (13.553882 kHz/G).
TEST(Fourier, PeakAtThePrecessionFieldWithRealPartAtTheRightPhase) {
  std::vector<double> t, a;
  const double nu = 0.013553882 * 71.0, phi = 0.7;
  for (int i = 0; i < 2000; ++i) {
    t.push_back(0.05 + 0.01 * i);
    a.push_back(0.2 * std::cos(2 * M_PI * nu * t.back() + phi) * std::exp(-0.3 * t.back()));
  }
  Options o;
  o.padding = 4;
  o.phase_rad = phi;
  const Spectrum s = fourier(t, a, o);
  const auto peak = std::max_element(s.power.begin(), s.power.end()) - s.power.begin();
  const double df = s.frequency_MHz[1];
  EXPECT_NEAR(s.frequency_MHz[peak], nu, df);
  EXPECT_NEAR(s.field_G[peak], 71.0, df / 0.013553882);
  // With the signal's phase turned back the real part carries the peak.
  EXPECT_GT(s.real[peak], 0);
  EXPECT_LT(std::abs(s.imaginary[peak]), 0.1 * s.real[peak]);
  // A lorentzian of rate λ: the peak height is A/(2λ) in µs (continuous transform).
  EXPECT_NEAR(s.real[peak], 0.2 / (2 * 0.3), 0.03);
  // Stronger apodisation widens the line: less power at the peak.
  o.apodisation = Apodisation::strong;
  const Spectrum w = fourier(t, a, o);
  EXPECT_LT(*std::max_element(w.power.begin(), w.power.end()), s.power[peak]);
  EXPECT_EQ(s.frequency_MHz.size(), 8192u / 2 + 1);
}

TEST(Fourier, RefusesUnevenTimesAndTooFewPoints) {
  EXPECT_THROW(fourier({0, 1, 2}, {1, 1, 1}, {}), SpectrumError);
  EXPECT_THROW(fourier({0, 1, 2, 4, 5}, {1, 1, 1, 1, 1}, {}), SpectrumError);
  EXPECT_THROW(parse_apodisation("heavy"), SpectrumError);
}

// The message names the first step that differs from the first one: here the
// gap of a missing bin at 19 µs after evenly spaced steps of 0.016 µs (the
// mean spacing over the whole series is off from every step, so a test
// against the mean would fail at the second point).
TEST(Fourier, UnevenMessageNamesTheGap) {
  std::vector<double> t, a;
  for (int i = 0; i < 2000; ++i)
    if (i != 1180) t.push_back(0.1 + 0.016 * i), a.push_back(0);
  try {
    fourier(t, a, {});
    FAIL() << "a gap was accepted";
  } catch (const SpectrumError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("from t = 18.964 to 18.996"), std::string::npos) << m;  // 0.1 + 0.016·1179 and ·1181
  }
}

// A precessing signal is a line; a signal that only relaxes, with its mean
// subtracted, leaves a low bump as wide as its frequency; white noise has
// no peak above the median power.
TEST(Fourier, StrongestLineTellsALineFromARelaxation) {
  Options o;
  o.apodisation = Apodisation::medium;
  o.padding = 4;
  o.subtract_mean = true;
  std::vector<double> t, cosine, relax, noise;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> n(0, 0.01);
  for (int i = 0; i < 1200; ++i) {
    const double ti = 0.1 + 0.008 * i;
    t.push_back(ti);
    cosine.push_back(0.2 * std::cos(2 * M_PI * 0.271 * ti) * std::exp(-0.12 * ti) + n(rng));  // 20 G
    relax.push_back(0.2 * std::exp(-0.3 * ti) + n(rng));
    noise.push_back(n(rng));
  }
  const Line c = strongest_line(fourier(t, cosine, o));
  EXPECT_TRUE(c.is_line);
  EXPECT_NEAR(c.frequency_MHz, 0.271, 0.02);
  EXPECT_FALSE(strongest_line(fourier(t, relax, o)).is_line);
  EXPECT_FALSE(strongest_line(fourier(t, noise, o)).is_line);
}

// Gaps filled with zero weight: the spectrum is the sum over the points
// there are, F(ν) = Σ_k (a_k − ā) w(t_k) e^{−2πiνt_k} Δt with ā their mean and
// w the window over the whole span, worked here term by term at a few
// frequencies of the transform's grid.
TEST(Fourier, GapsFilledWithZeroWeightAreTheSumOverThePointsThereAre) {
  std::vector<double> t, a;
  const double dt = 0.016, t0 = 0.05;
  const int n = 1000;
  for (int i = 0; i < n; ++i) {
    if ((i >= 300 && i < 305) || i == 611 || i == 612 || i == 800) continue;  // bins left out
    t.push_back(t0 + dt * i);
    a.push_back(0.2 * std::cos(2 * M_PI * 0.9 * t.back() + 0.3) * std::exp(-0.2 * t.back()) + 0.01);
  }
  Options o;
  o.padding = 2;
  o.subtract_mean = true;
  o.apodisation = Apodisation::medium;
  EXPECT_THROW(fourier(t, a, o), SpectrumError);  // refused unless asked to fill
  o.fill_gaps = true;
  const Spectrum s = fourier(t, a, o);
  ASSERT_EQ(s.filled_us.size(), 8u);
  EXPECT_NEAR(s.filled_us[0], t0 + 300 * dt, 1e-12);
  EXPECT_NEAR(s.filled_us[7], t0 + 800 * dt, 1e-12);
  EXPECT_NEAR(s.step_us, dt, 1e-12 * dt);
  EXPECT_EQ(times_text(s.filled_us, dt), "t = 4.85 to 4.914, 9.826 to 9.842, 12.85 us");
  ASSERT_EQ(s.frequency_MHz.size(), 2048u / 2 + 1);  // the grid's 1000 points padded to 2048
  double mean = 0;
  for (double v : a) mean += v;
  mean /= double(a.size());
  const double span = t.back() - t.front();
  for (std::size_t j : {0, 1, 57, 115, 300, 1024}) {
    const double nu = double(j) / (2048 * dt);
    std::complex<double> F = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
      const double tau = (t[k] - t.front()) / span;
      F += (a[k] - mean) * std::exp(-3 * tau * tau) * std::polar(1.0, -2 * M_PI * nu * t[k]) * dt;
    }
    EXPECT_NEAR(s.frequency_MHz[j], nu, 1e-9 * nu);
    EXPECT_NEAR(s.real[j], F.real(), 1e-9) << j;
    EXPECT_NEAR(s.imaginary[j], F.imag(), 1e-9) << j;
  }
  // A time off the grid is still refused, naming it.
  std::vector<double> off = t;
  off[500] += 0.3 * dt;
  try {
    fourier(off, a, o);
    ADD_FAILURE() << "a time off the grid was accepted";
  } catch (const SpectrumError& e) {
    EXPECT_NE(std::string(e.what()).find("not a whole number of the smallest"), std::string::npos) << e.what();
  }
  // A gap wider than any grid a spectrum can hold is refused before allocating.
  EXPECT_THROW(fourier({0, 1, 2, 3, 1e9}, {1, 2, 1, 2, 1}, o), SpectrumError);
}

// Counts N0·e^{−t/τ}(1 + A cos ωt) + B over many periods: N0 and B come back
// to the oscillation's small share, and the asymmetry with them.
TEST(LifetimeCorrected, CountsBecomeTheAsymmetryTheyCarry) {
  const double tau = 2.1969811, n0 = 5000, bkg = 40, amp = 0.25, w = 2 * M_PI * 1.3;
  std::vector<double> t, c;
  for (int i = 0; i < 800; ++i) {
    t.push_back(0.02 + 0.01 * i);
    c.push_back(n0 * std::exp(-t.back() / tau) * (1 + amp * std::cos(w * t.back())) + bkg);
  }
  const CountsAsymmetry a = lifetime_corrected(t, c, tau);
  EXPECT_NEAR(a.n0, n0, 0.01 * n0);
  EXPECT_NEAR(a.nbkg, bkg, 2.0);
  ASSERT_EQ(a.value.size(), t.size());
  // Early, where the counts weigh most, the asymmetry is A cos ωt; later an
  // error δB in N_bkg grows as δB/N0 · e^{t/τ}.
  for (std::size_t i = 0; i < 300; ++i) EXPECT_NEAR(a.value[i], amp * std::cos(w * t[i]), 0.01) << i;
  EXPECT_THROW(lifetime_corrected({0, 1, 2}, {1, 2, 3}, tau), SpectrumError);  // growing counts: no N0
}

}  // namespace
