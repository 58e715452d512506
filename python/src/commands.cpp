// Command modules run through the stand-in host library from Python.
//
// run() types each input from its Python value (int, float, str, sequences and
// numpy arrays of them), calls the module's entry once with the GIL released
// through the runtime's one staged command-module call (runtime/command_call.h),
// as `kelvra run` does, and returns the handed-back arrays (numpy, shaped by
// their extents, in the host's column-major order), the console lines and the
// files the module wrote: they wait in a staging folder and reach the current
// folder only when the call is accepted. A relaxation plug-in, and a file name
// leading out through "..", are refused before any call. A module that
// refuses, or that reports a file it could not write, and (unless lenient) an
// input the module read as another kind, a list shorter than it read, or one
// it needed and was not given, give a "failure" line, which the package raises
// as ModuleRefused.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <climits>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/command_call.h"
#include "python/src/bindings.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace kelvra_py {
namespace {

std::int32_t to_int32(const py::handle& v, const std::string& name) {
  const long long x = v.cast<long long>();
  if (x < INT32_MIN || x > INT32_MAX)
    throw InputError("kelvra.run: \"" + name + "\" = " + std::to_string(x) + " is outside the 32-bit integers");
  return std::int32_t(x);
}

bool is_integer(const py::handle& v) {
  return py::isinstance<py::int_>(v) || py::isinstance<py::bool_>(v) ||
         py::isinstance(v, py::module_::import("numpy").attr("integer"));
}

void set_input(kelvra::Params& params, const std::string& name, const py::handle& v) {
  if (is_integer(v)) return params.set_int(name, to_int32(v, name));
  if (py::isinstance<py::float_>(v) || py::isinstance(v, py::module_::import("numpy").attr("floating")))
    return params.set_real(name, static_cast<float>(v.cast<double>()));
  if (py::isinstance<py::str>(v)) return params.set_string(name, v.cast<std::string>());
  if (py::isinstance<py::array>(v) || py::isinstance<py::sequence>(v)) {
    py::array a = py::module_::import("numpy").attr("asarray")(v);
    const char kind = a.dtype().kind();
    if (kind == 'i' || kind == 'u' || kind == 'b') {
      std::vector<std::int32_t> out;
      for (const py::handle& x : a.attr("ravel")(py::str("F")).attr("tolist")()) out.push_back(to_int32(x, name));
      return params.set_int_array(name, std::move(out));
    }
    if (kind == 'f') {
      auto f = py::array_t<float, py::array::f_style | py::array::forcecast>::ensure(a);
      return params.set_real_array(name, std::vector<float>(f.data(), f.data() + f.size()));
    }
  }
  throw InputTypeError("kelvra.run: \"" + name + "\" must be an int, a float, a str or a sequence of numbers, not " +
                       std::string(py::str(py::type::of(v).attr("__name__"))));
}

// Modules stay loaded between calls, as in a host session: their module-level
// state (inputs kept from the last call, caches) carries over.
kelvra::CommandModule& command(const std::string& module) {
  static std::map<std::string, std::unique_ptr<kelvra::CommandModule>> modules;
  auto it = modules.find(module);
  if (it == modules.end()) {
    try {
      it = modules.emplace(module, std::make_unique<kelvra::CommandModule>(module)).first;
    } catch (const kelvra::ModuleError& e) {
      throw InputError(std::string("kelvra.run: ") + e.what() +
                       (e.wrong_kind ? "; evaluate it with kelvra.eval" : ""));
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("kelvra.run: ") + e.what());
    }
  }
  return *it->second;
}

py::dict run(const std::string& module, const py::dict& inputs, bool lenient) {
  ToolkitCall one;  // the host's journal and stores are process-wide
  kelvra::CommandModule& cmd = command(module);
  kelvra::Params params;
  for (const auto& [k, v] : inputs) set_input(params, k.cast<std::string>(), v);
  kelvra::Results results;
  kelvra::CommandOptions options;
  options.lenient = lenient;
  std::optional<kelvra::StagedCall> staged;
  try {
    staged.emplace(".", params);
  } catch (const kelvra::ParentPathInput& e) {
    throw InputError(std::string("kelvra.run: ") + e.what());
  }
  kelvra::CommandOutcome outcome;
  std::vector<std::string> written;
  {
    py::gil_scoped_release release;
    try {
      outcome = staged->call(cmd, params, results, options);
    } catch (const fs::filesystem_error& e) {
      throw std::runtime_error("kelvra.run: cannot run " + cmd.name() + " in a staging folder: " + e.what());
    }
    // Refused or failed: the module's files go with the staging folder.
    if (outcome.accepted()) written = staged->commit();
  }
  py::list console;
  for (const std::string& line : outcome.console) console.append(line);
  std::string failure;
  if (!outcome.failures.empty()) failure = outcome.failures.front();
  for (const kelvra::ReadIssue& issue : outcome.issues) {
    if (!failure.empty()) failure += "; ";
    failure += "kelvra.run: " + cmd.name() + " reads \"" + issue.name + "\" as " + issue.asked + ", " + issue.given;
  }
  if (!outcome.issues.empty()) failure += " (see lenient=True)";
  py::list files;
  for (const std::string& name : written) files.append(name);
  py::dict arrays;
  // Inputs refused: what the module handed back came from values of its own.
  if (outcome.issues.empty())
    for (const kelvra::Result& r : results.all()) {
      std::vector<py::ssize_t> shape(r.extents.begin(), r.extents.end());
      std::vector<py::ssize_t> strides(shape.size());
      py::ssize_t stride = sizeof(float);
      for (std::size_t i = 0; i < shape.size(); ++i) {
        strides[i] = stride;
        stride *= shape[i];
      }
      py::array_t<float> a(shape, strides);
      std::copy(r.values.begin(), r.values.end(), a.mutable_data());
      arrays[py::str(r.name)] = a;
    }
  py::list unread;
  for (const std::string& name : outcome.unread) unread.append(name);
  py::dict out;
  out["module"] = module;
  out["arrays"] = arrays;
  out["console"] = console;
  out["files"] = files;
  out["unread"] = unread;
  out["failure"] = failure.empty() ? py::object(py::none()) : py::object(py::str(failure));
  return out;
}

}  // namespace

void bind_commands(py::module_& m) {
  m.def("run", &run, py::arg("module"), py::arg("inputs"), py::arg("lenient") = false,
        "Runs a command module once; returns its arrays, console lines, files and any failure line.");
}

}  // namespace kelvra_py
