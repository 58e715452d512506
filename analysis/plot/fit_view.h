// The figure of one fitted data block as a physicist reads it: the data
// packed for display (the fit itself used every point), the model on its fine
// grid, the residuals below, and a title that says which run, at what
// temperature and field, and how well this block alone is fitted.
//
// A histogram block is drawn by default as its lifetime-corrected asymmetry
//   A(t) = (N(t) − N_bkg) / N0 · e^{t/τ_μ} − 1,   σ_A = σ_N / N0 · e^{t/τ_μ},
// the model the same way, so a precession or a relaxation is seen at the
// scale of the asymmetry instead of under the exponential decay.
#ifndef ANALYSIS_PLOT_FIT_VIEW_H
#define ANALYSIS_PLOT_FIT_VIEW_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/plot/plot.h"

namespace analysis::plot {

// What the figure and the report need of one block of a fit.
struct BlockView {
  std::string label;
  bool histogram = false;
  std::vector<double> time_us, value, error, model;  // at the data's times
  std::vector<double> fine_time, fine_model;          // the model on a finer grid
  // Histogram blocks: N0 and N_bkg at the fit, and τ_μ in µs.
  double n0 = 0, nbkg = 0, lifetime_us = 0;
  // Asymmetry blocks reduced with α_d while α was fitted: r = α_d/α at the
  // fit. The data (and the model mapped onto them) are shown re-formed at
  // the fitted α, A_α = ((r − 1) + A(r + 1)) / ((r + 1) + A(r − 1)), the
  // inverse of the map the fit applies; σ_α = σ·4r/((r + 1) + A(r − 1))².
  double alpha_ratio = 1;
  // This block's own statistic and degrees of freedom (points less the free
  // parameters it depends on); ndf ≤ 0 when not known.
  double chi2 = 0;
  int ndf = 0;
};

// The run the block came from, for the title; zero or empty when not known.
struct RunView {
  int run_number = 0;
  std::string title;
  std::optional<double> temperature_K, field_G;
};

struct ViewOptions {
  int view_pack = 0;  // points averaged per displayed point; 0: enough for at most kViewPoints
  std::optional<std::pair<double, double>> x_range, y_range;  // µs; the data panel's y
  bool normalised_residuals = false;  // (data − model)/σ instead of data − model
  bool raw_counts = false;            // histogram blocks as counts per bin
};

inline constexpr int kViewPoints = 500;

// The automatic view pack: the smallest n with ⌈points/n⌉ ≤ kViewPoints.
int auto_view_pack(std::size_t points);

// "Run 32482: CaSO4 2H2O, 300 K, 20 G" (parts that are not known are left
// out). A file title longer than `title_limit` bytes is cut at a word with
// "…": a page's heading keeps 40 (the page shows the whole title under it);
// a figure's title, wrapped to its width, keeps up to 160.
std::string run_heading(const RunView& run, std::size_t title_limit = 40);

// The block as drawn: values (data, model, residual) in the view's units,
// packed for display. `x`, `y`, `err`, `residual` at the packed points,
// `curve_x`/`curve_y` the fine model.
struct DrawnBlock {
  std::vector<double> x, y, err, residual, curve_x, curve_y;
  std::string ylabel, residual_label;
  int pack = 1;
};
DrawnBlock drawn_block(const BlockView& block, const ViewOptions& options);

// A y range that the noisy points do not set: the extent (value ± error) of
// the points whose error is at most three times the smallest (its 2%
// quantile), and of the model curve, with a margin. Errors of a decay grow
// as e^{t/2τ}, so these are the first 2τ·ln 3 ≈ 4.8 µs; later, noisier
// points beyond the range are cut off at the frame. None without errors.
std::optional<std::pair<double, double>> readable_range(const std::vector<double>& y, const std::vector<double>& err,
                                                       const std::vector<double>& curve = {});

// Points with error bars into the panel (after its y_range is set): those
// whose bar is longer than a quarter of the panel's height (late, noisy bins
// of a decay) in light grey, so that they do not hide the precise ones.
void add_error_bars(Panel& p, const std::vector<double>& x, const std::vector<double>& y,
                    const std::vector<double>& e, const std::string& legend, Colour colour = Colour::blue);

// The figure: data with error bars and the model above, residuals below.
// `note` is added to the block's line of the title ("not converged").
Figure block_figure(const BlockView& block, const RunView& run, const ViewOptions& options,
                    const std::string& note = {});

// "χ²/ndf = 285.2/149 = 1.914" (or "χ² = …" without an ndf); for a
// likelihood fit χ² is the likelihood-ratio statistic 2 ln(L_sat/L).
std::string chi2_text(double chi2, int ndf);

}  // namespace analysis::plot

#endif
