/*
 * Checks the first-run cards and steps, mostly against the built-in registry set to English so
 * that the expected texts can be written out. The card tests compare labels and hints. The step
 * tests first vary the facts alone, then use a portable layout, where the switched-off feature
 * must win over facts that would all allow integration. That last case loads its own registry
 * through a made-up machine.
 */
#include "app/services/first_run.hpp"

#include "app/text/text.hpp"
#include "registry/registry_fixture.hpp"
#include "sys/test_support.hpp"

#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using app::model::DefaultAppMode;
using app::model::FirstStep;
using app::model::Integrate;
using app::model::IntegrationFacts;

// Returned by value, so each test owns its registry and cannot disturb another's language.
registry::Registry english() {
  auto registry = registry::Registry::fixed();
  registry.localize("en");
  return registry;
}

TEST(AppServicesFirstRun, LanguageCardsNameEachLanguageInItself) {
  const auto registry = english();
  const auto cards = app::model::language_choices(registry);
  const auto& codes = registry.defaults().app.languages;
  // Fatal, because the loop uses one index for both lists.
  ASSERT_EQ(cards.size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(codes[i]);
    EXPECT_EQ(cards[i].label, app::model::language_name(registry, codes[i]));
    // A label equal to its code would mean the fallback was taken, so this requires a working
    // catalogue with a name for each offered language.
    EXPECT_NE(cards[i].label, codes[i]);
    EXPECT_EQ(cards[i].hint, std::nullopt);
    EXPECT_TRUE(cards[i].selectable);
  }
  EXPECT_EQ(app::model::language_name(registry, "en"), "English");
  EXPECT_EQ(app::model::language_name(registry, "de"), "Deutsch");
  EXPECT_EQ(app::model::language_name(registry, "ar"), "العربية");
  EXPECT_EQ(app::model::language_name(registry, "xx"), "xx");
  // Codes are matched with their case: "EN" finds no catalogue and comes back unchanged instead of
  // as "English".
  EXPECT_EQ(app::model::language_name(registry, "EN"), "EN");
}

TEST(AppServicesFirstRun, IntegrationCardsFollowTheDefaultAppMode) {
  const auto registry = english();
  const Integrate all[] = {Integrate::Offer, Integrate::Default, Integrate::Off};
  // All three cards appear although both menu facts are false: the values passed in decide which
  // cards are built, and the facts only choose the hint of the Default card.
  const auto direct = app::model::integration_options(registry, {false, false, DefaultAppMode::Direct}, all);
  ASSERT_EQ(direct.size(), 3u);
  EXPECT_EQ(direct[0], (app::model::Choice{"Open archives with Kestrix",
                                           "Adds compress and extract commands to the context menu", true}));
  EXPECT_EQ(direct[1], (app::model::Choice{"Make Kestrix the default for archives",
                                           "Archives open in it with a double click", true}));
  EXPECT_EQ(direct[2], (app::model::Choice{"Not now", "You can turn this on later in Settings", true}));

  const Integrate only_default[] = {Integrate::Default};
  // With one value its card sits at index 0, although Default is 1 in the enum: the index is the
  // position in the list.
  const auto page = app::model::integration_options(registry, {false, false, DefaultAppMode::SystemPage}, only_default);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].hint, "The system will ask you to confirm on a page of its own");
  EXPECT_TRUE(app::model::integration_options(registry, {}, {}).empty());
}

TEST(AppServicesFirstRun, IntegrationStepNeedsAWayToIntegrate) {
  const auto registry = english();
  // The first row offers no way to integrate, and each later row switches on exactly one, to show
  // that it suffices alone. A count of 2 means no integration step, 3 means it comes last.
  const struct {
    IntegrationFacts facts;
    std::size_t steps;
  } cases[] = {
      {{false, false, DefaultAppMode::Unavailable}, 2},
      {{true, false, DefaultAppMode::Unavailable}, 3},
      {{false, true, DefaultAppMode::Unavailable}, 3},
      {{false, false, DefaultAppMode::Direct}, 3},
      {{false, false, DefaultAppMode::SystemPage}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    const auto steps = app::model::first_steps(registry, c.facts);
    ASSERT_EQ(steps.size(), c.steps);
    EXPECT_EQ(steps[0], FirstStep::Language);
    EXPECT_EQ(steps[1], FirstStep::View);
    // Index 2 exists only when there are three steps.
    if (c.steps == 3) {
      EXPECT_EQ(steps[2], FirstStep::Integration);
    }
  }
}

TEST(AppServicesFirstRun, PortableLayoutHasNoIntegrationStep) {
  // The portable layout switches "associations" off.
  sys::testing::TempDir dir;
  std::filesystem::create_directories(dir / "Tools");
  // The empty file beside the executable marks the layout as portable, so it must share a folder
  // with machine->exe and exist before the registry is loaded. The temporary stream closes it at
  // the end of this statement.
  std::ofstream(dir / "Tools" / "kestrix.portable") << "";
  auto machine = std::make_shared<registry::testing::FakeMachine>();
  machine->exe = dir / "Tools" / "kestrix";
  auto loaded = registry::Registry::load_texts(registry::LoadInput{
      registry::embedded::format(), registry::testing::defaults_text(), registry::embedded::messages_uk(),
      std::nullopt, false, machine});
  ASSERT_TRUE(loaded) << loaded.error().display();
  // Needed before the text check at the end, which expects English.
  loaded->localize("en");
  // Makes sure the layout took effect; otherwise the facts below would give three steps and the
  // failure would point at the wrong place.
  ASSERT_TRUE(loaded->feature_off("associations"));

  // Each fact favours integration, so only the feature switch can remove the step.
  const auto steps = app::model::first_steps(*loaded, {true, true, DefaultAppMode::Direct});
  EXPECT_EQ(steps, (std::vector<FirstStep>{FirstStep::Language, FirstStep::View}));
  const app::text::Tr tr(*loaded);
  // The total is the length of the computed list, so leaving out a step also corrects the count
  // shown.
  EXPECT_EQ(tr.r("ui.first.step_of", {{"n", 1}, {"total", steps.size()}}), "Step 1 of 2");
}

}  // namespace
