/*
 * Evaluates P(t) through two caches, most recently used first. A request tries the stored curves,
 * then the stored lines at the same values, and only then instantiates and diagonalises. Either
 * miss stores its result at the front and drops the oldest entry beyond eight.
 */
#include "spins/term.h"

#include <algorithm>

namespace spins {

namespace {
constexpr std::size_t kCached = 8;
}

Term::Term(const std::string& path) : file_(SystemFile::read(path)) {}

void Term::evaluate(const double* values, const double* t, std::size_t n, double* out) {
  const std::vector<double> v(values, values + file_.parameters().size());
  for (auto it = curves_.begin(); it != curves_.end(); ++it)
    if (it->values == v && it->times.size() == n && std::equal(t, t + n, it->times.begin())) {
      std::copy(it->curve.begin(), it->curve.end(), out);
      if (it != curves_.begin()) {
        // The entry is moved out first, because erase destroys it and invalidates the iterator.
        CachedCurve c = std::move(*it);
        curves_.erase(it);
        curves_.push_front(std::move(c));
      }
      return;
    }
  const Lines* found = nullptr;
  for (auto it = lines_.begin(); it != lines_.end(); ++it)
    if (it->values == v) {
      if (it != lines_.begin()) {
        CachedLines c = std::move(*it);
        lines_.erase(it);
        lines_.push_front(std::move(c));
      }
      found = &lines_.front().lines;
      break;
    }
  if (!found) {
    const System s = file_.instantiate(v);
    // Chosen once per Term; later values reuse this grid even if they would need another.
    if (orientations_ == 0) orientations_ = choose_orientations(s, t, n);
    lines_.push_front({v, lines(s, orientations_)});
    ++computed_;
    if (lines_.size() > kCached) lines_.pop_back();
    // Taken after the insertion and trimming, so it points at the stored entry.
    found = &lines_.front().lines;
  }
  CachedCurve c{v, std::vector<double>(t, t + n), std::vector<double>(n)};
  spins::evaluate(*found, t, n, c.curve.data());
  std::copy(c.curve.begin(), c.curve.end(), out);
  curves_.push_front(std::move(c));
  if (curves_.size() > kCached) curves_.pop_back();
}

}  // namespace spins
