#include "sys/interleaved.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <vector>

namespace {

// Every item is taken exactly once, whatever the number of threads against the number of items.
TEST(ForEachInterleaved, TakesEveryItemOnce) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 1}, Case{5, 0}, Case{7, 3}, Case{3, 8}, Case{1000, 6}}) {
    std::vector<std::atomic<int>> taken(c.count);
    sys::for_each_interleaved(c.count, c.threads, [&](std::size_t i) { taken[i].fetch_add(1); });
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(taken[i].load(), 1) << "item " << i << " of " << c.count << " on " << c.threads << " threads";
  }
}

// Every item of every turn is taken exactly once, and only once every item of the turn before
// has returned, whatever the number of threads and however small or empty the turns.
TEST(ForEachInTurns, TakesEveryItemOnceTurnAfterTurn) {
  const std::vector<std::size_t> sizes = {0, 1, 5, 0, 300, 2, 7};
  std::vector<std::vector<std::size_t>> turns;
  std::vector<std::size_t> turn_of;
  for (std::size_t t = 0; t < sizes.size(); ++t) {
    turns.emplace_back();
    for (std::size_t k = 0; k < sizes[t]; ++k) {
      turns.back().push_back(turn_of.size());
      turn_of.push_back(t);
    }
  }
  for (const std::size_t threads : std::initializer_list<std::size_t>{0, 1, 3, 8, 400}) {
    std::vector<std::atomic<int>> taken(turn_of.size());
    std::vector<std::atomic<std::size_t>> returned(turns.size());
    std::atomic<int> early = 0;
    sys::for_each_in_turns(turns, threads, [&](std::size_t item) {
      const std::size_t turn = turn_of[item];
      for (std::size_t before = 0; before < turn; ++before) {
        if (returned[before].load() != sizes[before]) early.fetch_add(1);
      }
      taken[item].fetch_add(1);
      returned[turn].fetch_add(1);
    });
    EXPECT_EQ(early.load(), 0) << threads << " threads";
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i].load(), 1) << "item " << i << ", " << threads << " threads";
    }
  }
  sys::for_each_in_turns({}, 4, [](std::size_t) { FAIL() << "no turn, no item"; });
}

}  // namespace
