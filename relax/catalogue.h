// The plug-in catalogue: every relaxation plug-in's entry, formula and
// parameters, as each plug-in declares them beside its code (its folder's
// CMakeLists.txt). The host program, the tests, the benchmarks, the fitter
// and the Python package read the facts here and nowhere else.
#ifndef RELAX_CATALOGUE_H
#define RELAX_CATALOGUE_H

#include <cstdint>
#include <span>
#include <string_view>

namespace catalogue {

struct Parameter {
  std::string_view name;     // short name, e.g. "delta"
  std::string_view unit;     // "µs⁻¹", "G", "rad", "data" (the data's unit), "1" (a pure number)
  std::string_view meaning;  // what it is, in a few words
};

// A whole curve at once: out[i] = f(P, t[i]) for i < n, bit for bit what the
// plug-in's exported entry gives at each point. Plug-ins whose points are
// independent closed forms have one (see `curve` below).
using Curve = void (*)(const float* P, const float* t, float* out, std::int64_t n);

struct Plugin {
  std::string_view name;     // folder, target and library name: "kubo_gauss"
  std::string_view entry;    // exported symbol: "_KUBO_GAUSS@8"
  std::string_view summary;  // one line
  std::string_view formula;  // f(t) in terms of P1, P2, ...
  std::span<const Parameter> parameters;
  // True when the count follows from the first parameters (a layout read
  // from the parameter vector): `parameters` is then the fixed head.
  bool variable = false;
  // The curve entry, linked into this library from the plug-in's own source
  // (the module exports only `entry`); nullptr where there is none (the
  // original nineteen, whose entries are defined point by point, and the
  // plug-ins that keep tables between calls).
  Curve curve = nullptr;
  // The fitter's model of the function over a whole grid: `curve` where
  // there is one; for the closed forms among the original nineteen, whose
  // exported entries round intermediates to single precision, the same
  // formula computed in double and rounded once (relax/NAME/NAME_model.cpp,
  // within 1 ulp of float of the exact formula, and so not always the
  // entry's bits); nullptr where neither exists.
  Curve model = nullptr;
  int count() const { return int(parameters.size()); }
};

// The number of parameters `p` reads from a vector beginning with `given`:
// its count, or for a plug-in whose layout is in its first parameters, what
// that layout implies. A caller must hand at least that many values.
std::int64_t parameters_read(const Plugin& p, std::span<const float> given);

// Every plug-in, in the order relax/CMakeLists.txt lists them (by name).
std::span<const Plugin> plugins();
// The plug-in of that name, or nullptr.
const Plugin* find(std::string_view name);

}  // namespace catalogue

#endif
