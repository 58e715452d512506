// kelvra: the stand-in host program. It runs a command module the way the host
// does (one call of its entry over a store of named inputs), evaluates a
// relaxation plug-in over a grid of times, and lists the modules it can find.
//
// Values typed on the command line carry no kind: each is kept as text and
// the module's own read decides what it is ("N=100000000" is an integer to
// MODULE_GET_INT, "HL=0" a real to MODULE_GET_REAL, "fname=out.txt" a string,
// "deadt=0.1,0.2" an array). Nothing is written before the module returns, and
// the result files are written under temporary names and renamed only once
// every one of them is complete.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvra/cmd_analysis.h"
#include "kelvra/cmd_data.h"
#include "kelvra/loader.h"
#include "kelvra/store.h"
#include "kelvra/text.h"

#ifndef TOOLKIT_MODULE_DIR
#define TOOLKIT_MODULE_DIR "modules"
#endif

namespace fs = std::filesystem;

namespace {

using kelvra::is_blank;
using kelvra::split_list;

constexpr int kUsageError = 2;  // the command line itself is wrong
constexpr int kFailure = 1;     // a module or file could not be had or written

// A failure that ends the program with one line on standard error.
struct CliError {
  int code;
  std::string line;
};

[[noreturn]] void usage_error(const std::string& who, const std::string& text) {
  throw CliError{kUsageError, who + ": " + text};
}
[[noreturn]] void failure(const std::string& who, const std::string& text) {
  throw CliError{kFailure, who + ": " + text};
}

// Messages from the dynamic loader may carry line breaks; an error is one line.
std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

const char* const kMainHelp =
    "kelvra: the stand-in host for the muSR toolkit's modules.\n"
    "\n"
    "usage:\n"
    "  kelvra run MODULE [NAME=VALUE ...] [--out DIR] [--modules DIR]\n"
    "  kelvra eval PLUGIN P1,P2,... [--from T0 --to T1 --points N | --times t1,t2,...] [--modules DIR]\n"
    "  kelvra list [--modules DIR]\n"
    "  kelvra --help | kelvra COMMAND --help\n"
    "\n"
    "  run   calls a command module once with the named inputs, shows its console\n"
    "        lines and saves every array it hands back as a text file.\n"
    "  eval  evaluates a relaxation plug-in f(P, t) and prints \"t f(t)\" lines.\n"
    "  list  shows every module in the module folder with its kind and entry.\n"
    "\n"
    "MODULE and PLUGIN are deliverable names (mc_dynamic_gauss, kubo_dynamic) looked\n"
    "up in the module folder as NAME.so, or paths to a library (anything with a \"/\").\n"
    "The entry is found under its exported name: _MC_DYNAMIC_GAUSS@8, _KUBO_DYNAMIC@8\n"
    "(the quadratic example exports _MYFUNC@8).\n"
    "\n"
    "The module folder is the first of: --modules DIR; $KELVRA_MODULE_DIR;\n"
    "<folder of this program>/../modules, if it exists (a copied build tree);\n"
    "the build's module folder " TOOLKIT_MODULE_DIR ".\n"
    "\n"
    "examples:\n"
    "  kelvra run mc_dynamic_gauss N=2000000000 PW=0.01 HW=5 HL=0 D=1.5707964 RUNNO=1 TH=1\n"
    "  kelvra eval kubo_dynamic 1,0.5,0.2,0 --from 0 --to 10 --points 201\n"
    "  kelvra eval quadratic 1,2,3 --times 0,2\n"
    "  kelvra list\n"
    "\n"
    "Errors (a missing library or entry, a malformed NAME=VALUE, an unknown option or\n"
    "command) give one line on standard error and exit status 2 for a wrong command\n"
    "line, 1 for anything else.\n";

const char* const kRunHelp =
    "usage: kelvra run MODULE [NAME=VALUE ...] [--out DIR] [--modules DIR]\n"
    "\n"
    "Loads the command module MODULE (a name in the module folder or a path), calls\n"
    "its entry once with the inputs NAME=VALUE, shows its console lines, and saves\n"
    "each array it hands back in DIR (default: kelvra-out/MODULE under the current\n"
    "folder), then prints the names and shapes it saved. Files the module writes\n"
    "itself (a simulator's \"R    1.DAT\", a result file named by \"fname\") go to the\n"
    "current folder.\n"
    "\n"
    "VALUE is kept as typed and the module's read decides its kind:\n"
    "  N=100000000          an integer where the module reads an integer\n"
    "  HL=0  TH=1.5e-2      a real where the module reads a real (an integer is too)\n"
    "  fname=sites.txt      a string where the module reads a string (up to 255 characters)\n"
    "  deadt=0.1,0.2,0.1    a list where the module reads an array (commas and/or blanks)\n"
    "  counts=@hist.txt     a list read from a file of whitespace-separated numbers\n"
    "  label=@@x            the text \"@x\" (a leading \"@@\" stands for one \"@\")\n"
    "A value of a kind the read cannot take (N=1.5 read as an integer) or a missing\n"
    "name leaves the module's own value in place; a list shorter than the count read\n"
    "fills its first elements and leaves the module's own values in the rest. Either\n"
    "way the host library warns once per name on standard error. A NAME given but\n"
    "never read is reported after the run.\n"
    "\n"
    "Saved files, one per array, \"NAME.txt\", each with a \"# NAME [extents]\" line:\n"
    "  a 1-D array: one value per line;\n"
    "  a 2-D array (n1, n2): n2 lines of n1 columns (column-major, first index along\n"
    "  the line); more dimensions: lines of n1 columns, a blank line after each n2;\n"
    "  1-D arrays of equal length also go side by side into \"columns-LENGTH.txt\".\n"
    "Reals are written with 9 significant digits, so they read back exactly.\n"
    "\n"
    "example:\n"
    "  kelvra run mc_dynamic_gauss N=2000000000 PW=0.01 HW=5 HL=0 D=1.5707964 RUNNO=1 TH=1 --out run1\n"
    "  gnuplot -e \"plot 'run1/columns-2000.txt' using 1:2:3 with yerrorbars\" -p\n";

const char* const kEvalHelp =
    "usage: kelvra eval PLUGIN P1,P2,... [--from T0 --to T1 --points N | --times t1,t2,...]\n"
    "                   [--modules DIR]\n"
    "\n"
    "Evaluates the relaxation plug-in PLUGIN with the parameter vector P1,P2,...\n"
    "(commas and/or blanks, or @FILE of whitespace-separated numbers) at each time\n"
    "and prints one line \"t f(t)\" per time, with 9 significant digits so that the\n"
    "single-precision values read back exactly.\n"
    "Times: --times t1,t2,... as given, or N evenly spaced points from T0 to T1\n"
    "(defaults: --from 0 --to 10 --points 101), in microseconds.\n"
    "A plug-in with a fixed parameter count refuses fewer parameters; parameters\n"
    "beyond the ones given read as NaN.\n"
    "\n"
    "examples:\n"
    "  kelvra eval quadratic 1,2,3 --times 0,2          # prints \"0 3\" and \"2 11\"\n"
    "  kelvra eval kubo_dynamic 1,0.5,0.2,0 --from 0 --to 10 --points 201 > kt.txt\n";

const char* const kListHelp =
    "usage: kelvra list [--modules DIR]\n"
    "\n"
    "Shows every module (*.so) in the module folder: its name, its kind and its\n"
    "entry. The kind is read from the library file: a command module needs the\n"
    "host's module library libkelvradll.so, a relaxation plug-in does not. A library\n"
    "that cannot be loaded or lacks its entry is shown with the reason.\n"
    "\n"
    "example:\n"
    "  kelvra list --modules build/modules\n";

std::string exe_dir() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return fs::path(buf).parent_path().string();
}

std::string choose_module_dir(const std::string& option) {
  if (!option.empty()) return option;
  const char* env = std::getenv("KELVRA_MODULE_DIR");
  if (env && *env) return env;
  const std::string here = exe_dir();
  if (!here.empty()) {
    std::error_code ec;
    const fs::path beside = (fs::path(here) / ".." / "modules").lexically_normal();
    if (fs::is_directory(beside, ec)) return beside.string();
  }
  return TOOLKIT_MODULE_DIR;
}

// The file of a module named on the command line, checked to exist.
std::string resolve_module(const std::string& who, const std::string& arg, const std::string& dir) {
  if (arg.empty()) usage_error(who, "the module name is empty");
  std::error_code ec;
  if (arg.find('/') != std::string::npos) {
    if (!fs::is_regular_file(arg, ec)) failure(who, "no module file " + arg);
    return arg;
  }
  std::string file = arg;
  if (file.size() < 3 || file.compare(file.size() - 3, 3, ".so") != 0) file += ".so";
  const std::string path = dir + "/" + file;
  if (!fs::is_regular_file(path, ec)) failure(who, "no module " + in_quotes(arg) + " in " + dir + " (no file " + path + ")");
  return path;
}

// The library loaded and its entry resolved, after checking the module is of
// the kind the subcommand calls: calling an entry through the wrong shape
// would read the wrong arguments.
struct Loaded {
  kelvra::Library library;
  void* entry;
};

Loaded load(const std::string& who, const std::string& path, kelvra::ModuleKind want) {
  std::string why;
  const kelvra::ModuleKind kind = kelvra::module_kind(path, &why);
  if (kind == kelvra::ModuleKind::NotAModule) failure(who, path + " " + why);
  if (kind != want) {
    if (want == kelvra::ModuleKind::Command)
      failure(who, path + " is a relaxation plug-in, not a command module; evaluate it with kelvra eval");
    failure(who, path + " is a command module, not a relaxation plug-in; run it with kelvra run");
  }
  std::string entry_name = kelvra::entry_name(path);
  try {
    kelvra::Library lib(path);
    void* entry = lib.symbol(entry_name);
    return Loaded{std::move(lib), entry};
  } catch (const std::runtime_error& e) {
    failure(who, one_line(e.what()));
  }
}

// A number as typed, within single-precision range ("inf" and "nan" as such
// are numbers).
bool parse_number(const std::string& text, double* out) {
  if (text.empty() || is_blank(text[0])) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s, &end);
  if (end == s || *end) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  // The value is used in single precision: what counts is whether it rounds
  // to a finite single, not whether it exceeds the largest one (the shortest
  // form of that largest single, 3.4028235e38, is itself slightly above it).
  const float f = std::strtof(s, nullptr);
  if (std::isfinite(v) && std::isinf(f)) return false;
  *out = v;
  return true;
}

// True when `text` is a list of numbers as the parameters are typed.
bool is_number_list(const std::string& text) {
  std::vector<std::string> items;
  std::string bad;
  if (!split_list(text, &items, &bad) || items.empty()) return false;
  double v;
  for (const std::string& item : items)
    if (!parse_number(item, &v)) return false;
  return true;
}

// Reads @FILE: whitespace-separated numbers, each checked. Returns the
// numbers as text (blank-separated) so the module's read still decides
// whether they are integers or reals.
std::string read_number_file(const std::string& who, const std::string& name, const std::string& path) {
  if (path.empty()) usage_error(who, in_quotes(name) + " has \"@\" with no file name after it");
  std::error_code ec;
  if (fs::is_directory(path, ec)) usage_error(who, "cannot read @" + path + " for " + in_quotes(name) + ": it is a folder");
  std::ifstream in(path);
  if (!in) usage_error(who, "cannot read @" + path + " for " + in_quotes(name) + ": " + std::strerror(errno));
  std::string text, token;
  long item = 0;
  while (in >> token) {
    ++item;
    double v;
    if (!parse_number(token, &v))
      usage_error(who, "@" + path + " for " + in_quotes(name) + ": item " + std::to_string(item) + ", " + in_quotes(token) +
                           ", is not a number");
    if (!text.empty()) text += ' ';
    text += token;
  }
  if (in.bad()) usage_error(who, "cannot read @" + path + " for " + in_quotes(name));
  return text;
}

// Splits "--name=value" or "--name value"; returns false when `arg` is not `name`.
bool take_option(const std::string& who, const std::string& name, const std::vector<std::string>& args,
                 std::size_t* i, std::string* value) {
  const std::string& arg = args[*i];
  if (arg == name) {
    if (*i + 1 >= args.size()) usage_error(who, "option " + name + " needs a value");
    *value = args[++*i];
    return true;
  }
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

[[noreturn]] void unknown_option(const std::string& who, const std::string& arg) {
  usage_error(who, "unknown option " + in_quotes(arg) + " (see " + who + " --help)");
}

// ---------------------------------------------------------------- run

// One file to be written: its final path and its whole content.
struct Pending {
  std::string path;
  std::string content;
  std::string what;  // the line printed once it is saved
};

std::string shape_of(const std::vector<int>& extents) {
  std::string s = "[";
  for (std::size_t i = 0; i < extents.size(); ++i) s += (i ? "," : "") + std::to_string(extents[i]);
  return s + "]";
}

void append_real(std::string* out, float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", double(v));
  *out += buf;
}

// The text of one handed-back array: a header, then lines of n1 columns.
std::string format_result(const kelvra::Result& r) {
  std::string out = "# " + r.name + " " + shape_of(r.extents) + "\n";
  std::size_t total = r.extents.empty() ? 0 : 1;
  for (int e : r.extents) total *= static_cast<std::size_t>(std::max(e, 0));
  total = std::min(total, r.values.size());
  if (total == 0) return out;
  const std::size_t n1 = r.extents.size() == 1 ? 1 : static_cast<std::size_t>(r.extents[0]);
  const std::size_t n2 = r.extents.size() >= 3 ? static_cast<std::size_t>(r.extents[1]) : 0;
  for (std::size_t line = 0; line * n1 < total; ++line) {
    if (n2 && line && line % n2 == 0) out += '\n';
    for (std::size_t i = 0; i < n1 && line * n1 + i < total; ++i) {
      if (i) out += ' ';
      append_real(&out, r.values[line * n1 + i]);
    }
    out += '\n';
  }
  return out;
}

// A result name as a file name: letters, digits, "._-" kept, anything else "_".
std::string file_stem(const std::string& name) {
  std::string s;
  for (char c : name) s += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
  if (s.empty() || s[0] == '.') s = "_" + s;
  return s;
}

// Writes every pending file under a temporary name, then renames them all:
// either every file is there complete or (on a failure) none is.
void write_all(const std::string& who, const std::vector<Pending>& files) {
  std::vector<std::string> temps;
  auto discard = [&]() {
    std::error_code ec;
    for (const std::string& t : temps) fs::remove(t, ec);
  };
  const std::string suffix = ".tmp-" + std::to_string(::getpid());
  // A folder in the way of a result file would make its rename fail after
  // others had been renamed; it is found before anything is written.
  for (const Pending& f : files) {
    std::error_code ec;
    if (fs::is_directory(f.path, ec)) failure(who, "cannot write " + f.path + ": a folder is in the way; no result file written");
  }
  for (const Pending& f : files) {
    const std::string temp = f.path + suffix;
    temps.push_back(temp);
    FILE* out = std::fopen(temp.c_str(), "w");
    bool ok = out != nullptr;
    if (ok) ok = std::fwrite(f.content.data(), 1, f.content.size(), out) == f.content.size();
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) {
      const std::string reason = std::strerror(errno);
      discard();
      failure(who, "cannot write " + f.path + ": " + reason + "; no result file written");
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    fs::rename(temps[i], files[i].path, ec);
    if (ec) {
      discard();
      failure(who, "cannot write " + files[i].path + ": " + ec.message());
    }
  }
}

int cmd_run(const std::vector<std::string>& args, std::string modules_option) {
  const std::string who = "kelvra run";
  std::string module, out_dir;
  bool have_out = false;
  std::vector<std::pair<std::string, std::string>> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string v;
    if (is_help(arg)) {
      std::fputs(kRunHelp, stdout);
      return 0;
    }
    if (take_option(who, "--out", args, &i, &v)) {
      if (v.empty()) usage_error(who, "option --out needs a folder");
      out_dir = v;
      have_out = true;
    } else if (take_option(who, "--modules", args, &i, &v)) {
      modules_option = v;
    } else if (!arg.empty() && arg[0] == '-') {
      unknown_option(who, arg);
    } else if (module.empty()) {
      module = arg;
    } else {
      values.emplace_back(arg, "");
    }
  }
  if (module.empty()) usage_error(who, "no module given (see kelvra run --help)");

  // Every input is checked before the module is even loaded.
  kelvra::Params params;
  std::set<std::string> seen;
  for (auto& [arg, unused] : values) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) usage_error(who, in_quotes(arg) + " is not NAME=VALUE");
    const std::string name = arg.substr(0, eq);
    std::string value = arg.substr(eq + 1);
    if (name.empty()) usage_error(who, in_quotes(arg) + " has no name before \"=\"");
    for (char c : name)
      if (is_blank(c) || std::iscntrl(static_cast<unsigned char>(c)))
        usage_error(who, "the name in " + in_quotes(arg) + " has a blank or control character");
    if (!seen.insert(name).second) usage_error(who, in_quotes(name) + " is given twice");
    if (value.rfind("@@", 0) == 0)
      value.erase(0, 1);
    else if (!value.empty() && value[0] == '@')
      value = read_number_file(who, name, value.substr(1));
    params.set_text(name, value);
  }

  const std::string dir = choose_module_dir(modules_option);
  const std::string path = resolve_module(who, module, dir);
  const std::string name = kelvra::module_name(path);
  Loaded loaded = load(who, path, kelvra::ModuleKind::Command);
  if (!have_out) out_dir = "kelvra-out/" + name;

  kelvra::Results results;
  kelvra::journal().clear();
  kelvra::journal().echo = true;
  params.reset_warnings();
  std::fflush(stdout);
  reinterpret_cast<kelvra::CommandEntry>(loaded.entry)(params.handle(), results.handle());
  std::fflush(stdout);

  std::set<std::string> read;
  for (const kelvra::Operation& op : kelvra::journal().operations)
    if (op.op.rfind("MODULE_GET", 0) == 0) read.insert(op.name);
  for (const std::string& given : params.names())
    if (!read.count(given))
      std::fprintf(stderr, "kelvra: warning: %s was given but %s never read it\n", in_quotes(given).c_str(), name.c_str());

  if (results.all().empty()) {
    std::printf("%s handed back no arrays; nothing saved\n", name.c_str());
    return 0;
  }

  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec || !fs::is_directory(out_dir, ec))
    failure(who, "cannot create the output folder " + out_dir + (ec ? ": " + ec.message() : std::string()));

  std::vector<Pending> files;
  std::set<std::string> taken;
  auto file_for = [&](const std::string& stem) {
    std::string candidate = stem + ".txt";
    for (int k = 2; taken.count(candidate); ++k) candidate = stem + "-" + std::to_string(k) + ".txt";
    taken.insert(candidate);
    return out_dir + "/" + candidate;
  };
  for (const kelvra::Result& r : results.all()) {
    const std::string p = file_for(file_stem(r.name));
    files.push_back({p, format_result(r), "saved " + r.name + " " + shape_of(r.extents) + " to " + p});
  }
  // 1-D arrays of one length side by side, in the order handed back.
  std::map<int, std::vector<const kelvra::Result*>> by_length;
  for (const kelvra::Result& r : results.all())
    if (r.extents.size() == 1 && r.extents[0] > 0 && r.values.size() >= std::size_t(r.extents[0]))
      by_length[r.extents[0]].push_back(&r);
  for (const auto& [length, group] : by_length) {
    if (group.size() < 2) continue;
    std::string names;
    for (const kelvra::Result* r : group) names += (names.empty() ? "" : " ") + r->name;
    std::string content = "# " + names + " [" + std::to_string(length) + "]\n";
    for (int i = 0; i < length; ++i) {
      for (std::size_t k = 0; k < group.size(); ++k) {
        if (k) content += ' ';
        append_real(&content, group[k]->values[std::size_t(i)]);
      }
      content += '\n';
    }
    const std::string p = file_for("columns-" + std::to_string(length));
    files.push_back({p, content, "saved " + names + " as columns [" + std::to_string(length) + "] to " + p});
  }
  write_all(who, files);
  for (const Pending& f : files) std::printf("%s\n", f.what.c_str());
  return 0;
}

// ---------------------------------------------------------------- eval

// Parameters a plug-in with a fixed count reads; the multi-dataset function
// reads as many as its own layout says and is not listed.
int fixed_parameter_count(const std::string& plugin) {
  static const std::map<std::string, int> counts = {
      {"kubo_gauss", 3},          {"kubo_lorentz", 3},
      {"kubo_gauss_damped", 4},   {"kubo_gauss_stretched", 5},
      {"kubo_gauss_field", 4},    {"kubo_gauss_field_damped", 5},
      {"kubo_lorentz_field", 4},  {"kubo_lorentz_field_plus_exp", 5},
      {"kubo_lorentz_field_plus_stretched", 10},
      {"kubo_dynamic", 4},        {"kubo_dynamic_stretched", 6},
      {"gauss_dynamic", 4},       {"cos_expdamp", 5},
      {"cos_quaddamp", 5},        {"cos_damped_plus_decay", 7},
      {"stretched_decay", 4},     {"stretched_plus_decay", 6},
      {"quadratic", 3},
  };
  const auto it = counts.find(plugin);
  return it == counts.end() ? 0 : it->second;
}

// The parameter vector handed to a plug-in: the values given, then NaN. A
// plug-in never checks the length of its vector, so the vector is always this
// long: a plug-in reading more than it was given sees NaN, never memory past
// the end.
constexpr std::size_t kParameterSlots = 4096;
constexpr long kMaxPoints = 10000000;

std::vector<float> parse_reals(const std::string& who, const std::string& what, const std::string& text) {
  std::vector<std::string> items;
  std::string bad;
  if (!split_list(text, &items, &bad)) usage_error(who, what + " " + in_quotes(text) + " has " + bad);
  std::vector<float> out;
  for (const std::string& item : items) {
    double v;
    if (!parse_number(item, &v)) usage_error(who, what + ": " + in_quotes(item) + " is not a number");
    out.push_back(std::strtof(item.c_str(), nullptr));  // rounded once, straight to single
  }
  return out;
}

float parse_time(const std::string& who, const std::string& option, const std::string& text) {
  double v;
  if (!parse_number(text, &v) || !std::isfinite(v))
    usage_error(who, option + " " + in_quotes(text) + " is not a finite time");
  return std::strtof(text.c_str(), nullptr);
}

int cmd_eval(const std::vector<std::string>& args, std::string modules_option) {
  const std::string who = "kelvra eval";
  std::string plugin, params_text, from_text, to_text, points_text, times_text;
  bool have_params = false, have_grid = false, have_times = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string v;
    if (is_help(arg)) {
      std::fputs(kEvalHelp, stdout);
      return 0;
    }
    if (take_option(who, "--from", args, &i, &v)) {
      from_text = v;
      have_grid = true;
    } else if (take_option(who, "--to", args, &i, &v)) {
      to_text = v;
      have_grid = true;
    } else if (take_option(who, "--points", args, &i, &v)) {
      points_text = v;
      have_grid = true;
    } else if (take_option(who, "--times", args, &i, &v)) {
      times_text = v;
      have_times = true;
    } else if (take_option(who, "--modules", args, &i, &v)) {
      modules_option = v;
    } else if (arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1])) && arg[1] != '.' &&
               !is_number_list(arg)) {
      unknown_option(who, arg);  // "-1,2,3" and "-inf,0.5,0" are parameter lists, "--x" an option
    } else if (plugin.empty()) {
      plugin = arg;
    } else if (!have_params) {
      params_text = arg;
      have_params = true;
    } else {
      usage_error(who, "unexpected " + in_quotes(arg) + " after the parameters (see kelvra eval --help)");
    }
  }
  if (plugin.empty()) usage_error(who, "no plug-in given (see kelvra eval --help)");
  if (!have_params) usage_error(who, "no parameters given: kelvra eval " + plugin + " P1,P2,...");
  if (have_grid && have_times) usage_error(who, "give either --times or --from/--to/--points, not both");

  if (params_text.rfind("@", 0) == 0) params_text = read_number_file(who, "parameters", params_text.substr(1));
  const std::vector<float> given = parse_reals(who, "the parameters", params_text);
  if (given.empty()) usage_error(who, "no parameters given: kelvra eval " + plugin + " P1,P2,...");
  if (given.size() > kParameterSlots)
    usage_error(who, std::to_string(given.size()) + " parameters exceed the " + std::to_string(kParameterSlots) +
                         " that eval passes");

  std::vector<float> times;
  if (have_times) {
    if (times_text.rfind("@", 0) == 0) times_text = read_number_file(who, "--times", times_text.substr(1));
    times = parse_reals(who, "--times", times_text);
    if (times.empty()) usage_error(who, "--times lists no time");
  } else {
    const float t0 = from_text.empty() ? 0.0f : parse_time(who, "--from", from_text);
    const float t1 = to_text.empty() ? 10.0f : parse_time(who, "--to", to_text);
    long points = 101;
    if (!points_text.empty()) {
      char* end = nullptr;
      errno = 0;
      points = std::strtol(points_text.c_str(), &end, 10);
      if (end == points_text.c_str() || *end || errno == ERANGE || points < 1 || points > kMaxPoints)
        usage_error(who, "--points " + in_quotes(points_text) + " is not a whole number from 1 to " +
                             std::to_string(kMaxPoints));
    }
    for (long i = 0; i < points; ++i) {
      const double t = points == 1 ? double(t0) : double(t0) + (double(t1) - double(t0)) * double(i) / double(points - 1);
      times.push_back(static_cast<float>(t));
    }
  }

  const std::string dir = choose_module_dir(modules_option);
  const std::string path = resolve_module(who, plugin, dir);
  const std::string name = kelvra::module_name(path);
  const int needs = fixed_parameter_count(name);
  if (needs > 0 && given.size() < std::size_t(needs))
    usage_error(who, name + " reads " + std::to_string(needs) + " parameters and " + std::to_string(given.size()) +
                         (given.size() == 1 ? " is" : " are") + " given");
  if (needs > 0 && given.size() > std::size_t(needs))
    std::fprintf(stderr, "kelvra eval: warning: %s reads %d parameters; the other %zu are ignored\n", name.c_str(),
                 needs, given.size() - std::size_t(needs));
  Loaded loaded = load(who, path, kelvra::ModuleKind::Plugin);
  const auto entry = reinterpret_cast<kelvra::PluginEntry>(loaded.entry);

  std::vector<float> P(kParameterSlots, std::nanf(""));
  std::copy(given.begin(), given.end(), P.begin());
  for (float t : times) {
    const float value = entry(P.data(), &t);
    std::printf("%.9g %.9g\n", double(t), double(value));
  }
  if (std::fflush(stdout) != 0) failure(who, "cannot write the values");
  return 0;
}

// ---------------------------------------------------------------- list

int cmd_list(const std::vector<std::string>& args, std::string modules_option) {
  const std::string who = "kelvra list";
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string v;
    if (is_help(args[i])) {
      std::fputs(kListHelp, stdout);
      return 0;
    }
    if (take_option(who, "--modules", args, &i, &v))
      modules_option = v;
    else if (!args[i].empty() && args[i][0] == '-')
      unknown_option(who, args[i]);
    else
      usage_error(who, "unexpected " + in_quotes(args[i]) + " (see kelvra list --help)");
  }
  const std::string dir = choose_module_dir(modules_option);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) failure(who, "the module folder " + dir + " does not exist");
  std::vector<std::string> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code fec;
    if (p.extension() == ".so" && fs::is_regular_file(p, fec)) files.push_back(p.string());
  }
  if (ec) failure(who, "cannot read the module folder " + dir + ": " + ec.message());
  std::sort(files.begin(), files.end());
  std::printf("modules in %s:\n", dir.c_str());
  if (files.empty()) std::printf("  (none)\n");
  for (const std::string& path : files) {
    const std::string name = kelvra::module_name(path);
    std::string why;
    const kelvra::ModuleKind kind = kelvra::module_kind(path, &why);
    const std::string entry = kelvra::entry_name(name);
    std::string note;
    if (kind == kelvra::ModuleKind::NotAModule) {
      note = why;
    } else {
      try {
        kelvra::Library lib(path);
        lib.symbol(entry);
      } catch (const std::runtime_error& e) {
        note = one_line(e.what());
      }
    }
    std::printf("  %-36s %-8s %s%s%s\n", name.c_str(), kelvra::kind_name(kind), entry.c_str(),
                note.empty() ? "" : "  -- ", note.c_str());
  }
  return 0;
}

int dispatch(const std::vector<std::string>& all) {
  std::string modules_option;
  std::size_t i = 0;
  for (; i < all.size(); ++i) {
    std::string v;
    if (is_help(all[i])) {
      std::fputs(kMainHelp, stdout);
      return 0;
    }
    if (take_option("kelvra", "--modules", all, &i, &v)) {
      modules_option = v;
      continue;
    }
    if (!all[i].empty() && all[i][0] == '-') unknown_option("kelvra", all[i]);
    break;
  }
  if (i == all.size()) {
    std::fputs(kMainHelp, stderr);
    return kUsageError;
  }
  const std::string command = all[i];
  const std::vector<std::string> rest(all.begin() + long(i) + 1, all.end());
  if (command == "run") return cmd_run(rest, modules_option);
  if (command == "eval") return cmd_eval(rest, modules_option);
  if (command == "list") return cmd_list(rest, modules_option);
  if (command == "help") {
    const std::string topic = rest.empty() ? "" : rest[0];
    std::fputs(topic == "run" ? kRunHelp : topic == "eval" ? kEvalHelp : topic == "list" ? kListHelp : kMainHelp,
               stdout);
    return 0;
  }
  usage_error("kelvra", "unknown command " + in_quotes(command) + " (commands: run, eval, list, help; see kelvra --help)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "info") == 0) return cmd_info(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "histograms") == 0) return cmd_histograms(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "asymmetry") == 0) return cmd_asymmetry(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "fit") == 0) return cmd_fit(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "plot") == 0) return cmd_plot(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "fft") == 0) return cmd_fft(argc - 1, argv + 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return dispatch(args);
  } catch (const CliError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.line.c_str());
    return e.code;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kelvra: %s\n", one_line(e.what()).c_str());
    return kFailure;
  }
}
