#include "sys/interleaved.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
