#include "app/paths/paths.hpp"

#include <gtest/gtest.h>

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
    EXPECT_EQ(same_path(c.b, c.a), c.same);
  }
}

TEST(AppPaths, ContainsPathIgnoresSpelling) {
  const std::vector<std::string> recent = {"/x//a.kstx", "/y/b.kstx"};
  EXPECT_TRUE(app::paths::contains_path(recent, "/x/a.kstx"));
  EXPECT_TRUE(app::paths::contains_path(recent, "/y/./b.kstx/"));
  EXPECT_FALSE(app::paths::contains_path(recent, "/y/c.kstx"));
}

}  // namespace
