#include "analysis/fit/output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "analysis/fit/views.h"
#include "support/atomic_file.h"
#include "support/columns.h"

namespace analysis::fit {

namespace {

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

const char* data_unit(const Block& b) { return b.kind == Block::Kind::asymmetry ? "asymmetry" : "counts per bin"; }

std::string block_name(std::size_t k, const char* ext) {
  return k == 0 ? std::string("fit.") + ext : "fit_" + std::to_string(k + 1) + "." + ext;
}

// Pads to `width` characters as shown: UTF-8 continuation bytes take no room.
std::string padded(const std::string& s, std::size_t width) {
  std::size_t shown = 0;
  for (unsigned char c : s) shown += (c & 0xC0) != 0x80;
  return s + std::string(shown < width ? width - shown : 0, ' ');
}

// A parameter's value and error as the table shows them: to the error's
// second significant digit (0.3718 shows as 0.37, its value 104.5465 as
// 104.55; an error of 31.2 as 31 and its value 34309.6 as 34310). A fixed
// parameter, or an error that is 0 or not finite, shows the value to 7
// digits. Only the console table is rounded: fit.json and the curve files
// keep every digit.
struct Shown {
  std::string value, error;
  int decimals = -1;  // the fixed-point decimals of both, or -1 (the value to 7 digits, the error to 2)
};

Shown shown(double v, double e, bool fixed) {
  Shown s;
  if (fixed || !(e > 0) || !std::isfinite(e) || !std::isfinite(v)) {
    s.value = fmt("%.7g", v);
    s.error = fixed ? "-" : fmt("%.6g", e);
    return s;
  }
  // 10^place is the error's second significant digit.
  int place = int(std::floor(std::log10(e))) - 1;
  const double unit = std::pow(10.0, place);
  if (std::round(e / unit) >= 100) place += 1;  // 0.0996 rounds to 0.10: still two digits
  if (place >= 0 || place < -9 || std::fabs(v) >= 1e12) {
    const int digits = std::fabs(v) > 0 ? std::max(2, int(std::floor(std::log10(std::fabs(v)))) - place + 1) : 2;
    if (place >= 0 && std::fabs(v) < 1e12) {
      const double u = std::pow(10.0, place);
      s.value = fmt("%.0f", std::round(v / u) * u);
      s.error = fmt("%.0f", std::round(e / u) * u);
      s.decimals = 0;
      return s;
    }
    char f[16];
    std::snprintf(f, sizeof f, "%%.%dg", std::min(digits, 17));
    s.value = fmt(f, v);
    s.error = fmt("%.2g", e);
    return s;
  }
  s.decimals = -place;
  char f[16];
  std::snprintf(f, sizeof f, "%%.%df", s.decimals);
  s.value = fmt(f, v);
  s.error = fmt(f, e);
  return s;
}

}  // namespace

std::vector<BlockCurve> model_curves(const Model& model, const std::vector<Block>& blocks, const Result& r) {
  std::vector<double> values;
  for (const auto& p : r.parameters) values.push_back(p.value);
  std::vector<BlockCurve> out;
  for (const auto& b : blocks) {
    BlockCurve c;
    block_model(model, b, values, b.time_us, c.model);
    if (!b.time_us.empty()) {
      const std::size_t nf = std::clamp<std::size_t>(4 * b.time_us.size(), 500, 20000);
      const double t0 = b.time_us.front(), t1 = b.time_us.back();
      for (std::size_t i = 0; i < nf; ++i) c.fine_time.push_back(t0 + (t1 - t0) * double(i) / double(nf - 1));
      block_model(model, b, values, c.fine_time, c.fine_model);
    }
    out.push_back(std::move(c));
  }
  return out;
}

void write_file(const std::string& path, const std::string& text) {
  support::AtomicFile f;
  if (!f.open(path.c_str())) throw std::runtime_error("cannot write " + path + ": " + std::strerror(f.error()));
  f.write(text.data(), text.size());
  if (!f.commit()) throw std::runtime_error("cannot write " + path + ": " + std::strerror(f.error()));
}

void print_table(std::FILE* out, const Result& r, bool show_correlation) {
  const bool profile = std::any_of(r.parameters.begin(), r.parameters.end(),
                                   [](const ParameterResult& p) { return p.upper_error.has_value(); });
  std::fprintf(out, "%-16s %14s %12s%s  %-8s %s\n", "parameter", "value", "error",
               profile ? "    profile −      +" : "", "unit", "");
  for (const auto& p : r.parameters) {
    const Shown s = shown(p.value, p.error, p.fixed);
    std::string prof;
    if (profile && p.upper_error) {
      char lo[32] = " %10.4g", hi[32] = " %+10.4g";
      if (s.decimals >= 0) {
        std::snprintf(lo, sizeof lo, " %%10.%df", s.decimals);
        std::snprintf(hi, sizeof hi, " %%+10.%df", s.decimals);
      }
      prof = fmt(lo, *p.lower_error) + fmt(hi, *p.upper_error);
    } else if (profile) {
      prof = std::string(22, ' ');
    }
    std::fprintf(out, "%-16s %14s %12s%s  %s %s\n", p.name.c_str(), s.value.c_str(), s.error.c_str(), prof.c_str(),
                 padded(p.unit, 8).c_str(), p.fixed ? "fixed" : p.at_bound ? "at bound" : "");
  }
  if (show_correlation && r.covariance_ok && !r.covariance.empty()) {
    // Rows and columns in the order of covariance_order; a column is headed
    // by the first 7 characters of its parameter's name.
    const auto rho = correlation(r);
    std::fprintf(out, "correlation       ");
    for (const auto& name : r.covariance_order) std::fprintf(out, " %7s", name.substr(0, 7).c_str());
    std::fprintf(out, "\n");
    for (std::size_t a = 0; a < rho.size(); ++a) {
      std::fprintf(out, "  %-16s", r.covariance_order[a].c_str());
      for (std::size_t b = 0; b < rho[a].size(); ++b) std::fprintf(out, " %+7.3f", rho[a][b]);
      std::fprintf(out, "\n");
    }
  }
  if (r.statistic == Statistic::likelihood)
    std::fprintf(out, "likelihood-ratio chi2 = %.6g (Pearson chi2 = %.6g; p-value asymptotic), ", r.chi2, r.pearson_chi2);
  else
    std::fprintf(out, "chi2 = %.6g, ", r.chi2);
  std::fprintf(out, "ndf = %d, chi2/ndf = %.4f, p-value = %.4g\n", r.ndf, r.chi2_per_ndf, r.p_value);
  // An evaluation fits nothing: it is neither converged nor not.
  std::fprintf(out, "%ld evaluations, %.3f s, %s%s\n", r.evaluations, r.seconds,
               r.evaluated ? "" : r.converged ? "converged" : "NOT CONVERGED: ",
               r.evaluated || !r.converged ? r.stop_reason.c_str() : "");
  if (r.toys > 0) {
    std::fprintf(out, "simulated p-value = %.4g from %d toys (%d converged); pulls (mean, width):", r.simulated_p_value,
                 r.toys, r.toys_converged);
    for (const auto& p : r.pulls) std::fprintf(out, " %s %.2f %.2f", p.name.c_str(), p.mean, p.width);
    std::fprintf(out, "\n");
    std::fprintf(out, "toys seeded %llu (%s; toy k draws from seed + k)\n", (unsigned long long)r.toy_seed,
                 r.seed_from_data ? "from the data: set [fit] seed or --seed to choose one" : "as given");
  }
  if (r.starts > 1) {
    std::fprintf(out, "%d starts: %d reached the best chi2 within 0.01, %d failed; minima at chi2 =", r.starts,
                 r.starts_at_best, r.starts_failed);
    for (std::size_t k = 0; k < r.minima.size() && k < 8; ++k)
      std::fprintf(out, "%s %.6g (%d)", k ? "," : "", r.minima[k].chi2, r.minima[k].starts);
    std::fprintf(out, "%s\n", r.minima.size() > 8 ? ", ..." : "");
  }
  for (const auto& w : r.warnings) std::fprintf(out, "warning: %s\n", w.c_str());
  if (!r.covariance_ok) std::fprintf(out, "the covariance matrix is singular: the errors are not defined\n");
  for (const auto& p : r.parameters)
    if (p.upper_error && !(std::isfinite(*p.lower_error) && std::isfinite(*p.upper_error)))
      std::fprintf(out, "profile error of %s not found (nan): chi2 did not rise by 1 within twelve steps\n",
                   p.name.c_str());
}

nlohmann::ordered_json to_json(const FitProblem& f, const RunOverride& run, const std::vector<Block>& blocks,
                               const Result& r) {
  using J = nlohmann::ordered_json;
  J j;
  j["fit_file"] = f.path;
  j["converged"] = r.converged;
  if (r.evaluated) j["evaluated"] = true;  // --evaluate: nothing fitted, "converged" only says χ² is finite
  j["stop_reason"] = r.stop_reason;
  j["kkt_gradient"] = r.kkt_gradient;
  j["message"] = r.message;
  j["warnings"] = r.warnings;
  j["statistic"] = r.statistic == Statistic::likelihood ? "likelihood" : "chi2";
  j["model"] = f.model;
  J params = J::object();
  for (const auto& p : r.parameters) {
    J e;
    e["value"] = p.value;
    e["error"] = p.fixed ? 0.0 : p.error;
    e["fixed"] = p.fixed;
    e["unit"] = p.unit;
    e["at_bound"] = p.at_bound;
    if (p.upper_error) {
      e["lower_error"] = *p.lower_error;
      e["upper_error"] = *p.upper_error;
    }
    params[p.name] = e;
  }
  j["parameters"] = params;
  j["chi2"] = r.chi2;
  if (r.statistic == Statistic::likelihood) j["pearson_chi2"] = r.pearson_chi2;
  j["ndf"] = r.ndf;
  j["chi2_per_ndf"] = r.chi2_per_ndf;
  j["p_value"] = r.p_value;
  j["p_value_kind"] = r.p_value_asymptotic ? "asymptotic" : "chi2";
  if (r.toys > 0) {
    J pulls = J::object();
    for (const auto& p : r.pulls) pulls[p.name] = {{"mean", p.mean}, {"width", p.width}, {"toys", p.toys}};
    j["simulated_p_value"] = std::isfinite(r.simulated_p_value) ? J(r.simulated_p_value) : J(nullptr);
    j["toys"] = {{"drawn", r.toys},
                 {"converged", r.toys_converged},
                 {"pulls", pulls},
                 {"seed", r.toy_seed},
                 {"seed_from", r.seed_from_data ? "data" : "given"}};
  }
  j["points"] = r.points;
  j["free_parameters"] = r.free;
  j["covariance_order"] = r.covariance_order;
  j["covariance"] = r.covariance;
  j["correlation"] = correlation(r);
  if (r.starts > 1) {
    J minima = J::array();
    for (const auto& m : r.minima) minima.push_back({{"chi2", m.chi2}, {"starts", m.starts}, {"values", m.values}});
    j["starts"] = {{"starts", r.starts}, {"reached_best", r.starts_at_best}, {"failed", r.starts_failed},
                   {"minima", minima}};
  }
  j["evaluations"] = r.evaluations;
  j["seconds"] = r.seconds;
  J bl = J::array();
  for (std::size_t k = 0; k < blocks.size() && k < f.data.size(); ++k)
    bl.push_back({{"label", blocks[k].label},
                  {"file", block_file(f, k, run)},
                  {"points", blocks[k].time_us.size()},
                  {"range_us", {f.data[k].range_first, f.data[k].range_last}},
                  {"chi2", k < r.block_chi2.size() ? J(r.block_chi2[k]) : J(nullptr)},
                  {"ndf", k < r.block_ndf.size() ? J(r.block_ndf[k]) : J(nullptr)},
                  {"curve_file", block_name(k, "txt")}});
  // Runs co-added to a block's file (file = ["run1", "run2"]).
  for (std::size_t k = 0; k < bl.size(); ++k)
    if (!f.data[k].added_files.empty()) bl[k]["co_added"] = f.data[k].added_files;
  j["blocks"] = bl;
  return j;
}

void write_outputs(const std::string& dir, const FitProblem& f, const RunOverride& files,
                   const std::vector<Block>& blocks, const Result& r,
                   const std::vector<std::string>& warnings, const plot::RunView& run,
                   std::vector<plot::RenderJob>* figures) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot make the folder " + dir + ": " + ec.message());
  const std::string status = r.evaluated ? "evaluated, nothing fitted" : r.converged ? "converged" : "NOT CONVERGED";
  const Model model(f.model);
  const std::vector<BlockCurve> curves = model_curves(model, blocks, r);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const Block& b = blocks[k];
    const BlockCurve& c = curves[k];
    // A column file of the one form (support/columns.h): what wrote it and
    // with what, then the column names.
    support::ColumnHeader header;
    header.metadata = {
        {"written by", "kelvra fit"}, {"block", b.label}, {"fit file", f.path}, {"status", status}, {"model", f.model}};
    // A fitted α: the data were reduced with α_d and the model mapped onto
    // them; shown re-formed at the fitted α, data, errors and model alike.
    std::vector<double> value = b.value, error = b.error, model = c.model;
    const double alpha = b.kind == Block::Kind::asymmetry && b.alpha_index >= 0 &&
                                 std::size_t(b.alpha_index) < r.parameters.size()
                             ? r.parameters[std::size_t(b.alpha_index)].value
                             : 0.0;
    if (alpha > 0 && std::isfinite(alpha)) {
      reform_at_alpha(b, alpha, value, error);
      Block curve;
      curve.alpha_d = b.alpha_d;
      curve.value = c.model;
      curve.error.assign(c.model.size(), 0.0);
      std::vector<double> unused;
      reform_at_alpha(curve, alpha, model, unused);
      header.metadata.emplace_back("alpha", "data re-formed at the fitted alpha = " + fmt("%.9g", alpha) +
                                                " (reduced with alpha = " + fmt("%.9g", b.alpha_d) + ")");
    }
    header.metadata.emplace_back("units", (b.time_unit == "s" ? std::string("time in seconds from t0 (a beta-NMR run; "
                                                                           "the column keeps the name time_us)")
                                                               : std::string("time in microseconds from t0")) +
                                              "; data, error, model and residual = data - model in " + data_unit(b));
    header.columns = {"time_us", "data", "error", "model", "residual"};
    std::ostringstream o;
    o << support::format_column_header(header);
    char line[200];
    for (std::size_t i = 0; i < b.time_us.size(); ++i) {
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g\n", b.time_us[i], value[i], error[i], model[i],
                    value[i] - model[i]);
      o << line;
    }
    write_file(dir + "/" + block_name(k, "txt"), o.str());
  }
  const auto views = block_views(blocks, r, curves);
  write_fit_figures(dir, f, views, r, run, figures);
  auto json = to_json(f, files, blocks, r);
  for (const auto& w : warnings) json["warnings"].push_back(w);
  write_fit_page(dir, f, views, json, run);
  write_file(dir + "/fit.json", json.dump(2) + "\n");
}

namespace {

std::string first_bytes(const std::filesystem::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), std::streamsize(n));
  s.resize(std::size_t(in.gcount()));
  return s;
}

// "fit", "fit_2", "sequence", "sequence_sigma": the stems of a fit's files.
bool fit_stem(const std::string& stem) {
  if (stem == "fit" || stem == "sequence") return true;
  if (stem.rfind("sequence_", 0) == 0) return stem.size() > 9;
  if (stem.rfind("fit_", 0) != 0 || stem.size() == 4) return false;
  return std::all_of(stem.begin() + 4, stem.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool fit_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  const auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() && j.contains("fit_file");
}

}  // namespace

bool is_fit_output(const std::filesystem::path& entry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(entry, ec)) {
    // A sequence's folder of one run: a fit's own files only.
    bool any = false;
    for (fs::directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_fit_output(it->path())) return false;
      any = true;
    }
    return any && !ec;
  }
  if (!fs::is_regular_file(entry, ec)) return false;
  const std::string ext = entry.extension().string(), stem = entry.stem().string();
  if (ext == ".json") return fit_stem(stem) && fit_json(entry);
  if (ext == ".txt") {
    // The fit's own tables, and what kelvra fft and asymmetry write beside
    // them (a spectrum of the fit's data is kelvra's result too).
    const std::string head = first_bytes(entry, 64);
    // (The older headers began "# fit of ", "# sequential fit of ",
    // "# Fourier spectrum of ".)
    const std::string by = support::written_by(head);
    if (fit_stem(stem) && (by == "kelvra fit" || head.rfind("# fit of ", 0) == 0 ||
                           head.rfind("# sequential fit of ", 0) == 0))
      return true;
    return by == "kelvra fft" || head.rfind("# Fourier spectrum of ", 0) == 0 || by == "kelvra asymmetry";
  }
  // Figures and pages: a fit's own (fit_2.png, sequence_sigma.png) when the
  // fit's JSON beside them is ours, or a spectrum's beside its table. A
  // figure of any other name may be a user's and is not taken for ours.
  const fs::path folder = entry.parent_path();
  // A sequence's pages share one script file beside sequence.json; no other script is ours.
  if (ext == ".js")
    return stem == "sequence_page" && fs::exists(folder / "sequence.json", ec) && fit_json(folder / "sequence.json");
  if (ext != ".png" && ext != ".svg" && ext != ".pdf" && ext != ".html") return false;
  if (fit_stem(stem))
    return (fs::exists(folder / "fit.json", ec) && fit_json(folder / "fit.json")) ||
           (fs::exists(folder / "sequence.json", ec) && fit_json(folder / "sequence.json"));
  const fs::path beside = folder / (stem + ".txt");
  return support::written_by_file(beside.string()) == "kelvra fft" ||
         first_bytes(beside, 24).rfind("# Fourier spectrum of ", 0) == 0;
}

}  // namespace analysis::fit
