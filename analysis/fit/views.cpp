#include "analysis/fit/views.h"

#include <limits>

#include "analysis/report/report.h"

namespace analysis::fit {

namespace {

std::string figure_name(std::size_t k, const std::string& ext) {
  return k == 0 ? "fit." + ext : "fit_" + std::to_string(k + 1) + "." + ext;
}

}  // namespace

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
    plot::RenderJob job{plot::block_figure(views[k], run, f.view, r.converged ? "" : "not converged"),
                        dir + "/" + figure_name(k, f.figure_format)};
    if (later)
      later->push_back(std::move(job));
    else
      plot::render(job.figure, job.path);
  }
}

void write_fit_page(const std::string& dir, const FitProblem& f, const std::vector<plot::BlockView>& views,
                    const nlohmann::ordered_json& json, const plot::RunView& run) {
  report::write_fit_page(dir + "/fit.html", views, json, run, f.view);
}

}  // namespace analysis::fit
