// _kelvra: the toolkit's C++ side as a Python extension. The package
// kelvra/__init__.py wraps it; users import kelvra, never _kelvra.
#include <pybind11/pybind11.h>

#include "python/src/bindings.h"

// Never destroyed: at exit it stays locked (analysis.cpp) while daemon
// threads may still wait on it.
std::mutex& kelvra_py::toolkit_mutex() {
  static std::mutex& m = *new std::mutex;
  return m;
}

PYBIND11_MODULE(_kelvra, m) {
  m.doc() = "The muSR toolkit: relaxation plug-ins, command modules and the analysis layer.";
  kelvra_py::bind_plugins(m);
  kelvra_py::bind_commands(m);
  kelvra_py::bind_analysis(m);
  kelvra_py::bind_spins(m);
}
