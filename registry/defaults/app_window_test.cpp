// Reading of [app.view], [app.os_open] and [app.window].

#include "registry/defaults/app_window.hpp"
#include "registry/defaults/settings_fixture.hpp"

#include <gtest/gtest.h>

namespace registry::defaults::testing {
namespace {

// The window has five fields, so arrays of two, six and no elements are all refused, the empty one
// as length 0 and not as an absent table. A new field in one of these records changes the counts
// or the name lists expected here. A text is not converted to a number, and a lone view name does
// not stand in for the view record.
INSTANTIATE_TEST_SUITE_P(
    AppWindow, SettingsFault,
    ::testing::Values(
        Fault{"width as a text", {{"app/window/width", "\"1280\""}},
              "invalid type: string \"1280\", expected f32\nin `app.window.width`\n"},
        Fault{"window of two numbers", {{"app/window", "[1280, 800]"}},
              "invalid length 2, expected struct AppWindow with 5 elements\nin `app.window`\n"},
        Fault{"window of six numbers", {{"app/window", "[1280, 800, 720, 520, 80, 1]"}},
              "invalid length 6, expected fewer elements in array\nin `app.window`\n"},
        Fault{"window as an empty array", {{"app/window", "[]"}},
              "invalid length 0, expected struct AppWindow with 5 elements\nin `app.window`\n"},
        Fault{"os_open with another key", {{"app/os_open/notify", "true"}},
              "unknown field `notify`, expected one of `extract`, `quit_when_ok`, `cold_ms`, `fresh`, "
              "`show_after_ms`\nin `app.os_open`\n"},
        Fault{"os_open without fresh", {{"app/os_open/fresh", ""}},
              "missing field `fresh`\nin `app.os_open`\n"},
        Fault{"negative wait before showing", {{"app/os_open/show_after_ms", "-1"}},
              "invalid value: integer `-1`, expected u64\nin `app.os_open.show_after_ms`\n"},
        Fault{"view as a text", {{"app/view", "\"simple\""}},
              "invalid type: string \"simple\", expected struct AppView\nin `app.view`\n"},
        Fault{"view with another key", {{"app/view/views", "[]"}},
              "unknown field `views`, expected `default` or `order`\nin `app.view`\n"}),
    fault_name);

// The arrays follow declaration order, so reordering the fields of a struct together with its
// field list changes what these texts mean. In the os_open case 3000 is `cold_ms` and 1500 is
// `show_after_ms`. Whole numbers fill the float fields of the window. The default view "expert" is
// missing from its own order and is still read: the two fields are not compared at this stage.
INSTANTIATE_TEST_SUITE_P(
    AppWindow, SettingsAccepted,
    ::testing::Values(
        Accepted{"width with a fraction", {{"app/window/width", "1280.5"}},
                 [](const Defaults& d) { EXPECT_EQ(d.app.window.width, 1280.5F); }},
        Accepted{"window as an array", {{"app/window", "[1280, 800, 720, 520, 80]"}},
                 [](const Defaults& d) { EXPECT_EQ(d.app.window, (AppWindow{1280, 800, 720, 520, 80})); }},
        Accepted{"os_open as an array", {{"app/os_open", "[false, true, 3000, false, 1500]"}},
                 [](const Defaults& d) { EXPECT_EQ(d.app.os_open, (AppOsOpen{false, true, 3000, false, 1500})); }},
        Accepted{"view as an array, its default outside the order",
                 {{"app/view", R"(["expert", ["simple", "advanced"]])"}},
                 [](const Defaults& d) { EXPECT_EQ(d.app.view, (AppView{"expert", {"simple", "advanced"}})); }}),
    accepted_name);

}  // namespace
}  // namespace registry::defaults::testing
