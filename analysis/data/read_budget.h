// The memory the run readers of one process may hold at once for the counts
// they are building. A sequence reads its runs on every core; each reader is
// bounded by its file (2^25 NeXus counts, 2^24 MUD bins), but sixteen at
// their bounds together would pass any machine's memory. So a reader, once
// its file has told it how many counts it will build and before it
// allocates them, reserves their bytes from this one budget and holds them
// until it returns; a reader whose reservation does not fit waits for others
// to finish. A reservation is always granted when nothing else is held, so a
// single read never waits, and each reader reserves once, so readers never
// wait on each other in a circle.
#ifndef ANALYSIS_DATA_READ_BUDGET_H
#define ANALYSIS_DATA_READ_BUDGET_H

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace analysis {

class ReadBudget {
 public:
  explicit ReadBudget(std::size_t limit) : limit_(limit) {}

  // Bytes held from the budget, given back when it goes.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
    Reservation& operator=(Reservation&& o) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { release(); }
    void release();

   private:
    friend class ReadBudget;
    ReadBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside what is held (or nothing is held).
  Reservation reserve(std::size_t bytes);

  std::size_t limit() const;
  // A new limit (for a program that knows its memory, and the tests); the
  // peak starts anew.
  void set_limit(std::size_t limit);
  std::size_t held() const;
  std::size_t waiting() const;  // readers waiting for room
  std::size_t peak() const;     // the most held at once

  // The process's budget: 1 GiB, or half the address-space limit
  // (ulimit -v) when that is smaller.
  static ReadBudget& process();

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t limit_, held_ = 0, waiting_ = 0, peak_ = 0;
};

}  // namespace analysis

#endif
