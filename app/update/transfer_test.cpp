/*
 * Checks the cap at its edge: filled exactly, passed by one byte, and passed by the very first
 * block.
 */
#include "app/update/transfer.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UpdateSink, GoesOnUpToTheCapAndKeepsTheBlockThatPassesIt) {
  std::string buffer;
  const auto sink = app::update::bounded_sink(buffer, 10);
  // An empty block adds nothing and does not end the transfer.
  EXPECT_TRUE(sink(""));
  EXPECT_TRUE(sink("0123456"));
  EXPECT_TRUE(sink("789"));  // exactly 10
  EXPECT_EQ(buffer.size(), 10U);
  EXPECT_FALSE(sink("a"));  // 11
  EXPECT_EQ(buffer, "0123456789a");
}

TEST(UpdateSink, OneBlockAboveTheCapStopsAtOnce) {
  std::string buffer;
  EXPECT_FALSE(app::update::bounded_sink(buffer, 10)("0123456789ab"));
  EXPECT_EQ(buffer.size(), 12U);
}

}  // namespace
