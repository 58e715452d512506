#include "analysis/fit/views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/report/report.h"

namespace analysis::fit {

namespace {

std::string figure_name(std::size_t k, const std::string& ext) {
  return k == 0 ? "fit." + ext : "fit_" + std::to_string(k + 1) + "." + ext;
}

// A curve (x ascending) read at ascending times, linearly between its
// points: each reading walks on from the last.
class CurveWalk {
 public:
  CurveWalk(const std::vector<double>& x, const std::vector<double>& y) : x_(x), y_(y) {}
  double at(double t) {
    while (j_ < x_.size() && x_[j_] < t) ++j_;
    if (j_ == 0) return y_.front();
    if (j_ == x_.size()) return y_.back();
    const double f = (t - x_[j_ - 1]) / (x_[j_] - x_[j_ - 1]);
    return y_[j_ - 1] + f * (y_[j_] - y_[j_ - 1]);
  }

 private:
  const std::vector<double>& x_;
  const std::vector<double>& y_;
  std::size_t j_ = 0;
};

// The furthest a pack of n points' mean model value lies from the model
// curve at the pack's mean time (whole packs only, as plot::pack_for_view).
double pack_error(const std::vector<double>& t, const std::vector<double>& m, const std::vector<double>& cx,
                  const std::vector<double>& cy, int n) {
  CurveWalk curve(cx, cy);
  double worst = 0;
  for (std::size_t i = 0; i + std::size_t(n) <= t.size(); i += std::size_t(n)) {
    double st = 0, sm = 0;
    for (int k = 0; k < n; ++k) st += t[i + std::size_t(k)], sm += m[i + std::size_t(k)];
    worst = std::max(worst, std::abs(sm / n - curve.at(st / n)));
  }
  return worst;
}

}  // namespace

BlockViewChoice block_view_options(const plot::BlockView& b, const plot::ViewOptions& given) {
  BlockViewChoice out;
  out.options = given;
  plot::ViewOptions whole = given;
  whole.view_pack = 1;
  whole.normalised_residuals = false;
  const plot::DrawnBlock d = plot::drawn_block(b, whole);
  // The model at the data's times, in the view's units: data − residual.
  std::vector<double> m(d.y.size());
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = d.y[i] - d.residual[i];
  out.automatic = plot::auto_view_pack(m.size());
  if (given.view_pack == 0) out.options.view_pack = out.automatic;
  if (m.size() < 2 || d.curve_x.size() < 2 || d.curve_x.size() != d.curve_y.size()) return out;
  const auto [lo, hi] = std::minmax_element(m.begin(), m.end());
  const double half = (*hi - *lo) / 2;
  if (!(half > 0) || !std::isfinite(half)) return out;
  // Points too sparse for the model: the data points' model, drawn straight
  // between them, misses the curve by half its range or more (a precession
  // of three points per period misses by half its amplitude, at the
  // Nyquist rate of two by all of it).
  if (d.curve_x.size() > m.size()) {
    double miss = 0;
    CurveWalk lines(d.x, m);
    for (std::size_t j = 0; j < d.curve_x.size(); ++j)
      if (d.curve_x[j] >= d.x.front() && d.curve_x[j] <= d.x.back())
        miss = std::max(miss, std::abs(lines.at(d.curve_x[j]) - d.curve_y[j]));
    if (miss >= 0.5 * half) {
      char buf[320];
      const double dt = (d.x.back() - d.x.front()) / double(d.x.size() - 1);
      std::snprintf(buf, sizeof buf,
                    "the model changes faster than the data points (every %.4g us, a Nyquist frequency of %.4g MHz) "
                    "can show: straight lines between them miss the model curve by %.0f%% of its half range; bin "
                    "more finely (pack fewer bins) to see it",
                    dt, 1 / (2 * dt), 100 * miss / half);
      out.note = buf;
    }
  }
  if (given.view_pack > 0) return out;
  // The packs that keep the shape are those up to some n: a precession's
  // packed amplitude factor falls from 1 to 0 at nνΔt = 1 and stays below
  // 0.22 in size beyond, so the largest is found by bisection.
  const double tolerance = kViewShapeTolerance * half;
  auto keeps = [&](int n) { return n == 1 || pack_error(d.x, m, d.curve_x, d.curve_y, n) <= tolerance; };
  int good = 1, bad = out.automatic + 1;  // keeps(good); the first failing n is at most bad
  if (keeps(out.automatic)) good = out.automatic;
  while (bad - good > 1) {
    const int mid = good + (bad - good) / 2;
    (keeps(mid) ? good : bad) = mid;
  }
  out.options.view_pack = good;
  return out;
}

std::vector<plot::BlockView> block_views(const std::vector<Block>& blocks, const Result& r,
                                         const std::vector<BlockCurve>& curves) {
  std::vector<plot::BlockView> out;
  for (std::size_t k = 0; k < blocks.size() && k < curves.size(); ++k) {
    const Block& b = blocks[k];
    const BlockCurve& c = curves[k];
    plot::BlockView v;
    v.label = b.label;
    v.histogram = b.kind == Block::Kind::histogram;
    v.time_us = b.time_us;
    v.value = b.value;
    v.error = b.error;
    v.model = c.model;
    v.fine_time = c.fine_time;
    v.fine_model = c.fine_model;
    auto value_of = [&](int i) { return i >= 0 && std::size_t(i) < r.parameters.size() ? r.parameters[i].value : 0.0; };
    if (!v.histogram && b.alpha_index >= 0 && value_of(b.alpha_index) > 0) v.alpha_ratio = b.alpha_d / value_of(b.alpha_index);
    if (v.histogram) {
      v.n0 = value_of(b.n0_index);
      v.nbkg = value_of(b.nbkg_index);
      v.lifetime_us = kMuonLifetimeUs;
    }
    // The fitter's own share of each block (Result::block_chi2, block_ndf):
    // the figures and the page show the numbers fit.json has.
    v.chi2 = k < r.block_chi2.size() ? r.block_chi2[k] : std::numeric_limits<double>::quiet_NaN();
    v.ndf = k < r.block_ndf.size() ? r.block_ndf[k] : 0;
    out.push_back(std::move(v));
  }
  return out;
}

plot::RunView run_view(int run_number, const std::string& title, std::optional<double> temperature_K,
                       std::optional<double> field_G) {
  plot::RunView v;
  v.run_number = run_number;
  v.title = title;
  v.temperature_K = temperature_K;
  v.field_G = field_G;
  return v;
}

void write_fit_figures(const std::string& dir, const FitProblem& f, const std::vector<plot::BlockView>& views,
                       const Result& r, const plot::RunView& run, std::vector<plot::RenderJob>* later) {
  if (f.figure_format == "none") return;
  for (std::size_t k = 0; k < views.size(); ++k) {
    plot::RenderJob job{plot::block_figure(views[k], run, block_view_options(views[k], f.view).options,
                                           r.converged ? "" : "not converged"),
                        dir + "/" + figure_name(k, f.figure_format)};
    if (later)
      later->push_back(std::move(job));
    else
      plot::render(job.figure, job.path);
  }
}

void write_fit_page(const std::string& dir, const FitProblem& f, const std::vector<plot::BlockView>& views,
                    const nlohmann::ordered_json& json, const plot::RunView& run) {
  if (!f.pages) return;
  plot::ViewOptions view = f.view;
  int smallest = 0;
  for (const plot::BlockView& v : views) {
    const BlockViewChoice c = block_view_options(v, f.view);
    if (!c.note.empty()) std::fprintf(stderr, "note: %s: %s\n", v.label.c_str(), c.note.c_str());
    if (f.view.view_pack == 0 && c.options.view_pack < c.automatic)
      smallest = smallest == 0 ? c.options.view_pack : std::min(smallest, c.options.view_pack);
  }
  if (smallest > 0) view.view_pack = smallest;
  // A sequence's runs share the one script file beside sequence.html.
  report::write_fit_page(dir + "/fit.html", views, json, run, view,
                         f.sequence ? std::string("../") + report::kSharedScript : std::string());
}

}  // namespace analysis::fit
