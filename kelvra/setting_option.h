// A command-line option row made from the settings table
// (analysis/fit/settings.h): its name, value form, default, help and older
// spelling are the table's, so `--help`, the fit file and Python cannot
// drift apart. What stays the command line's own is how the word is parsed.
#ifndef KELVRA_SETTING_OPTION_H
#define KELVRA_SETTING_OPTION_H

#include <string>
#include <string_view>
#include <vector>

#include "analysis/fit/settings.h"
#include "kelvra/cli.h"

namespace kelvra {

// `default_text`, when given, says the default as this command has it (an
// option that overrides a fit file's key: "the fit file's [fit] starts, else 1").
inline OptionSpec setting_option(std::string_view key, OptionKind kind, std::vector<std::string> choices = {},
                                 std::string default_text = {}) {
  const analysis::fit::Setting& s = analysis::fit::setting(key);
  OptionSpec o{analysis::fit::option_name(key), kind, std::string(s.value),
               default_text.empty() ? std::string(s.default_text) : std::move(default_text), std::string(s.help)};
  if (kind == OptionKind::Flag) o.value.clear(), o.default_text.clear();  // given or not: nothing to show
  if (!s.older.empty()) o.aliases.push_back(analysis::fit::option_name(s.older));
  o.choices = std::move(choices);
  return o;
}

}  // namespace kelvra

#endif
