#include "analysis/fit/calibrate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <Eigen/Dense>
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

DeadTimeCalibration calibrate_dead_time(const std::string& file) {
  constexpr double kLifetimeUs = 2.1969811;
  const Run run = read_run(file);
  if (run.periods.empty() || !(run.periods[0].good_frames > 0))
    throw DataError(file + ": the dead times are estimated from the count rate per frame, and the file gives no good frames");
  DeadTimeCalibration c;
  c.file = file;
  c.good_frames = run.periods[0].good_frames;
  const double live = double(c.good_frames) * run.resolution_us;  // F·Δt, µs
  for (int h = 0; h < run.histograms(); ++h) {
    const auto& n = run.periods[0].counts[std::size_t(h)];
    const int lo = std::max(0, run.first_good_bin[std::size_t(h)]), hi = run.last_good_bin[std::size_t(h)];
    if (hi - lo < 10)
      throw DataError(file + ": histogram " + std::to_string(h + 1) + " has fewer than 10 good bins to fit");
    std::vector<double> t, y;
    for (int i = lo; i <= hi; ++i) {
      t.push_back((i - run.t0_bin[std::size_t(h)]) * run.resolution_us);
      y.push_back(double(n[std::size_t(i)]));
    }
    // Starts: N0 from the first good bin (as if nothing were lost), b from
    // the last twentieth of the bins, no dead time. The parameters are
    // scaled to order one: N0/s, b/s, d·s with s the start of N0.
    const std::size_t m = y.size(), tail = std::max<std::size_t>(m / 20, 1);
    double b0 = 0;
    for (std::size_t k = m - tail; k < m; ++k) b0 += y[k] / double(tail);
    const double scale = std::max(1.0, (y[0] - b0) * std::exp(t[0] / kLifetimeUs));
    Eigen::Vector3d p(1.0, std::max(b0, 0.5) / scale, 0.0);  // μ > 0 wherever the fit starts
    auto model = [&](const Eigen::Vector3d& q, std::size_t k, Eigen::Vector3d* grad) {
      const double e = std::exp(-t[k] / kLifetimeUs), T = q[0] * e + q[1], u = 1 + T * q[2];
      if (grad) *grad << e / (u * u), 1 / (u * u), -T * T / (u * u);
      return T / u;  // in units of `scale`
    };
    // The Poisson deviance 2Σ[μ − n + n ln(n/μ)] (the likelihood χ²): its
    // gradient is −2Σ(n − μ)/μ ∂μ, which the weighted steps below follow.
    auto chi2_of = [&](const Eigen::Vector3d& q) {
      double x = 0;
      for (std::size_t k = 0; k < m; ++k) {
        const double mu = model(q, k, nullptr) * scale;
        if (!(mu > 0)) return double(INFINITY);
        x += 2 * (mu - y[k] + (y[k] > 0 ? y[k] * std::log(y[k] / mu) : 0.0));
      }
      return x;
    };
    // The Fisher information A = Σ ∂μ∂μᵀ/μ and the score g = Σ (n − μ)/μ ∂μ.
    auto normal = [&](const Eigen::Vector3d& q, Eigen::Matrix3d* A, Eigen::Vector3d* g) {
      A->setZero();
      g->setZero();
      Eigen::Vector3d grad;
      for (std::size_t k = 0; k < m; ++k) {
        const double mu = model(q, k, &grad) * scale;
        grad *= scale;
        *A += grad * grad.transpose() / mu;
        *g += grad * (y[k] - mu) / mu;
      }
    };
    // Levenberg–Marquardt on the likelihood (Fisher scoring).
    double chi2 = chi2_of(p), lambda = 1e-3;
    bool converged = false;
    Eigen::Matrix3d A;
    for (int it = 0; it < 500; ++it) {
      Eigen::Vector3d g;
      normal(p, &A, &g);
      Eigen::Matrix3d D = A;
      D.diagonal() *= 1 + lambda;
      const Eigen::Vector3d step = D.ldlt().solve(g);
      const Eigen::Vector3d q = p + step;
      const double next = q.allFinite() ? chi2_of(q) : INFINITY;
      if (next <= chi2) {
        const bool done = chi2 - next < 1e-10 * chi2 && step.norm() < 1e-12 * (1 + p.norm());
        p = q, chi2 = next, lambda = std::max(lambda / 10, 1e-12);
        if (done) break;
      } else {
        lambda *= 10;
        if (lambda > 1e12) break;
      }
    }
    // At the end: the curvature there, and χ² still to gain gᵀA⁻¹g (below
    // 10⁻⁴ at a minimum; a fit stuck where it started keeps a large one).
    Eigen::Vector3d g;
    normal(p, &A, &g);
    const Eigen::Matrix3d cov = A.inverse();
    const double to_gain = g.dot(cov * g);
    converged = cov.allFinite() && to_gain < 1e-4 && cov(2, 2) > 0;
    c.dead_time_us.push_back(p[2] / scale * live);
    c.dead_time_error_us.push_back(std::sqrt(std::max(cov(2, 2), 0.0)) / scale * live);
    c.n0.push_back(p[0] * scale);
    c.background.push_back(p[1] * scale);
    c.chi2.push_back(chi2);
    c.ndf.push_back(int(m) - 3);
    c.converged.push_back(converged);
  }
  return c;
}

std::string dead_time_json(const DeadTimeCalibration& c, int indent) {
  nlohmann::ordered_json j;
  j["file"] = c.file;
  j["good_frames"] = c.good_frames;
  j["dead_time_us"] = c.dead_time_us;
  j["dead_time_error_us"] = c.dead_time_error_us;
  j["n0"] = c.n0;
  j["background"] = c.background;
  j["chi2"] = c.chi2;
  j["ndf"] = c.ndf;
  j["converged"] = c.converged;
  return j.dump(indent);
}

}  // namespace analysis::fit
