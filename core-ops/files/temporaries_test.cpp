/*
 * Checks the list of temporaries against real files, with a run's death played by a forked child.
 * The child lists and writes files, then kills itself, so no destructor runs and its list stays
 * behind unlocked; the parent waits for it before sweeping, then compares what was removed with
 * what is left in the folders. Two tests stay in one process: a living list, and no undo folder at
 * all.
 */
#include "core-ops/files/temporaries.hpp"

#include "core-ops/test_support.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace core_ops::files {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::names_in;
using core_ops::testing::TempDir;
using core_ops::testing::write_file;

constexpr const char* kId = "20260305T070801456Z-812-0";

class TemporaryList : public ::testing::Test {
 protected:
  TempDir dir;
  // Not created by SetUp, so the list has to make the folder and, at a normal end, remove it
  // again.
  fs::path undo = dir / "undo";
  fs::path out = dir / "out";
  // The id may stand anywhere in a hidden name: temp_a has it in the middle, temp_b right after
  // the dot.
  fs::path temp_a = out / (std::string(".a.") + kId + ".0.kstx");
  fs::path temp_b = out / (std::string(".") + kId + ".7.tmp");
  fs::path not_ours = out / "report.txt";  // listed, but no temporary name of the run

  void SetUp() override { fs::create_directories(out); }
};

TEST_F(TemporaryList, ALivingRunsListIsLeftAloneAndGoesWhenTheRunEnds) {
  {
    auto list = Temporaries::open(undo, kId);
    list->add(temp_a);
    write_file(temp_a, "half a volume");
    EXPECT_EQ(names_in(undo), (std::vector<std::string>{std::string(kId) + ".temporaries"}));
    // The sweep opens the list anew in the same process, and the lock held through the living
    // object still turns it away.
    const auto swept = sweep_leftovers(undo);
    EXPECT_TRUE(swept.removed.empty());
    EXPECT_TRUE(fs::exists(temp_a));
  }
  // The run removes its own temporaries; the list only goes.
  EXPECT_TRUE(names_in(undo).empty());
  EXPECT_TRUE(fs::exists(temp_a));
}

TEST_F(TemporaryList, TheNextSweepRemovesWhatAKilledRunListed) {
  write_file(not_ours, "the user's");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto list = Temporaries::open(undo, kId);
    for (const auto& path : {temp_a, temp_b, not_ours}) list->add(path);
    write_file(temp_a, "half a volume");  // temp_b was never created
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(temp_a));
  const auto swept = sweep_leftovers(undo);
  // temp_b is listed but missing, which is no failure; report.txt fails the name check and stays.
  EXPECT_EQ(swept.removed, (std::vector<fs::path>{temp_a}));
  EXPECT_TRUE(swept.failures.empty());
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"report.txt"}));
  EXPECT_TRUE(names_in(undo).empty());
  // Nothing is left to sweep a second time.
  EXPECT_TRUE(sweep_leftovers(undo).removed.empty());
}

TEST_F(TemporaryList, NamesListedByTheirFolderAreSweptAsTheirPaths) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto list = Temporaries::open(undo, kId);
    // The second name is never created, so only temp_b is expected among the removed.
    const std::vector<std::string> names{temp_b.filename().native(), std::string(".") + kId + ".8.tmp"};
    // A folder given with a trailing separator names the same paths.
    list->add_names(out.native() + "/", names);
    write_file(temp_b, "half a file");
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(sweep_leftovers(undo).removed, (std::vector<fs::path>{temp_b}));
  EXPECT_TRUE(names_in(out).empty());
}

TEST_F(TemporaryList, NamesListedByManyThreadsAtOnceAreAllSwept) {
  constexpr int kThreads = 8;
  constexpr int kBlocks = 40;
  constexpr int kNamesPerBlock = 16;
  const auto name_of = [](int thread, int number) {
    // Numbers within a thread run from 0 to 39 * 16 + 15 = 639, far below 100000, so no two
    // threads share a name: thread 3 ends at 300639.
    return std::string(".") + kId + "." + std::to_string(thread * 100000 + number) + ".tmp";
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto list = Temporaries::open(undo, kId);
    {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int block = 0; block < kBlocks; ++block) {
            std::vector<std::string> names;
            for (int i = 0; i < kNamesPerBlock; ++i) names.push_back(name_of(t, block * kNamesPerBlock + i));
            list->add_names(out, names);
            for (const auto& name : names) write_file(out / name, "x");
          }
        });
      }
      // Joined before the kill, so all 8 * 40 * 16 = 5120 files exist when the parent counts them.
      for (auto& thread : threads) thread.join();
    }
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(names_in(out).size(), static_cast<std::size_t>(kThreads * kBlocks * kNamesPerBlock));
  const auto swept = sweep_leftovers(undo);
  EXPECT_EQ(swept.removed.size(), static_cast<std::size_t>(kThreads * kBlocks * kNamesPerBlock));
  EXPECT_TRUE(swept.failures.empty());
  EXPECT_TRUE(names_in(out).empty()) << "every record was written whole";
}

TEST_F(TemporaryList, WithoutAnUndoFolderNothingIsListed) {
  auto list = Temporaries::open(std::nullopt, kId);
  list->add(temp_a);
  // The add returned before creating any folder, and sweeping a missing folder gives an empty
  // result.
  EXPECT_FALSE(fs::exists(undo));
  EXPECT_TRUE(sweep_leftovers(undo).removed.empty());
}

}  // namespace
}  // namespace core_ops::files
