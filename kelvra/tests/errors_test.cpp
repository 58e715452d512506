// The one error type: each older exception type is a KelvraError of its
// kind, and the program's exit status is the kind's, whichever command
// meets the error.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "analysis/data/reduction.h"
#include "analysis/fit/fit_types.h"
#include "analysis/fit/model.h"
#include "analysis/fit/problem.h"
#include "analysis/msr/msr.h"
#include "analysis/plot/plot.h"
#include "analysis/spectra/fft.h"
#include "analysis/userfn/userfn.h"
#include "kelvra/cli.h"
#include "kelvra/tests/run_kelvra.h"
#include "runtime/loader.h"
#include "runtime/plugin_call.h"
#include "runtime/tests/fixture.h"
#include "support/error.h"
#include "support/output_set.h"

namespace {

using support::ErrorKind;
using support::KelvraError;

// Kind, exit status and Python class as docs/errors.md states them.
TEST(Errors, EachKindHasItsExitStatusAndPythonClass) {
  const struct {
    ErrorKind kind;
    const char* name;
    int exit_code;
    const char* python_class;
  } want[] = {{ErrorKind::usage, "usage", 2, "InputError"},  {ErrorKind::input, "input", 2, "FitFileError"},
              {ErrorKind::data, "data", 1, "DataError"},     {ErrorKind::output, "output", 1, "OutputError"},
              {ErrorKind::cancelled, "cancelled", 130, ""}, {ErrorKind::internal, "internal", 1, "CallError"}};
  ASSERT_EQ(std::size(want), std::size(support::kErrorKinds));
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(support::facts(w.kind).kind, w.kind);  // the rows are in the enum's order
    EXPECT_EQ(support::facts(w.kind).name, w.name);
    EXPECT_EQ(support::exit_code(w.kind), w.exit_code);
    EXPECT_EQ(support::facts(w.kind).python_class, w.python_class);
  }
}

TEST(Errors, TheOlderTypesAreKelvraErrorsOfTheirKind) {
  const struct {
    const char* type;
    std::function<void()> thrower;
    ErrorKind kind;
  } cases[] = {
      {"CliError (usage_error)", [] { kelvra::usage_error("kelvra x", "wrong"); }, ErrorKind::usage},
      {"CliError (failure)", [] { kelvra::failure("kelvra x", "failed"); }, ErrorKind::data},
      {"FitFileError", [] { throw analysis::fit::FitFileError("a.toml", 3, "fit.method", "expected"); }, ErrorKind::input},
      {"MsrError", [] { throw analysis::msr::MsrError("a.msr", 4, "unknown"); }, ErrorKind::input},
      {"ModelError", [] { throw analysis::fit::ModelError("no such function"); }, ErrorKind::input},
      {"UserFunctionError", [] { throw analysis::userfn::UserFunctionError("no entry"); }, ErrorKind::input},
      {"ParameterError", [] { throw kelvra::ParameterError("too few"); }, ErrorKind::input},
      {"DataError", [] { throw analysis::DataError("cannot read"); }, ErrorKind::data},
      {"ReductionError", [] { throw analysis::ReductionError("period", "no period 2"); }, ErrorKind::data},
      {"SpectrumError", [] { throw analysis::spectra::SpectrumError("too few points"); }, ErrorKind::data},
      {"OutputSetError", [] { throw support::OutputSetError("cannot write"); }, ErrorKind::output},
      {"PlotError", [] { throw analysis::plot::PlotError("cannot draw"); }, ErrorKind::output},
      {"Cancelled", [] { throw analysis::fit::Cancelled(); }, ErrorKind::cancelled},
      {"ModuleError", [] { throw kelvra::ModuleError("not found", false); }, ErrorKind::internal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    try {
      c.thrower();
      ADD_FAILURE() << "nothing thrown";
    } catch (const KelvraError& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
  }
  // Where it is known, the error carries its file, line and key.
  const analysis::fit::FitFileError f("a.toml", 3, "fit.method", "expected \"chi2\"");
  EXPECT_EQ(f.file(), "a.toml");
  EXPECT_EQ(f.line(), 3);
  EXPECT_EQ(f.key(), "fit.method");
  EXPECT_EQ(analysis::ReductionError("period", "x").key, "period");
  const kelvra::CliError usage(ErrorKind::usage, "kelvra x: wrong");
  EXPECT_EQ(usage.code, 2);
  EXPECT_STREQ(usage.what(), "kelvra x: wrong");
}

// The program's status for each kind, met through real commands.
TEST(Errors, TheProgramExitsWithTheKindsStatus) {
  kelvra::ScratchDir dir;
  const std::string run = std::string(TOOLKIT_SOURCE_DIR) + "/data/runs/32482.NXS";
  std::ofstream("bad.toml") << "[[data]]\nfile = \"" << run << "\"\nforward = { histograms = \"1-16\" }\n"
                            << "backward = { histograms = \"17-32\" }\nrange = [0.1, 10.0]\n\n[parameters]\nasym = 0.2\n"
                            << "\n[model]\nasymmetry = \"exp_decay(asym, rate, 0)\"\n";
  std::ofstream("junk.nxs") << "not a run\n";
  std::filesystem::create_directory("mine");
  std::ofstream("mine/notes.txt") << "my own notes\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    ErrorKind kind;
    const char* says;
  } cases[] = {
      {"a wrong command line", {"asymmetry", run, "--pack", "zero", "--forward", "1", "--backward", "2"},
       ErrorKind::usage, "--pack \"zero\""},
      {"a fit file's model naming no plug-in", {"fit", "bad.toml", "--out", "o1"}, ErrorKind::input,
       "model.asymmetry: unknown plug-in exp_decay"},
      {"a file that is no run", {"asymmetry", "junk.nxs", "--forward", "1", "--backward", "2"}, ErrorKind::data,
       "is not a file this toolkit reads"},
      {"a folder holding another's files",
       {"asymmetry", run, "--forward", "1-16", "--backward", "17-32", "--dead-time", "none", "--out", "mine"},
       ErrorKind::output,
       "notes.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kelvra_test::Outcome o = kelvra_test::kelvra(c.args);
    EXPECT_EQ(o.status, support::exit_code(c.kind)) << o.err;
    // One error line (notes on the data may come before it).
    int errors = 0;
    for (const std::string& line : kelvra_test::lines_of(o.err))
      errors += line.find(": note: ") == std::string::npos && line.find(": warning: ") == std::string::npos;
    EXPECT_EQ(errors, 1) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

}  // namespace
