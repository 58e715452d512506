// A fit's results as the figures and the report show them: each block with
// its own χ² and degrees of freedom, histogram blocks with their N0 and N_bkg.
#ifndef ANALYSIS_FIT_VIEWS_H
#define ANALYSIS_FIT_VIEWS_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/fit/fitfile.h"
#include "analysis/fit/output.h"
#include "analysis/plot/fit_view.h"
#include "analysis/plot/render_all.h"

namespace analysis::fit {

// Per block its χ² and ndf as the fitter found them (Result::block_chi2 and
// block_ndf, one rule for fit.json, the figures and the page): for a χ² fit
// Σ((data − model)/σ)², for a likelihood fit the block's share of
// 2 ln(L_sat/L) = 2 Σ (m − n + n ln(n/m)); ndf = the block's points less the
// free parameters it depends on (its model's, α, N0, N_bkg).
// `curves` are the blocks' fitted models (model_curves, output.h).
std::vector<plot::BlockView> block_views(const std::vector<Block>& blocks, const Result& r,
                                         const std::vector<BlockCurve>& curves);

plot::RunView run_view(int run_number, const std::string& title, std::optional<double> temperature_K,
                       std::optional<double> field_G);

// How one block is shown: `given`, with an automatic view pack (view_pack =
// 0) chosen so that the shown points keep the model's shape. Packing n
// points of a precession at ν multiplies its amplitude by
// sin(πνnΔt)/(n·sin(πνΔt)) — 0.72 for 16 points of 1 ns at 2000 G — and
// the residuals, packed alike, do not show it. The pack is the largest n
// up to the automatic one (at most plot::kViewPoints shown points) for
// which no shown point's model value, the mean of its points' model values,
// lies further from the model curve at the point's time than
// kViewShapeTolerance of the model's half range (its highest frequency
// sets it: about πν_max·nΔt ≤ 0.35). A view pack given is kept.
// `note` is a line when the data points themselves are too sparse for the
// model (fewer than about three per period of its fastest precession: no
// packing can show it), else ""; `automatic` the pack that points alone
// would give.
inline constexpr double kViewShapeTolerance = 0.02;
struct BlockViewChoice {
  plot::ViewOptions options;
  int automatic = 1;
  std::string note;
};
BlockViewChoice block_view_options(const plot::BlockView& block, const plot::ViewOptions& given);

// The fit's figures (fit.png, fit_2.png, ...) in f.figure_format; nothing for
// "none". With `later` given they are not drawn but added to it, to be drawn
// with the other runs' figures (plot::render_all).
void write_fit_figures(const std::string& dir, const FitProblem& f, const std::vector<plot::BlockView>& views,
                       const Result& r, const plot::RunView& run, std::vector<plot::RenderJob>* later = nullptr);

// DIR/fit.html: the interactive page of the fit, its data the numbers of
// fit.json (`json`) and of the curve files. Its view pack starts at the
// smallest of the blocks' (block_view_options) where one is below the
// automatic pack; each block's note is printed on standard error.
void write_fit_page(const std::string& dir, const FitProblem& f, const std::vector<plot::BlockView>& views,
                    const nlohmann::ordered_json& json, const plot::RunView& run);

}  // namespace analysis::fit

#endif
