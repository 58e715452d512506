// Where the subcommands over data files put what they make: a text file
// written whole or not at all, standard output, and the name of a figure.
#ifndef KELVRA_OUTPUT_H
#define KELVRA_OUTPUT_H

#include <string>

namespace kelvra {

// Writes `content` to `dir`/`name` (the folder made if needed) through a
// temporary that replaces the file only once complete, and returns the path.
// Throws CliError (exit 1) when the folder or the file cannot be written.
std::string write_output(const std::string& who, const std::string& dir, const std::string& name,
                         const std::string& content);

// `content` to standard output, or to dir/name when a folder was given (then
// a line "wrote PATH (what)" on standard output). Returns the path written,
// or "" for standard output.
std::string emit(const std::string& who, const std::string& dir, const std::string& name, const std::string& content,
                 const std::string& what);

// A figure is drawn as .png, .svg or .pdf, told by its name; any other name
// given to `option` is a wrong command line.
void check_figure_name(const std::string& who, const std::string& option, const std::string& path);

// "--view-pack N": how many points a figure averages into one for display.
int parse_view_pack(const std::string& who, const std::string& text);

}  // namespace kelvra

#endif
