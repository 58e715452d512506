// The ISIS muon NeXus layouts read from a file's named fields: what each
// field means and how bins are counted (nexus_layouts.cpp), apart from the
// library that opens the file, so that the HDF4 reading program (version 1)
// and this library (version 2 over HDF5) share one reading of each layout.
#ifndef ANALYSIS_DATA_NEXUS_LAYOUTS_H
#define ANALYSIS_DATA_NEXUS_LAYOUTS_H

#include "analysis/data/fields.h"
#include "analysis/data/run.h"

namespace analysis {

// Fill `run` (whose format and file are set) from a version 1 file
// ("/run/...") or a version 2 file ("/raw_data_1/...", either layout).
// Throw DataError naming run->file for a required field that is missing.
void read_nexus_v1(Fields& nx, Run* run);
void read_nexus_v2(Fields& nx, Run* run);

}  // namespace analysis

#endif
