// ISIS muon NeXus files: version 1 (HDF4) by the HDF4 reading program,
// version 2 (HDF5) by the HDF5 one, each in a process of its own; both
// layouts are read from the files' fields by nexus_layouts.cpp.
#include <unistd.h>

#include <string>

#include "analysis/data/readers.h"

namespace analysis {

Run read_nexus(const std::string& path, const std::string& format, double seconds) {
  // HDF4 crashes, corrupts memory or loops forever on some damaged files,
  // and HDF5 faults inside its own calls on others: either is read by a
  // program that can only take itself down.
  const bool v1 = format == "nexus1";
  const std::string program = v1 ? hdf4_reader_program() : nexus2_reader_program();
  const char* variable = v1 ? "KELVRA_HDF4_READER" : "KELVRA_NEXUS2_READER";
  const char* library = v1 ? "HDF4" : "HDF5";
  if (::access(program.c_str(), X_OK) != 0)
    data_error(path, std::string("cannot be read (no ") + library + " reading program " + program + "; " + variable +
                         " names where it is)");
  Run run = read_with_program(path, library, {program, path}, seconds);
  run.format = format;
  return run;
}

}  // namespace analysis
