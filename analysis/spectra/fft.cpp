#include "analysis/spectra/fft.h"

#include <fftw3.h>

#include <mutex>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <memory>

#include "analysis/constants.h"

namespace analysis::spectra {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Apodisation parse_apodisation(const std::string& text) {
  if (text == "none") return Apodisation::none;
  if (text == "weak") return Apodisation::weak;
  if (text == "medium") return Apodisation::medium;
  if (text == "strong") return Apodisation::strong;
  throw SpectrumError("apodisation " + text + ": expected none, weak, medium or strong");
}

Spectrum fourier(const std::vector<double>& t, const std::vector<double>& a, const Options& o) {
  const std::size_t n = std::min(t.size(), a.size());
  if (n < 4) throw SpectrumError("a spectrum needs at least 4 points, " + std::to_string(n) + " given");
  // The first step sets the spacing; the message names the first step that
  // differs from it (a gap, a missing bin), not where the mean spacing drifts.
  const double dt = t[1] - t[0];
  if (!(dt > 0)) throw SpectrumError("the times must increase");
  for (std::size_t i = 2; i < n; ++i)
    if (!(std::abs(t[i] - t[i - 1] - dt) <= 1e-3 * dt)) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "the times are not evenly spaced: the step from t = %.6g to %.6g µs is %.6g µs, the first is %.6g µs",
                    t[i - 1], t[i], t[i] - t[i - 1], dt);
      throw SpectrumError(buf);
    }
  if (o.padding < 1 || o.padding > 64) throw SpectrumError("zero padding must be 1 to 64");
  std::size_t len = 1;
  while (len < n * std::size_t(o.padding)) len *= 2;
  const double c = o.apodisation == Apodisation::weak     ? 1.0
                   : o.apodisation == Apodisation::medium ? 3.0
                   : o.apodisation == Apodisation::strong ? 6.0
                                                          : 0.0;
  double mean = 0;
  if (o.subtract_mean) {
    for (std::size_t i = 0; i < n; ++i) mean += a[i];
    mean /= double(n);
  }
  std::unique_ptr<double, decltype(&fftw_free)> in(fftw_alloc_real(len), &fftw_free);
  std::unique_ptr<fftw_complex, decltype(&fftw_free)> out(fftw_alloc_complex(len / 2 + 1), &fftw_free);
  const double span = t[n - 1] - t[0];
  for (std::size_t i = 0; i < len; ++i) {
    if (i < n) {
      const double tau = (t[i] - t[0]) / span;
      in.get()[i] = (a[i] - mean) * std::exp(-c * tau * tau);
    } else {
      in.get()[i] = 0;
    }
  }
  // FFTW's planner is one per process and not safe on several threads at
  // once (a sequence writes its runs' pages in parallel); running a plan is.
  static std::mutex planner;
  fftw_plan plan;
  {
    const std::lock_guard<std::mutex> lock(planner);
    plan = fftw_plan_dft_r2c_1d(int(len), in.get(), out.get(), FFTW_ESTIMATE);
  }
  fftw_execute(plan);
  {
    const std::lock_guard<std::mutex> lock(planner);
    fftw_destroy_plan(plan);
  }
  Spectrum s;
  for (std::size_t j = 0; j <= len / 2; ++j) {
    const double nu = double(j) / (double(len) * dt);
    // From the first point's time back to t = 0, then the chosen phase.
    const std::complex<double> shift = std::polar(1.0, -2 * kPi * nu * t[0] - o.phase_rad);
    const std::complex<double> F = std::complex<double>(out.get()[j][0], out.get()[j][1]) * shift * dt;
    s.frequency_MHz.push_back(nu);
    s.field_G.push_back(nu / kGammaMuMHzPerG);
    s.real.push_back(F.real());
    s.imaginary.push_back(F.imag());
    s.power.push_back(std::norm(F));
  }
  return s;
}

Line strongest_line(const Spectrum& s) {
  Line l;
  const std::size_t n = s.power.size();
  if (n < 4) return l;
  std::size_t j = 1;
  for (std::size_t k = 1; k < n; ++k)
    if (s.power[k] > s.power[j]) j = k;
  std::vector<double> sorted(s.power.begin() + 1, s.power.end());
  std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double half = s.power[j] / 2;
  std::size_t lo = j, hi = j;
  while (lo > 0 && s.power[lo] > half) --lo;
  while (hi + 1 < n && s.power[hi] > half) ++hi;
  l.frequency_MHz = s.frequency_MHz[j];
  l.width_MHz = s.frequency_MHz[hi] - s.frequency_MHz[lo];
  l.power_ratio = median > 0 ? s.power[j] / median : INFINITY;
  // White noise has exponentially distributed power: the highest of n bins is
  // near ln(n)/ln(2) times the median. Three times that is above the noise.
  const double noise_peak = std::log(double(n)) / std::log(2.0);
  l.is_line = l.power_ratio >= 3 * noise_peak && l.frequency_MHz > l.width_MHz;
  return l;
}

}  // namespace analysis::spectra
