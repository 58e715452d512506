// Fourier spectrum of an asymmetry (or any evenly sampled signal in time):
// F(ν) = Σ_k w_k a_k e^{−2πiν t_k} Δt, with t measured from t0 (so a signal
// cos(2πν₀t + φ) gives a real part peaked at ν₀ when the phase is set to φ),
// then turned back by the phase: F·e^{−iφ}. Frequencies in MHz (times in µs) and
// the matching muon precession field in G.
//
// Apodisation w(τ) = exp(−c (τ/T)²), τ from the first point, T the length of
// the window: c = 0 (none), 1 (weak), 3 (medium), 6 (strong). It trades
// resolution for less ringing from the cut-off and less late-time noise.
#ifndef ANALYSIS_SPECTRA_FFT_H
#define ANALYSIS_SPECTRA_FFT_H

#include <stdexcept>
#include <string>
#include <vector>

namespace analysis::spectra {

struct SpectrumError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Apodisation { none, weak, medium, strong };
// "none", "weak", "medium", "strong"; throws SpectrumError.
Apodisation parse_apodisation(const std::string& text);

struct Options {
  Apodisation apodisation = Apodisation::none;
  int padding = 1;        // transform length: the next power of two ≥ padding × points
  double phase_rad = 0;   // φ
  bool subtract_mean = false;  // remove the constant part before transforming
};

struct Spectrum {
  std::vector<double> frequency_MHz, field_G, real, imaginary, power;
};

// Throws SpectrumError for fewer than 4 points or uneven time steps.
Spectrum fourier(const std::vector<double>& time_us, const std::vector<double>& value, const Options& options);

}  // namespace analysis::spectra

#endif
