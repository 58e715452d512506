// Spin systems from Python: the polarisation of a system file over numpy
// times, or its lifetime average over fields, through the same rule as
// `kelvra spins` (spins/run.h). The engine keeps no shared state, so a call
// runs with the GIL released and without the toolkit's lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "python/src/bindings.h"
#include "spins/run.h"

namespace py = pybind11;

namespace kelvra_py {
namespace {

py::dict spins_call(const std::string& path, std::optional<py::array_t<double, py::array::c_style | py::array::forcecast>> t,
                    std::optional<py::array_t<double, py::array::c_style | py::array::forcecast>> fields,
                    const std::map<std::string, double>& values, std::optional<double> field,
                    std::optional<int> powder, std::optional<double> accuracy, int threads) {
  if (t.has_value() == fields.has_value()) throw InputError("kelvra.spins: give either t (µs) or fields (G)");
  const auto& x = t ? *t : *fields;
  const std::vector<double> xs(x.data(), x.data() + x.size());
  std::vector<double> y;
  std::string average, used;
  std::vector<double> used_values;
  {
    py::gil_scoped_release release;
    try {
      const spins::SystemFile file = spins::SystemFile::read(path);
      spins::Request r;
      r.set.assign(values.begin(), values.end());
      r.field_G = field;
      r.orientations = powder;
      r.accuracy = accuracy;
      r.threads = threads > 0 ? threads : int(std::max(1u, std::thread::hardware_concurrency()));
      const spins::Configured c = spins::configure(file, r);
      int grid = 1;
      if (t) {
        y = spins::polarisation(c.system, xs, &grid);
      } else {
        y = spins::lifetime_scan(c.system, xs, &grid);
      }
      average = spins::describe_average(c.system, grid);
      used = spins::describe_values(file, c.values);
    } catch (const spins::FileError& e) {
      throw InputError(e.what());
    } catch (const spins::SystemError& e) {
      throw InputError(e.what());
    }
  }
  py::array_t<double> out(std::vector<py::ssize_t>(x.shape(), x.shape() + x.ndim()));
  std::copy(y.begin(), y.end(), out.mutable_data());
  py::dict d;
  d["P"] = out;
  d["average"] = average;
  d["parameters"] = used;
  return d;
}

}  // namespace

void bind_spins(py::module_& m) {
  m.def("spins", &spins_call, py::arg("path"), py::arg("t"), py::arg("fields"), py::arg("values"), py::arg("field"),
        py::arg("powder"), py::arg("accuracy"), py::arg("threads"),
        "P(t) of a spin system file at times t (µs), or its lifetime average at fields (G).");
}

}  // namespace kelvra_py
