// Evaluating a relaxation plug-in, for every caller alike (kelvra eval, the
// fitter's models, the Python package).
//
// A plug-in never checks the length of its parameter vector: it reads the
// positions its catalogue entry declares, and the multi-dataset plug-in as
// many more as the layout in its first parameters implies. So a vector is
// checked here before any plug-in sees it, and one it would read past is
// refused (ParameterError) instead of handed over.
#ifndef RUNTIME_PLUGIN_CALL_H
#define RUNTIME_PLUGIN_CALL_H

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "relax/catalogue.h"
#include "runtime/loader.h"
#include "support/error.h"

namespace kelvra {

// A parameter vector a plug-in would read past. The message names the
// plug-in and the counts: "kubo_gauss reads 2 parameters and 1 is given",
// "multi_kubo_gauss_damped: layout implies 15 parameters, 4 given (P1 = 2,
// P2 = 4, P3 = 0)".
struct ParameterError : support::KelvraError {
  explicit ParameterError(const std::string& what) : support::KelvraError(support::ErrorKind::input, what) {}
};

// The number of positions `plugin` reads from a vector beginning with
// `given` (at most given.size()); throws ParameterError when it would read
// more than given.
std::size_t checked_read_count(const catalogue::Plugin& plugin, std::span<const float> given);

// True when `plugin` reads nothing past the end of `given` (the check above,
// without a message, for a caller that checks once per evaluation).
bool reads_within(const catalogue::Plugin& plugin, std::span<const float> given);

// A plug-in without a catalogue entry (a test library, a copy under another
// name) says nothing of what it reads: its vector is followed by NaN up to
// this length, so that one reading more than it was given sees NaN, never
// memory past the end.
inline constexpr std::size_t kUncataloguedSlots = 4096;

// The vector to hand the plug-in `name` (a deliverable name), and how many of
// its positions the plug-in reads: the values given, checked as above; for a
// plug-in without a catalogue entry, the values given padded as described.
// Values after `reads` are not read (a caller may warn of them).
struct ParameterVector {
  std::vector<float> values;
  std::size_t reads = 0;
  std::size_t given = 0;
};
ParameterVector parameter_vector(std::string_view name, std::vector<float> given);

// f(P, t_i) for every time, one call of the entry per time point, exactly as
// a host calls it. P must come from parameter_vector (or pass reads_within).
void evaluate_curve(PluginEntry entry, const std::vector<float>& P, std::span<const float> t, float* out);

// A catalogued plug-in, loaded from the module folder by name.
class PluginCall {
 public:
  // Throws std::runtime_error for a name the catalogue does not know or a
  // library that cannot be loaded.
  explicit PluginCall(std::string_view name);
  // The same with a private instance of the library (its own module-level
  // state), for a caller that evaluates it beside others on other threads.
  PluginCall(std::string_view name, PrivateInstance);
  const catalogue::Plugin& facts() const { return *facts_; }
  // The catalogue's curve entry (the whole grid in one call, bit for bit the
  // exported entry's points), where the plug-in has one and the library was
  // loaded from this build's own module folder (own_module_dir): a library
  // from another folder may be other code, and is called point by point.
  catalogue::Curve curve_entry() const { return curve_; }
  // The catalogue's model of the function over a grid (catalogue::Plugin::
  // model: the curve entry, or for the closed forms of the original nineteen
  // their formula in double rounded once), under the same condition; nullptr
  // where there is none.
  catalogue::Curve model_entry() const { return model_; }
  // The whole call: size and check `given`, then evaluate at every time.
  std::vector<float> curve(std::vector<float> given, std::span<const float> t) const;

 private:
  const catalogue::Plugin* facts_;
  Plugin plugin_;
  catalogue::Curve curve_ = nullptr;
  catalogue::Curve model_ = nullptr;

 public:
  // The exported entry, for a caller that has checked its vector (reads_within).
  const PluginEntry entry;
};

}  // namespace kelvra

#endif
