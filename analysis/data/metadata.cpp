#include "analysis/data/metadata.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace analysis {
namespace {

nlohmann::json optional_number(const std::optional<double>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

nlohmann::json logged_json(const Logged& g) {
  auto finite = [](double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); };
  return {{"name", g.name}, {"unit", g.unit}, {"mean", finite(g.mean)},
          {"spread", g.spread ? finite(*g.spread) : nlohmann::json(nullptr)}};
}

}  // namespace

std::string metadata_json(const Run& r, int indent) {
  nlohmann::json j;
  j["format"] = r.format;
  j["file"] = r.file;
  j["run"] = r.run_number;
  j["title"] = r.title;
  j["sample"] = r.sample;
  j["instrument"] = r.instrument;
  j["temperature_K"] = optional_number(r.temperature_K);
  j["field_G"] = optional_number(r.field_G);
  j["start"] = r.start;
  j["end"] = r.end;
  j["histograms"] = r.histograms();
  j["bins"] = r.bins();
  j["periods"] = r.periods.size();
  j["resolution_us"] = r.resolution_us;
  j["time_unit"] = r.time_unit;  // "s" for a beta-NMR run, whose resolution_us then holds seconds
  j["beta_nmr"] = r.beta_nmr;
  j["temperature_text"] = r.temperature_text;
  j["field_text"] = r.field_text;
  j["measured_temperature"] = r.measured_temperature ? logged_json(*r.measured_temperature) : nlohmann::json(nullptr);
  j["measured_field"] = r.measured_field ? logged_json(*r.measured_field) : nlohmann::json(nullptr);
  nlohmann::json logs = nlohmann::json::array();
  for (const Logged& g : r.logs) logs.push_back(logged_json(g));
  j["logs"] = logs;
  j["field_state"] = r.field_state;
  j["good_frames"] = r.good_frames ? nlohmann::json(*r.good_frames) : nlohmann::json(nullptr);
  // A period's good frames are 0 where the file gives none: null, as for
  // the run's and the dead times (a period of no frames holds no counts).
  nlohmann::json frames = nlohmann::json::array();
  std::vector<std::string> labels;
  for (const Period& p : r.periods) {
    frames.push_back(p.good_frames > 0 ? nlohmann::json(p.good_frames) : nlohmann::json(nullptr));
    labels.push_back(p.label);
  }
  j["period_good_frames"] = frames;
  j["period_labels"] = labels;
  j["t0_bin"] = r.t0_bin;
  j["first_good_bin"] = r.first_good_bin;
  j["last_good_bin"] = r.last_good_bin;
  // Dead times as the file gives them; JSON has no NaN or infinity, so such
  // an entry is written as null.
  if (r.dead_time_us) {
    nlohmann::json d = nlohmann::json::array();
    for (double t : *r.dead_time_us) d.push_back(std::isfinite(t) ? nlohmann::json(t) : nlohmann::json(nullptr));
    j["dead_time_us"] = d;
  } else {
    j["dead_time_us"] = nullptr;
  }
  j["grouping"] = r.grouping ? nlohmann::json(*r.grouping) : nlohmann::json(nullptr);
  j["labels"] = r.labels;
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace analysis
