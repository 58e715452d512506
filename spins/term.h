// A spin system as a factor of a fit model: spins("FILE", p1, p2, ...)
// (analysis/fit/model.cpp). The values arrive in the order of the file's
// `parameters`; the factor is P(t) of the system at those values, computed
// in double over the whole time grid at once.
//
// Caching: the lines of P(t) (one diagonalisation per orientation) are kept
// for the last eight parameter vectors, and the curves for the last eight
// (parameter vector, time grid) pairs, compared exactly, so that the
// blocks of a global fit that share the spin parameters, and the finite
// differences over the model's other parameters, cost no new diagonalisation.
//
// A powder in a field whose file does not fix `orientations` has its grid
// chosen for the file's `accuracy` at the first evaluation (its values and
// times) and kept for every later one, so that χ² is a smooth function of
// the parameters during a fit.
#ifndef SPINS_TERM_H
#define SPINS_TERM_H

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "spins/engine.h"
#include "spins/system_file.h"

namespace spins {

class Term {
 public:
  explicit Term(const std::string& path);  // throws FileError
  const std::string& path() const { return file_.path(); }
  const std::vector<std::string>& parameters() const { return file_.parameters(); }
  // out[i] = P(t_i) at `values` (parameters().size() of them). Throws
  // SystemError where the values make no system (a zero distance).
  void evaluate(const double* values, const double* t_us, std::size_t n, double* out);
  // How often the lines were computed (diagonalisations over the grid).
  long computed() const { return computed_; }
  int orientations() const { return orientations_; }

 private:
  struct CachedLines {
    std::vector<double> values;
    Lines lines;
  };
  struct CachedCurve {
    std::vector<double> values, times, curve;
  };
  SystemFile file_;
  int orientations_ = 0;  // 0: not chosen yet
  std::deque<CachedLines> lines_;
  std::deque<CachedCurve> curves_;
  long computed_ = 0;
};

}  // namespace spins

#endif
