/*
 * Checks that a catalog renders with the messages it was built from, even after another language
 * has been derived from them.
 */
#include "core-log/catalog.hpp"

#include "core-log/test_support.hpp"

#include <gtest/gtest.h>

namespace core_log {
namespace {

TEST(Catalog, RendersLogTextsOfTheLanguageItWasMadeWith) {
  const Catalog english(testing::messages("en"));
  EXPECT_EQ(english.text("log.redacted"), "[hidden]");
  EXPECT_EQ(english.render("log.started", {{"op", "create"}}), "Started: create");
  // A numeric argument is rendered as decimal digits.
  EXPECT_EQ(english.render("log.pruned", {{"count", 3}}), "Old log folders removed: 3");
  EXPECT_EQ(english.text("summary.done"), "Done");
  EXPECT_EQ(english.text("summary.failed"), "Not completed");
  EXPECT_EQ(english.text("no.such.key"), "no.such.key");
}

TEST(Catalog, KeepsRenderingInTheOldLanguageAfterASwitch) {
  const registry::Messages ukrainian = testing::messages("uk");
  const Catalog before(ukrainian);
  const auto english = registry::localize(ukrainian, "en");
  ASSERT_TRUE(english.has_value());
  const Catalog after(*english);
  // Compared with the source messages rather than a literal, so the Ukrainian wording can change
  // freely.
  EXPECT_EQ(before.text("log.redacted"), ukrainian.text("log.redacted"));
  // Without a difference between the two languages, the check above would prove nothing.
  EXPECT_NE(before.text("log.redacted"), after.text("log.redacted"));
  EXPECT_EQ(after.text("log.redacted"), "[hidden]");
}

}  // namespace
}  // namespace core_log
