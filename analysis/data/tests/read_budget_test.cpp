// The readers' shared memory budget: a reservation that does not fit waits
// for room, one always fits when nothing is held, and the MUD and NeXus v2
// readers of a sequence read side by side never hold more than it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "analysis/data/read_budget.h"
#include "analysis/data/readers.h"
#include "analysis/data/run.h"
#include "analysis/data/tests/mud_writer.h"

namespace {

using analysis::ReadBudget;

TEST(ReadBudget, AReservationWaitsForRoomAndOneAloneAlwaysFits) {
  ReadBudget b(100);
  ReadBudget::Reservation first = b.reserve(80);
  EXPECT_EQ(b.held(), 80u);
  std::atomic<bool> granted{false};
  std::thread second([&] {
    ReadBudget::Reservation r = b.reserve(50);
    granted = true;
  });
  while (b.waiting() == 0) std::this_thread::yield();  // the second is waiting, not yet granted
  EXPECT_FALSE(granted);
  first.release();
  second.join();
  EXPECT_TRUE(granted);
  EXPECT_EQ(b.held(), 0u);
  EXPECT_EQ(b.peak(), 80u);  // never both at once
  {
    const ReadBudget::Reservation large = b.reserve(1000);  // beyond the limit, but nothing else is held
    EXPECT_EQ(b.held(), 1000u);
  }
  EXPECT_EQ(b.held(), 0u);
}

// Eight MUD runs of 2 × 131,075 bins (2 MiB of counts each) read on eight
// threads under a budget of 3 MiB: one at a time, whatever the scheduling.
TEST(ReadBudget, RunsReadSideBySideShareTheProcessBudget) {
  analysis_test::MudWriter w;
  w.description(5, "budget");
  for (std::uint32_t h = 1; h <= 2; ++h) w.histogram(h, 2 * 65535 + 5, analysis_test::MudWriter::empty_runs(2) +
                                                                       std::string("\x05\x00\x01\x01\x02\x03\x04\x05", 8));
  const std::string bytes = w.bytes();
  ReadBudget& budget = ReadBudget::process();
  const std::size_t before = budget.limit();
  budget.set_limit(std::size_t(3) << 20);
  std::vector<std::thread> readers;
  std::atomic<int> read{0};
  for (int k = 0; k < 8; ++k)
    readers.emplace_back([&] {
      const analysis::Run r = analysis::read_run_bytes(bytes, "budget.msr");
      if (r.bins() == 2 * 65535 + 5) ++read;
    });
  for (auto& t : readers) t.join();
  EXPECT_EQ(read, 8);
  const std::size_t one = 2 * (2 * 65535 + 5) * sizeof(std::int64_t);
  EXPECT_EQ(budget.peak(), one);  // each reserved its counts, and never two at once
  budget.set_limit(before);
}

}  // namespace
