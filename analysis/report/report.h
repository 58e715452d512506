// The interactive pages of a fit, a sequence and a reduced asymmetry: one
// self-contained HTML file each (the data as JSON and the plotting scripts
// inside; no network needed to view it). The page draws what the files beside
// it hold: a fit page embeds fit.json as written and the curve files' numbers.
#ifndef ANALYSIS_REPORT_REPORT_H
#define ANALYSIS_REPORT_REPORT_H

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/plot/fit_view.h"

namespace analysis::report {

// The page's data: each block's points, model and Fourier spectrum (of the
// data and of the model, medium apodisation, mean subtracted; over the evenly
// spaced times from the start, up to a first uneven step).
nlohmann::ordered_json fit_page_data(const std::vector<plot::BlockView>& blocks, const nlohmann::ordered_json& fit,
                                     const plot::RunView& run, const plot::ViewOptions& view);

// The one script file of a sequence's set, beside sequence.html: jQuery,
// Flot and the page's own script, which a single fit's page holds inline.
inline constexpr const char* kSharedScript = "sequence_page.js";

// fit.html. Throws std::runtime_error when the file cannot be written.
// `shared_script`: the relative address of the set's shared script (a
// sequence's run: "../sequence_page.js"); empty: the scripts inline.
void write_fit_page(const std::string& path, const std::vector<plot::BlockView>& blocks,
                    const nlohmann::ordered_json& fit, const plot::RunView& run, const plot::ViewOptions& view,
                    const std::string& shared_script = {});

// sequence.html from the content of sequence.json, and kSharedScript beside
// it; `folders[k]` is run k's folder beside the page (a click on its point
// or its row opens folders[k]/fit.html; a folder that is not one plain name
// is not linked).
// `units` maps a parameter to its unit ("G", "µs⁻¹"), for the plots' titles.
void write_sequence_page(const std::string& path, const nlohmann::ordered_json& sequence,
                         const std::vector<std::string>& folders, const std::vector<std::string>& parameters,
                         const std::string& against, const std::map<std::string, std::string>& units = {});

// The page of a reduced asymmetry (no model).
void write_asymmetry_page(const std::string& path, const std::string& heading, const std::vector<double>& time_us,
                          const std::vector<double>& value, const std::vector<double>& error,
                          const plot::ViewOptions& view);

// The whole page around `data` (kind "fit", "sequence" or "asymmetry"):
// the scripts inline, or from `shared_script` (a relative address).
// Everything from a file or a user is in `data`, shown by the script as text.
std::string page(const std::string& title, const nlohmann::ordered_json& data, const std::string& shared_script = {});

// The page's Content-Security-Policy: no fetch of any kind, no inline
// handler, no script but the page's own (its hash, or the shared file).
std::string content_security_policy(const std::string& shared_script = {});

// What kSharedScript holds.
std::string shared_scripts();

}  // namespace analysis::report

#endif
