// A fit model: a sum of products of relaxation plug-ins,
//
//     cos_expdamp(asym, gamma_mu*field, phase, 0, 0) * stretched_decay(1, rate, beta, 0) + bg
//
// Each plug-in argument is an arithmetic expression (muparser) of parameter
// names, numbers and the constants gamma_mu and pi; a factor may also be such an
// expression on its own: a time-independent scale, or, when it uses the time
// t (µs), a function of time written out (a user's own relaxation function,
// "asym*(2/3*cos(w*t)*exp(-lT*t) + exp(-lL*t)/3)"), evaluated in double at
// every time of the grid. A plug-in's arguments cannot use t. The arguments are worked
// out once per parameter set, rounded to single precision as the host hands
// them over. A plug-in with a model curve in the catalogue computes the
// whole time grid in one vectorised call: the toolkit's own closed forms bit
// for bit their exported entry's points, the closed forms of the original
// nineteen their formula in double rounded once (catalogue::Plugin::model);
// every other plug-in (the field, dynamic and multi-dataset functions of the
// nineteen, the tabulated ones) is called through its exported entry, one
// time point per call. A factor spins("FILE", e1, ...) is the polarisation
// of the spin system FILE (spins/term.h) at those arguments, computed in
// double (not rounded to single precision) and cached on their values.
#ifndef ANALYSIS_FIT_MODEL_H
#define ANALYSIS_FIT_MODEL_H

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/constants.h"
#include "support/error.h"

namespace analysis::fit {

using analysis::kGammaMu;
using analysis::kGammaMuMHzPerG;

// A model text that cannot be used: unknown plug-in, wrong argument count,
// bad arithmetic. The message names the piece of text at fault.
struct ModelError : support::KelvraError {
  explicit ModelError(const std::string& what, support::ErrorKind kind = support::ErrorKind::input)
      : support::KelvraError(kind, what) {}
};

// The model cannot be evaluated at the fit's start values: a mistake in the
// fit file's start values or model, reported at the model's key.
struct StartNotFinite : ModelError {
  using ModelError::ModelError;
};

class Model {
 public:
  // Parses and checks `text` against the plug-in catalogue and loads the
  // plug-ins (from kelvra::module_dir()). Throws ModelError.
  explicit Model(const std::string& text);
  // With private instances of its plug-ins (kelvra::private_library), so
  // that models on different threads share no plug-in state.
  enum class Instances { shared, private_ };
  Model(const std::string& text, Instances instances);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The parameter names the text uses, in order of first use; evaluate()
  // takes their values in this order.
  const std::vector<std::string>& parameters() const;
  const std::string& text() const;

  // The unit of a parameter where the model shows it: passed bare as a
  // plug-in argument (the catalogue's unit; "" for the data's own unit or a
  // pure number), or as gamma_mu*NAME for an angular frequency ("G"). Empty
  // when the model does not tell.
  std::string unit(const std::string& parameter) const;

  // a(t_i) for i < n, with values[k] the value of parameters()[k].
  void evaluate(const double* values, const double* t_us, std::size_t n, double* out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace analysis::fit

#endif
