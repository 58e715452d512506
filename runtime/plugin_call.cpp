#include "runtime/plugin_call.h"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace kelvra {

std::size_t checked_read_count(const catalogue::Plugin& plugin, std::span<const float> given) {
  const std::size_t n = given.size();
  const std::string name(plugin.name);
  const std::size_t needs = std::size_t(plugin.count());
  if (n < needs)
    throw ParameterError(name + " reads " + std::string(plugin.variable ? "at least " : "") + std::to_string(needs) +
                         " parameters and " + std::to_string(n) + (n == 1 ? " is" : " are") + " given");
  if (!plugin.variable) return needs;
  const std::int64_t implied = catalogue::parameters_read(plugin, given);
  if (implied > std::int64_t(n)) {
    char layout[160];
    std::snprintf(layout, sizeof layout, " (P1 = %.9g, P2 = %.9g, P3 = %.9g)", double(given[0]), double(given[1]),
                  double(given[2]));
    throw ParameterError(name + ": layout implies " + std::to_string(implied) + " parameters, " + std::to_string(n) +
                         " given" + layout);
  }
  return std::size_t(implied);
}

bool reads_within(const catalogue::Plugin& plugin, std::span<const float> given) {
  if (given.size() < std::size_t(plugin.count())) return false;
  return !plugin.variable || catalogue::parameters_read(plugin, given) <= std::int64_t(given.size());
}

ParameterVector parameter_vector(std::string_view name, std::vector<float> given) {
  ParameterVector out;
  out.given = given.size();
  if (const catalogue::Plugin* plugin = catalogue::find(name)) {
    out.reads = checked_read_count(*plugin, given);
  } else {
    out.reads = given.size();
    if (given.size() < kUncataloguedSlots) given.resize(kUncataloguedSlots, std::numeric_limits<float>::quiet_NaN());
  }
  out.values = std::move(given);
  return out;
}

void evaluate_curve(PluginEntry entry, const std::vector<float>& P, std::span<const float> t, float* out) {
  for (std::size_t i = 0; i < t.size(); ++i) out[i] = entry(P.data(), &t[i]);
}

namespace {
const catalogue::Plugin* catalogued(std::string_view name) {
  const catalogue::Plugin* p = catalogue::find(name);
  if (!p) throw std::runtime_error("no plug-in \"" + std::string(name) + "\" in the catalogue");
  return p;
}
}  // namespace

PluginCall::PluginCall(std::string_view name)
    : facts_(catalogued(name)),
      plugin_(name),
      curve_(own_module_dir() ? facts_->curve : nullptr),
      model_(own_module_dir() ? facts_->model : nullptr),
      entry(plugin_.entry) {}

PluginCall::PluginCall(std::string_view name, PrivateInstance)
    : facts_(catalogued(name)),
      plugin_(name, PrivateInstance{}),
      curve_(own_module_dir() ? facts_->curve : nullptr),
      model_(own_module_dir() ? facts_->model : nullptr),
      entry(plugin_.entry) {}

std::vector<float> PluginCall::curve(std::vector<float> given, std::span<const float> t) const {
  checked_read_count(*facts_, given);
  std::vector<float> out(t.size());
  if (curve_)
    curve_(given.data(), t.data(), out.data(), std::int64_t(t.size()));
  else
    evaluate_curve(entry, given, t, out.data());
  return out;
}

}  // namespace kelvra
