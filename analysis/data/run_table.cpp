#include "analysis/data/run_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "analysis/data/readers.h"

namespace analysis {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

const char* const kColumns[] = {"file",          "format",         "run",          "title",
                                "sample",        "start",          "temperature_K", "temperature_measured_K",
                                "temperature_spread_K", "field_G", "field_measured_G", "field_spread_G",
                                "field_state",   "good_frames",    "periods",      "histograms",
                                "bins",          "error"};

J number(const std::optional<double>& v) { return v && std::isfinite(*v) ? J(*v) : J(nullptr); }

J row_json(const RunRow& r) {
  J j;
  j["file"] = r.file;
  j["format"] = r.format;
  j["run"] = r.run;
  j["title"] = r.title;
  j["sample"] = r.sample;
  j["start"] = r.start;
  j["temperature_K"] = number(r.temperature_K);
  j["temperature_measured_K"] = number(r.measured_temperature ? std::optional(r.measured_temperature->mean) : std::nullopt);
  j["temperature_spread_K"] = number(r.measured_temperature ? r.measured_temperature->spread : std::nullopt);
  j["field_G"] = number(r.field_G);
  j["field_measured_G"] = number(r.measured_field ? std::optional(r.measured_field->mean) : std::nullopt);
  j["field_spread_G"] = number(r.measured_field ? r.measured_field->spread : std::nullopt);
  j["field_state"] = r.field_state;
  j["good_frames"] = r.good_frames ? J(*r.good_frames) : J(nullptr);
  j["periods"] = r.periods;
  j["histograms"] = r.histograms;
  j["bins"] = r.bins;
  j["error"] = r.error.empty() ? J(nullptr) : J(r.error);
  return j;
}

// One CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const J& v) {
  if (v.is_null()) return "";
  std::string s;
  if (v.is_string()) {
    s = v.get<std::string>();
  } else if (v.is_number_float()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v.get<double>());
    s = buf;
  } else {
    s = v.dump();
  }
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

std::vector<RunRow> list_runs(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) data_error(dir, "is no folder");
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  if (ec) data_error(dir, "cannot be listed: " + ec.message());
  std::vector<RunRow> rows;
  for (const fs::path& p : files) {
    char head[16] = {};
    std::ifstream in(p, std::ios::binary);
    in.read(head, sizeof head);
    if (detect_format(std::string_view(head, std::size_t(in.gcount()))).empty()) continue;
    RunRow row;
    row.file = p.string();
    try {
      const Run r = read_run(row.file);
      row.format = r.format, row.title = r.title, row.sample = r.sample, row.start = r.start;
      row.field_state = r.field_state, row.run = r.run_number;
      row.temperature_K = r.temperature_K, row.field_G = r.field_G;
      row.measured_temperature = r.measured_temperature, row.measured_field = r.measured_field;
      row.good_frames = r.good_frames;
      row.periods = int(r.periods.size()), row.histograms = r.histograms(), row.bins = r.bins();
    } catch (const DataError& e) {
      row.error = e.what();
    }
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(),
            [](const RunRow& a, const RunRow& b) { return a.run != b.run ? a.run < b.run : a.file < b.file; });
  return rows;
}

std::string runs_json(const std::vector<RunRow>& rows, int indent) {
  J a = J::array();
  for (const RunRow& r : rows) a.push_back(row_json(r));
  return a.dump(indent, ' ', false, J::error_handler_t::replace);
}

std::string runs_csv(const std::vector<RunRow>& rows) {
  std::string out;
  for (const char* c : kColumns) out += (out.empty() ? "" : ",") + std::string(c);
  out += "\r\n";
  for (const RunRow& r : rows) {
    const J j = row_json(r);
    std::string line;
    for (const char* c : kColumns) line += (line.empty() ? "" : ",") + csv_field(j[c]);
    out += line + "\r\n";
  }
  return out;
}

}  // namespace analysis
