// The one form of the toolkit's column files: a header of '#' lines, then
// rows of numbers separated by blanks.
//
//     # plugin: kubo_dynamic
//     # parameters: 1,0.5,0.2,0
//     # time_us kubo_dynamic
//     0 1
//     0.1 0.996...
//
// Every header line but the last is "# key: value" (metadata: what made the
// file, with what); the last names the columns, one word each, with the unit
// as a suffix where there is one ("time_us", "field_G"). A reader takes the
// '#' lines up to the first row.
#ifndef SUPPORT_COLUMNS_H
#define SUPPORT_COLUMNS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

struct ColumnHeader {
  std::vector<std::pair<std::string, std::string>> metadata;  // in order
  std::vector<std::string> columns;
  // The value of `key`, or nullptr.
  const std::string* find(std::string_view key) const;
};

// The header lines, each ending in '\n'. A key must not hold ": " or a line
// break, a column name no blank; values have their line breaks shown as blanks.
std::string format_column_header(const ColumnHeader& header);

// The header at the top of `text`: false when the text does not begin with a
// header of this form (no '#' line, or a '#' line before the last that is
// not "# key: value").
bool parse_column_header(std::string_view text, ColumnHeader* out);

// The program that wrote a column file, from the start of its text: the
// value of a first line "# written by: PROGRAM", or PROGRAM of the bare first
// line "# PROGRAM" that files written before the form above carried
// ("# kelvra asymmetry", "# kelvra t0"). "" when it names none: a file
// anyone may have written.
std::string written_by(std::string_view head);

// written_by() of the file at `path`, from its first line; "" when the file
// cannot be read.
std::string written_by_file(const std::string& path);

}  // namespace support

#endif
