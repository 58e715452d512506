// The fit file (TOML): data blocks, parameters, the model, fit options and an
// optional sequence of runs, read into a FitProblem (problem.h). Every key is
// checked, histogram lists and grouping-file groups are read into numbers; a
// mistake is reported once, as "FILE:LINE: KEY: what is wrong", before any
// data file is read or anything written.
#ifndef ANALYSIS_FIT_FITFILE_H
#define ANALYSIS_FIT_FITFILE_H

#include <memory>
#include <string>
#include <vector>

#include "analysis/fit/problem.h"

namespace analysis::fit {

// The problem under the name of the file it is read from (older callers use it).
using FitFile = FitProblem;

// Reads and checks the file (syntax, keys, types, bounds). Throws FitFileError.
FitProblem read_fit_file(const std::string& path);

// The same for a fit file's text given in memory (a translated set-up),
// named `path` in messages; relative data paths are taken from its folder.
FitProblem read_fit_text(const std::string& text, const std::string& path);

// The set-up mistakes a fit cannot start with that need no data: every
// parameter fixed; a likelihood fit of counts with a subtracted background
// (Poisson counts cannot be negative: the background is fitted as N_bkg).
// One "FILE:LINE: KEY: what" per mistake, none when the set-up is sound.
std::vector<std::string> check_setup(const FitProblem& f);

// Builds the model and checks it against the parameters: every name the
// model uses (through each block's map) must be a parameter, every free
// parameter must be used. Throws FitFileError at the [model] or map key.
void check_model(const FitProblem& f, const Model& model);

// The model of the file's [model] table, checked as above. Throws FitFileError.
std::unique_ptr<Model> build_model(const FitProblem& f);

// A fit block from reduced data: cuts it to the range, maps the parameters.
// Throws FitFileError (empty range) naming the block's key.
Block make_block(const FitProblem& f, std::size_t which, const Model& model, const Series& series);

}  // namespace analysis::fit

#endif
