// kelvra-hdf4-read FILE: reads one ISIS muon NeXus version 1 file (HDF4) and
// writes its Run to standard output, for the toolkit, which starts this
// program for every such file (isolate.cpp): HDF4 crashes, corrupts memory
// or loops forever on some damaged files, and here that ends only this
// process. The answer is one of
//   "R" + encode_run(run)   the run as read (not yet validated);
//   "E" + message           a refusal, "FILE: what", as the toolkit words it;
//   "F" + what              a fault of this program's own.
// The exit status is 0 whenever an answer was written.
#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>

#include "analysis/data/hdf4_reader/hdf4_file.h"
#include "analysis/data/readers.h"

int main(int argc, char** argv) {
  analysis::limit_reading_address_space();
  std::string answer;
  if (argc != 2) {
    answer = "Fusage: kelvra-hdf4-read FILE";
  } else {
    const std::string path = argv[1];
    try {
      answer = "R" + analysis::encode_run(analysis::read_nexus1_in_this_process(path));
    } catch (const analysis::DataError& e) {
      answer = std::string("E") + e.what();
    } catch (const std::exception& e) {
      answer = std::string("F") + e.what();
    } catch (...) {
      answer = "F";
    }
  }
  analysis::write_answer(answer);
  // No exit handlers: the answer is out, and the library's state after a
  // damaged file is nothing to tidy.
  ::_exit(0);
}
