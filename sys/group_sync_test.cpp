#include "sys/group_sync.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace sys {
namespace {

// Changes are numbered as they are made; each flush notes the number of changes made before it
// began, and is listed once it has finished.
class Recorder {
 public:
  std::uint64_t change() { return ++changes_; }

  IoResult<void> flush(std::error_code error = {}) {
    const std::uint64_t seen = changes_.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::lock_guard lock(mutex_);
    finished_.push_back(seen);
    if (error) return fail(error);
    return {};
  }

  // Whether a finished flush began after change `n` was made.
  bool covered(std::uint64_t n) {
    const std::lock_guard lock(mutex_);
    for (const std::uint64_t seen : finished_) {
      if (seen >= n) return true;
    }
    return false;
  }
  std::size_t flushes() {
    const std::lock_guard lock(mutex_);
    return finished_.size();
  }

 private:
  std::atomic<std::uint64_t> changes_{0};
  std::mutex mutex_;
  std::vector<std::uint64_t> finished_;
};

TEST(GroupSync, ALoneCallerPaysOneFlushPerCall) {
  GroupSync group;
  Recorder recorder;
  for (int i = 0; i < 3; ++i) {
    const auto n = recorder.change();
    ASSERT_TRUE(group.sync([&] { return recorder.flush(); }));
    EXPECT_TRUE(recorder.covered(n));
  }
  EXPECT_EQ(recorder.flushes(), 3U);
}

TEST(GroupSync, ConcurrentCallersShareFlushesAndNoneReturnsUncovered) {
  GroupSync group;
  Recorder recorder;
  constexpr int kThreads = 16;
  constexpr int kCalls = 20;
  std::atomic<int> uncovered{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i) {
          const auto n = recorder.change();
          if (!group.sync([&] { return recorder.flush(); }) || !recorder.covered(n)) ++uncovered;
        }
      });
    }
  }
  EXPECT_EQ(uncovered.load(), 0);
  EXPECT_LT(recorder.flushes(), static_cast<std::size_t>(kThreads * kCalls) / 2) << "flushes were not shared";
}

TEST(GroupSync, AFailedFlushFailsExactlyTheCallersItWasToCover) {
  GroupSync group;
  Recorder recorder;
  ASSERT_TRUE(group.sync([&] { return recorder.flush(); }));
  const auto failed = group.sync([&] { return recorder.flush(std::make_error_code(std::errc::io_error)); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::errc::io_error);
  // A later change gets a flush of its own, which works again.
  EXPECT_TRUE(group.sync([&] { return recorder.flush(); }));
}

}  // namespace
}  // namespace sys
