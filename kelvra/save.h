// Saving what a command module handed back: one text file per array (and the
// 1-D arrays of one length side by side), written as one set.
//
// The files are one output set (support/output_set.h): written and synced in
// a fresh folder beside the output folder (".NAME.kelvra-PID") and swapped in
// whole, so the output folder holds either the whole previous set or the
// whole new one, also across a crash or a kill. The folder must be new,
// empty, or hold only files an earlier set listed; anything else (a user's
// file, a result saved there by hand) is refused before a byte is written.
#ifndef KELVRA_SAVE_H
#define KELVRA_SAVE_H

#include <string>
#include <vector>

#include "host/store.h"

namespace kelvra {

// The text of one handed-back array: a column-file header (support/columns.h:
// "# written by: kelvra run", "# array: NAME [extents]", the column names),
// then lines of
// n1 columns (column-major, first index along the line); more dimensions:
// a blank line after each n2 lines. Reals with 9 significant digits.
std::string format_result(const Result& r);

// Saves every result in `out_dir` as one set and returns one line per file
// ("saved echo [9] to res/echo.txt"). Throws CliError (exit 1) when the set
// cannot be saved; nothing is changed then.
std::vector<std::string> save_results(const std::string& who, const std::string& out_dir,
                                      const std::vector<Result>& results);

}  // namespace kelvra

#endif
