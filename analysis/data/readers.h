// The readers behind read_run, one per format, and the checks every run
// passes before anything downstream sees it.
#ifndef ANALYSIS_DATA_READERS_H
#define ANALYSIS_DATA_READERS_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/data/run.h"

namespace analysis {

// How long a NeXus read may take in its child: the largest files seen read
// in well under a second.
inline constexpr double kHdf4Seconds = 10;

// ISIS muon NeXus, v1 (HDF4) or v2 (HDF5), read by that library's reading
// program in a process of its own given `seconds`.
Run read_nexus(const std::string& path, const std::string& format, double seconds);
// PSI-BIN ("1N"): a 1024-byte header, then 32-bit counts in records.
Run read_psibin(std::string_view bytes, const std::string& name);
// TRIUMF MUD: typed sections (run description, histogram headers and
// packed data) in little-endian order.
Run read_mud(std::string_view bytes, const std::string& name);
// True when the first bytes open a MUD file (a group or fixed section core).
bool looks_like_mud(std::string_view head);
// The toolkit's text histograms (text_histograms.h describes them).
Run read_text_histograms(std::string_view bytes, const std::string& name);

// Throws DataError "<file>: <what>" unless the run is whole and consistent:
// at least one histogram and bin, every period and histogram of one length,
// a finite positive bin width, per-histogram t0 and good bins inside the
// histogram, one dead time per histogram where there are any (their values
// are not judged here), counts not negative, one label per histogram.
// Fills labels left empty with the histogram numbers.
void validate_run(Run& run);

// Runs `read` in a child process and gives its Run back, so that a library
// which damaged files crash, corrupt or hang (HDF4) can only end the child:
// a fault becomes "<path>: cannot be read (the <library> library failed:
// signal 11)", no answer within `seconds` "(... gave no answer in N s)"; a
// DataError of the read comes back as it was thrown.
Run read_in_child(const std::string& path, const std::string& library, const std::function<Run()>& read,
                  double seconds);
// The same for a reading program: `args` (the program's path first) is
// started with standard input and error on /dev/null and its standard output
// on the pipe, where it writes "R" + encode_run(run), or "E" + a DataError's
// message, or "F" + a fault of its own.
Run read_with_program(const std::string& path, const std::string& library, const std::vector<std::string>& args,
                      double seconds);
// A reading program started as read_with_program starts it, its answers to
// be read from `fd`; `serving` makes `fd` a socket that is also the
// program's standard input (for a program that answers many files, as
// kelvra-nexus2-read does without an argument). The caller closes `fd` and
// reaps `pid`.
struct ReadingProcess {
  int pid = -1;
  int fd = -1;
};
ReadingProcess start_reading_program(const std::string& path, const std::vector<std::string>& args, bool serving);
// Where the HDF4 reading program (kelvra-hdf4-read) is: $KELVRA_HDF4_READER,
// else the path this build put it at.
std::string hdf4_reader_program();
// Where the HDF5 reading program (kelvra-nexus2-read) is:
// $KELVRA_NEXUS2_READER, else the path this build put it at.
std::string nexus2_reader_program();
// The run of the NeXus v2 file at `path` read through HDF5 in this process
// (format "nexus2", file `path`; not yet validated): only the HDF5 reading
// program and the benchmarks call it. Throws DataError.
Run read_nexus2_in_this_process(const std::string& path);
// For the reading programs: their address space lowered (never raised) to
// 2 GiB, so a library talked into allocating more by a damaged file fails
// with bad_alloc (an "F" answer) instead of taking the machine's memory (a
// run's counts are bounded at 2^25 values, fields.h: some 1.2 GB at the
// peak of reading, converting and encoding them); AddressSanitizer reserves
// terabytes of shadow memory up front, so its builds go without the limit.
// And `bytes` written whole to standard output (false when it cannot be).
void limit_reading_address_space();
bool write_answer(std::string_view bytes);
// The Run as compact bytes and back, for the pipe from the reading process;
// decode_run refuses bytes it cannot take apart, naming `name`.
std::string encode_run(const Run& run);
Run decode_run(std::string_view bytes, const std::string& name);

[[noreturn]] void data_error(const std::string& file, const std::string& what);

}  // namespace analysis

#endif
