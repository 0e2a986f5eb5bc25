#include "app/backend/sinks.hpp"
#include "app/backend/test_support.hpp"
#include "app/backend/throttle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace app::backend {
namespace {

using namespace std::chrono_literals;

// A steady clock the test moves.
struct FakeSteady {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1000);
  [[nodiscard]] SteadyClock clock() const {
    return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
  }
  void advance(std::int64_t by) const { *ms += by; }
};

TEST(BackendThrottle, TheFirstPassesThenOnePerTickAndTheEndAlways) {
  struct Step {
    std::int64_t advance_ms;
    std::uint64_t done;
    bool passes;
  };
  const Step steps[] = {
      {0, 10, true},      // the first report
      {0, 20, false},     // within the tick
      {99, 30, false},    // still within it
      {1, 40, true},      // a whole tick since the last that passed
      {50, 100, true},    // done reaches the total
      {0, 120, true},     // and beyond it
      {0, 50, false},
  };
  FakeSteady steady;
  Throttle throttle(100ms, true, steady.clock());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.done);
    steady.advance(step.advance_ms);
    EXPECT_EQ(throttle.pass(step.done, 100), step.passes);
  }
}

TEST(BackendThrottle, ATestSinkHasNoEndClause) {
  FakeSteady steady;
  testing::Recorder recorder;
  CheckSink sink("/a.kstx", 100ms, std::make_shared<const Emit>(recorder.emit()), steady.clock());
  sink.event(core_ops::event::Progress{1, 4});
  sink.event(core_ops::event::Progress{4, 4});  // the end, within the tick: dropped
  sink.event(core_ops::event::Step{"step.run"});
  steady.advance(100);
  sink.event(core_ops::event::Progress{4, 4});
  const auto sent = testing::Recorder::of<model::event::TestProgress>(recorder.events());
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].archive, "/a.kstx");
  EXPECT_EQ(sent[0].done, 1U);
  EXPECT_EQ(sent[1].done, 4U);
  EXPECT_EQ(recorder.events().size(), 2U);
}

TEST(BackendThrottle, EightThreadsAreThrottledTogether) {
  FakeSteady steady;
  Throttle throttle(100ms, false, steady.clock());
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (std::uint64_t i = 0; i < 500; ++i) passed += throttle.pass(i, 1000) ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  // The clock stood still: one report in all, not one per thread.
  EXPECT_EQ(passed.load(), 1);
}

}  // namespace
}  // namespace app::backend
