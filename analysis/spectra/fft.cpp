#include "analysis/spectra/fft.h"

#include <fftw3.h>

#include <cmath>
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
  const double dt = (t[n - 1] - t[0]) / double(n - 1);
  if (!(dt > 0)) throw SpectrumError("the times must increase");
  for (std::size_t i = 1; i < n; ++i)
    if (std::abs(t[i] - t[i - 1] - dt) > 1e-3 * dt)
      throw SpectrumError("the times are not evenly spaced near t = " + std::to_string(t[i]) + " µs");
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
  fftw_plan plan = fftw_plan_dft_r2c_1d(int(len), in.get(), out.get(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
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

}  // namespace analysis::spectra
