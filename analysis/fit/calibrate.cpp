#include "analysis/fit/calibrate.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "analysis/data/run.h"
#include "analysis/fit/fitfile.h"
#include "analysis/fit/fitter.h"
#include "analysis/fit/load.h"

namespace analysis::fit {
namespace {

std::string quoted(const std::string& s) { return nlohmann::json(s).dump(); }  // a TOML basic string is a JSON string

std::string real(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

AlphaCalibration calibrate_alpha(const AlphaSettings& s) {
  double field = 0;
  if (s.field_G) {
    field = *s.field_G;
  } else {
    const Run run = read_run(s.file);
    if (!run.field_G || !std::isfinite(*run.field_G) || *run.field_G == 0)
      throw DataError(s.file + ": the run gives no field to start the precession from (give one)");
    field = *run.field_G;
  }
  // The calibration is a fit file of its own: one block, α a parameter.
  const std::string text =
      "[[data]]\n"
      "file = " + quoted(std::filesystem::absolute(s.file).string()) + "\n" +
      "forward = { histograms = " + quoted(s.forward) + " }\n" +
      "backward = { histograms = " + quoted(s.backward) + " }\n" +
      "alpha = \"alpha\"\n"
      "pack = " + std::to_string(s.pack) + "\n" +
      "dead_time = " + quoted(s.dead_time) + "\n" +
      "range = [" + real(s.range_us.first) + ", " + real(s.range_us.second) + "]\n"
      "\n[parameters]\n"
      "asym  = { value = 0.2, min = 0.0, max = 1.0 }\n"
      "field = { value = " + real(field) + " }\n" +
      "phase = { value = 0.0 }\n"
      "rate  = { value = 0.1, min = 0.0 }\n"
      "base  = { value = 0.0, fixed = true }\n"
      "alpha = { value = 1.0, min = 0.05, max = 20.0 }\n"
      "\n[model]\n"
      "asymmetry = \"cos_expdamp(asym, gamma_mu*field, phase, rate, base)\"\n";
  // The fit file is the calibration's own: a refusal of the data is said
  // without its lines ("the data cannot be used: FILE: what").
  std::vector<Block> blocks;
  const FitProblem f = read_fit_text(text, "calibrate alpha");
  const auto model = build_model(f);
  try {
    blocks = load_blocks(f, *model);
  } catch (const FitFileError& e) {
    const std::string m = e.messages.empty() ? e.what() : e.messages.front();
    const std::string said = "the data cannot be used: ";
    const std::size_t at = m.find(said);
    throw DataError(at == std::string::npos ? m : m.substr(at + said.size()));
  }
  const Result r = fit(*model, blocks, f.parameters, f.options);
  AlphaCalibration c;
  c.file = s.file, c.forward = s.forward, c.backward = s.backward;
  for (const auto& p : r.parameters) {
    if (p.name == "alpha") c.alpha = p.value, c.alpha_error = p.error;
    if (p.name == "field") c.field_G = p.value, c.field_error = p.error;
    if (p.name == "asym") c.asymmetry = p.value, c.asymmetry_error = p.error;
    if (p.name == "rate") c.rate = p.value, c.rate_error = p.error;
  }
  c.chi2 = r.chi2, c.ndf = r.ndf, c.converged = r.converged, c.warnings = r.warnings;
  return c;
}

std::string alpha_json(const AlphaCalibration& c, int indent) {
  nlohmann::ordered_json j;
  j["file"] = c.file;
  j["forward"] = c.forward;
  j["backward"] = c.backward;
  j["alpha"] = c.alpha;
  j["alpha_error"] = c.alpha_error;
  j["field_G"] = c.field_G;
  j["field_error"] = c.field_error;
  j["asymmetry"] = c.asymmetry;
  j["asymmetry_error"] = c.asymmetry_error;
  j["rate_per_us"] = c.rate;
  j["rate_error"] = c.rate_error;
  j["chi2"] = c.chi2;
  j["ndf"] = c.ndf;
  j["converged"] = c.converged;
  j["warnings"] = c.warnings;
  return j.dump(indent);
}

}  // namespace analysis::fit
