// The prompt peak's centre by a weighted least-squares fit of a Gaussian on a
// flat background (Levenberg–Marquardt over the four parameters).
#include "analysis/data/t0.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/data/readers.h"

namespace analysis {

namespace {

using Params = std::array<double, 4>;  // background, height, centre, width

struct Window {
  const std::vector<double>& y;
  int lo, hi;
};

double model(const Params& p, double i) {
  const double u = (i - p[2]) / p[3];
  return p[0] + p[1] * std::exp(-0.5 * u * u);
}

double chi2(const Window& w, const Params& p) {
  double s = 0;
  for (int i = w.lo; i <= w.hi; ++i) {
    const double n = w.y[std::size_t(i)], r = n - model(p, double(i));
    s += r * r / std::max(n, 1.0);
  }
  return s;
}

// Solves the 4×4 system a·x = b by Gaussian elimination with pivoting; false
// when it is singular.
bool solve4(std::array<std::array<double, 4>, 4> a, Params b, Params* x) {
  for (int c = 0; c < 4; ++c) {
    int piv = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[std::size_t(r)][std::size_t(c)]) > std::fabs(a[std::size_t(piv)][std::size_t(c)])) piv = r;
    if (!(std::fabs(a[std::size_t(piv)][std::size_t(c)]) > 0)) return false;
    std::swap(a[std::size_t(c)], a[std::size_t(piv)]);
    std::swap(b[std::size_t(c)], b[std::size_t(piv)]);
    for (int r = c + 1; r < 4; ++r) {
      const double f = a[std::size_t(r)][std::size_t(c)] / a[std::size_t(c)][std::size_t(c)];
      for (int k = c; k < 4; ++k) a[std::size_t(r)][std::size_t(k)] -= f * a[std::size_t(c)][std::size_t(k)];
      b[std::size_t(r)] -= f * b[std::size_t(c)];
    }
  }
  for (int r = 3; r >= 0; --r) {
    double s = b[std::size_t(r)];
    for (int k = r + 1; k < 4; ++k) s -= a[std::size_t(r)][std::size_t(k)] * (*x)[std::size_t(k)];
    (*x)[std::size_t(r)] = s / a[std::size_t(r)][std::size_t(r)];
  }
  return true;
}

// Levenberg–Marquardt from p; false when it does not settle.
bool fit(const Window& w, Params* p) {
  double lambda = 1e-3, best = chi2(w, *p);
  for (int iter = 0; iter < 200; ++iter) {
    std::array<std::array<double, 4>, 4> jtj{};
    Params jtr{};
    for (int i = w.lo; i <= w.hi; ++i) {
      const double n = w.y[std::size_t(i)], wt = 1.0 / std::max(n, 1.0);
      const double u = (double(i) - (*p)[2]) / (*p)[3], g = std::exp(-0.5 * u * u);
      const Params d{1.0, g, (*p)[1] * g * u / (*p)[3], (*p)[1] * g * u * u / (*p)[3]};
      const double r = n - model(*p, double(i));
      for (std::size_t a = 0; a < 4; ++a) {
        jtr[a] += wt * d[a] * r;
        for (std::size_t b = 0; b < 4; ++b) jtj[a][b] += wt * d[a] * d[b];
      }
    }
    bool improved = false;
    while (lambda < 1e12) {
      std::array<std::array<double, 4>, 4> m = jtj;
      for (std::size_t a = 0; a < 4; ++a) m[a][a] *= 1.0 + lambda;
      Params step{};
      if (!solve4(m, jtr, &step)) return false;
      Params q = *p;
      for (std::size_t a = 0; a < 4; ++a) q[a] += step[a];
      q[3] = std::fabs(q[3]);
      const double c = q[3] > 1e-3 ? chi2(w, q) : std::numeric_limits<double>::infinity();
      if (std::isfinite(c) && c <= best) {
        const double gain = best - c;
        *p = q;
        best = c;
        lambda = std::max(lambda / 10, 1e-12);
        improved = true;
        if (gain <= 1e-12 * std::max(best, 1.0)) return true;
        break;
      }
      lambda *= 10;
    }
    if (!improved) return true;  // no step lowers χ² any more: at the minimum
  }
  return false;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

double PromptPeak::over_background() const {
  return background > 0 ? height / background : std::numeric_limits<double>::infinity();
}

PromptPeak find_prompt_peak(const std::vector<double>& y) {
  PromptPeak out;
  const int L = int(y.size());
  if (L < 9) {
    out.why = "too few bins to hold a peak";
    return out;
  }
  const int m = int(std::max_element(y.begin(), y.end()) - y.begin());
  // A first background from the bins 10 to 40 away, the lower of the two
  // sides' medians (after a prompt peak come the muons' own counts), for the
  // peak's half height and so its width.
  std::vector<double> before, after;
  for (int i = m - 40; i <= m + 40; ++i)
    if (i >= 0 && i < L && std::abs(i - m) >= 10) (i < m ? before : after).push_back(y[std::size_t(i)]);
  double b0 = y[std::size_t(m)];
  if (!before.empty()) b0 = std::min(b0, median(before));
  if (!after.empty()) b0 = std::min(b0, median(after));
  const double half = b0 + 0.5 * (y[std::size_t(m)] - b0);
  int l = m, r = m;
  while (l > 0 && y[std::size_t(l - 1)] > half) --l;
  while (r < L - 1 && y[std::size_t(r + 1)] > half) ++r;
  const int fwhm = r - l + 1;
  const int W = std::max(3, fwhm);
  if (m - W < 0 || m + W > L - 1) {
    out.why = "the highest bin, " + std::to_string(m) + ", lies too near the histogram's edge for a peak";
    return out;
  }
  const Window w{y, m - W, m + W};
  Params p{0.5 * (y[std::size_t(m - W)] + y[std::size_t(m + W)]), 0, double(m), std::max(0.4, fwhm / 2.3548)};
  p[1] = y[std::size_t(m)] - p[0];
  if (!fit(w, &p)) {
    out.why = "no peak shape fits the counts around bin " + std::to_string(m);
    return out;
  }
  out.centre = p[2], out.height = p[1], out.background = p[0], out.width = p[3];
  // A prompt peak stands well above the noise of its background, lies inside
  // the window with both of its flanks, and falls back on both sides (a rise
  // that stays up, as at a pulsed source, is no peak).
  const double noise = std::sqrt(std::max(p[0], 1.0));
  if (!(p[1] >= 10 * noise))
    out.why = "no peak stands 10 standard deviations above the background near bin " + std::to_string(m);
  else if (!(p[2] > double(w.lo) && p[2] < double(w.hi) && p[3] > 0.2 && p[3] <= double(W)))
    out.why = "the counts around bin " + std::to_string(m) + " do not form a peak";
  else if (!(y[std::size_t(w.lo)] < half && y[std::size_t(w.hi)] < half))
    out.why = "the counts rise at bin " + std::to_string(m) + " but do not fall back: no prompt peak";
  else
    out.found = true;
  return out;
}

bool pulsed_source(const Run& run) { return run.format == "nexus1" || run.format == "nexus2" || run.beta_nmr; }

std::vector<double> summed_counts(const Run& run, int h) {
  std::vector<double> c(std::size_t(run.bins()), 0.0);
  for (const Period& p : run.periods)
    for (std::size_t i = 0; i < c.size(); ++i) c[i] += double(p.counts[std::size_t(h)][i]);
  return c;
}

const char* const kPulsedT0Note =
    "a pulsed source (ISIS): the muons of a pulse arrive over its width of about 80 ns, so the counts rise with "
    "the pulse and fall with the muon lifetime without a prompt peak to find; the file's t0 is the facility's "
    "calibration and stands";

const char* const kBetaNmrT0Note =
    "a beta-NMR run: its probes are implanted over a beam pulse of seconds and their counts rise through the pulse "
    "and fall after it with the probe's lifetime, with no prompt peak to find; the file's t0 (the first bin unless "
    "its header names one) stands";

const char* pulsed_t0_note(const Run& run) { return run.beta_nmr ? kBetaNmrT0Note : kPulsedT0Note; }

double t0_from_data(const Run& run, int h) {
  if (pulsed_source(run))
    data_error(run.file, std::string("t0 from the data: ") + pulsed_t0_note(run) + " (leave t0 out, or give it)");
  const PromptPeak peak = find_prompt_peak(summed_counts(run, h));
  if (!peak.found) data_error(run.file, "t0 from the data: histogram " + std::to_string(h + 1) + ": " + peak.why);
  return peak.centre;
}

T0Report t0_report(const Run& run, const std::vector<int>& histograms) {
  T0Report r;
  r.file = run.file, r.format = run.format, r.pulsed = pulsed_source(run);
  if (r.pulsed) r.note = pulsed_t0_note(run);
  for (int h : histograms) {
    if (h < 1 || h > run.histograms())
      data_error(run.file, "histogram " + std::to_string(h) + " asked for, but the file has histograms 1 to " +
                               std::to_string(run.histograms()));
    r.histograms.push_back(h);
    r.labels.push_back(run.labels[std::size_t(h - 1)]);
    r.t0_file.push_back(run.t0_bin[std::size_t(h - 1)]);
    if (!r.pulsed) r.peaks.push_back(find_prompt_peak(summed_counts(run, h - 1)));
  }
  return r;
}

std::string t0_json(const T0Report& r) {
  nlohmann::json j;
  j["file"] = r.file;
  j["format"] = r.format;
  j["source"] = r.pulsed ? "pulsed" : "continuous";
  j["histograms"] = r.histograms;
  j["labels"] = r.labels;
  j["t0_file"] = r.t0_file;
  nlohmann::json t0 = nlohmann::json::array(), height = nlohmann::json::array(), width = nlohmann::json::array();
  for (std::size_t k = 0; k < r.histograms.size(); ++k) {
    const bool found = !r.pulsed && r.peaks[k].found;
    t0.push_back(found ? nlohmann::json(r.peaks[k].centre) : nlohmann::json(nullptr));
    const double ratio = found ? r.peaks[k].over_background() : 0;
    height.push_back(found && std::isfinite(ratio) ? nlohmann::json(ratio) : nlohmann::json(nullptr));
    width.push_back(found ? nlohmann::json(r.peaks[k].width) : nlohmann::json(nullptr));
  }
  j["t0_data"] = t0;
  j["peak_over_background"] = height;
  j["peak_width_bins"] = width;
  j["note"] = r.pulsed ? r.note
                       : "t0_data: the prompt peak's centre, a Gaussian on a flat background fitted by weighted least "
                         "squares; bins counted from 0";
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace analysis
