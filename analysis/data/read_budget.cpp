/*
 * Counts the bytes held against a limit under one mutex. reserve blocks on a condition variable
 * until its bytes fit, then returns a move-only Reservation; release, which the destructor also
 * runs, gives the bytes back and wakes the waiters. A new limit wakes them too, since their test
 * reads it.
 */
#include "analysis/data/read_budget.h"

#include <sys/resource.h>

#include <algorithm>

namespace analysis {

ReadBudget::Reservation& ReadBudget::Reservation::operator=(Reservation&& o) noexcept {
  if (this != &o) {
    // What this object held goes back first, since overwriting budget_ would lose track of those
    // bytes.
    release();
    budget_ = o.budget_;
    bytes_ = o.bytes_;
    o.budget_ = nullptr;
  }
  return *this;
}

void ReadBudget::Reservation::release() {
  if (!budget_) return;
  {
    const std::lock_guard<std::mutex> lock(budget_->mutex_);
    budget_->held_ -= bytes_;
  }
  budget_->room_.notify_all();
  budget_ = nullptr;
}

ReadBudget::Reservation ReadBudget::reserve(std::size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  // Comparing with limit_ - bytes after bytes <= limit_ cannot wrap round: with limit 100 and 80
  // held, 20 fit and 30 wait.
  room_.wait(lock, [&] { return held_ == 0 || (bytes <= limit_ && held_ <= limit_ - bytes); });
  --waiting_;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  Reservation r;
  r.budget_ = this;
  r.bytes_ = bytes;
  return r;
}

std::size_t ReadBudget::limit() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

void ReadBudget::set_limit(std::size_t limit) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    limit_ = limit;
    peak_ = held_;
  }
  room_.notify_all();
}

std::size_t ReadBudget::held() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::size_t ReadBudget::waiting() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

std::size_t ReadBudget::peak() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

ReadBudget& ReadBudget::process() {
  static ReadBudget budget([] {
    std::size_t limit = std::size_t(1) << 30;
    rlimit lim{};
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
      limit = std::min<std::size_t>(limit, std::size_t(lim.rlim_cur / 2));
    return limit;
  }());
  return budget;
}

}  // namespace analysis
