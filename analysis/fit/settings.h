// The reduction and fit settings, each declared once: its fit-file key, its
// kind of value, default, unit, help, where in a fit file it is written and
// which front ends take it.
//
// The front ends spell a setting from its key: the fit file as the key
// ("dead_time"), the command line as dashes ("--dead-time"), Python as the
// key (a keyword argument dead_time=). `kelvra asymmetry` builds its option
// rows and --help lines from this table, the fit-file reader its accepted
// keys, and docs/settings.md is written from it; tests fail when a front end
// the table names lacks the setting or spells it otherwise. Adding a setting
// is one row here and its implementation in each front end it names.
#ifndef ANALYSIS_FIT_SETTINGS_H
#define ANALYSIS_FIT_SETTINGS_H

#include <string>
#include <string_view>
#include <vector>

namespace analysis::fit {

// Where in a fit file a setting is written.
enum SettingPlace : unsigned {
  kDataBlock = 1u << 0,  // a [[data]] block's own key
  kGroupSide = 1u << 1,  // a key inside forward = { ... }, backward = { ... }, group = { ... }
  kFitTable = 1u << 2,   // the [fit] table
};

// The front ends that take a setting.
enum SettingFrontEnd : unsigned {
  kCommandLine = 1u << 0,  // `kelvra asymmetry` (data-block settings) or `kelvra fit` ([fit] settings)
  kFitFileKey = 1u << 1,   // the TOML fit file
  kPython = 1u << 2,       // kelvra.asymmetry() (data-block settings) or kelvra.fit() ([fit] settings)
};

struct Setting {
  std::string_view key;           // the fit file's key: "dead_time"
  std::string_view type;          // the kind of value, in words: "\"file\", \"none\" or a list of µs"
  std::string_view value;         // what --help shows after the option: "file|none"
  std::string_view default_text;  // "" when there is none to state
  std::string_view unit;          // "µs", "bins", "" when dimensionless or not a number
  std::string_view help;          // one paragraph, the same in every front end
  unsigned places;                // SettingPlace bits
  unsigned front_ends;            // SettingFrontEnd bits
  std::string_view older = {};    // an older spelling still accepted ("deadtime"), or ""
};

const std::vector<Setting>& settings();
// The row of `key`; throws std::out_of_range for a key the table lacks (a
// front end asking for an undeclared setting is a programming error).
const Setting& setting(std::string_view key);
// "--dead-time" for "dead_time".
std::string option_name(std::string_view key);
// The keys written in `place` (a fit-file reader's accepted keys).
std::vector<std::string> keys_in(SettingPlace place);
// docs/settings.md: the reference table of every setting and its spellings.
std::string settings_reference();

}  // namespace analysis::fit

#endif
