/*
 * Checks path comparison, splitting, ordering and parent lookup on plain strings, without touching
 * a file. Most cases sit in tables whose loops name the failing row through SCOPED_TRACE. They
 * concentrate on spellings that differ as text but mean the same path, and on near misses that
 * must stay different.
 */
#include "app/paths/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using app::paths::same_path;

TEST(AppPaths, ComparesComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/x/a.kstx", "/x/a.kstx", true},
      {"/x//a.kstx", "/x/a.kstx", true},
      {"/x/a/", "/x/a", true},
      {"/x/./a", "/x/a", true},
      {"./a", "a", true},
      {"/", "//", true},
      {"", ".", true},
      {"/a", "a", false},
      {"/x/../a", "/a", false},  // nothing is resolved
      {"/x/A", "/x/a", false},
      {"/x/ab", "/x/a/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(same_path(c.a, c.b), c.same);
    // Repeated with the arguments swapped, since equality must not depend on their order.
    EXPECT_EQ(same_path(c.b, c.a), c.same);
  }
}

TEST(AppPaths, PiecesAreTheNonEmptyPartsAsWritten) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(app::paths::pieces("a//b/"), (Pieces{"a", "b"}));
  EXPECT_EQ(app::paths::pieces("/a/./b"), (Pieces{"a", ".", "b"}));
  EXPECT_EQ(app::paths::pieces("/"), Pieces{});
  EXPECT_EQ(app::paths::pieces(""), Pieces{});
  EXPECT_EQ(app::paths::pieces(".."), Pieces{".."});
}

TEST(AppPaths, ContainsPathIgnoresSpelling) {
  const std::vector<std::string> recent = {"/x//a.kstx", "/y/b.kstx"};
  EXPECT_TRUE(app::paths::contains_path(recent, "/x/a.kstx"));
  // Here the spelling searched for is the untidy one; in the line above it is the stored one.
  EXPECT_TRUE(app::paths::contains_path(recent, "/y/./b.kstx/"));
  EXPECT_FALSE(app::paths::contains_path(recent, "/y/c.kstx"));
}

TEST(AppPaths, OrdersComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Text order and path order can disagree, and these rows pin the second. In the last row the
  // byte 0xC3 is greater than 'f' (0x66), which holds because bytes compare as unsigned.
  const Case cases[] = {
      {"/x/a", "/x/b", true},
      {"/x/a/b", "/x/a-b", true},  // "a" before "a-b", though "/" sorts after "-" as a byte
      {"/x/a", "/x/a/b", true},    // a start of the other comes first
      {"/x//a/", "/x/a", false},   // equal as paths
      {"/x/Z", "/x/a", true},      // bytes, not letters
      {"/x/\xC3\xA9", "/x/f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(app::paths::less_path(c.a, c.b), c.less);
  }
  // "/x//a/" and "/x/a" are equal under PathLess, so the set keeps the first one inserted with its
  // spelling, and four inputs leave three entries.
  std::set<std::filesystem::path, app::paths::PathLess> set = {"/x/b", "/x//a/", "/x/a", "/x/a/b"};
  EXPECT_EQ(std::vector<std::filesystem::path>(set.begin(), set.end()),
            (std::vector<std::filesystem::path>{"/x//a/", "/x/a/b", "/x/b"}));
}

TEST(AppPaths, ParentDropsTheLastComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  };
  // The result is rebuilt from the parts, so extra separators vanish: "//x//" has the parts "/"
  // and "x" and gives "/".
  const Case cases[] = {
      {"/x/a", "/x"}, {"/x/a/", "/x"}, {"/x", "/"}, {"//x//", "/"}, {"/", std::nullopt},
      {"", std::nullopt}, {"a", std::nullopt}, {"a/b", "a"}, {"/x/./a", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(app::paths::parent(c.path), c.parent);
  }
}

}  // namespace
