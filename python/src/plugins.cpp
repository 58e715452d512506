// The plug-in catalogue and plug-in evaluation over numpy arrays.
//
// eval() computes the curve as the fitter's model does: through the
// catalogue's model curve where the plug-in has one (one vectorised call:
// the toolkit's closed forms bit for bit their exported entries, the closed
// forms of the original nineteen their formula in double rounded once), and
// otherwise, or with entry=True, through the exported entry once per time
// point, as `kelvra eval` does. The parameter vector is checked as the
// runtime's one plug-in call (runtime/plugin_call.h) checks it: refused when
// the plug-in (or, for the multi-dataset function, its layout) would read
// more than the values given.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "runtime/loader.h"
#include "python/src/bindings.h"
#include "relax/catalogue.h"
#include "runtime/plugin_call.h"

namespace py = pybind11;

namespace kelvra_py {
namespace {

py::dict describe_plugin(const catalogue::Plugin& p) {
  py::list params;
  for (const catalogue::Parameter& q : p.parameters) {
    py::dict d;
    d["name"] = std::string(q.name);
    d["unit"] = std::string(q.unit);
    d["meaning"] = std::string(q.meaning);
    params.append(d);
  }
  py::dict d;
  d["name"] = std::string(p.name);
  d["entry"] = std::string(p.entry);
  d["summary"] = std::string(p.summary);
  d["formula"] = std::string(p.formula);
  d["parameters"] = params;
  d["variable"] = p.variable;
  return d;
}

const catalogue::Plugin& find_plugin(const std::string& name) {
  const catalogue::Plugin* p = catalogue::find(name);
  if (!p) throw UnknownName("kelvra: no plug-in \"" + name + "\" (kelvra.plugins() lists them)");
  return *p;
}

// Loaded plug-ins stay loaded for the life of the interpreter, as a host keeps
// them; each keeps its own module-level state (caches, traces). A fit's
// stateless plug-ins are kept here too (keep_model_plugins), so that the
// next fit's model does not load their libraries again.
kelvra::PluginCall& loaded(const catalogue::Plugin& p) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<kelvra::PluginCall>, std::less<>> plugins;
  std::lock_guard<std::mutex> hold(lock);
  auto it = plugins.find(p.name);
  if (it == plugins.end()) {
    try {
      it = plugins.emplace(std::string(p.name), std::make_unique<kelvra::PluginCall>(p.name)).first;
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("kelvra: ") + e.what());
    }
  }
  return *it->second;
}

}  // namespace

void keep_model_plugins(const std::string& model) {
  auto boundary = [&](std::size_t i) {
    const char c = model[i];
    return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_');
  };
  for (const catalogue::Plugin& p : catalogue::plugins()) {
    if (!p.model) continue;  // only the stateless closed forms
    for (std::size_t at = model.find(p.name); at != std::string::npos; at = model.find(p.name, at + 1)) {
      std::size_t end = at + p.name.size();
      while (end < model.size() && model[end] == ' ') ++end;
      if ((at == 0 || boundary(at - 1)) && end < model.size() && model[end] == '(') {
        try {
          loaded(p);
        } catch (const std::exception&) {
          // Not loadable here: the fit said so already, or will.
        }
        break;
      }
    }
  }
}

namespace {

py::array_t<float> eval(const std::string& name, const std::vector<double>& params,
                        const py::array_t<float, py::array::c_style | py::array::forcecast>& t, bool entry) {
  const catalogue::Plugin& p = find_plugin(name);
  if (params.empty()) throw InputError("kelvra.eval: no parameters given");
  std::vector<float> P(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) P[i] = static_cast<float>(params[i]);
  try {
    kelvra::checked_read_count(p, P);
  } catch (const kelvra::ParameterError& e) {
    throw InputError(std::string("kelvra.eval: ") + e.what());
  }
  kelvra::PluginCall& plugin = loaded(p);

  py::array_t<float> out(t.request().shape);
  const float* in = t.data();
  float* values = out.mutable_data();
  const py::ssize_t points = t.size();
  {
    ToolkitCall one;
    py::gil_scoped_release release;
    if (const catalogue::Curve model = entry ? nullptr : plugin.model_entry())
      model(P.data(), in, values, std::int64_t(points));
    else
      kelvra::evaluate_curve(plugin.entry, P, std::span<const float>(in, std::size_t(points)), values);
  }
  return out;
}

}  // namespace

void bind_plugins(py::module_& m) {
  m.def(
      "plugins",
      [] {
        py::list out;
        for (const catalogue::Plugin& p : catalogue::plugins()) out.append(describe_plugin(p));
        return out;
      },
      "Every relaxation plug-in with its entry, formula and parameters.");
  m.def(
      "describe", [](const std::string& name) { return describe_plugin(find_plugin(name)); }, py::arg("name"),
      "One plug-in's entry, formula and parameters (name, unit, meaning).");
  m.def("eval", &eval, py::arg("name"), py::arg("params"), py::arg("t"), py::arg("entry") = false,
        "Evaluates a plug-in at every time in t (µs); returns float32 of t's shape.");
}

}  // namespace kelvra_py
