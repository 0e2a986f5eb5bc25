#include "core-ops/extract/temporary_numbers.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace core_ops::extract {
namespace {

using Block = TemporaryNumbers::Block;

// Takes a number the way a writer does: a new block is "listed" (here: remembered) before its
// first number is used, and its rest handed back.
std::uint64_t take_one(TemporaryNumbers& numbers, const std::string& rel, std::vector<Block>* listed = nullptr) {
  auto taken = numbers.take(rel);
  if (const auto* number = std::get_if<std::uint64_t>(&taken)) return *number;
  auto block = std::get<Block>(taken);
  if (listed) listed->push_back(block);
  const auto first = block.first++;
  numbers.listed(rel, block);
  return first;
}

TEST(TemporaryNumbers, AFolderListsBlocksThatGrowAndEveryNumberIsNew) {
  TemporaryNumbers numbers(64);
  std::vector<Block> listed;
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 13; ++i) EXPECT_TRUE(seen.insert(take_one(numbers, "a", &listed)).second);
  EXPECT_EQ(listed, (std::vector<Block>{{0, 4}, {4, 12}, {12, 28}}));
  // Another folder never gets a number listed for the first one.
  EXPECT_EQ(take_one(numbers, "b", &listed), 28U);
  EXPECT_EQ(listed.back(), (Block{28, 32}));
  EXPECT_EQ(take_one(numbers, "a"), 13U);
}

TEST(TemporaryNumbers, BlocksListedByWritersAtOnceAreAllUsed) {
  TemporaryNumbers numbers(64);
  // Two writers of one folder find it without names at once; each lists a block.
  auto first = std::get<Block>(numbers.take("a"));
  auto second = std::get<Block>(numbers.take("a"));
  EXPECT_EQ(first, (Block{0, 4}));
  EXPECT_EQ(second, (Block{4, 8}));
  ++first.first;
  ++second.first;
  numbers.listed("a", first);
  numbers.listed("a", second);
  // The six names left of both serve the folder before anything is listed again.
  std::set<std::uint64_t> next;
  for (int i = 0; i < 6; ++i) {
    const auto taken = numbers.take("a");
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(taken)) << "a new block after " << i << " names";
    next.insert(std::get<std::uint64_t>(taken));
  }
  EXPECT_EQ(next, (std::set<std::uint64_t>{1, 2, 3, 5, 6, 7}));
  EXPECT_EQ(std::get<Block>(numbers.take("a")), (Block{8, 16}));
}

TEST(TemporaryNumbers, FoldersBeyondTheKeptOnesStartAgainWithNewNumbers) {
  TemporaryNumbers numbers(2);
  std::set<std::uint64_t> seen;
  for (const char* rel : {"a", "b", "c", "d", "a"}) EXPECT_TRUE(seen.insert(take_one(numbers, rel)).second) << rel;
  // "a" was dropped with the others: its three names left are never handed out.
  EXPECT_EQ(take_one(numbers, "a"), 17U);
}

TEST(TemporaryNumbers, WritersOnManyThreadsNeverShareANumber) {
  TemporaryNumbers numbers(64);
  constexpr std::size_t kThreads = 8;
  constexpr std::size_t kTakes = 2000;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::vector<Block>> listed(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < kTakes; ++i) taken[t].push_back(take_one(numbers, "f" + std::to_string(i % 3), &listed[t]));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  std::uint64_t names_listed = 0;
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (const auto number : taken[t]) EXPECT_TRUE(all.insert(number).second) << number;
    for (const auto& block : listed[t]) names_listed += block.end - block.first;
  }
  EXPECT_EQ(all.size(), kThreads * kTakes);
  // Every block listed is used up but the last few of each folder.
  EXPECT_LE(names_listed, all.size() + 3 * kThreads * TemporaryNumbers::kLargestBlock);
}

}  // namespace
}  // namespace core_ops::extract
