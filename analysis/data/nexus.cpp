// ISIS muon NeXus files: version 1 (HDF4) by the HDF4 reading program in a
// process of its own, version 2 (HDF5) through HDF5 itself; both layouts are
// read from the files' fields by nexus_layouts.cpp.
#include <unistd.h>

#include <memory>
#include <string>

#include "analysis/data/fields.h"
#include "analysis/data/nexus_layouts.h"
#include "analysis/data/readers.h"

namespace analysis {

Run read_nexus(const std::string& path, const std::string& format, double hdf4_seconds) {
  if (format == "nexus1") {
    // HDF4 crashes, corrupts memory or loops forever on some damaged files:
    // the file is read by a program that can only take itself down.
    const std::string program = hdf4_reader_program();
    if (::access(program.c_str(), X_OK) != 0)
      data_error(path, "cannot be read (no HDF4 reading program " + program +
                           "; KELVRA_HDF4_READER names where it is)");
    return read_with_program(path, "HDF4", {program, path}, hdf4_seconds);
  }
  Run run;
  run.format = format;
  run.file = path;
  // The NeXus library finds each path by walking the groups' entries, some
  // milliseconds apiece in a version 2 file; HDF5 opens paths directly.
  const std::unique_ptr<Fields> h5 = open_hdf5(path);
  read_nexus_v2(*h5, &run);
  return run;
}

}  // namespace analysis
