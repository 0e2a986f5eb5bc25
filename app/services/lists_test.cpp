/*
 * Checks the list helpers against the built-in defaults and edited copies of them. The expected
 * ids are written out, so a change to the built-in presets or modes has to be made here too.
 */
#include "app/services/lists.hpp"

#include <gtest/gtest.h>

namespace {

using Presets = std::vector<std::string>;

TEST(AppServicesLists, SplitPresetsAreThoseThatSplit) {
  const auto registry = registry::Registry::fixed();
  const auto& volumes = registry.defaults().volumes;
  EXPECT_EQ(app::model::split_presets(volumes), (Presets{"email", "cd", "dvd", "bluray"}));

  auto without_dvd = volumes;
  // Only the preset goes; "dvd" stays in the order, which exercises the skip of an id without a
  // preset.
  without_dvd.presets.erase("dvd");
  EXPECT_EQ(app::model::split_presets(without_dvd), (Presets{"email", "cd", "bluray"}));

  auto reordered = volumes;
  // Neither "none" nor "nonesuch" may come through, and the rest must follow this order.
  reordered.order = {"bluray", "none", "nonesuch", "cd"};
  EXPECT_EQ(app::model::split_presets(reordered), (Presets{"bluray", "cd"}));

  auto empty = volumes;
  empty.presets.clear();
  EXPECT_TRUE(app::model::split_presets(empty).empty());
}

TEST(AppServicesLists, ModeSwitchesAndTextLookup) {
  const auto registry = registry::Registry::fixed();
  EXPECT_EQ(app::model::mode_switches(registry),
            (std::vector<std::pair<std::string, bool>>{{"fast", true}, {"normal", true}, {"max", false}}));

  const std::vector<std::string> views = {"simple", "advanced"};
  EXPECT_TRUE(app::model::contains_text(views, "advanced"));
  EXPECT_FALSE(app::model::contains_text(views, "Advanced"));
  // The trailing space counts: texts are compared whole, without trimming.
  EXPECT_FALSE(app::model::contains_text(views, "simple "));
  EXPECT_FALSE(app::model::contains_text({}, ""));
}

}  // namespace
