// The crystal-file reader on arbitrary bytes: it must end (a value past the
// cap stops it at once), never read or write outside its tables, and accept
// only what the simulator can use: at most 100 atoms and finite values.
// What it accepts then goes through the geometry check and, where that
// passes, a few draws of the dipolar field, which must come out finite.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "montecarlo/common/random.h"
#include "montecarlo/lattice/crystal.h"
#include "montecarlo/lattice/lattice_field.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen needs at least one byte; the empty file is in the unit tests
  std::FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (!f) return 0;
  static mc::Crystal xtal;
  xtal = mc::Crystal{};
  char why[400];
  const bool ok = mc::read_crystal_stream(f, "fuzz.xtal", xtal, why, sizeof why);
  std::fclose(f);
  if (!ok) return 0;
  if (xtal.n > mc::kMaxAtoms) std::abort();
  if (!std::isfinite(xtal.a) || !std::isfinite(xtal.b) || !std::isfinite(xtal.c)) std::abort();
  for (int i = 0; i < xtal.n; ++i)
    if (!std::isfinite(xtal.x[i]) || !std::isfinite(xtal.y[i]) || !std::isfinite(xtal.z[i]) ||
        !std::isfinite(xtal.mu[i]))
      std::abort();
  const float muon[3] = {0.5f, 0.25f, 0.125f};
  if (!mc::check_geometry(xtal, "fuzz.xtal", muon, 10.0f, why, sizeof why)) return 0;
  mc::set_seed(std::uint32_t(size));
  for (int draw = 0; draw < 4; ++draw) {
    float B2[3];
    mc::lattice_field(xtal, muon, 10.0f, B2);
    for (float b : B2)
      if (!std::isfinite(b)) std::abort();
  }
  return 0;
}
