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
#include "support/error.h"

namespace analysis::spectra {

struct SpectrumError : support::KelvraError {
  explicit SpectrumError(const std::string& what) : support::KelvraError(support::ErrorKind::data, what) {}
};

enum class Apodisation { none, weak, medium, strong };
// "none", "weak", "medium", "strong"; throws SpectrumError.
Apodisation parse_apodisation(const std::string& text);

struct Options {
  Apodisation apodisation = Apodisation::none;
  int padding = 1;        // transform length: the next power of two ≥ padding × points
  double phase_rad = 0;   // φ
  bool subtract_mean = false;  // remove the constant part before transforming
  // Points missing from an even grid (bins an asymmetry left out) are put
  // back with zero weight: they add nothing to the sum (nor to the mean), as
  // if the signal there were the mean. Without it such gaps are refused.
  bool fill_gaps = false;
};

struct Spectrum {
  std::vector<double> frequency_MHz, field_G, real, imaginary, power;
  std::vector<double> filled_us;  // the times put back with zero weight (fill_gaps)
  double step_us = 0;             // the grid's step
};

// Throws SpectrumError for fewer than 4 points or uneven time steps (naming
// the first step that differs from the first one); with fill_gaps only for
// times off the grid of the smallest step.
Spectrum fourier(const std::vector<double>& time_us, const std::vector<double>& value, const Options& options);

// A single histogram's counts N(t) as the asymmetry a spectrum shows, the
// lifetime divided out and N0 removed: A(t) = (N(t) − N_bkg)/N0 · e^{t/τ} − 1.
// N0 and N_bkg are estimated from the counts themselves, by least squares
// of N0·e^{−t/τ} + N_bkg weighted by the inverse Poisson variances (the
// fitted decay's, reweighted twice from the counts'): over a window of many
// precession periods the oscillation averages out of both.
// Throws SpectrumError when the counts do not decay (N0 ≤ 0).
struct CountsAsymmetry {
  std::vector<double> value;
  double n0 = 0, nbkg = 0;
};
CountsAsymmetry lifetime_corrected(const std::vector<double>& time_us, const std::vector<double>& counts,
                                   double lifetime_us);

// "t = 20.976 to 21.008, 25.1 us": times on a grid of step dt, consecutive
// ones as a range.
std::string times_text(const std::vector<double>& time_us, double dt);

// The strongest line of a power spectrum (above ν = 0): its frequency, its
// full width at half maximum, and its power over the spectrum's median power.
// It counts as a line when it stands well above the noise (power ratio at
// least 3 ln(n)/ln 2 for n frequencies: white noise's highest bin is near
// ln(n)/ln 2 times the median) and is narrower than its own frequency
// (ν > FWHM). A signal that only
// relaxes, with its mean subtracted, leaves a bump at low frequency as wide
// as its frequency: not a line.
struct Line {
  double frequency_MHz = 0, width_MHz = 0, power_ratio = 0;
  bool is_line = false;
};
Line strongest_line(const Spectrum& s);

}  // namespace analysis::spectra

#endif
