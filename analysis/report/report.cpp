#include "analysis/report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <filesystem>

#include "analysis/report/embedded.h"
#include "analysis/spectra/fft.h"
#include "support/atomic_file.h"

namespace analysis::report {

namespace {

using J = nlohmann::ordered_json;

// The numbers a page draws (times, data, errors, model, spectra) as float32,
// little-endian, in base64: {"f32": "..."}. Seven digits are far below what
// a screen resolves, at half the bytes of text, so that a sequence's pages
// stay small; the numbers a page prints (parameters, χ², the run table) are
// fit.json's own, as JSON. NaN and infinities become NaN: a gap.
J drawn(const std::vector<double>& v) {
  static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  bytes.reserve(4 * v.size());
  for (double x : v) {
    const float f = std::isfinite(x) && std::abs(x) <= double(std::numeric_limits<float>::max())
                        ? float(x)
                        : std::numeric_limits<float>::quiet_NaN();
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int k = 0; k < 4; ++k) bytes += char((u >> (8 * k)) & 0xff);
  }
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t g = 0;
    for (std::size_t k = 0; k < 3; ++k) g = g << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(g >> (18 - 6 * k)) & 63] : '=';
  }
  return J{{"f32", out}};
}

// An evenly spaced grid (times of unpacked bins, the model's fine grid) as
// its start, step and length; else as drawn numbers.
J grid(const std::vector<double>& t) {
  if (t.size() >= 3 && std::isfinite(t[0]) && std::isfinite(t[1]) && t[1] > t[0]) {
    const double step = (t.back() - t.front()) / double(t.size() - 1);
    bool even = true;
    for (std::size_t i = 0; even && i < t.size(); ++i)
      even = std::abs(t[i] - (t[0] + double(i) * step)) <= 1e-6 * step;
    if (even) return J{{"start", t[0]}, {"step", step}, {"n", t.size()}};
  }
  return drawn(t);
}

// The fine model thinned to at most two points per data point (what a line
// across the panel, zoomed to a few bins, still shows smoothly).
void thin(std::vector<double>& t, std::vector<double>& m, std::size_t points) {
  const std::size_t most = std::max<std::size_t>(2 * points, 1000);
  if (t.size() <= most) return;
  const std::size_t step = (t.size() + most - 1) / most;
  std::vector<double> t2, m2;
  for (std::size_t i = 0; i < t.size() && i < m.size(); i += step) t2.push_back(t[i]), m2.push_back(m[i]);
  t.swap(t2), m.swap(m2);
}

// Inside <script>, "</script" would end the element and "<!--" change how
// it is read: every "<" (which JSON has only inside strings) is written
// "\u003c", which JSON.parse reads back as "<".
std::string script_safe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

std::string html_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '\'') out += "&#39;";
    else out += c;
  }
  return out;
}

void write(const std::string& path, const std::string& text) {
  support::AtomicFile f;
  if (!f.open(path.c_str())) throw std::runtime_error("cannot write " + path + ": " + std::strerror(f.error()));
  f.write(text.data(), text.size());
  if (!f.commit()) throw std::runtime_error("cannot write " + path + ": " + std::strerror(f.error()));
}

// How far up the spectrum panel reaches: 1.5 times the last frequency where
// the reference (the model's spectrum, or without one the data's) still
// stands above its floor by 5% of its peak, and at least twice the peak's
// frequency and 1 MHz. The floor is the median. Data alone carry noise, whose
// amplitudes (Rayleigh-distributed) pass 4 times their median with
// probability 2^-16: their level is at least that, so that noise does not
// keep every frequency "above 5%" and a damped line's foot is kept as far as
// it stands out of the noise.
double shown_top(const std::vector<double>& f, const std::vector<double>& ref, bool noisy) {
  if (f.size() < 3) return f.empty() ? 1 : f.back();
  std::size_t peak = 1;
  for (std::size_t i = 1; i < ref.size(); ++i)
    if (ref[i] > ref[peak]) peak = i;
  std::vector<double> sorted(ref.begin() + 1, ref.end());
  std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
  const double floor = sorted[sorted.size() / 2];
  const double level = std::max(floor + 0.05 * (ref[peak] - floor), noisy ? 4 * floor : 0.0);
  std::size_t last = peak;
  for (std::size_t i = peak; i < ref.size(); ++i)
    if (ref[i] >= level) last = i;
  return std::min(f.back(), std::max({1.5 * f[last], 2 * f[peak], 1.0}));
}

// The amplitude spectra |F(ν)| of a block's data and model, over the evenly
// spaced times from the start (up_to_us says where they end when a later
// step is uneven); kept up to 1.2 times the panel's reach (top_MHz), at most
// about 2048 points.
J spectrum(std::vector<double> t, std::vector<double> data, std::vector<double> model, bool with_model) {
  // Up to the first uneven step (a bin left out of a reduced asymmetry): the
  // evenly spaced start is what a transform can take.
  std::size_t even = t.size();
  for (std::size_t i = 2; i < t.size(); ++i)
    if (!(std::abs(t[i] - t[i - 1] - (t[1] - t[0])) <= 1e-3 * (t[1] - t[0]))) {
      even = i;
      break;
    }
  const bool cut = even < t.size();
  t.resize(even), data.resize(std::min(even, data.size())), model.resize(std::min(even, model.size()));
  spectra::Options o;
  o.apodisation = spectra::Apodisation::medium;
  o.padding = 2;
  o.subtract_mean = true;
  try {
    const auto sd = spectra::fourier(t, data, o);
    const auto sm = spectra::fourier(t, model, o);
    std::vector<double> ad(sd.power.size()), am(sm.power.size());
    for (std::size_t j = 0; j < ad.size(); ++j) ad[j] = std::sqrt(sd.power[j]);
    for (std::size_t j = 0; j < am.size(); ++j) am[j] = std::sqrt(sm.power[j]);
    const double top = shown_top(sd.frequency_MHz, with_model ? am : ad, !with_model);
    std::size_t end = 0;
    while (end < ad.size() && sd.frequency_MHz[end] <= 1.2 * top) ++end;
    const std::size_t step = end / 2048 + 1;
    std::vector<double> f, pd, pm;
    for (std::size_t j = 0; j < end; j += step) {
      f.push_back(sd.frequency_MHz[j]);
      pd.push_back(ad[j]);
      pm.push_back(j < am.size() ? am[j] : NAN);
    }
    J j{{"frequency_MHz", grid(f)}, {"data", drawn(pd)}, {"top_MHz", top}};
    if (with_model) j["model"] = drawn(pm);
    if (cut) j["up_to_us"] = t.back();
    return j;
  } catch (const spectra::SpectrumError& e) {
    return J{{"unavailable", e.what()}};
  }
}

J view_json(const plot::ViewOptions& v) {
  J j;
  j["view_pack"] = v.view_pack;
  j["max_points"] = plot::kViewPoints;
  j["residuals"] = v.normalised_residuals ? "normalised" : "plain";
  j["histogram_view"] = v.raw_counts ? "counts" : "asymmetry";
  j["x_range"] = v.x_range ? J{v.x_range->first, v.x_range->second} : J(nullptr);
  j["y_range"] = v.y_range ? J{v.y_range->first, v.y_range->second} : J(nullptr);
  return j;
}

// A run's folder as a link from the sequence page: one plain name inside the
// set (no separator, not "." or ".."), else none; the page then links it as
// "./NAME/fit.html", percent-encoded, never as a scheme.
bool plain_folder(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\\') == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

std::string content_security_policy(const std::string& shared_script) {
  // Nothing is fetched (default-src 'none': no images, fonts, frames or
  // connections), no inline handler or javascript: URL runs, and the only
  // script is the page's own: inline, admitted by its hash, or the set's
  // shared file. Styles: the sheet in the page and the plotting library's
  // style attributes (its legend).
  const std::string script = shared_script.empty() ? std::string("'sha256-") + embedded::scripts_sha256 + "'" : "'self'";
  return "default-src 'none'; script-src " + script +
         "; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'";
}

std::string page(const std::string& title, const J& data, const std::string& shared_script) {
  std::string s;
  s += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  s += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy(shared_script) + "\">\n";
  s += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + html_text(title) +
       "</title>\n<style>\n";
  s += embedded::page_css;
  s += "</style>\n</head>\n<body>\n<div id=\"app\"></div>\n<script type=\"application/json\" id=\"kelvra-data\">";
  // A title or label that is not UTF-8 (a facility file's Latin-1) is shown
  // with U+FFFD where its bytes are not text, instead of failing the page.
  s += script_safe(data.dump(-1, ' ', false, J::error_handler_t::replace));
  s += "</script>\n";
  if (shared_script.empty()) {
    s += "<script>";
    s += embedded::scripts;
    s += "</script>\n";
  } else {
    s += "<script src=\"" + html_text(shared_script) + "\"></script>\n";
  }
  s += "</body>\n</html>\n";
  return s;
}

std::string shared_scripts() { return embedded::scripts; }

J fit_page_data(const std::vector<plot::BlockView>& blocks, const J& fit, const plot::RunView& run,
                const plot::ViewOptions& view) {
  J d;
  d["kind"] = "fit";
  d["heading"] = plot::run_heading(run);
  d["title"] = run.title;
  d["fit"] = fit;
  d["view"] = view_json(view);
  J bl = J::array();
  for (const auto& b : blocks) {
    J j;
    j["label"] = b.label;
    j["histogram"] = b.histogram;
    j["n0"] = b.n0;
    j["nbkg"] = b.nbkg;
    j["lifetime_us"] = b.lifetime_us;
    j["alpha_ratio"] = b.alpha_ratio;
    j["chi2"] = std::isfinite(b.chi2) ? J(b.chi2) : J(nullptr);
    j["ndf"] = b.ndf;
    j["time_us"] = grid(b.time_us);
    j["data"] = drawn(b.value);
    j["error"] = drawn(b.error);
    j["model"] = drawn(b.model);
    std::vector<double> ft = b.fine_time, fm = b.fine_model;
    thin(ft, fm, b.time_us.size());
    j["fine_time_us"] = grid(ft);
    j["fine_model"] = drawn(fm);
    // The spectrum of what the figure shows: for counts, their lifetime-corrected asymmetry.
    plot::ViewOptions whole;
    whole.view_pack = 1;
    const plot::DrawnBlock a = plot::drawn_block(b, whole);
    std::vector<double> m(a.y.size());
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = a.y[i] - a.residual[i];
    j["spectrum"] = spectrum(a.x, a.y, m, true);
    bl.push_back(std::move(j));
  }
  d["blocks"] = bl;
  return d;
}

void write_fit_page(const std::string& path, const std::vector<plot::BlockView>& blocks, const J& fit,
                    const plot::RunView& run, const plot::ViewOptions& view, const std::string& shared_script) {
  const std::string heading = plot::run_heading(run);
  write(path, page(heading.empty() ? "fit" : "fit: " + heading, fit_page_data(blocks, fit, run, view), shared_script));
}

void write_sequence_page(const std::string& path, const J& sequence, const std::vector<std::string>& folders,
                         const std::vector<std::string>& parameters, const std::string& against,
                         const std::map<std::string, std::string>& units) {
  J d;
  d["kind"] = "sequence";
  d["sequence"] = sequence;
  J links = J::array();
  for (const auto& f : folders) links.push_back(plain_folder(f) ? J(f) : J(nullptr));
  d["folders"] = links;
  d["plot"] = parameters;
  d["against"] = against;
  d["units"] = units;
  const std::string dir = std::filesystem::path(path).parent_path().string();
  write((dir.empty() ? "" : dir + "/") + kSharedScript, shared_scripts());
  write(path, page("sequence: " + sequence.value("fit_file", std::string()), d, kSharedScript));
}

void write_asymmetry_page(const std::string& path, const std::string& heading, const std::vector<double>& time_us,
                          const std::vector<double>& value, const std::vector<double>& error,
                          const plot::ViewOptions& view) {
  J d;
  d["kind"] = "asymmetry";
  d["heading"] = heading;
  d["view"] = view_json(view);
  J b;
  b["label"] = heading;
  b["histogram"] = false;
  b["time_us"] = grid(time_us);
  b["data"] = drawn(value);
  b["error"] = drawn(error);
  b["spectrum"] = spectrum(time_us, value, value, false);
  d["blocks"] = J::array({b});
  write(path, page("asymmetry: " + heading, d));
}

}  // namespace analysis::report
