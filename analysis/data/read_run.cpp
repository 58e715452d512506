// Telling a file's format from its first bytes and handing it to its reader.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <string>

#include "analysis/data/readers.h"
#include "analysis/data/run.h"
#include "analysis/data/text_histograms.h"
#include "support/input_file.h"

namespace analysis {

std::string detect_format(std::string_view head) {
  static constexpr char kHdf4[] = {'\x0e', '\x03', '\x13', '\x01'};
  static constexpr char kHdf5[] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
  if (head.size() >= sizeof kHdf4 && head.substr(0, sizeof kHdf4) == std::string_view(kHdf4, sizeof kHdf4))
    return "nexus1";
  if (head.size() >= sizeof kHdf5 && head.substr(0, sizeof kHdf5) == std::string_view(kHdf5, sizeof kHdf5))
    return "nexus2";
  if (head.size() >= 2 && head.substr(0, 2) == "1N") return "psibin";
  if (head.substr(0, kTextMagic.size()) == kTextMagic || head.substr(0, kTextFormat.size()) == kTextFormat) return "text";
  if (looks_like_mud(head)) return "mud";
  return "";
}

namespace {

constexpr std::size_t kLargestFile = std::size_t(1) << 31;  // 2 GiB: far beyond any histogram file

std::string slurp(const std::string& path) {
  std::string bytes;
  if (const std::string why = support::read_input_file(path, kLargestFile, &bytes); !why.empty())
    data_error(path, why + (why.rfind("is larger", 0) == 0 ? "; not a histogram file" : ""));
  return bytes;
}

[[noreturn]] void unknown_format(const std::string& name, std::string_view bytes) {
  if (bytes.empty()) data_error(name, "is empty");
  // TRIUMF's MUD runs are named NNNNNN.msr, and so are a fit program's text
  // set-up files: say which one this is not.
  const bool msr = name.size() >= 4 && (name.compare(name.size() - 4, 4, ".msr") == 0 || name.compare(name.size() - 4, 4, ".MSR") == 0);
  if (msr && bytes.find('\0') == std::string_view::npos)
    data_error(name, "is a text file, not a TRIUMF MUD run (MUD runs are binary; a fit set-up of the same ending "
                     "is not a run file)");
  data_error(name,
             "is not a file this toolkit reads (none of NeXus v1/HDF4, NeXus v2/HDF5, PSI-BIN \"1N\", TRIUMF "
             "MUD or text histograms starting \"" +
                 std::string(kTextFormat) + " 1\")");
}

// The kept NeXus runs, the most recently used first. A run is found by its
// file's whole bytes (compared, not hashed), so a file changed in any byte
// is read again, and the bytes are all that is compared: the run's `file`
// is set to the name it is asked for under.
struct Kept {
  std::string format, bytes;
  Run run;
  std::size_t size = 0;  // bytes of file and counts
};
struct KeptRuns {
  std::mutex mutex;
  std::list<Kept> runs;
  std::size_t limit = std::size_t(256) << 20, used = 0;
};
KeptRuns& kept() {
  static KeptRuns k;
  return k;
}
constexpr std::size_t kLargestKept = std::size_t(64) << 20;

std::size_t counts_bytes(const Run& r) {
  std::size_t n = 0;
  for (const Period& p : r.periods)
    for (const auto& h : p.counts) n += h.size() * sizeof(std::int64_t);
  return n;
}

void trim(KeptRuns& k) {
  while (k.used > k.limit && !k.runs.empty()) {
    k.used -= k.runs.back().size;
    k.runs.pop_back();
  }
}

}  // namespace

void keep_runs(std::size_t max_bytes) {
  KeptRuns& k = kept();
  const std::lock_guard<std::mutex> lock(k.mutex);
  k.limit = max_bytes;
  trim(k);
}

Run read_run_bytes(std::string_view bytes, const std::string& name) {
  const std::string format = detect_format(bytes.substr(0, 64));
  Run run;
  if (format == "psibin")
    run = read_psibin(bytes, name);
  else if (format == "text")
    run = read_text_histograms(bytes, name);
  else if (format == "mud")
    run = read_mud(bytes, name);
  else if (format == "nexus1" || format == "nexus2")
    data_error(name, "is a NeXus file; NeXus files are read from a path, not from memory");
  else
    unknown_format(name, bytes);
  validate_run(run);
  return run;
}

namespace {

Run read_run_unguarded(const std::string& path) {
  // Only a regular file is read: a FIFO would block, a device never ends.
  std::string head;
  if (const std::string why = support::read_input_head(path, 64, &head); !why.empty()) data_error(path, why);
  const std::string format = detect_format(head);
  if (format == "nexus1" || format == "nexus2") {
    KeptRuns& k = kept();
    bool keep;
    {
      const std::lock_guard<std::mutex> lock(k.mutex);
      keep = k.limit > 0;
    }
    std::error_code size_ec;
    const auto file_size = std::filesystem::file_size(path, size_ec);
    keep = keep && !size_ec && file_size <= kLargestKept;
    std::string bytes;
    if (keep) {
      bytes = slurp(path);
      const std::lock_guard<std::mutex> lock(k.mutex);
      for (auto it = k.runs.begin(); it != k.runs.end(); ++it)
        if (it->format == format && it->bytes == bytes) {
          k.runs.splice(k.runs.begin(), k.runs, it);
          Run run = it->run;
          run.file = path;
          return run;
        }
    }
    Run run = read_nexus(path, format, kHdf4Seconds);
    validate_run(run);
    if (keep) {
      const std::lock_guard<std::mutex> lock(k.mutex);
      const std::size_t size = bytes.size() + counts_bytes(run);
      // Runs of one file read side by side (a sequence on several threads)
      // are kept once.
      const bool known = std::any_of(k.runs.begin(), k.runs.end(),
                                     [&](const Kept& r) { return r.format == format && r.bytes == bytes; });
      if (!known && size <= k.limit) {
        k.runs.push_front(Kept{format, std::move(bytes), run, size});
        k.used += size;
        trim(k);
      }
    }
    return run;
  }
  if (format.empty()) unknown_format(path, head);
  return read_run_bytes(slurp(path), path);
}

}  // namespace

Run read_run(const std::string& path) {
  // Every allocation is bounded by what the file can hold, yet the bounds
  // together may pass what this process is allowed (ulimit -v): the refusal
  // then names the file like any other.
  try {
    return read_run_unguarded(path);
  } catch (const std::bad_alloc&) {
    data_error(path, "cannot be read in the memory this process may use (out of memory)");
  }
}

}  // namespace analysis
