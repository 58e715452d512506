// What the reading programs (hdf4_reader/, nexus2_reader/) share: their
// address-space limit and the writing of their answers.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "analysis/data/readers.h"

#if defined(__SANITIZE_ADDRESS__)
#define READING_PROGRAM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define READING_PROGRAM_ASAN 1
#endif
#endif

namespace analysis {

void limit_reading_address_space() {
#ifndef READING_PROGRAM_ASAN
  constexpr rlim_t kMost = rlim_t(2) << 30;
  rlimit lim{};
  if (::getrlimit(RLIMIT_AS, &lim) != 0) return;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur <= kMost) return;
  // Only the soft limit is lowered; the hard one goes back as getrlimit gave it.
  lim.rlim_cur = kMost;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < kMost) lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_AS, &lim);
#endif
}

bool write_answer(std::string_view bytes) {
  while (!bytes.empty()) {
    // One write may take only part of the bytes, as on a pipe: if 4 of 10 went, the loop sends the
    // other 6. A signal that came before any byte went (EINTR) is not a failure, so the same bytes
    // are tried again.
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace analysis
