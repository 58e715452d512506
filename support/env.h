// Whole-number settings read from the environment (MC_THREADS,
// DIPOLE_THREADS): one rule for what counts as a number.
#ifndef SUPPORT_ENV_H
#define SUPPORT_ENV_H

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

namespace support {

enum class EnvCount { unset, ok, invalid };

// $name as a whole number from 1 to `most`: unset or empty gives `unset`
// (*value untouched); anything else that is not exactly such a number (a sign,
// blanks or a suffix, 0, out of range) gives `invalid`.
inline EnvCount env_count(const char* name, long most, int* value) {
  const char* text = std::getenv(name);
  if (!text || !*text) return EnvCount::unset;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < 1 || v > most || v > INT_MAX) return EnvCount::invalid;
  *value = int(v);
  return EnvCount::ok;
}

// The threads a pool of the toolkit may start: $KELVRA_THREADS when it is a
// count from 1 to 1024, else every core. (A KELVRA_THREADS that is not a
// count is refused by the commands that read it first; here it counts as
// unset.) A pool of n threads starts n − 1 besides the caller's, so
// KELVRA_THREADS=1 starts none.
inline unsigned thread_budget() {
  int n = 0;
  if (env_count("KELVRA_THREADS", 1024, &n) == EnvCount::ok) return unsigned(n);
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace support

#endif
