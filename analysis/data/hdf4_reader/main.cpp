// kelvra-hdf4-read FILE: reads one ISIS muon NeXus version 1 file (HDF4) and
// writes its Run to standard output, for the toolkit, which starts this
// program for every such file (isolate.cpp): HDF4 crashes, corrupts memory
// or loops forever on some damaged files, and here that ends only this
// process. The answer is one of
//   "R" + encode_run(run)   the run as read (not yet validated);
//   "E" + message           a refusal, "FILE: what", as the toolkit words it;
//   "F" + what              a fault of this program's own.
// The exit status is 0 whenever an answer was written.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "analysis/data/hdf4_reader/hdf4_file.h"
#include "analysis/data/readers.h"

namespace {

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(std::size_t(n));
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define HDF4_READER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HDF4_READER_ASAN 1
#endif
#endif

// The reader's address space, lowered (never raised) to 2 GiB: a run's
// counts are bounded at 2^25 values (fields.h), some 1.2 GB at the peak of
// reading, converting and encoding them, so a library that is talked into
// allocating more by a damaged file fails here with bad_alloc (an "F"
// answer) instead of taking the machine's memory. AddressSanitizer reserves
// terabytes of shadow memory up front, so its builds go without the limit.
void limit_address_space() {
#ifndef HDF4_READER_ASAN
  constexpr rlim_t kMost = rlim_t(2) << 30;
  rlimit lim{};
  if (::getrlimit(RLIMIT_AS, &lim) != 0) return;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur <= kMost) return;
  lim.rlim_cur = kMost;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < kMost) lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_AS, &lim);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  limit_address_space();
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
  write_all(answer);
  // No exit handlers: the answer is out, and the library's state after a
  // damaged file is nothing to tidy.
  ::_exit(0);
}
