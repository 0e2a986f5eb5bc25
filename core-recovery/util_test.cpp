#include "core-recovery/util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core-recovery/work_test_support.hpp"

namespace core_recovery {
namespace {

RecConfig with_budget(std::uint64_t budget, std::uint64_t threads) {
  RecConfig c = *RecConfig::create(testing_support::shipped_sources());
  c.mem_budget = budget;
  c.threads = threads;
  return c;
}

TEST(PiecePlan, FitsEveryWorkerIntoTheBudget) {
  struct Row {
    const char* name;
    std::uint64_t budget, threads, shard, per_worker, units;
    util::PiecePlan expected;
  };
  const Row rows[] = {
      // 1 MiB for 8 workers holding 1024 shards each: 128-byte pieces.
      {"reference", 1 << 20, 8, 65536, 1024, 1000, {128, 8}},
      // One stripe, room for whole blocks: the block is cut so every worker gets a piece.
      {"one unit", 1ull << 30, 8, 65536, 4, 1, {8192, 8}},
      // A budget below one group per shard still gives one worker and one group.
      {"tiny budget", 100, 8, 65536, 1024, 1, {64, 1}},
      // A shard shorter than a group is handled as one group.
      {"short shard", 1ull << 30, 4, 10, 2, 1, {64, 1}},
      // Plenty of units: the piece is the whole shard.
      {"many units", 1ull << 30, 8, 4096, 4, 100, {4096, 8}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto plan = util::piece_plan(with_budget(r.budget, r.threads), r.shard, r.per_worker, r.units);
    EXPECT_EQ(plan.piece, r.expected.piece);
    EXPECT_EQ(plan.threads, r.expected.threads);
    EXPECT_EQ(plan.piece % 64, 0u);
  }
}

TEST(RunTasks, RunsEveryTaskOnceOnAnyNumberOfWorkers) {
  for (std::uint64_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> seen(100);
    std::atomic<int> workers{0};
    auto r = util::run_tasks(threads, seen.size(), [&]() -> util::Worker {
      ++workers;
      return [&](std::uint64_t t) -> util::TaskResult {
        ++seen[t];
        return {};
      };
    });
    ASSERT_TRUE(r);
    for (const auto& n : seen) EXPECT_EQ(n.load(), 1);
    EXPECT_LE(workers.load(), static_cast<int>(threads));
  }
}

TEST(RunTasks, FirstFailureStopsTheRun) {
  for (std::uint64_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> ran{0};
    auto r = util::run_tasks(threads, 10000, [&]() -> util::Worker {
      return [&](std::uint64_t t) -> util::TaskResult {
        ++ran;
        if (t == 5) return sys::fail(RecError::bad_geometry("задача 5"));
        return {};
      };
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "геометрія відновлення: задача 5");
    EXPECT_LT(ran.load(), 10000);
  }
}

TEST(RunTasks, AThrowingWorkerIsReportedNotPropagated) {
  auto r = util::run_tasks(4, 50, []() -> util::Worker {
    return [](std::uint64_t t) -> util::TaskResult {
      if (t == 20) throw std::runtime_error("fault");
      return {};
    };
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RecErrorKind::WorkerPanic);
  EXPECT_EQ(r.error().display(), "потік обробки завершився аварійно");
}

}  // namespace
}  // namespace core_recovery
