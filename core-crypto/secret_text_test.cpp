/*
 * Checks what view() shows after a SecretText grows, is trimmed, is assigned and is moved from.
 * Each test builds its own objects, so nothing carries over between them.
 */
#include "core-crypto/secret_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using core_crypto::SecretText;

TEST(SecretText, GrowsACharacterAtATimeAndTrimsTheLineEnd) {
  SecretText text;
  EXPECT_TRUE(text.empty());
  // Three line-end characters in a row: trim_line_end has to remove the whole run, not just one.
  const std::string typed = std::string(200, 'x') + "pässword\r\n\n";
  for (const char c : typed) text.push_back(c);
  EXPECT_EQ(text.view(), typed);
  text.trim_line_end();
  EXPECT_EQ(text.view(), std::string(200, 'x') + "pässword");
}

TEST(SecretText, AssignmentFromTextReplacesAndWipesWhatItReplaces) {
  SecretText text("correct horse battery");
  const char* held = text.view().data();
  text = "abc";  // fits: the buffer is reused and its tail zeroed
  EXPECT_EQ(text.view(), "abc");
  // Fatal on purpose: had the text moved to another buffer, `held` would no longer point at live
  // storage for the next check.
  ASSERT_EQ(text.view().data(), held);
  // The old text has 21 bytes and the new one 3, so 18 old bytes must read as zero.
  EXPECT_EQ(std::string(held + 3, 18), std::string(18, '\0'));

  text = text.view().substr(1);  // a part of itself
  EXPECT_EQ(text.view(), "bc");
  text = std::string(500, 'y');  // longer than the buffer
  EXPECT_EQ(text.view(), std::string(500, 'y'));
  text = "";
  EXPECT_TRUE(text.empty());
  text.clear();
  EXPECT_TRUE(text.empty());
}

TEST(SecretText, MovesLeaveTheSourceEmpty) {
  SecretText first("one");
  SecretText second(std::move(first));
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(second.view(), "one");
  SecretText third("three");
  third = std::move(second);
  EXPECT_TRUE(second.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(third.view(), "one");
  EXPECT_EQ(third, SecretText("one"));
  EXPECT_FALSE(third == SecretText("onf"));
}

}  // namespace
