// kelvra-nexus2-read: a reading process for the NeXus v2 (HDF5) runs of a
// sequence fitted on several threads (analysis/fit/load.cpp). HDF5 takes one
// lock for every call of a process, its decompression included, so threads
// of one process reading runs side by side wait for each other; each of
// these processes has a library of its own. It serves many files: it reads
// one file name per line on standard input and answers each, on standard
// output, with an 8-byte little-endian length and then
//   "R" + encode_run(run)   the run as read and checked (analysis::read_run);
//   "E" + message           a refusal, "FILE: what", as the toolkit words it;
//   "F" + what              a fault of this program's own.
// It ends when its input ends.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "analysis/data/readers.h"
#include "analysis/data/run.h"

namespace {

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

std::string answer_for(const std::string& path) {
  try {
    return "R" + analysis::encode_run(analysis::read_run(path));
  } catch (const analysis::DataError& e) {
    return std::string("E") + e.what();
  } catch (const std::exception& e) {
    return std::string("F") + e.what();
  } catch (...) {
    return "F";
  }
}

}  // namespace

int main() {
  analysis::keep_runs(0);  // every file is read once
  std::string pending;
  char buf[4096];
  for (;;) {
    const std::size_t eol = pending.find('\n');
    if (eol == std::string::npos) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, std::size_t(n));
      continue;
    }
    const std::string path = pending.substr(0, eol);
    pending.erase(0, eol + 1);
    const std::string answer = answer_for(path);
    char length[8];
    const std::uint64_t size = answer.size();
    for (int k = 0; k < 8; ++k) length[k] = char((size >> (8 * k)) & 0xff);
    if (!write_all(std::string_view(length, 8)) || !write_all(answer)) break;
  }
  ::_exit(0);
}
