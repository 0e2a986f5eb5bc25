/*
 * Checks the order in which a ledger runs the records it is given: what is said about a slot waits
 * until all earlier slots are closed. The tests open slots on their own thread, add records that
 * append a text to one shared list, and compare that list with the opening order. The first steps
 * through the states by hand; the second adds and closes from eight threads.
 */
#include "core-ops/extract/notes.hpp"

#include "core-ops/spec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace core_ops::extract {
namespace {

class SilentSink final : public EventSink {
 public:
  void event(const Event&) override {}
};

// The ledger tells what it was given; the context only passes through.
struct LedgerWorld {
  // The order of these fields matters: the context is built from the sink, and the ledger keeps a
  // reference to the context.
  SilentSink sink;
  RunCtx ctx{nullptr, sink, CancelToken(), Op::Extract};
  Ledger ledger{ctx};
  std::vector<std::string> told;

  std::function<void(RunCtx&)> say(std::string text) {
    // The list has no lock of its own, so the threaded test also depends on the ledger running one
    // record at a time.
    return [this, text = std::move(text)](RunCtx&) { told.push_back(text); };
  }
};

TEST(Ledger, WhatLaterSlotsSayWaitsUntilEveryEarlierSlotIsClosed) {
  LedgerWorld world;
  const auto first = world.ledger.open();
  const auto second = world.ledger.open();
  const auto third = world.ledger.open();
  world.ledger.add(third, world.say("third"));
  world.ledger.close(third);
  world.ledger.add(second, world.say("second a"));
  world.ledger.add(second, world.say("second b"));
  EXPECT_TRUE(world.told.empty());
  world.ledger.add(first, world.say("first"));
  EXPECT_EQ(world.told, (std::vector<std::string>{"first"})) << "the first open slot is told at once";
  world.ledger.close(first);
  EXPECT_EQ(world.told, (std::vector<std::string>{"first", "second a", "second b"}))
      << "the second slot is still open: the third waits for it";
  world.ledger.add(second, world.say("second c"));
  world.ledger.close(second);
  EXPECT_EQ(world.told, (std::vector<std::string>{"first", "second a", "second b", "second c", "third"}));

  // Slots opened after the others were all told start anew.
  const auto fourth = world.ledger.open();
  EXPECT_EQ(fourth, third + 1);
  world.ledger.add(fourth, world.say("fourth"));
  world.ledger.close(fourth);
  EXPECT_EQ(world.told.back(), "fourth");
}

TEST(Ledger, SlotsClosedOnManyThreadsAreToldInTheOrderTheyWereOpened) {
  LedgerWorld world;
  constexpr std::size_t kSlots = 2000;
  constexpr std::size_t kThreads = 8;
  std::vector<std::uint64_t> slots;
  for (std::size_t i = 0; i < kSlots; ++i) slots.push_back(world.ledger.open());
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread takes every kThreads-th slot from the end: slots close far out of order.
        for (std::size_t left = kSlots - t; left > 0; left = left > kThreads ? left - kThreads : 0) {
          // `left` is one above the index, so the unsigned count can end at 0: thread 0 takes
          // 1999, 1991 and so on down to 7, thread 7 takes 1992 down to 0.
          const std::size_t i = left - 1;
          world.ledger.add(slots[i], world.say(std::to_string(i)));
          world.ledger.close(slots[i]);
        }
      });
    }
  }
  // The threads were joined when the block above ended, so the list is read without a lock.
  ASSERT_EQ(world.told.size(), kSlots);
  for (std::size_t i = 0; i < kSlots; ++i) EXPECT_EQ(world.told[i], std::to_string(i));
}

}  // namespace
}  // namespace core_ops::extract
