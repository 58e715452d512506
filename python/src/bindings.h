// The parts of the extension module _kelvra, each registering its functions.
#ifndef PYTHON_BINDINGS_H
#define PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace kelvra_py {

// The package's own refusals, each raised as a kelvra.KelvraError that is
// also the Python error such a refusal has always been: an argument's value
// (kelvra.InputError, a ValueError), a name of no plug-in (kelvra.UnknownName,
// a KeyError), an argument of a kind the call cannot take (kelvra.InputTypeError,
// a TypeError). Any other C++ exception of a call is kelvra.CallError (a
// RuntimeError): a module that cannot be loaded, a staging folder that cannot
// be made.
struct InputError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
struct UnknownName : std::out_of_range {
  using std::out_of_range::out_of_range;
};
struct InputTypeError : std::logic_error {
  using std::logic_error::logic_error;
};

// One toolkit call at a time: the plug-ins keep module-level state (caches,
// traces) shared by eval and the fitter, the host's journal is process-wide,
// and the HDF4 and plotting libraries are not thread-safe. Long calls release
// the GIL and hold this instead, so other Python threads run meanwhile.
// Acquire it only with the GIL released (ToolkitCall does), never the other way round.
std::mutex& toolkit_mutex();

class ToolkitCall {
 public:
  ToolkitCall() {
    pybind11::gil_scoped_release release;
    hold_ = std::unique_lock<std::mutex>(toolkit_mutex());
  }

 private:
  std::unique_lock<std::mutex> hold_;
};

// Keeps the libraries of the stateless plug-ins (those with a model curve)
// that the model text calls loaded for the rest of the session: a fit's
// model loads and unloads its plug-ins, some 0.15 ms each time.
void keep_model_plugins(const std::string& model);

void bind_plugins(pybind11::module_& m);
void bind_commands(pybind11::module_& m);
void bind_analysis(pybind11::module_& m);
void bind_spins(pybind11::module_& m);

}  // namespace kelvra_py

#endif
