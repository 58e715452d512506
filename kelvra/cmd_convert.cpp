// kelvra convert SETUP.msr [--out DIR] [--data DIR]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/msr/msr.h"
#include "kelvra/cli.h"
#include "kelvra/commands.h"
#include "kelvra/output.h"

namespace {

using kelvra::OptionKind;

const kelvra::CommandTable& convert_table() {
  static const kelvra::CommandTable t{
      "usage: kelvra convert SETUP.msr [--out DIR] [--data DIR]\n",
      "Translates a musrfit set-up into the toolkit's fit file: data blocks from its\n"
      "RUN blocks, parameters from FITPARAMETER, the model from THEORY and FUNCTIONS,\n"
      "the fit options from COMMANDS, every musrfit convention turned into the\n"
      "toolkit's (README: musrfit set-ups). Each translated msr line is quoted as a\n"
      "comment above what it became. The fit file goes to DIR/SETUP.toml (the\n"
      "set-up's name with .toml; run files named relative to DIR, the folder made\n"
      "if needed), or to standard output (absolute run-file paths).\n",
      {{"--out", OptionKind::Folder, "DIR", "standard output", "the folder the fit file is written into"},
       {"--data", OptionKind::Folder, "DIR", "",
        "a further folder to look for run files in (after the set-up's own folder and its data/ folder); may be "
        "given again"}},
      "Exit status: 0 written, 1 the file could not be written, 2 a wrong command\n"
      "line or a set-up line that cannot be translated (FILE:LINE: what).\n"
      "\n"
      "example:\n"
      "  kelvra convert analysis/msr/examples/test-histo-PSI-BIN.msr --data data/runs\n"
      "                 --out kelvra-out/fese-toml\n"
      "  (writes kelvra-out/fese-toml/test-histo-PSI-BIN.toml)\n"};
  return t;
}

}  // namespace

int cmd_convert(int argc, char** argv) {
  return kelvra::run_subcommand("kelvra convert", argc, argv, convert_table(), [](kelvra::Args& args) {
    const std::string& who = args.who();
    std::string file;
    const kelvra::ParsedOptions o =
        kelvra::parse_options(args, convert_table(), [&](kelvra::Args& a) { a.file(&file); });
    const std::string& out = o.text("--out");
    analysis::msr::TranslateOptions options;
    options.data_dirs = o.all("--data");
    if (file.empty()) kelvra::usage_error(who, "no musrfit set-up given (see kelvra convert --help)");
    kelvra::refuse_file_as_out(who, out, {".toml"}, "the fit file is DIR/" +
                                                        std::filesystem::path(file).stem().string() + ".toml");
    if (analysis::msr::classify(file) == analysis::msr::FileKind::mud_run)
      kelvra::usage_error(who, file + ": a TRIUMF MUD run file (binary), not a musrfit set-up");
    if (!out.empty()) options.relative_to = out;
    analysis::msr::Translation t;
    try {
      t = analysis::msr::translate(analysis::msr::read_setup(file), options);
    } catch (const analysis::msr::MsrError& e) {
      kelvra::usage_error(who, kelvra::one_line(e.what()) + "; nothing written");
    }
    if (out.empty()) {
      std::fputs(t.toml.c_str(), stdout);
      return 0;
    }
    const std::string name = std::filesystem::path(file).stem().string() + ".toml";
    std::fprintf(stdout, "written: %s\n", kelvra::write_output(who, out, name, t.toml).c_str());
    for (const auto& note : t.notes) std::fprintf(stdout, "note: %s\n", note.c_str());
    return 0;
  });
}
