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

// `threads` callers making `calls` changes each and asking for a flush after each; how many
// returned before a flush covered their change (or failed).
int uncovered_callers(GroupSync& group, Recorder& recorder, int threads, int calls) {
  std::atomic<int> uncovered{0};
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < threads; ++t) {
      callers.emplace_back([&] {
        for (int i = 0; i < calls; ++i) {
          const auto n = recorder.change();
          if (!group.sync([&] { return recorder.flush(); }) || !recorder.covered(n)) ++uncovered;
        }
      });
    }
  }
  return uncovered.load();
}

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
  EXPECT_EQ(uncovered_callers(group, recorder, kThreads, kCalls), 0);
  EXPECT_LT(recorder.flushes(), static_cast<std::size_t>(kThreads * kCalls) / 2) << "flushes were not shared";
}

TEST(GroupSync, AnOutsideFlushAnswersTheRequestsMadeBeforeItAndNoLaterOne) {
  GroupSync group;
  Recorder recorder;
  int own = 0;
  const auto flush = [&] {
    ++own;
    return recorder.flush();
  };
  const auto before = group.request();
  const auto last = group.last_request();
  const auto after = group.request();
  group.covered(last);
  EXPECT_TRUE(group.wait(before, flush));
  EXPECT_EQ(own, 0);
  EXPECT_TRUE(group.wait(after, flush));
  EXPECT_EQ(own, 1);
}

TEST(GroupSync, CallersAnsweredByAnOutsideFlushReturnCoveredAndNoneIsLeftWaiting) {
  // Callers answered while they wait, or just as one is woken to lead the next flush: each
  // returns only once a flush covers its change, and those still waiting get their flush.
  GroupSync group;
  Recorder recorder;
  std::atomic<bool> finished{false};
  std::jthread outside([&] {
    while (!finished) {
      const auto last = group.last_request();
      if (recorder.flush()) group.covered(last);
    }
  });
  EXPECT_EQ(uncovered_callers(group, recorder, 8, 20), 0);
  finished = true;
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
