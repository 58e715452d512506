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
// The most points a grid with its gaps filled may hold (2^24: far beyond a
// histogram's bins, within memory).
constexpr std::size_t kMostPoints = std::size_t(1) << 24;
}  // namespace

Apodisation parse_apodisation(const std::string& text) {
  if (text == "none") return Apodisation::none;
  if (text == "weak") return Apodisation::weak;
  if (text == "medium") return Apodisation::medium;
  if (text == "strong") return Apodisation::strong;
  throw SpectrumError("apodisation " + text + ": expected none, weak, medium or strong");
}

Spectrum fourier(const std::vector<double>& t_in, const std::vector<double>& a_in, const Options& o) {
  const std::size_t n_in = std::min(t_in.size(), a_in.size());
  if (n_in < 4) throw SpectrumError("a spectrum needs at least 4 points, " + std::to_string(n_in) + " given");
  // The first step sets the spacing; the message names the first step that
  // differs from it (a gap, a missing bin), not where the mean spacing drifts.
  // Filling gaps, the spacing is the smallest step, and every time must lie
  // on its grid from the first point.
  double dt = t_in[1] - t_in[0];
  if (o.fill_gaps)
    for (std::size_t i = 2; i < n_in; ++i) dt = std::min(dt, t_in[i] - t_in[i - 1]);
  if (!(dt > 0)) throw SpectrumError("the times must increase");
  std::vector<double> t, a;
  std::vector<char> real_point;
  Spectrum s;
  t.push_back(t_in[0]), a.push_back(a_in[0]), real_point.push_back(1);
  for (std::size_t i = 1; i < n_in; ++i) {
    const double step = t_in[i] - t_in[i - 1];
    const double steps = std::round(step / dt);
    const bool on_grid = std::abs(step - steps * dt) <= 1e-3 * dt && steps >= 1 && steps < 1e7;
    if (!(on_grid && (steps == 1 || o.fill_gaps))) {
      char buf[240];
      std::snprintf(buf, sizeof buf, "the times are not evenly spaced: the step from t = %.6g to %.6g µs is %.6g µs, %s %.6g µs",
                    t_in[i - 1], t_in[i], step, o.fill_gaps ? "not a whole number of the smallest," : "the first is", dt);
      throw SpectrumError(buf);
    }
    // The grid a gap is filled to is bounded by what a spectrum can use.
    if (double(t.size()) + steps > double(kMostPoints))
      throw SpectrumError("the gap from t = " + std::to_string(t_in[i - 1]) + " to " + std::to_string(t_in[i]) +
                          " µs would make the grid more than " + std::to_string(kMostPoints) + " points");
    for (int k = 1; k < int(steps); ++k) {
      const double tk = t_in[i - 1] + double(k) * dt;
      t.push_back(tk), a.push_back(0.0), real_point.push_back(0);
      s.filled_us.push_back(tk);
    }
    t.push_back(t_in[i]), a.push_back(a_in[i]), real_point.push_back(1);
  }
  const std::size_t n = t.size();
  s.step_us = dt;
  if (o.padding < 1 || o.padding > 64) throw SpectrumError("zero padding must be 1 to 64");
  std::size_t len = 1;
  while (len < n * std::size_t(o.padding)) len *= 2;
  const double c = o.apodisation == Apodisation::weak     ? 1.0
                   : o.apodisation == Apodisation::medium ? 3.0
                   : o.apodisation == Apodisation::strong ? 6.0
                                                          : 0.0;
  double mean = 0;
  if (o.subtract_mean) {
    for (std::size_t i = 0; i < n; ++i) mean += real_point[i] ? a[i] : 0.0;
    mean /= double(n - s.filled_us.size());
  }
  std::unique_ptr<double, decltype(&fftw_free)> in(fftw_alloc_real(len), &fftw_free);
  std::unique_ptr<fftw_complex, decltype(&fftw_free)> out(fftw_alloc_complex(len / 2 + 1), &fftw_free);
  const double span = t[n - 1] - t[0];
  for (std::size_t i = 0; i < len; ++i) {
    if (i < n) {
      const double tau = (t[i] - t[0]) / span;
      in.get()[i] = real_point[i] ? (a[i] - mean) * std::exp(-c * tau * tau) : 0.0;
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

CountsAsymmetry lifetime_corrected(const std::vector<double>& t, const std::vector<double>& counts,
                                   double lifetime_us) {
  const std::size_t n = std::min(t.size(), counts.size());
  if (n < 2) throw SpectrumError("a histogram of fewer than 2 points has no lifetime to correct");
  // Weighted normal equations of N ≈ N0·x + B, x = e^{−t/τ}. The counts'
  // variances are their expectations: first the counts stand for them, then
  // twice the smooth fitted decay (weights of the counts themselves follow
  // the oscillation, 1/(1 + A cos ωt), and pull N0 down by about A²/2).
  CountsAsymmetry out;
  for (int pass = 0; pass < 3; ++pass) {
    double sw = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = std::exp(-t[i] / lifetime_us), y = counts[i];
      const double w = 1.0 / std::max(pass == 0 ? y : out.n0 * x + out.nbkg, 1.0);
      sw += w, sx += w * x, sxx += w * x * x, sy += w * y, sxy += w * x * y;
    }
    const double det = sw * sxx - sx * sx;
    if (!(det > 0)) break;
    out.n0 = (sw * sxy - sx * sy) / det;
    out.nbkg = (sxx * sy - sx * sxy) / det;
    if (!(out.n0 > 0)) break;
  }
  if (!(out.n0 > 0) || !std::isfinite(out.nbkg))
    throw SpectrumError("the counts do not decay with the muon lifetime (N0 estimated as " + std::to_string(out.n0) +
                        "): no asymmetry to transform");
  for (std::size_t i = 0; i < n; ++i)
    out.value.push_back((counts[i] - out.nbkg) / out.n0 * std::exp(t[i] / lifetime_us) - 1);
  return out;
}

std::string times_text(const std::vector<double>& t, double dt) {
  auto num = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return std::string(buf);
  };
  std::string s = "t = ";
  for (std::size_t k = 0; k < t.size();) {
    std::size_t e = k;
    while (e + 1 < t.size() && std::abs(t[e + 1] - t[e] - dt) <= 1e-3 * dt) ++e;
    s += (k ? ", " : "") + num(t[k]) + (e > k ? " to " + num(t[e]) : "");
    k = e + 1;
  }
  return s + " us";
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
