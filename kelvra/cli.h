// What every kelvra subcommand shares: its errors, its options and the way
// numbers and lists are typed on the command line.
//
// A subcommand reports a wrong command line or a failed run by throwing
// CliError, the toolkit's one error type (support/error.h) of kind usage
// (usage_error: exit 2) or of the failure's kind (failure: exit 1); the
// dispatcher prints the one line on standard error and exits with the code
// the kind has (support::exit_code).
#ifndef KELVRA_CLI_H
#define KELVRA_CLI_H

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "runtime/loader.h"
#include "support/error.h"

namespace kelvra {

using support::ErrorKind;
using support::KelvraError;

constexpr int kUsageError = support::exit_code(ErrorKind::usage);  // the command line itself is wrong
constexpr int kFailure = support::exit_code(ErrorKind::data);      // a module or file could not be had or written, or the module failed

// A refusal as the program shows it: `line` is "kelvra COMMAND: what", the
// whole line on standard error; `code` the exit status of its kind.
struct CliError : KelvraError {
  CliError(ErrorKind kind, const std::string& line_)
      : KelvraError(kind, line_), code(support::exit_code(kind)), line(line_) {}
  int code;
  std::string line;
};

[[noreturn]] void usage_error(const std::string& who, const std::string& text);
// A failed run; `kind` says of what (data: a file or module could not be
// had or did not do it; output: the results could not be written).
[[noreturn]] void failure(const std::string& who, const std::string& text, ErrorKind kind = ErrorKind::data);

// Messages from the dynamic loader may carry line breaks; an error is one line.
std::string one_line(std::string s);
std::string in_quotes(const std::string& s);

// The words after the subcommand, walked one by one. Options take a value as
// "--name value" or "--name=value".
class Args {
 public:
  Args(std::string who, int argc, char** argv);  // argv[0] is the subcommand word
  const std::string& who() const { return who_; }
  bool done() const { return i_ >= words_.size(); }
  const std::string& peek() const { return words_[i_]; }
  std::string next() { return words_[i_++]; }
  // True (and the value taken) when the current word is the option `name`.
  bool option(const std::string& name, std::string* value);
  // True (and the word taken) when the current word is the flag `name`.
  bool flag(const std::string& name);
  bool help();  // "--help" or "-h"
  // True when any word is "--help" or "-h" (the subcommands over data files
  // answer it wherever it stands, also as an option's value).
  bool wants_help() const;
  // True when the current word looks like an option ("-x", "--x"), not a
  // number list such as "-1,2" or "-inf".
  bool at_option() const;
  [[noreturn]] void unknown_option() const;
  [[noreturn]] void unexpected() const;
  // Takes the current word as the command line's one FILE: a word starting
  // with "-" (other than "-" itself) is an unknown option, a second FILE a
  // wrong command line.
  void file(std::string* file);

 private:
  std::string who_;
  std::vector<std::string> words_;
  std::size_t i_ = 0;
};

// ---------------------------------------------------------------- option tables
//
// Each subcommand declares its options once, in a table; the parser and the
// "--help" text both come from it, so the two cannot drift apart.
//
// Spelling: an option is lower case with dashes between words ("--dead-time",
// "--view-pack"); the same setting in a fit file is the same words with
// underscores ("dead_time", "view_pack"). Older spellings stay accepted as
// aliases ("--deadtime"), so scripts written against them keep working.
enum class OptionKind {
  Flag,    // takes no value
  Text,    // any text (a name, a file)
  Int,     // a whole number
  Real,    // a finite real
  List,    // a list ("1-16", "1,2,3")
  Range,   // FIRST:LAST bin ranges
  Choice,  // one of the words its help names
  Folder,  // a folder
};

struct OptionSpec {
  std::string name;   // "--dead-time"
  OptionKind kind;
  std::string value;  // what the help shows after the name: "N", "FIRST:LAST"; "" for a flag
  std::string default_text;  // shown as "(default ...)"; "" when there is none to show
  std::string help;          // may hold line breaks; continuation lines are indented
  std::vector<std::string> aliases = {};  // older spellings still accepted
  std::vector<std::string> choices = {};  // a Choice's words; any other value is refused
};

// Dashes to underscores, the leading "--" dropped: the key the option's
// setting has in a fit file ("--dead-time" -> "dead_time").
std::string fit_file_key(const std::string& option_name);

struct CommandTable {
  std::string usage;   // the "usage: ..." lines
  std::string about;   // what the command does, before the options
  std::vector<OptionSpec> options;
  std::string after;   // output form and examples, after the options
  // The option named `name` or one of its aliases, or nullptr.
  const OptionSpec* find(const std::string& word) const;
  // The whole "--help" text.
  std::string help() const;
};

// What a command line gave, by the options' canonical names.
class ParsedOptions {
 public:
  bool help = false;  // "--help" or "-h" was given
  bool has(const std::string& name) const;
  // The value as typed ("" when not given); the last one given counts.
  const std::string& text(const std::string& name) const;
  // Every value given, in order (an option that may be repeated: --data).
  std::vector<std::string> all(const std::string& name) const;
  void set(const std::string& name, std::string value);

 private:
  std::vector<std::pair<std::string, std::string>> given_;
};

// Walks the words: every option of the table (by name or alias, "--x v" or
// "--x=v"); "--help"/"-h" ends the walk with `help` set; a word that looks like an option but is none is
// an unknown option (exit 2); any other word goes to `positional`, which
// must take it (args.next() or args.file()).
template <class Positional>
ParsedOptions parse_options(Args& args, const CommandTable& table, Positional positional);

// "--out" names a folder for every subcommand. A value ending in one of
// `extensions` (".png", ".toml": a file name, as some commands once took) is
// refused with one line saying the form now (`where` names the file written
// into DIR), exit 2, rather than made into a folder of that name.
void refuse_file_as_out(const std::string& who, const std::string& out, const std::vector<std::string>& extensions,
                        const std::string& where);

// A folder that one command fills as one set (it holds the set's list,
// support/output_set.h) is replaced whole by that command's next run, which
// refuses what it did not write: no other command writes into it or into a
// folder inside it. Throws CliError (exit 1) when `dir` or its parent holds
// a set's list; `own` names the files of the caller's own set in `dir`.
void refuse_other_set(const std::string& who, const std::string& dir, const std::vector<std::string>& own = {});

// "--modules DIR" handled the same way by every subcommand that loads modules.
bool modules_option(Args& args);
// The same as a table row, and its effect once parsed.
OptionSpec modules_spec();
void use_modules(const ParsedOptions& parsed);

// A module named on the command line, found (kelvra::find_module), checked
// to be of the kind the subcommand calls (calling an entry through the wrong
// shape would read the wrong arguments), loaded, and its entry resolved.
// Throws CliError (exit 1) when any step fails.
struct LoadedModule {
  std::string path;
  std::string name;  // the deliverable name
  Library library;
  void* entry;
};
LoadedModule load_module(const std::string& who, const std::string& name_or_path, ModuleKind want);

// A list of reals as typed ("1,2,3", "1 2 3", "@FILE" of whitespace-separated
// numbers), each rounded once to single precision. `what` names it in errors.
std::vector<float> parse_reals(const std::string& who, const std::string& what, std::string text);
// The same list in double precision, each finite (times and fields of the
// double-precision engines: spins).
std::vector<double> parse_doubles(const std::string& who, const std::string& what, std::string text);
// One finite real (a time, a bound).
float parse_finite(const std::string& who, const std::string& what, const std::string& text);
// One finite real in double precision (an analysis setting: an efficiency,
// a phase, a time bound).
double parse_number(const std::string& who, const std::string& what, const std::string& text);
// A whole number from `low` to `high`.
long parse_count(const std::string& who, const std::string& what, const std::string& text, long low, long high);

// Reads @FILE: whitespace-separated numbers, each checked, returned as text
// (blank-separated) so that a module's read still decides their kind. Only a
// regular file is read (a FIFO or a device would block or never end).
std::string read_number_file(const std::string& who, const std::string& name, const std::string& path);

// The frame of a subcommand over data files, fits and figures: "--help" or
// "-h" anywhere prints `help` and returns 0; otherwise body(args) runs and
// returns the exit code. What the analysis layer throws (a file that cannot
// be read, reduced or written) becomes the subcommand's one error line, its
// exit status the error's kind's (a fit file's mistake 2, a file that cannot
// be read 1); a CliError passes through to the dispatcher as it is.
template <class Body>
int run_subcommand(const std::string& who, int argc, char** argv, const char* help, Body body) {
  Args args(who, argc, argv);
  if (args.wants_help()) {
    std::fputs(help, stdout);
    return 0;
  }
  try {
    return body(args);
  } catch (const CliError&) {
    throw;
  } catch (const KelvraError& e) {
    throw CliError(e.kind(), who + ": " + one_line(e.what()));
  } catch (const std::exception& e) {
    failure(who, one_line(e.what()), ErrorKind::internal);
  }
}

bool take_table_option(Args& args, const CommandTable& table, ParsedOptions* out);

template <class Positional>
ParsedOptions parse_options(Args& args, const CommandTable& table, Positional positional) {
  ParsedOptions out;
  while (!args.done()) {
    if (args.help()) {  // answered at once, as it stands
      out.help = true;
      return out;
    }
    if (take_table_option(args, table, &out)) continue;
    if (args.at_option()) args.unknown_option();
    positional(args);
  }
  return out;
}

// The same frame with the help text from the command's table.
template <class Body>
int run_subcommand(const std::string& who, int argc, char** argv, const CommandTable& table, Body body) {
  const std::string help = table.help();
  return run_subcommand(who, argc, argv, help.c_str(), body);
}

}  // namespace kelvra

#endif
