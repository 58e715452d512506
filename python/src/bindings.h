// The parts of the extension module _kelvra, each registering its functions.
#ifndef PYTHON_BINDINGS_H
#define PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

namespace kelvra_py {

void bind_plugins(pybind11::module_& m);
void bind_commands(pybind11::module_& m);
void bind_analysis(pybind11::module_& m);

}  // namespace kelvra_py

#endif
