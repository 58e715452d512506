// A spin system file (TOML): the spins, their couplings and the experiment,
// with numbers that may be expressions of named parameters, so that the
// same file serves a fit (the model passes the parameters' values in their
// declared order) and the command line (values from the file or --set).
//
//   parameters = ["r", "theta"]          # names, in the order a model passes them
//   values = { r = 1.17, theta = 180.0 } # their values when nothing else gives them
//   experiment = "zf"                    # "zf", "lf" or "tf"
//   field = 0.0                          # gauss (lf, tf)
//   powder = true                        # a crystal otherwise: field_direction, polarisation, measure
//   orientations = 0                     # the powder grid (ZCW size), 0: chosen for accuracy
//   accuracy = 1e-3                      # the powder average's target (absolute in P)
//   dipolar = "all"                      # couple every pair with positions, "muon": only the muon's, "none"
//   temperature = 4.2                    # K: electrons in their thermal state (default: infinite)
//   collision_rate = 0.0                 # µs⁻¹: strong collisions (engine.h), 0: static
//   phase = 0.0                          # rad, tf: measured at this phase, P = cos(γBt + φ) for a bare muon
//   muon = { position = [0, 0, 0], relaxation = 0.0 }
//   [[spin]]
//   isotope = "F19"                      # spins/isotopes.cpp's table; or spin = 1.5, gamma = MHz/G, quadrupole = barn
//   position = [0, 0, "r"]               # Å
//   efg = [[..], [..], [..]]             # atomic units, for a quadrupolar nucleus
//   relaxation = 0.0                     # µs⁻¹, Lindblad
//   [[coupling]]
//   between = [0, 1]                     # spin indices, 0 the muon, 1… the [[spin]] blocks in order
//   A = 4463.302                         # MHz, isotropic: 2πA Sᵢ·Sⱼ
//   tensor = [[..], [..], [..]]          # MHz, added to A·1
//
// Every number may be a string: an expression (muparser) of the parameters,
// with pi and the functions sin, cos, sqrt, …
#ifndef SPINS_SYSTEM_FILE_H
#define SPINS_SYSTEM_FILE_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "spins/engine.h"

namespace spins {

// "FILE:LINE: KEY: what".
struct FileError : std::runtime_error {
  FileError(const std::string& file, int line, const std::string& key, const std::string& what);
};

// A file larger than this is no system file.
inline constexpr std::size_t kMaxSystemFileBytes = 1 << 20;

class SystemFile {
 public:
  static SystemFile read(const std::string& path);
  static SystemFile parse(const std::string& text, const std::string& path);
  SystemFile(SystemFile&&) noexcept;
  SystemFile& operator=(SystemFile&&) noexcept;
  ~SystemFile();

  const std::string& path() const;
  const std::vector<std::string>& parameters() const;
  // The file's values of the parameters (NaN where it gives none).
  const std::vector<double>& values() const;
  // The system at these values of parameters() (as many). Throws SystemError
  // when an expression is not finite at them.
  System instantiate(const std::vector<double>& values) const;

 private:
  SystemFile();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace spins

#endif
