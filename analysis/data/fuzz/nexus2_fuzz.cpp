// libFuzzer harness: NeXus v2 files (HDF5 images) of arbitrary bytes through
// the HDF5 library and the v2 layouts, in this process as every command
// reads them, then the run's checks. A refusal is a DataError; a fault, a
// leak or an allocation beyond the harness's memory limit is a finding: an
// image declaring billions of values must be refused by its extents.
//
// The HDF5 library itself sizes some of its buffers by what a damaged image
// declares (an object header of 16 GiB, say) before it finds the file too
// short: address space asked for and never touched, which a process under
// ulimit -v sees as a failed malloc and the library reports as an error. Such
// a request is not memory used. Here, as under ulimit -v, an allocation past
// 2 GiB fails (AddressSanitizer returns null, where it would otherwise map
// and poison shadow memory for all of it), and libFuzzer's limit on a single
// malloc, which would call the request itself a finding, is lifted; the limit
// on what the process holds (-rss_limit_mb) stays, and a failed allocation in
// the toolkit's own code (std::bad_alloc, uncaught here) is still a finding.
#include <unistd.h>

#include <cstring>
#include <vector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "analysis/data/readers.h"
#include "analysis/data/run.h"

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=2048"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char lifted[] = "-malloc_limit_mb=1048576";
  args.assign(*argv, *argv + *argc);
  // After the given flags, so it is the one that holds; before any input
  // or corpus folder libFuzzer would read as such.
  std::size_t at = 1;
  while (at < args.size() && args[at][0] == '-') ++at;
  args.insert(args.begin() + std::ptrdiff_t(at), lifted);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "nexus2-fuzz-" + std::to_string(::getpid()) + ".nxs";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    analysis::Run run = analysis::read_nexus(path, "nexus2", 2.0);
    analysis::validate_run(run);
  } catch (const analysis::DataError&) {
  }
  std::remove(path.c_str());
  return 0;
}
