/*
 * Merges a request into a system file and computes or words the result. configure settles the
 * parameter values first, instantiates the system once, then lays field, grid, accuracy and
 * threads over it. lifetime_scan works on its own copy of a system, so the caller's field is
 * untouched while it steps through the scan.
 */
#include "spins/run.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace spins {

Configured configure(const SystemFile& file, const Request& r) {
  Configured c;
  c.values = file.values();
  const auto& names = file.parameters();
  for (const auto& [name, value] : r.set) {
    std::size_t k = 0;
    while (k < names.size() && names[k] != name) ++k;
    if (k == names.size()) {
      std::string list;
      for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
      throw SystemError(file.path() + " has no parameter \"" + name + "\" (its parameters: " + (list.empty() ? "none" : list) + ")");
    }
    if (!std::isfinite(value)) throw SystemError("the value of " + name + " is not finite");
    // A name given twice in the request keeps its last value.
    c.values[k] = value;
  }
  // NaN marks a parameter that neither the file nor the request has given, so this test has to
  // precede instantiate.
  for (std::size_t k = 0; k < names.size(); ++k)
    if (std::isnan(c.values[k]))
      throw SystemError(file.path() + " gives no value of \"" + names[k] + "\"; set it (" + names[k] + "=VALUE)");
  c.system = file.instantiate(c.values);
  if (r.field_G) {
    if (c.system.experiment == Experiment::zf) throw SystemError(file.path() + " is a zero-field experiment; a field needs experiment = \"lf\" or \"tf\"");
    if (!std::isfinite(*r.field_G)) throw SystemError("the field is not finite");
    c.system.field_G = *r.field_G;
  }
  if (r.orientations) {
    if (*r.orientations < 1 || *r.orientations > 1000000) throw SystemError("a powder grid of 1 to 10⁶ orientations");
    // Asking for a grid turns even a crystal file into a powder.
    c.system.powder = true;
    c.system.orientations = *r.orientations;
  }
  if (r.accuracy) {
    if (!(*r.accuracy >= 1e-9 && *r.accuracy <= 0.5)) throw SystemError("an accuracy from 1e-9 to 0.5");
    c.system.accuracy = *r.accuracy;
    // A new accuracy drops the file's fixed grid, 0 meaning chosen for accuracy; a grid in the
    // same request is kept.
    c.system.orientations = r.orientations ? c.system.orientations : 0;
  }
  c.system.threads = std::max(1, r.threads);
  return c;
}

std::string describe_values(const SystemFile& file, const std::vector<double>& values) {
  std::string out;
  char buf[64];
  for (std::size_t k = 0; k < values.size(); ++k) {
    // The fewest digits that read back as the same double.
    for (int digits = 6; digits <= 17; ++digits) {
      std::snprintf(buf, sizeof buf, "%.*g", digits, values[k]);
      // 17 significant digits restore any finite double, so the loop ends on a faithful text: 1.17
      // stops at 6 digits, the double 0.1 + 0.2 needs all 17.
      if (std::strtod(buf, nullptr) == values[k]) break;
    }
    out += (k ? "," : "") + file.parameters()[k] + "=" + buf;
  }
  return out.empty() ? "none" : out;
}

std::string describe_average(const System& s, int orientations) {
  if (!s.powder) return "single crystal";
  if (orientations <= 1) return "exact orientation average (zero field)";
  char acc[32];
  std::snprintf(acc, sizeof acc, "%g", s.accuracy);
  return std::to_string(orientations) + " orientations (ZCW grid" +
         (s.orientations > 0 ? std::string(")") : ", chosen for an accuracy of " + std::string(acc) + ")");
}

std::vector<double> lifetime_scan(System s, const std::vector<double>& fields, int* largest) {
  if (s.experiment == Experiment::zf) throw SystemError("a field scan needs experiment = \"lf\" or \"tf\"");
  // 201 times in steps of 0.05 µs, from 0 to 10 µs; they serve to choose the grid, while the
  // average is taken from the lines.
  std::vector<double> t(201);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = 0.05 * double(i);
  std::vector<double> out;
  int most = 1;
  for (double B : fields) {
    if (!std::isfinite(B)) throw SystemError("a field of the scan is not finite");
    s.field_G = B;
    const int N = choose_orientations(s, t.data(), t.size());
    most = std::max(most, N);
    out.push_back(lifetime_average(lines(s, N)));
  }
  if (largest) *largest = most;
  return out;
}

}  // namespace spins
