#include "relax/catalogue.h"

#include <algorithm>

namespace catalogue {
namespace {
#include "plugin_catalogue.inc"
}  // namespace

std::span<const Plugin> plugins() { return kPlugins; }

const Plugin* find(std::string_view name) {
  for (const Plugin& p : kPlugins)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace catalogue
