// User functions: a relaxation function a user writes in C or C++ and the
// fit model calls by name, without a rebuild of the toolkit.
//
// The source holds one function with this entry (C linkage):
//
//     extern "C" const int kelvra_parameters = 4;                        // how many
//     extern "C" const char kelvra_parameter_names[] = "asym w lT lL";   // optional, blank-separated
//     extern "C" void kelvra_function(const double* p, const double* t_us, double* out, long n);
//
// kelvra_function fills out[i] = f(t_us[i]; p) for i < n (times in µs, the
// parameters as the model passes them, in double). It is called from several
// threads at once (a sequence's runs, a global search's starts), so it keeps
// no state between calls. The function's name is the file's stem
// (zfmagexp.cpp: zfmagexp).
//
// A source (.c, .cc, .cpp, .cxx) is compiled on first use with the system
// compiler ($CC or cc, $CXX or c++; -O2 -fPIC -shared) into a cache keyed by
// the compiler, its flags and the source's bytes: $KELVRA_CACHE_DIR, else
// $XDG_CACHE_HOME/kelvra, else ~/.cache/kelvra; a built library (.so) is
// loaded as it is. Either runs with the user's rights, as any plug-in does.
#ifndef ANALYSIS_USERFN_USERFN_H
#define ANALYSIS_USERFN_USERFN_H

#include <stdexcept>
#include <string>
#include <vector>
#include "support/error.h"

namespace analysis::userfn {

// A source that cannot be read, compiled or loaded, or an entry missing;
// the message is one line naming the file.
struct UserFunctionError : support::KelvraError {
  explicit UserFunctionError(const std::string& what) : support::KelvraError(support::ErrorKind::input, what) {}
};

using Entry = void (*)(const double* p, const double* t_us, double* out, long n);

struct Function {
  std::string name;
  std::string file;     // the source or library it came from (canonical path)
  std::string library;  // the library loaded
  int parameters = 0;
  std::vector<std::string> parameter_names;  // empty when the source names none
  Entry entry = nullptr;
};

// Loads the file's function (compiling a source on first use) and registers
// it under its name for the process; loading the same file again returns
// the one registration. Throws UserFunctionError, also for a name taken by
// a plug-in or by another file's function.
const Function& load(const std::string& path);

// The function registered under `name`, or null.
const Function* find(const std::string& name);

// The folder compiled sources are kept in (not created here).
std::string cache_folder();

}  // namespace analysis::userfn

#endif
