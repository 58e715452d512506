// dipole_width's inputs as a host may deliver them: any bits for the cell and
// the site (NaN, infinities, subnormals, huge values), atom tables on and
// past the limits, spins of 0 or NaN, every scan mode and invalid ones, names
// missing or of another kind, a title of any bytes. The output goes to a few
// fixed names (a file, a missing folder, an empty name, /dev/null), never a
// name the fuzzer makes up. The module is loaded once, so its state carries
// over between inputs. A crash or a sanitizer report is a finding; so is a
// call that prints nothing, or a refusal that leaves a file behind.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/tests/fixture.h"
#include "support/console.h"

namespace {

kelvra::CommandRun* g_run;

// A private folder for the output (the fuzzer's own working folder holds its
// corpus, so the harness does not change folder); removed at exit.
struct Folder {
  std::string path;
  Folder() {
    std::string templ = (std::filesystem::temp_directory_path() / "dipole-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data())) path = templ;
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};
std::string g_names[5];

void put_real(FuzzedDataProvider& in, kelvra::Params& p, const char* name, float v) {
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
      break;  // missing: the module keeps its previous value
    case 1:
      p.set_int(name, in.ConsumeIntegral<std::int16_t>());
      break;
    case 2:
      p.set_text(name, in.ConsumeRandomLengthString(16));
      break;
    default:
      p.set_real(name, v);
  }
}

void put_int(FuzzedDataProvider& in, kelvra::Params& p, const char* name, int v) {
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
      break;
    case 1:
      p.set_real(name, float(v) + 0.25f);
      break;
    default:
      p.set_int(name, v);
  }
}

// A real that is usually in the physical range and sometimes any bit pattern.
float real(FuzzedDataProvider& in, float lo, float hi) {
  return in.ConsumeIntegralInRange(0, 3) ? in.ConsumeFloatingPointInRange(lo, hi) : in.ConsumeFloatingPoint<float>();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static Folder folder;
  g_names[0] = folder.path + "/out.txt";
  g_names[1] = folder.path + "/no_such_folder/out.txt";
  g_names[2] = "";
  g_names[3] = "   ";
  g_names[4] = "/dev/null";
  g_run = new kelvra::CommandRun("dipole_width");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  kelvra::Params& p = g_run->params;
  p.clear();
  for (const char* edge : {"A", "B", "C"}) put_real(in, p, edge, real(in, 0.5f, 20.0f));
  for (const char* angle : {"alpha", "beta", "gamma"}) put_real(in, p, angle, real(in, 30.0f, 150.0f));
  const int flag = in.ConsumeIntegralInRange(0, 3) == 0 ? 0 : 1;
  // The mode and, for a scan, the atom count are always delivered: the
  // module keeps an undelivered value from the call before, and a single
  // site's table of 312 atoms kept into a scan (flag or numat left out) made
  // one input cost seconds (10201 sites over 64 × 312 atoms; slow units of
  // 2 s under ASan on 2 cores). Leaving values out is still fuzzed for the
  // cell, the site and the tables.
  p.set_int("flag", flag);
  for (const char* c : {"mux", "muy", "muz"}) put_real(in, p, c, real(in, -1.0f, 2.0f));
  // Every site's console line would slow a scan down a lot: rarely.
  put_int(in, p, "IPrRes", in.ConsumeIntegralInRange(0, 31) == 0 ? 1 : 0);
  const std::string& fname = g_names[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
  if (in.ConsumeIntegralInRange(0, 15)) p.set_string("fname", fname);
  p.set_string("infname", in.ConsumeRandomLengthString(300));
  put_int(in, p, "INDEX", in.ConsumeIntegral<int>());
  // Large tables only for one site: a scan of 10201 sites over 64 copies of
  // a few atoms is already the slow end of what the fuzzer can afford.
  int numat = in.ConsumeIntegralInRange(0, flag == 1 ? 6 : 3);
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    const int edges[] = {-1, 312, 313, 100000, -2147483647 - 1};
    numat = edges[in.ConsumeIntegralInRange(0, 4)];
    if (flag != 1 && numat == 312) numat = 313;
  }
  if (flag == 1)
    put_int(in, p, "numat", numat);
  else
    p.set_int("numat", numat);
  const int n = numat < 0 ? 0 : numat > 320 ? 320 : numat;
  for (const char* name : {"NI", "GAM", "POSX", "POSY", "POSZ"}) {
    std::vector<float> v(std::size_t(in.ConsumeIntegralInRange(0, 7) ? n : in.ConsumeIntegralInRange(0, n)));
    for (float& x : v) {
      const bool spin = name[0] == 'N', gam = name[0] == 'G';
      x = spin  ? (in.ConsumeIntegralInRange(0, 7) ? 0.5f * in.ConsumeIntegralInRange(0, 9) : real(in, 0, 9))
          : gam ? real(in, 1e6f, 3e8f)
                : real(in, -1.0f, 2.0f);
    }
    if (in.ConsumeIntegralInRange(0, 15)) p.set_real_array(name, std::move(v));
  }
  // Planar scans and invalid modes; the volume scan (a million sites) is left
  // to the tests, which run it against the straightforward loop.
  const int scans[] = {1, 2, 3, 0, 5, -1};
  put_int(in, p, "Scan", scans[in.ConsumeIntegralInRange(0, 5)]);
  put_real(in, p, "ScanPos", real(in, -1.0f, 2.0f));
  const std::string& out = g_names[0];
  ::unlink(out.c_str());
  g_run->run();

  const std::vector<std::string>& console = g_run->console();
  if (console.empty()) std::abort();
  const bool refused = console[0].find("; nothing computed, no file written") != std::string::npos;
  if (refused && (console.size() != 1 || !support::is_failure_line(console[0]) || ::access(out.c_str(), F_OK) == 0))
    std::abort();
  return 0;
}
