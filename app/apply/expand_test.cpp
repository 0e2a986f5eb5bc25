#include "app/apply/expand.hpp"

#include <gtest/gtest.h>

#include "registry/registry_fixture.hpp"

namespace {

using app::apply::expand;
using app::apply::Vars;
using registry::testing::env_of;

TEST(ApplyExpand, FillsVariablesAndEnvironmentOnce) {
  const auto env = env_of({{"HOME", "/home/ann"}, {"BRACE", "{a}"}, {"EMPTY", ""}});
  const Vars vars = {{"a", "x"}, {"app", "/Apps/K.app"}, {"a", "second"}, {"v", "{a}"}, {"{x", "odd"}};
  struct Case {
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"{a}{b}", "x{b}"},
      {"{env:HOME}/.cache", "/home/ann/.cache"},
      {"{env:EMPTY}|", "|"},
      {"a{b", "a{b"},
      {"{}", "{}"},
      {"}{a}{", "}x{"},
      {"{{x}", "odd"},       // the name runs to the first "}" and may hold "{"
      {"{{a}}", "{{a}}"},    // name "{a" is no variable
      {"{v}", "{a}"},        // values are not scanned again
      {"{env:BRACE}", "{a}"},
      {"pre {app} post", "pre /Apps/K.app post"},
      {"{A}", "{A}"},        // names are exact
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto out = expand(c.text, vars, env);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, c.expanded);
  }
}

TEST(ApplyExpand, AnUnsetEnvironmentVariableFails) {
  const auto env = env_of({{"HOME", "/home/ann"}});
  const auto out = expand("{a}{env:X}{env:HOME}", Vars{{"a", "x"}}, env);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "немає змінної X");
  // A variable of the list wins over the environment, even with the prefix in its name.
  EXPECT_EQ(expand("{env:X}", Vars{{"env:X", "listed"}}, env).value(), "listed");
}

TEST(ApplyExpand, ArgumentsStopAtTheFirstError) {
  const auto env = env_of({});
  const auto ok = app::apply::expand_args({"/usr/bin/open", "{app}", "{env}"}, Vars{{"app", "/A.app"}}, env);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<std::string>{"/usr/bin/open", "/A.app", "{env}"}));
  const auto bad = app::apply::expand_args({"{env:ONE}", "{env:TWO}"}, {}, env);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "немає змінної ONE");
}

}  // namespace
