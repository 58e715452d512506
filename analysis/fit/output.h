// What a fit leaves behind: the console table, DIR/fit.json, the curve file
// DIR/fit.txt (time_us data error model residual), the figure DIR/fit.png
// (data, model, residuals) and the interactive page DIR/fit.html. A global fit writes one curve file and figure per
// block: fit.txt for the first, fit_2.txt, fit_3.txt, ... for the others.
#ifndef ANALYSIS_FIT_OUTPUT_H
#define ANALYSIS_FIT_OUTPUT_H

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/fit/fitfile.h"
#include "analysis/plot/render_all.h"

namespace analysis::fit {

// The fitted model of one block as the outputs show it: at the block's times
// (fit.txt's model and residual columns) and on an even grid over the
// block's first to last time, 4 points per data point (500 to 20000), for the
// figures, the page and Python's FitResult.
struct BlockCurve {
  std::vector<double> model;                  // at the block's times
  std::vector<double> fine_time, fine_model;  // on the finer grid (µs; the model's unit)
};

// Every block's curve at the result's values (r.parameters, in the order of
// the fit's parameters), one per block.
std::vector<BlockCurve> model_curves(const Model& model, const std::vector<Block>& blocks, const Result& r);

// The table of parameters and the fit's summary lines; with `correlation`
// the correlation matrix of the free parameters under the table.
void print_table(std::FILE* out, const Result& r, bool correlation = false);

// The fit as JSON (the content of fit.json).
// `run` names the file each block read (a sequence's run).
nlohmann::ordered_json to_json(const FitProblem& f, const RunOverride& run, const std::vector<Block>& blocks,
                               const Result& r);

// Writes fit.json, the curve files, the figures and fit.html into `dir`
// (created if missing), the model drawn by model_curves; `files` names the
// file each block read; `warnings` (the set-up's, one line each) go into
// fit.json's "warnings"; `run` names the run in the figures' titles. Throws
// std::runtime_error naming a file that cannot be written. With `figures`
// given, the figures are added to it instead of drawn (write_fit_figures).
void write_outputs(const std::string& dir, const FitProblem& f, const RunOverride& files,
                   const std::vector<Block>& blocks, const Result& r,
                   const std::vector<std::string>& warnings = {}, const plot::RunView& run = {},
                   std::vector<plot::RenderJob>* figures = nullptr);

// True for a file or folder an earlier `kelvra fit` wrote into its output
// folder (fit.json, fit.txt, their figures; a sequence's tables, figures and
// per-run folders), or kelvra fft, asymmetry and plot wrote beside them, told
// by name and content: a folder holding only such entries may be replaced by
// a new fit's set.
bool is_fit_output(const std::filesystem::path& entry);

// Writes `text` to `path` so that the file appears only complete.
void write_file(const std::string& path, const std::string& text);

}  // namespace analysis::fit

#endif
