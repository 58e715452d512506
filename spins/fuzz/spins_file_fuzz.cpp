// Any bytes as a spin system file: read, and for what reads, the system at
// the file's values (or ones) built and its lines computed on a small grid;
// a refusal is an exception, never a crash, a leak or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <string>

#include "spins/engine.h"
#include "spins/system_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const spins::SystemFile f = spins::SystemFile::parse(text, "fuzz.toml");
    std::vector<double> v = f.values();
    for (double& x : v)
      if (!(x == x)) x = 1.0;
    spins::System s = f.instantiate(v);
    if (spins::dimension(s) > 64) return 0;  // keep each input quick
    s.orientations = 21;
    s.threads = 1;
    const double t[3] = {0.0, 0.5, 1.0};
    double out[3];
    spins::evaluate(spins::lines(s, 21), t, 3, out);
  } catch (const std::exception&) {
  }
  return 0;
}
