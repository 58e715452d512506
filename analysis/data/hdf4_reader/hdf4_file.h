// A NeXus version 1 file opened with HDF4's own interfaces (no NeXus
// library): its group tree walked once at the start into an index of paths,
// and every field then found in it. The NeXus library looked each path up
// from the top, listing every group of the file (HDF4's Vlone) at each
// step, which made most of the cost of a read. Paths resolve as the NeXus
// library resolves them: at each level the first entry of that name, group
// or data set, in the group's own order; at the top only groups; links
// (NAPIlink) followed.
//
// HDF4 may crash or hang on a damaged file, so this runs only in the HDF4
// reading program (main.cpp), which the toolkit starts for each file, and in
// the benchmark of that program's work.
#ifndef ANALYSIS_DATA_HDF4_READER_HDF4_FILE_H
#define ANALYSIS_DATA_HDF4_READER_HDF4_FILE_H

#include <string>

#include "analysis/data/run.h"

namespace analysis {

// The run of the v1 file at `path` as the layout reads it (format "nexus1",
// file `path`; not yet validated). Throws DataError.
Run read_nexus1_in_this_process(const std::string& path);

}  // namespace analysis

#endif
