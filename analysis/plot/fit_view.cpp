#include "analysis/plot/fit_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/plot/table.h"

namespace analysis::plot {

namespace {

std::string number(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Counts to lifetime-corrected asymmetry, in place.
void to_asymmetry(const BlockView& b, const std::vector<double>& t, std::vector<double>& v, std::vector<double>* err) {
  for (std::size_t i = 0; i < t.size() && i < v.size(); ++i) {
    const double grow = std::exp(t[i] / b.lifetime_us) / b.n0;
    v[i] = (v[i] - b.nbkg) * grow - 1;
    if (err && i < err->size()) (*err)[i] *= grow;
  }
}

// Asymmetry reduced with α_d to the asymmetry at α (r = α_d/α), in place.
void to_alpha(double r, std::vector<double>& v, std::vector<double>* err) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double d = (r + 1) + v[i] * (r - 1);
    if (err && i < err->size()) (*err)[i] *= 4 * r / (d * d);
    v[i] = ((r - 1) + v[i] * (r + 1)) / d;
  }
}

}  // namespace

int auto_view_pack(std::size_t points) {
  if (points <= std::size_t(kViewPoints)) return 1;
  return int((points + kViewPoints - 1) / kViewPoints);
}

std::string run_heading(const RunView& run, std::size_t title_limit) {
  std::string s;
  if (run.run_number > 0) s = "Run " + std::to_string(run.run_number);
  if (!run.title.empty()) {
    // A long file title is cut at a word (UTF-8 safe: cut before an ASCII
    // space, or else before a byte that starts a character).
    std::string t = run.title;
    title_limit = std::max<std::size_t>(title_limit, 20);
    if (t.size() > title_limit) {
      auto cut = t.rfind(' ', title_limit - 3);
      if (cut == std::string::npos || cut < title_limit * 2 / 5) {
        cut = title_limit - 3;
        while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
      }
      t = t.substr(0, cut) + " …";
    }
    s += (s.empty() ? "" : ": ") + t;
  }
  std::string facts;
  if (run.temperature_K) facts += number("%.4g K", *run.temperature_K);
  if (run.field_G) facts += (facts.empty() ? "" : ", ") + number("%.5g G", *run.field_G);
  if (!facts.empty()) s += (s.empty() ? "" : ", ") + facts;
  return s;
}

std::string chi2_text(double chi2, int ndf) {
  if (ndf <= 0) return "χ² = " + number("%.4g", chi2);
  return "χ²/ndf = " + number("%.1f", chi2) + "/" + std::to_string(ndf) + " = " + number("%.3f", chi2 / ndf);
}

DrawnBlock drawn_block(const BlockView& b, const ViewOptions& o) {
  DrawnBlock d;
  const bool as_asymmetry = b.histogram && !o.raw_counts && b.n0 > 0 && b.lifetime_us > 0;
  std::vector<double> t = b.time_us, v = b.value, e = b.error, m = b.model;
  d.curve_x = b.fine_time;
  d.curve_y = b.fine_model;
  if (as_asymmetry) {
    to_asymmetry(b, t, v, &e);
    to_asymmetry(b, t, m, nullptr);
    to_asymmetry(b, d.curve_x, d.curve_y, nullptr);
  }
  const bool re_formed = !b.histogram && b.alpha_ratio != 1 && b.alpha_ratio > 0 && std::isfinite(b.alpha_ratio);
  if (re_formed) {
    to_alpha(b.alpha_ratio, v, &e);
    to_alpha(b.alpha_ratio, m, nullptr);
    to_alpha(b.alpha_ratio, d.curve_y, nullptr);
  }
  d.ylabel = re_formed ? "asymmetry at the fitted α" : !b.histogram ? "asymmetry" : as_asymmetry ? "lifetime-corrected asymmetry" : "counts per bin";
  // Only the points inside a chosen time window count towards the packing.
  if (o.x_range) {
    std::vector<double> t2, v2, e2, m2;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] >= o.x_range->first && t[i] <= o.x_range->second)
        t2.push_back(t[i]), v2.push_back(v[i]), e2.push_back(e[i]), m2.push_back(m[i]);
    t.swap(t2), v.swap(v2), e.swap(e2), m.swap(m2);
    std::vector<double> cx, cy;
    for (std::size_t i = 0; i < d.curve_x.size() && i < d.curve_y.size(); ++i)
      if (d.curve_x[i] >= o.x_range->first && d.curve_x[i] <= o.x_range->second)
        cx.push_back(d.curve_x[i]), cy.push_back(d.curve_y[i]);
    d.curve_x.swap(cx), d.curve_y.swap(cy);
  }
  d.pack = o.view_pack > 0 ? o.view_pack : auto_view_pack(t.size());
  std::vector<double> tm = t, me;
  pack_for_view(t, v, e, d.pack);
  pack_for_view(tm, m, me, d.pack);
  d.x = t, d.y = v, d.err = e;
  d.residual.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    d.residual[i] = v[i] - m[i];
    if (o.normalised_residuals) d.residual[i] = e[i] > 0 ? d.residual[i] / e[i] : NAN;
  }
  d.residual_label = o.normalised_residuals ? "(data − fit)/σ" : "data − fit";
  return d;
}

std::optional<std::pair<double, double>> readable_range(const std::vector<double>& y, const std::vector<double>& err,
                                                       const std::vector<double>& curve) {
  std::vector<double> e;
  for (double v : err)
    if (std::isfinite(v) && v > 0) e.push_back(v);
  if (e.empty()) return std::nullopt;
  // The smallest errors, from the 2% quantile so that one odd point cannot set them.
  const std::size_t q = e.size() / 50;
  std::nth_element(e.begin(), e.begin() + long(q), e.end());
  const double limit = 3 * e[q];
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t i = 0; i < y.size() && i < err.size(); ++i)
    if (std::isfinite(y[i]) && err[i] <= limit) lo = std::min(lo, y[i] - err[i]), hi = std::max(hi, y[i] + err[i]);
  for (double v : curve)
    if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
  if (!(lo < hi)) return std::nullopt;
  const double pad = 0.08 * (hi - lo);
  return std::make_pair(lo - pad, hi + pad);
}

void add_error_bars(Panel& p, const std::vector<double>& x, const std::vector<double>& y, const std::vector<double>& e,
                    const std::string& legend, Colour colour) {
  Layer precise{Layer::Style::error_bars, {}, {}, {}, colour, legend, {}};
  Layer noisy{Layer::Style::error_bars, {}, {}, {}, Colour::light_grey, "", {}};
  const double limit = p.y_range ? 0.25 * (p.y_range->second - p.y_range->first) : INFINITY;
  for (std::size_t i = 0; i < x.size() && i < y.size() && i < e.size(); ++i) {
    Layer& l = e[i] > limit ? noisy : precise;
    l.x.push_back(x[i]), l.y.push_back(y[i]), l.err.push_back(e[i]);
  }
  if (!noisy.x.empty()) p.layers.push_back(std::move(noisy));
  p.layers.push_back(std::move(precise));
}

Figure block_figure(const BlockView& b, const RunView& run, const ViewOptions& o, const std::string& note) {
  const DrawnBlock d = drawn_block(b, o);
  Figure f;
  const std::string head = run_heading(run, 160);
  std::string line = b.label + (note.empty() ? "" : " (" + note + ")");
  line += (line.empty() ? "" : ": ") + chi2_text(b.chi2, b.ndf);
  if (d.pack > 1) line += ", " + std::to_string(d.pack) + " points per shown point";
  f.title = head.empty() ? line : head + "\n" + line;
  f.x_range = o.x_range;
  Panel top;
  top.xlabel = "time (µs)";
  top.ylabel = d.ylabel;
  top.weight = 3;
  top.y_range = o.y_range ? o.y_range : readable_range(d.y, d.err, d.curve_y);
  // An asymmetry relaxes towards 0 (or a fraction of its start, 1/3 for a
  // static Kubo-Toyabe): the panel shows 0, so that how far it has relaxed
  // is read off the figure. Counts keep their own range.
  if (!o.y_range && top.y_range && d.ylabel != "counts per bin") {
    auto& [lo, hi] = *top.y_range;
    const double pad = 0.04 * (std::max(hi, 0.0) - std::min(lo, 0.0));
    if (lo > 0) lo = -pad;
    if (hi < 0) hi = pad;
  }
  add_error_bars(top, d.x, d.y, d.err, "data");
  top.layers.push_back({Layer::Style::line, d.curve_x, d.curve_y, {}, Colour::red, "fit", {}});
  Panel res;
  res.xlabel = top.xlabel;
  res.ylabel = d.residual_label;
  res.weight = 1;
  res.zero_line = true;
  if (o.normalised_residuals)
    res.layers.push_back({Layer::Style::points, d.x, d.residual, {}, Colour::blue, "", {}});
  else {
    res.y_range = readable_range(d.residual, d.err, {0.0});
    add_error_bars(res, d.x, d.residual, d.err, "");
  }
  f.panels = {top, res};
  return f;
}

}  // namespace analysis::plot
