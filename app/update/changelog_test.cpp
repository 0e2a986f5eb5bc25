#include "app/update/changelog.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using app::changelog::notes_member;
using Notes = std::vector<std::string>;

TEST(ChangelogNotes, MemberKeepsTrimmedStringsOfAnArray) {
  struct Case {
    const char* json;
    std::optional<Notes> notes;
  };
  const Case cases[] = {
      {R"(["", "   ", "x"])", Notes{"x"}},
      {R"([" a ", 5, null, {"b": 1}, ["c"], "\u00a0d\u3000"])", Notes{"a", "d"}},  // Unicode blanks too
      {R"(["", " \t\n"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"("a string, not an array")", std::nullopt},
      {R"({"en": ["x"]})", std::nullopt},
      {R"(42)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto member = notes_member("en", nlohmann::json::parse(c.json));
    ASSERT_EQ(member.has_value(), c.notes.has_value());
    if (member) {
      EXPECT_EQ(member->first, "en");
      EXPECT_EQ(member->second, *c.notes);
    }
  }
}

}  // namespace
