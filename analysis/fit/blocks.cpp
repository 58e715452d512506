// From a checked fit file and reduced data to the fitter's blocks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "analysis/fit/fitfile.h"

namespace analysis::fit {

namespace {

// Parameter indices by name, built once per fit file (a fit with thousands
// of parameters would otherwise search the list for every name it maps).
class Indices {
 public:
  explicit Indices(const FitProblem& f) {
    for (std::size_t k = 0; k < f.parameters.size(); ++k) by_name_.emplace(f.parameters[k].name, int(k));
  }
  int operator()(const std::string& name) const {
    const auto it = by_name_.find(name);
    return it == by_name_.end() ? -1 : it->second;
  }

 private:
  std::unordered_map<std::string, int> by_name_;
};

}  // namespace

std::unique_ptr<Model> build_model(const FitProblem& f) {
  std::unique_ptr<Model> m;
  try {
    m = std::make_unique<Model>(f.model);
  } catch (const ModelError& e) {
    throw f.error("model.asymmetry", e.what());
  }
  check_model(f, *m);
  return m;
}

void check_model(const FitProblem& f, const Model& model) {
  const Indices index_of(f);
  std::set<std::string> used;
  const auto& names = model.parameters();
  for (const auto& d : f.data) {
    for (const auto& [from, to] : d.map) {
      if (std::find(names.begin(), names.end(), from) == names.end())
        throw FitFileError(f.path, f.line_in(d, "map"), d.where + ".map." + from,
                           "the model has no parameter " + from);
      if (index_of(to) < 0)
        throw FitFileError(f.path, f.line_in(d, "map"), d.where + ".map." + from,
                           "unknown parameter " + to + " (not in [parameters])");
    }
    for (const auto& n : names) {
      const auto it = d.map.find(n);
      const std::string target = it == d.map.end() ? n : it->second;
      if (index_of(target) < 0)
        throw f.error("model.asymmetry",
                           "unknown parameter " + target + " (not in [parameters]" +
                               (f.data.size() > 1 ? ", nor mapped in " + d.where : std::string()) + ")");
      used.insert(target);
    }
    const std::vector<std::pair<std::string, std::string>> extra =
        d.kind == Block::Kind::asymmetry
            ? std::vector<std::pair<std::string, std::string>>{{"alpha", d.alpha_parameter}}
            : std::vector<std::pair<std::string, std::string>>{{"n0", d.n0}, {"nbkg", d.nbkg}};
    for (const auto& [key, name] : extra) {
      if (name.empty()) continue;
      if (index_of(name) < 0)
        throw FitFileError(f.path, f.line_in(d, key), d.where + "." + key,
                           "unknown parameter " + name + " (not in [parameters])");
      used.insert(name);
    }
  }
  for (const auto& p : f.parameters)
    if (!p.fixed && !used.count(p.name))
      throw f.error("parameters." + p.name,
                         "free, but neither the model nor a data block uses it (fix it or remove it)");
}

Block make_block(const FitProblem& f, std::size_t which, const Model& model, const Series& series) {
  const DataSelection& d = f.data[which];
  const Indices index_of(f);
  Block b;
  b.kind = d.kind;
  b.label = d.label;
  for (std::size_t i = 0; i < series.size(); ++i) {
    const double t = series.time_us[i];
    if (t < d.range_first || t > d.range_last) continue;
    if (!std::isfinite(series.value[i]) || !std::isfinite(series.error[i])) continue;
    b.time_us.push_back(t);
    b.value.push_back(series.value[i]);
    b.error.push_back(series.error[i]);
  }
  if (b.time_us.empty()) {
    char what[200];
    if (series.size() == 0)
      std::snprintf(what, sizeof what, "empty fit range: the reduced data have no points");
    else
      std::snprintf(what, sizeof what, "empty fit range: no data between %g and %g µs (the data cover %g to %g µs)",
                    d.range_first, d.range_last, series.time_us.front(), series.time_us.back());
    throw f.error(d.where + ".range", what, d.where);
  }
  for (const auto& n : model.parameters()) {
    const auto it = d.map.find(n);
    b.index.push_back(index_of(it == d.map.end() ? n : it->second));
  }
  if (d.kind == Block::Kind::asymmetry) {
    b.alpha_d = d.asymmetry.alpha;
    b.alpha_index = d.alpha_parameter.empty() ? -1 : index_of(d.alpha_parameter);
  } else {
    b.n0_index = index_of(d.n0);
    b.nbkg_index = index_of(d.nbkg);
  }
  return b;
}

}  // namespace analysis::fit
