// kelvra-nexus2-read: reads ISIS muon NeXus version 2 files (HDF5) for the
// toolkit, which never opens one itself: the HDF5 library faults inside its
// own calls on some damaged images (a read past a block and a use after free
// under H5Aexists_by_name, a null copy under H5Lexists; fuzz/
// nexus2_library_faults/ holds such files), which no check before the call
// can rule out, and here that ends only this process. Each answer is one of
//   "R" + encode_run(run)   the run as read (not yet validated);
//   "E" + message           a refusal, "FILE: what", as the toolkit words it;
//   "F" + what              a fault of this program's own.
// Two ways to use it:
//   kelvra-nexus2-read FILE   reads one file and writes its answer to
//                             standard output, as kelvra-hdf4-read does
//                             (isolate.cpp's read_with_program);
//   kelvra-nexus2-read        serves many: one file name per line on
//                             standard input, each answered on standard
//                             output with an 8-byte little-endian length and
//                             the answer; it ends when its input ends. The
//                             pooled readers of a sequence fitted on several
//                             threads (analysis/fit/load.cpp) use it so:
//                             HDF5 takes one lock for every call of a
//                             process, so threads of one process would wait
//                             for each other.
// The exit status is 0 whenever an answer was written.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "analysis/data/readers.h"
#include "analysis/data/run.h"

namespace {

std::string answer_for(const std::string& path) {
  try {
    return "R" + analysis::encode_run(analysis::read_nexus2_in_this_process(path));
  } catch (const analysis::DataError& e) {
    return std::string("E") + e.what();
  } catch (const std::exception& e) {
    return std::string("F") + e.what();
  } catch (...) {
    return "F";
  }
}

void serve() {
  std::string pending;
  char buf[4096];
  for (;;) {
    const std::size_t eol = pending.find('\n');
    if (eol == std::string::npos) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      pending.append(buf, std::size_t(n));
      continue;
    }
    const std::string path = pending.substr(0, eol);
    pending.erase(0, eol + 1);
    const std::string answer = answer_for(path);
    char length[8];
    const std::uint64_t size = answer.size();
    for (int k = 0; k < 8; ++k) length[k] = char((size >> (8 * k)) & 0xff);
    if (!analysis::write_answer(std::string_view(length, 8)) || !analysis::write_answer(answer)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  analysis::limit_reading_address_space();
  if (argc == 1)
    serve();
  else if (argc == 2)
    analysis::write_answer(answer_for(argv[1]));
  else
    analysis::write_answer("Fusage: kelvra-nexus2-read [FILE]");
  // No exit handlers: the answers are out, and the library's state after a
  // damaged file is nothing to tidy.
  ::_exit(0);
}
