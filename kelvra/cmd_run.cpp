// kelvra run: one call of a command module's entry over the inputs typed on
// the command line, then the arrays it handed back saved as one set.
//
// Values typed on the command line carry no kind: each is kept as text and
// the module's own read decides what it is ("N=100000000" is an integer to
// MODULE_GET_INT, "HL=0" a real to MODULE_GET_REAL, "fname=out.txt" a string,
// "deadt=0.1,0.2" an array). Only the reads show what the module needed, so
// the inputs are judged after the call: a read that found its name missing,
// a value of another kind, or a list shorter than its count makes the command
// line wrong (exit 2) unless --lenient is given; a refusal or failure line
// of the module makes the run failed (exit 1). Either way nothing is saved,
// and the files the module wrote itself, kept in a staging folder during the
// call, never reach the current folder.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "kelvra/save.h"
#include "host/store.h"
#include "host/text.h"
#include "runtime/command_call.h"

using namespace kelvra;
using kelvra::OptionKind;

namespace {

const char* const kRunAbout =
    "Loads the command module MODULE (a name in the module folder or a path), calls\n"
    "its entry once with the inputs NAME=VALUE, shows its console lines, and saves\n"
    "each array it hands back in DIR (default: kelvra-out/MODULE under the current\n"
    "folder), then prints the names and shapes it saved. Files the module writes\n"
    "itself (a simulator's \"R    1.DAT\", a result file named by \"fname\") are\n"
    "written in a staging folder and moved into the current folder only when the\n"
    "run is accepted (a file named by an absolute path is written where it says).\n"
    "\n"
    "VALUE is kept as typed and the module's read decides its kind:\n"
    "  N=100000000          an integer where the module reads an integer\n"
    "  HL=0  TH=1.5e-2      a real where the module reads a real (an integer is too)\n"
    "  fname=sites.txt      a string where the module reads a string (up to 255 characters)\n"
    "  deadt=0.1,0.2,0.1    a list where the module reads an array (commas and/or blanks)\n"
    "  counts=@hist.txt     a list read from a file of whitespace-separated numbers\n"
    "  label=@@x            the text \"@x\" (a leading \"@@\" stands for one \"@\")\n"
    "Every input the module reads must be given, of the kind it reads, and a list\n"
    "at least as long as the count it reads: otherwise kelvra names each such input\n"
    "(what the module read, what was given), saves nothing and exits with status 2.\n"
    "With --lenient such inputs only warn and the module keeps its own values (a\n"
    "short list fills its first elements). A NAME given but never read is reported.\n"
    "A string longer than the module's buffer is cut, with a warning.\n"
    "\n"
    "When the module refuses the run or cannot write a file (a console line\n"
    "\"<module>: <what is wrong>; <consequence>\"), kelvra says so on standard error,\n"
    "saves nothing and exits with status 1. Either way none of the module's own\n"
    "files lands in the current folder.\n"
    "\n"
    "Saved files, one per array, \"NAME.txt\", each a column file: \"# written by:\n"
    "kelvra run\", \"# array: NAME [extents]\", then a \"#\" line naming the columns:\n"
    "  a 1-D array: one value per line;\n"
    "  a 2-D array (n1, n2): n2 lines of n1 columns (column-major, first index along\n"
    "  the line); more dimensions: lines of n1 columns, a blank line after each n2;\n"
    "  1-D arrays of equal length also go side by side into \"columns-LENGTH.txt\",\n"
    "  a column file: \"# written by: kelvra run\", \"# rows: LENGTH\", then a\n"
    "  \"#\" line naming the columns (the arrays' names), which kelvra plot reads.\n"
    "Reals are written with 9 significant digits, so they read back exactly.\n"
    "The set is saved all or none: DIR is replaced as a whole by the new set, so it\n"
    "must be new, empty, or a folder of earlier kelvra results.\n"
;

const char* const kRunExample =
    "example:\n"
    "  kelvra run mc_dynamic_gauss N=2000000000 PW=0.01 HW=5 HL=0 D=1.5707964 RUNNO=1 TH=1 --out run1\n"
    "  gnuplot -e \"plot 'run1/columns-2000.txt' using 1:2:3 with yerrorbars\" -p\n";

const CommandTable& run_table() {
  static const CommandTable t{"usage: kelvra run MODULE [NAME=VALUE ...] [--out DIR] [--lenient] [--modules DIR]\n",
                              kRunAbout,
                              {{"--out", OptionKind::Folder, "DIR", "kelvra-out/MODULE",
                                "the folder the arrays are saved in, replaced as a whole by the new set"},
                               {"--lenient", OptionKind::Flag, "", "",
                                "inputs missing, of another kind or too short only warn"},
                               modules_spec()},
                              kRunExample};
  return t;
}

// Every NAME=VALUE checked and stored as text before the module is loaded.
void store_inputs(const std::string& who, const std::vector<std::string>& values, Params* params) {
  std::set<std::string> seen;
  for (const std::string& arg : values) {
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
    params->set_text(name, value);
  }
}

}  // namespace

int cmd_run(int argc, char** argv) {
  Args args("kelvra run", argc, argv);
  const std::string& who = args.who();
  std::string module, out_dir;
  bool have_out = false, lenient = false;
  std::vector<std::string> values;
  const ParsedOptions o = parse_options(args, run_table(), [&](Args& a) {
    if (!a.peek().empty() && a.peek()[0] == '-') a.unknown_option();
    if (module.empty())
      module = a.next();
    else
      values.push_back(a.next());
  });
  if (o.help) {
    std::fputs(run_table().help().c_str(), stdout);
    return 0;
  }
  use_modules(o);
  if (o.has("--out")) out_dir = o.text("--out"), have_out = true;
  lenient = o.has("--lenient");
  if (module.empty()) usage_error(who, "no module given (see kelvra run --help)");

  Params params;
  store_inputs(who, values, &params);
  std::string path;
  try {
    path = find_module_of_kind(module, ModuleKind::Command);
  } catch (const ModuleError& e) {
    failure(who, one_line(e.what()) + (e.wrong_kind ? "; evaluate it with kelvra eval" : ""));
  }
  std::optional<CommandModule> loaded;
  try {
    loaded.emplace(path);
  } catch (const std::exception& e) {
    failure(who, one_line(e.what()));
  }
  const std::string& name = loaded->name();
  if (!have_out) out_dir = "kelvra-out/" + name;

  // The module writes its own files into a staging folder; they are moved
  // into the current folder only once the run is accepted.
  std::optional<StagedCall> staged;
  try {
    staged.emplace(".", params);
  } catch (const ParentPathInput& e) {
    usage_error(who, in_quotes(e.name) + " = " + in_quotes(e.value) + " leads out through \"..\", " +
                         ParentPathInput::advice);
  }
  Results results;
  CommandOptions options;
  options.lenient = lenient;
  options.echo = true;
  CommandOutcome outcome;
  try {
    outcome = staged->call(*loaded, params, results, options);
  } catch (const std::filesystem::filesystem_error& e) {
    failure(who, "cannot run " + name + " in a staging folder: " + one_line(e.what()));
  }

  for (const std::string& given : outcome.unread)
    std::fprintf(stderr, "kelvra: warning: %s was given but %s never read it\n", in_quotes(given).c_str(), name.c_str());
  int status = 0;
  for (const ReadIssue& issue : outcome.issues) {
    std::fprintf(stderr, "%s: %s reads %s as %s, %s; nothing saved (see --lenient)\n", who.c_str(), name.c_str(),
                 in_quotes(issue.name).c_str(), issue.asked.c_str(), issue.given.c_str());
    status = kUsageError;
  }
  for (const std::string& line : outcome.failures) {
    std::fprintf(stderr, "%s: %s failed, nothing saved: %s\n", who.c_str(), name.c_str(), line.c_str());
    if (status == 0) status = kFailure;
  }
  if (status != 0) return status;

  std::vector<std::string> lines;
  if (!results.all().empty()) lines = save_results(who, out_dir, results.all());
  try {
    staged->commit();
  } catch (const std::exception& e) {
    failure(who, one_line(e.what()));
  }
  if (results.all().empty()) {
    std::printf("%s handed back no arrays; nothing saved\n", name.c_str());
    return 0;
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
