// kelvra: the stand-in host program and the toolkit's analysis program. It
// runs command modules, evaluates and describes relaxation plug-ins, and
// (through the data-analysis subcommands) reads, reduces, fits and plots runs.
//
// main() takes the global options, then hands the rest of the command line to
// the subcommand named by the table below (see kelvra/commands.h).
//
// This source is built twice. The program `kelvra` (KELVRA_LAUNCHER) links
// only the runtime, the plug-in catalogue and the commands that need no
// more (help, list, describe), so that these start without loading HDF5,
// HDF4, Ceres, PLplot and the rest. Every other command is a stub that
// opens lib/libkelvra_commands.so (this source built whole, main renamed
// kelvra_main) on first use and runs the whole command line there again,
// global options included: the library's run is the one a single program
// would make.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "kelvra_version.h"
#include "runtime/loader.h"

#ifdef KELVRA_LAUNCHER
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#else
#include "analysis/data/run.h"
#endif

#ifdef KELVRA_LAUNCHER
namespace {

int g_argc = 0;
char** g_argv = nullptr;

// The whole command line run by the library beside the program
// (../lib/libkelvra_commands.so from the program's own folder).
int in_library(int, char**) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string lib = "libkelvra_commands.so";
  if (n > 0) {
    self[n] = 0;
    lib = (std::filesystem::path(self).parent_path() / ".." / "lib" / lib).lexically_normal().string();
  }
  void* h = ::dlopen(lib.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!h) {
    std::fprintf(stderr, "kelvra: cannot load the commands library %s: %s\n", lib.c_str(), ::dlerror());
    std::exit(1);
  }
  using Main = int (*)(int, char**);
  const auto run = reinterpret_cast<Main>(::dlsym(h, "kelvra_main"));
  if (!run) {
    std::fprintf(stderr, "kelvra: %s has no kelvra_main\n", lib.c_str());
    std::exit(1);
  }
  std::fflush(stdout);
  std::exit(run(g_argc, g_argv));  // the library flushed and checked its output
}

}  // namespace
// Commands that need the analysis layer run in the library: in the program
// their entry is the stub above, in the library the command itself.
#define IN_LIBRARY(cmd) in_library
#else
#define IN_LIBRARY(cmd) cmd
#endif

namespace {

using kelvra::CliError;

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* group;
  const char* summary;
};

// One line per subcommand, in the order the help lists them.
const Command kCommands[] = {
    {"run", IN_LIBRARY(cmd_run), "modules", "call a command module once with NAME=VALUE inputs; save what it hands back"},
    {"eval", IN_LIBRARY(cmd_eval), "modules", "evaluate a relaxation plug-in f(P, t) over times; print the values, plot them"},
    {"list", cmd_list, "modules", "show the modules in the module folder: kind, entry, parameter count"},
    {"describe", cmd_describe, "modules", "show a plug-in's formula, parameters (name, unit, meaning) and entry"},
    {"info", IN_LIBRARY(cmd_info), "data analysis",
     "metadata of a run file: format, run, title, sample, temperature, field, histograms and bins, t0, good "
     "bins, dead times, grouping (as text or JSON)"},
    {"runs", IN_LIBRARY(cmd_runs), "data analysis",
     "every run file in a folder, sorted by run: title, sample, T and B (nominal and measured), frames, "
     "periods, start (as text, JSON or CSV)"},
    {"histograms", IN_LIBRARY(cmd_histograms), "data analysis",
     "a run's raw counts as text histogram columns: every histogram, or groups summed and aligned on t0"},
    {"t0", IN_LIBRARY(cmd_t0), "data analysis",
     "each histogram's t0: the file's and the prompt peak's centre fitted in the data (continuous sources)"},
    {"helicity", IN_LIBRARY(cmd_helicity), "data analysis",
     "a beta-NMR run's asymmetry for each helicity and the two combined (TRIUMF BNMR and BNQR runs, times in s)"},
    {"asymmetry", IN_LIBRARY(cmd_asymmetry), "data analysis",
     "reduce a run to its forward/backward asymmetry with errors (t0, bins, background, dead time, packing, "
     "alpha); optionally its figure"},
    {"fit", IN_LIBRARY(cmd_fit), "data analysis",
     "fit a model of relaxation plug-ins to reduced runs (asymmetry, single histograms, global and sequential "
     "fits)"},
    {"convert", IN_LIBRARY(cmd_convert), "data analysis",
     "translate a musrfit set-up (.msr) into a fit file, with each msr line quoted above what it became"},
    {"plot", IN_LIBRARY(cmd_plot), "data analysis",
     "draw two columns of any of the toolkit's column files, with error bars, as png, svg or pdf"},
    {"calibrate", IN_LIBRARY(cmd_calibrate), "data analysis",
     "calibrate alpha: a detector pair's relative efficiency from a free-alpha fit of a TF run's precession; "
     "calibrate dead-time: dead times per histogram from the counts' rate dependence"},
    {"fft", IN_LIBRARY(cmd_fft), "data analysis",
     "Fourier spectrum of an asymmetry: power, real or imaginary, against frequency or field"},
    {"spins", IN_LIBRARY(cmd_spins), "spin dynamics",
     "the muon's polarisation for a spin system file (electrons, nuclei, couplings), or its lifetime average "
     "against the field"},
};

const Command* find_command(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// "  NAME        summary", the summary wrapped at word ends to 80 columns.
void print_summary(std::FILE* out, const char* name, const std::string& summary) {
  constexpr std::size_t kIndent = 14, kWidth = 80;
  std::string line = "  " + std::string(name);
  line.resize(kIndent - 1, ' ');
  std::size_t i = 0;
  while (i < summary.size()) {
    std::size_t end = summary.find(' ', i);
    if (end == std::string::npos) end = summary.size();
    const std::string word = summary.substr(i, end - i);
    if (line.size() + 1 + word.size() > kWidth && line.size() > kIndent) {
      std::fprintf(out, "%s\n", line.c_str());
      line.assign(kIndent - 1, ' ');
    }
    line += " " + word;
    i = end + 1;
  }
  std::fprintf(out, "%s\n", line.c_str());
}

void main_help(std::FILE* out) {
  std::fputs(
      "kelvra: the stand-in host for the muSR toolkit's modules, and its analysis program.\n"
      "\n"
      "usage:\n"
      "  kelvra [--modules DIR] [--keep-runs] COMMAND [ARGUMENTS ...]\n"
      "  kelvra run MODULE [NAME=VALUE ...] [--out DIR] [--lenient]\n"
      "  kelvra eval PLUGIN P1,P2,... [--from T0 --to T1 --points N | --times t1,t2,...]\n"
      "  kelvra list | kelvra describe PLUGIN\n"
      "  kelvra info FILE | kelvra asymmetry FILE --forward LIST --backward LIST [...]\n"
      "  kelvra fit FITFILE [--out DIR] | kelvra plot FILE [FILE...] [--out DIR]\n"
      "  kelvra fft (FILE | FITFILE) [--out DIR]\n"
      "  kelvra fit SETUP.msr | kelvra convert SETUP.msr [--out DIR]\n"
      "  kelvra --help | kelvra help COMMAND | kelvra COMMAND --help | kelvra --version\n",
      out);
  const char* group = "";
  for (const Command& c : kCommands) {
    if (std::string(group) != c.group) std::fprintf(out, "\n%s:\n", group = c.group);
    print_summary(out, c.name, c.summary);
  }
  std::fprintf(out,
               "\n"
               "MODULE and PLUGIN are deliverable names (mc_dynamic_gauss, kubo_dynamic) looked\n"
               "up in the module folder as NAME.so, or paths to a library (anything with a \"/\").\n"
               "A plug-in's entry is the one its catalogue entry declares (kelvra describe\n"
               "PLUGIN shows it); a command module's is its name in capitals, as in\n"
               "_MC_DYNAMIC_GAUSS@8.\n"
               "\n"
               "The module folder is the first of: --modules DIR; $KELVRA_MODULE_DIR;\n"
               "<folder of this program>/../modules, if it exists (a copied build tree);\n"
               "the build's module folder %s.\n"
               "\n"
               "NeXus runs read are not kept for a second reading in the same command unless\n"
               "--keep-runs (256 MiB) or $KELVRA_KEEP_RUNS (MiB; 0 keeps none) asks for it.\n"
               "\n"
               "examples:\n"
               "  kelvra run mc_dynamic_gauss N=2000000000 PW=0.01 HW=5 HL=0 D=1.5707964 RUNNO=1 TH=1\n"
               "  kelvra eval kubo_dynamic 1,0.5,0.2,0 --from 0 --to 10 --points 201\n"
               "  kelvra describe kubo_dynamic\n"
               "  kelvra list\n"
               "  kelvra info data/runs/32482.NXS\n"
               "  kelvra asymmetry data/runs/32482.NXS --forward 1-16 --backward 17-32 --dead-time none --out musr\n"
               "  kelvra fit analysis/fit/examples/musr_32482.toml --out kelvra-out/fit32482\n"
               "\n"
               "--out always names a folder (made if needed); the files in it have fixed names\n"
               "(asymmetry.txt, fit.txt, fft.txt, plot.png, ...; each command's --help says).\n"
               "\n"
               "Exit status: 0 when the command did what was asked; 1 when it failed (a module or\n"
               "file could not be had or written, or the module refused the run); 2 for a wrong\n"
               "command line (including inputs a module reads that are missing, of another kind\n"
               "or too short). Every error is one line on standard error.\n",
               kelvra::compiled_module_dir());
}

std::string command_names() {
  std::string names;
  for (const Command& c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
  return names + ", help";
}

int call(const Command& c, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return c.run(int(words.size()), argv.data());
}

// The kept-run cache (analysis::keep_runs) pays off when one process reads
// the same file again (a notebook); a command reads each of its runs once,
// so there it would only hold every run's bytes and counts until the end
// (2.3 MB per HIFI run of a sequence). Off unless asked for.
void keep_runs_from_environment() {
  const char* env = std::getenv("KELVRA_KEEP_RUNS");
  std::size_t mib = 0;
  if (env && *env) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(env, &end, 10);
    if (*end != '\0' || env[0] == '-' || v > (std::size_t(1) << 40))
      kelvra::usage_error("kelvra", "KELVRA_KEEP_RUNS=" + std::string(env) +
                                        ": give the MiB of runs to keep, a whole number (0 keeps none)");
    mib = std::size_t(v);
  }
#ifndef KELVRA_LAUNCHER
  analysis::keep_runs(mib << 20);
#endif
}

int dispatch(int argc, char** argv) {
  kelvra::Args args("kelvra", argc, argv);
  keep_runs_from_environment();
  while (!args.done()) {
    if (args.help()) {
      main_help(stdout);
      return 0;
    }
    if (args.peek() == "--version") {
      std::printf("kelvra, built from commit %s\n", KELVRA_COMMIT);
      return 0;
    }
    if (kelvra::modules_option(args)) continue;
    if (args.flag("--keep-runs")) {
#ifndef KELVRA_LAUNCHER
      analysis::keep_runs(std::size_t(256) << 20);
#endif
      continue;
    }
    if (args.at_option() || (!args.peek().empty() && args.peek()[0] == '-')) args.unknown_option();
    break;
  }
  if (args.done()) {
    main_help(stderr);
    return kelvra::kUsageError;
  }
  const std::string word = args.next();
  std::vector<std::string> rest;
  while (!args.done()) rest.push_back(args.next());
  if (word == "help") {
    const Command* topic = rest.empty() ? nullptr : find_command(rest[0]);
    if (!topic) {
      main_help(stdout);
      return 0;
    }
    return call(*topic, {topic->name, "--help"});
  }
  const Command* c = find_command(word);
  if (!c)
    kelvra::usage_error("kelvra", "unknown command " + kelvra::in_quotes(word) + " (commands: " + command_names() +
                                      "; see kelvra --help)");
  rest.insert(rest.begin(), word);
  return call(*c, rest);
}

}  // namespace

#ifdef KELVRA_LAUNCHER
int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
#else
extern "C" __attribute__((visibility("default"))) int kelvra_main(int argc, char** argv) {
#endif
  // A file-size limit (ulimit -f) makes a write fail with EFBIG, which every
  // writer reports as a failed run, instead of killing the program part way
  // through a sequence or a search of starts.
  ::signal(SIGXFSZ, SIG_IGN);
  try {
    const int code = dispatch(argc, argv);
    // Whatever a subcommand printed must have reached standard output: a run
    // whose output was lost (a full disk, a closed pipe) did not do what was asked.
    if (code == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
      std::fprintf(stderr, "kelvra: cannot write to standard output\n");
      return 1;
    }
    return code;
  } catch (const CliError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.line.c_str());
    return e.code;
  } catch (const kelvra::KelvraError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kelvra: %s\n", kelvra::one_line(e.what()).c_str());
    return support::exit_code(e.kind());
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kelvra: %s\n", kelvra::one_line(e.what()).c_str());
    return support::exit_code(support::ErrorKind::internal);
  }
}
