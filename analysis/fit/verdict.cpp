// What a fit's numbers say: the model at a block's times, χ² and Pearson's
// χ², p-values, the checks of a set-up and a start, evaluation without a
// fit, the warnings and the correlation matrix.
#include <boost/math/special_functions/gamma.hpp>

#include <cstdio>
#include <unordered_map>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fit/fit_internal.h"

namespace analysis::fit {

void block_model(const Model& model, const Block& block, const std::vector<double>& values,
                 const std::vector<double>& time_us, std::vector<double>& out) {
  thread_local std::vector<double> slot;
  slot.resize(block.index.size());
  for (std::size_t k = 0; k < block.index.size(); ++k) slot[k] = values[block.index[k]];
  out.resize(time_us.size());
  model.evaluate(slot.data(), time_us.data(), time_us.size(), out.data());
  if (block.kind == Block::Kind::asymmetry) {
    if (block.alpha_index < 0) return;
    // The data were reduced with α_d; a true asymmetry a shows as
    // A = ((1 − r) + a(1 + r)) / ((1 + r) + a(1 − r)) with r = α_d/α.
    const double r = block.alpha_d / values[block.alpha_index];
    for (double& a : out) a = ((1 - r) + a * (1 + r)) / ((1 + r) + a * (1 - r));
  } else {
    const double n0 = values[block.n0_index];
    const double bkg = block.nbkg_index >= 0 ? values[block.nbkg_index] : 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = n0 * std::exp(-time_us[i] / kMuonLifetimeUs) * (1 + out[i]) + bkg;
  }
}

double chi2_p_value(double chi2, int ndf) {
  if (ndf <= 0 || !std::isfinite(chi2)) return std::numeric_limits<double>::quiet_NaN();
  if (chi2 <= 0) return 1.0;
  return boost::math::gamma_q(0.5 * ndf, 0.5 * chi2);
}

void reform_at_alpha(const Block& block, double alpha, std::vector<double>& value, std::vector<double>& error) {
  const double r = alpha / block.alpha_d;
  value.resize(block.value.size());
  error.resize(block.value.size());
  for (std::size_t i = 0; i < block.value.size(); ++i) {
    const double a = block.value[i], den = (1 + a) + r * (1 - a);
    value[i] = ((1 + a) - r * (1 - a)) / den;
    error[i] = block.error[i] * 4 * r / (den * den);
  }
}

namespace detail {

std::string fmt_g(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

void check_blocks(const std::vector<Block>& blocks, Statistic statistic) {
  for (const auto& b : blocks) {
    if (b.kind == Block::Kind::histogram && b.n0_index < 0)
      throw std::invalid_argument("histogram block " + b.label + " has no N0 parameter");
    if (statistic == Statistic::likelihood) {
      if (b.kind == Block::Kind::histogram &&
          std::none_of(b.value.begin(), b.value.end(), [](double c) { return c > 0; }))
        throw std::invalid_argument("histogram block " + b.label +
                                    " has no counts in its fit range: a likelihood fit has nothing to fit");
      continue;
    }
    for (std::size_t i = 0; i < b.error.size(); ++i)
      if (!(b.error[i] > 0))
        throw std::invalid_argument("block " + b.label + ": the point at t = " + fmt_g(b.time_us[i]) +
                                    " µs has error " + fmt_g(b.error[i]) +
                                    ": χ² needs errors above 0 (a likelihood fit takes empty bins)");
  }
}

// Fills the parts of a result that need only the values: χ², Pearson's χ²,
// each block's share. (Curves to draw are the outputs' own: output.h.)
void finish(const Model& model, const std::vector<Block>& blocks, const std::vector<double>& values,
            Statistic statistic, Result& res) {
  res.chi2 = 0;
  res.pearson_chi2 = 0;
  res.block_chi2.clear();
  res.block_ndf.clear();
  std::vector<double> model_at;
  for (const auto& b : blocks) {
    block_model(model, b, values, b.time_us, model_at);
    double chi2 = 0;
    for (std::size_t i = 0; i < b.time_us.size(); ++i) {
      const double d = b.value[i], m = model_at[i];
      if (statistic == Statistic::likelihood) {
        // No counts or fewer expected: outside the model's domain.
        chi2 += m > 0 ? 2 * half_deviance(d, m) : kInf;
        // Pearson's χ²: the variance of a Poisson count is its expectation.
        if (m > 0) res.pearson_chi2 += (d - m) * (d - m) / m;
      } else {
        chi2 += std::pow((d - m) / b.error[i], 2);
      }
    }
    if (statistic == Statistic::chi2) res.pearson_chi2 += chi2;
    res.chi2 += chi2;
    res.block_chi2.push_back(chi2);
    res.block_ndf.push_back(int(b.time_us.size()));
  }
  res.chi2_per_ndf = res.ndf > 0 ? res.chi2 / res.ndf : std::numeric_limits<double>::quiet_NaN();
  res.p_value = chi2_p_value(res.chi2, res.ndf);
  res.p_value_asymptotic = statistic == Statistic::likelihood;
}

void name_parameters(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                     const std::vector<double>& values, Result& res) {
  res.parameters.resize(parameters.size());
  std::unordered_map<std::string, std::size_t> slot_of;
  for (std::size_t k = 0; k < model.parameters().size(); ++k) slot_of.emplace(model.parameters()[k], k);
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    auto& pr = res.parameters[k];
    pr.name = parameters[k].name;
    pr.value = values[k];
    pr.fixed = parameters[k].fixed;
  }
  for (const auto& b : blocks) {
    for (std::size_t slot = 0; slot < b.index.size(); ++slot) {
      const int k = b.index[slot];
      if (k >= 0 && res.parameters[k].unit.empty()) res.parameters[k].unit = model.unit(model.parameters()[slot]);
    }
    if (b.n0_index >= 0) res.parameters[b.n0_index].unit = "counts";
    if (b.nbkg_index >= 0) res.parameters[b.nbkg_index].unit = "counts";
  }
}

// Refuses a model that cannot be evaluated where the fit starts.
void check_start(const Model& model, const std::vector<Block>& blocks, const std::vector<double>& values,
                 Statistic statistic) {
  std::vector<double> m;
  for (const auto& b : blocks) {
    block_model(model, b, values, b.time_us, m);
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (!std::isfinite(m[i])) throw StartNotFinite("not finite at the start values (t = " + fmt_g(b.time_us[i]) + " µs)");
      if (statistic == Statistic::likelihood && !(m[i] > 0))
        throw StartNotFinite("the counts expected at the start values are " + fmt_g(m[i]) + " at t = " +
                             fmt_g(b.time_us[i]) + " µs: a likelihood fit needs them above 0 in every bin");
    }
  }
}

}  // namespace detail

using namespace detail;

Result evaluate(const Model& model, const std::vector<Block>& blocks, const std::vector<Parameter>& parameters,
                const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  check_blocks(blocks, options.statistic);
  std::vector<double> values;
  for (const auto& p : parameters) values.push_back(p.value);
  Result res;
  res.statistic = options.statistic;
  for (const auto& b : blocks) res.points += int(b.time_us.size());
  res.ndf = res.points;
  std::vector<Parameter> fixed = parameters;
  for (auto& p : fixed) p.fixed = true;
  name_parameters(model, blocks, fixed, values, res);
  for (auto& p : res.parameters) p.error = 0;
  finish(model, blocks, values, options.statistic, res);
  res.converged = std::isfinite(res.chi2);
  res.evaluated = true;
  res.stop_reason = res.converged ? "evaluated at the given values, nothing fitted" : "the model is not finite at the given values";
  res.message = res.stop_reason;
  res.evaluations = 1;
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return res;
}

void add_warnings(const std::vector<Block>& blocks, Result& res) {
  res.warnings.clear();
  for (const auto& p : res.parameters) {
    if (p.fixed) continue;
    if (p.at_bound) res.warnings.push_back(p.name + " is on its bound (" + fmt_g(p.value) + "): its error is one-sided");
    if (std::isfinite(p.error) && p.error > std::abs(p.value) && p.value != 0 && p.at_bound == false &&
        p.unit != "counts")
      res.warnings.push_back(p.name + " = " + fmt_g(p.value) + " ± " + fmt_g(p.error) +
                             ": the error exceeds the value, the data do not determine it");
  }
  const std::size_t nc = res.covariance.size();
  for (std::size_t a = 0; a < nc && res.covariance_ok; ++a)
    for (std::size_t b = a + 1; b < nc; ++b) {
      const double caa = res.covariance[a][a], cbb = res.covariance[b][b];
      if (!(caa > 0 && cbb > 0)) continue;
      const double rho = res.covariance[a][b] / std::sqrt(caa * cbb);
      if (std::abs(rho) > 0.99)
        res.warnings.push_back("the correlation of " + res.covariance_order[a] + " and " + res.covariance_order[b] +
                               " is " + fmt_g(rho) + ": the model has more freedom than the data fix");
    }
  for (const auto& b : blocks)
    if (b.kind == Block::Kind::asymmetry && b.fewest_counts < 10)
      res.warnings.push_back("block " + b.label + ": as few as " + fmt_g(b.fewest_counts) +
                             " counts in a bin of a group: the asymmetry's χ² is biased there; fit the "
                             "histograms by likelihood instead");
  // Counts fitted by χ² take √N as the error, which makes a bin's weight
  // depend on its own fluctuation: at a few counts per bin N0 comes out
  // biased low by several standard errors.
  if (res.statistic == Statistic::chi2)
    for (const auto& b : blocks)
      if (b.kind == Block::Kind::histogram && !b.value.empty()) {
        const double fewest = *std::min_element(b.value.begin(), b.value.end());
        if (fewest < 10)
          res.warnings.push_back("block " + b.label + ": as few as " + fmt_g(fewest) +
                                 " counts in a bin: chi2 with sqrt(N) errors is biased there; use method = "
                                 "\"likelihood\"");
      }
  // Errors with Δχ² = 1 from the covariance hold where χ² is parabolic and
  // the model describes the data; a misfit makes the profile wider or
  // narrower than the curvature says.
  if (std::isfinite(res.chi2_per_ndf) && res.chi2_per_ndf > 1.5)
    res.warnings.push_back("chi2/ndf = " + fmt_g(res.chi2_per_ndf) +
                           " > 1.5: the model misfits, and the covariance errors may differ from the profile "
                           "ones; quote profile errors (errors = \"profile\")");
  for (const auto& p : res.parameters) {
    if (p.fixed || !p.lower_error || !p.upper_error || !(p.error > 0)) continue;
    const double lo = -*p.lower_error, hi = *p.upper_error;
    if (std::isfinite(lo) && std::isfinite(hi) && !p.at_bound &&
        (std::abs(lo - p.error) > 0.2 * p.error || std::abs(hi - p.error) > 0.2 * p.error))
      res.warnings.push_back(p.name + ": the profile errors (" + fmt_g(-lo) + ", +" + fmt_g(hi) +
                             ") differ from the covariance error " + fmt_g(p.error) +
                             " by more than 20 %: chi2 is not parabolic there; quote the profile errors");
  }
  if (std::isfinite(res.p_value) && res.p_value < 1e-3)
    res.warnings.push_back("p-value " + fmt_g(res.p_value) + " < 1e-3: the model does not describe the data" +
                           std::string(res.p_value_asymptotic ? " (asymptotic p-value)" : ""));
}

std::vector<std::vector<double>> correlation(const Result& r) {
  const std::size_t np = r.covariance.size();
  std::vector<std::vector<double>> rho(np, std::vector<double>(np, 0.0));
  for (std::size_t a = 0; a < np; ++a)
    for (std::size_t b = 0; b < np; ++b) {
      const double caa = r.covariance[a][a], cbb = r.covariance[b][b];
      rho[a][b] = caa > 0 && cbb > 0 ? r.covariance[a][b] / std::sqrt(caa * cbb) : a == b && caa > 0 ? 1.0 : 0.0;
    }
  return rho;
}

}  // namespace analysis::fit
