// A system file run as asked from the command line or from Python: values
// of the parameters (the file's, replaced by those given), an applied field,
// a powder grid or accuracy, threads; and the scan of the lifetime-averaged
// polarisation against the field (an avoided-level-crossing curve). One
// rule for `kelvra spins` and kelvra.spins(...).
#ifndef SPINS_RUN_H
#define SPINS_RUN_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spins/engine.h"
#include "spins/system_file.h"

namespace spins {

struct Request {
  std::vector<std::pair<std::string, double>> set;  // parameter values that replace the file's
  std::optional<double> field_G;                     // replaces the file's field (lf, tf)
  std::optional<int> orientations;                   // a powder grid of this size
  std::optional<double> accuracy;                    // or one chosen for this accuracy
  int threads = 1;
};

// The values used (in the file's order) and the system. Throws SystemError
// naming what is wrong (an unknown or missing parameter, a field in zero field).
struct Configured {
  std::vector<double> values;
  System system;
};
Configured configure(const SystemFile& file, const Request& request);

// "r=1.17,theta=165" for a header.
std::string describe_values(const SystemFile& file, const std::vector<double>& values);
// What the average was: "exact zero-field average", "233 orientations (ZCW)", "single crystal".
std::string describe_average(const System& system, int orientations);

// ∫₀^∞ P(t) e^(−t/τ_µ) dt/τ_µ at each field (the system's experiment, lf or
// tf, with its field replaced). A powder grid not fixed is chosen at each
// field for the system's accuracy over 0–10 µs.
std::vector<double> lifetime_scan(System system, const std::vector<double>& fields_G, int* largest_grid = nullptr);

}  // namespace spins

#endif
