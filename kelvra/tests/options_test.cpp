// The option tables the subcommands declare: parsing by name and by an
// older spelling, the value forms, the one-line errors, and the help text
// that comes from the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvra/cli.h"

namespace {

using kelvra::CliError;
using kelvra::CommandTable;
using kelvra::OptionKind;
using kelvra::ParsedOptions;

const CommandTable& table() {
  static const CommandTable t{"usage: demo FILE [--dead-time file|none] [--pack N] [--json]\n",
                              "Demonstrates the table.\n",
                              {{"--dead-time", OptionKind::Choice, "file|none", "file", "how counts are corrected",
                                {"--deadtime"}, {"file", "none"}},
                               {"--part", OptionKind::Choice, "WHICH", "power", "the part shown", {}, {"power", "real", "imaginary"}},
                               {"--pack", OptionKind::Int, "N", "1", "bins summed into one"},
                               {"--json", OptionKind::Flag, "", "", "JSON instead"},
                               {"--out", OptionKind::Folder, "DIR", "", "the folder written"}},
                              "example:\n  demo run.nxs\n"};
  return t;
}

struct Parsed {
  ParsedOptions options;
  std::vector<std::string> positional;
};

Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "demo");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  kelvra::Args args("demo", int(argv.size()), argv.data());
  Parsed p;
  p.options = kelvra::parse_options(args, table(), [&](kelvra::Args& a) { p.positional.push_back(a.next()); });
  return p;
}

// The error line a wrong command line gives, and that it is exit 2.
std::string refusal(const std::vector<std::string>& words) {
  try {
    parse(words);
  } catch (const CliError& e) {
    EXPECT_EQ(e.code, kelvra::kUsageError) << e.line;
    EXPECT_EQ(e.line.find('\n'), std::string::npos) << e.line;
    return e.line;
  }
  ADD_FAILURE() << "accepted";
  return "";
}

TEST(OptionTable, NameAliasAndBothValueFormsGiveTheSameSetting) {
  const std::vector<std::vector<std::string>> spellings = {
      {"--dead-time", "none"}, {"--dead-time=none"}, {"--deadtime", "none"}, {"--deadtime=none"}};
  for (const auto& words : spellings) {
    std::vector<std::string> line = {"run.nxs"};
    line.insert(line.end(), words.begin(), words.end());
    const Parsed p = parse(line);
    EXPECT_TRUE(p.options.has("--dead-time")) << words[0];
    EXPECT_EQ(p.options.text("--dead-time"), "none") << words[0];
    EXPECT_FALSE(p.options.has("--deadtime")) << "an alias is stored under the option's name";
    EXPECT_EQ(p.positional, std::vector<std::string>{"run.nxs"});
  }
}

TEST(OptionTable, LastValueCountsFlagsAndNumberListsArePositional) {
  const Parsed p = parse({"--pack", "4", "-1,2", "--json", "--pack=8", "-inf,0.5"});
  EXPECT_EQ(p.options.text("--pack"), "8");
  EXPECT_TRUE(p.options.has("--json"));
  EXPECT_FALSE(p.options.has("--out"));
  EXPECT_EQ(p.options.text("--out"), "");
  EXPECT_EQ(p.positional, (std::vector<std::string>{"-1,2", "-inf,0.5"}));
  EXPECT_TRUE(parse({"--pack", "2", "-h", "--bogus"}).options.help) << "help answers as it stands";
  // A repeatable option keeps every value, in order (fit --data DIR --data DIR).
  const Parsed twice = parse({"--out", "a", "x", "--out=b"});
  EXPECT_EQ(twice.options.all("--out"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(twice.options.all("--pack"), std::vector<std::string>{});
}

TEST(OptionTable, WrongCommandLinesAreOneLineExitTwo) {
  const struct {
    std::vector<std::string> words;
    std::string says;
  } cases[] = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"--dead"}, "unknown option \"--dead\""},  // no abbreviations
      {{"--pack"}, "option --pack needs a value"},
      {{"--json=yes"}, "option --json takes no value"},
      {{"--out="}, "option --out needs a folder"},
      {{"--deadtime", "some"}, "--dead-time \"some\" is neither \"file\" nor \"none\""},  // named as the table does
      {{"--part=phase"}, "--part \"phase\" is none of \"power\", \"real\" or \"imaginary\""},
  };
  for (const auto& c : cases) {
    const std::string line = refusal(c.words);
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_EQ(line.rfind("demo: ", 0), 0u) << line;
  }
}

TEST(OptionTable, HelpShowsEveryOptionWithValueDefaultAndOlderSpelling) {
  const std::string help = table().help();
  EXPECT_EQ(help.rfind("usage: demo FILE", 0), 0u);
  for (const char* want : {"Demonstrates the table.", "  --dead-time file|none", "(default file)",
                           "also spelled", "--deadtime\n", "  --pack N", "(default 1)", "  --json", "  --out DIR",
                           "example:\n  demo run.nxs\n"})
    EXPECT_NE(help.find(want), std::string::npos) << want << "\n" << help;
  for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_LE(end - at, 80u) << help.substr(at, end - at);
}

// The rule that ties the command line to fit files: the same words, dashes
// on the command line, underscores in the file.
TEST(OptionTable, FitFileKeyIsTheOptionsWordsWithUnderscores) {
  const std::pair<const char*, const char*> cases[] = {
      {"--dead-time", "dead_time"}, {"--view-pack", "view_pack"}, {"--pack", "pack"},
      {"--period", "period"},       {"--t0", "t0"},               {"--background", "background"}};
  for (const auto& [option, key] : cases) EXPECT_EQ(kelvra::fit_file_key(option), key);
}

}  // namespace
