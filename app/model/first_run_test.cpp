// The first-run page, the interface language and the integration with the system.

#include "app/model/model.hpp"

#include "app/model/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::model::first_run_test {
namespace {

using testing::first_start;
using testing::fixed_registry;
using testing::ModelOn;
using testing::numbers_of;
using testing::portable_registry;

// Lists the numbers of the given effect types in the order they are written, so that one
// comparison with numbers_of checks the kinds of the effects, how many there are and their order.
template <class... Kinds>
std::vector<std::size_t> effect_kinds() {
  return {index_of<Effect, Kinds>()...};
}

// An unknown code gives the size of the list. FirstChoice drops that index on the language step,
// so the Language effect a test expects would be missing.
std::size_t language_index(const Model& model, std::string_view code) {
  const auto& languages = model.registry.defaults().app.languages;
  return static_cast<std::size_t>(std::find(languages.begin(), languages.end(), code) - languages.begin());
}

// Goes to the page's last step, chooses the card and finishes: the effects of "Get started".
Effects finish_with(Model& model, std::size_t card) {
  // Stops on the last step, because the FirstNext sent from there already finishes the page. With
  // three steps it moves from 0 to 2. Adding one to first_step, rather than taking one from the
  // size, keeps the unsigned comparison right for an empty list too.
  while (model.first_step + 1 < first_steps(model.registry, model.integration).size()) {
    EXPECT_TRUE(model.update(msg::FirstNext{}).empty());
  }
  // The empty result holds only because the last step is not the language step: a language card
  // whose catalogue loads answers with an effect at once.
  EXPECT_TRUE(model.update(msg::FirstChoice{card}).empty());
  return model.update(msg::FirstNext{});
}

TEST(ModelFirstRun, StepsEndWithTheSavedChoices) {
  {
    SCOPED_TRACE("the portable layout has two steps");
    ModelOn made(first_start(), "linux", portable_registry());
    Model& model = made.model;
    // Some focus has to be set first, or the check that FirstNext clears it would prove nothing.
    model.focus = Ctl(CtlKind::FirstNext);
    EXPECT_EQ(numbers_of(model.update(msg::FirstChoice{1})), effect_kinds<effect::Language>());  // at once
    EXPECT_TRUE(model.update(msg::FirstNext{}).empty());
    EXPECT_EQ(model.focus, std::nullopt);
    EXPECT_TRUE(model.first_run);
    EXPECT_TRUE(model.update(msg::FirstChoice{1}).empty());  // the advanced view
    // This moves first_step from 1 to 2, the number of steps, so finish_first_run runs and saves.
    const Effects done = model.update(msg::FirstNext{});
    ASSERT_EQ(numbers_of(done), effect_kinds<effect::SaveState>());
    const AppState& saved = std::get<effect::SaveState>(done[0]).state;
    EXPECT_TRUE(saved.onboarded);
    EXPECT_EQ(saved.language, model.registry.defaults().app.languages[1]);
    EXPECT_EQ(saved.view, "advanced");
    // Without an integration step the card preselected for it is not applied, so the menus stay
    // undecided.
    EXPECT_EQ(saved.menus, std::nullopt);
    EXPECT_FALSE(model.first_run);
  }
  {
    SCOPED_TRACE("a closed page ignores FirstNext and FirstChoice");
    ModelOn made(first_start());
    Model& model = made.model;
    // Only the flag is cleared and first_step stays 0, so the checks below show that both handlers
    // return before they change anything.
    model.first_run = false;
    EXPECT_TRUE(model.update(msg::FirstNext{}).empty());
    EXPECT_TRUE(model.update(msg::FirstChoice{0}).empty());
    EXPECT_EQ(model.first_step, 0u);
    EXPECT_EQ(model.state.language, "de");
  }
  {
    SCOPED_TRACE("a card past the step's list is dropped");
    ModelOn made(first_start());
    Model& model = made.model;
    const auto before = model.first_choice;
    // The size of the list is the first index out of range: with n languages the cards run from 0
    // to n - 1.
    EXPECT_TRUE(model.update(msg::FirstChoice{model.registry.defaults().app.languages.size()}).empty());
    EXPECT_EQ(model.first_choice, before);
  }
}

TEST(ModelFirstRun, ALanguageAppliesAtOnceAndIsSavedAtTheEnd) {
  ModelOn made(first_start());
  Model& model = made.model;
  // The start has to be left to right, or the checks after the choice would pass without any
  // switch.
  ASSERT_FALSE(model.registry.messages().rtl());
  const Effects chosen = model.update(msg::FirstChoice{language_index(model, "ar")});
  EXPECT_EQ(numbers_of(chosen), effect_kinds<effect::Language>());
  EXPECT_EQ(std::get<effect::Language>(chosen[0]).code, "ar");
  EXPECT_TRUE(model.registry.messages().rtl());
  // The model keeps a catalogue of its own, which set_language rebuilds after the registry has
  // switched. Checking both catches one that was left in the old language.
  EXPECT_TRUE(model.catalog.messages().rtl());
  EXPECT_EQ(model.registry.messages().text("lang.name"), "العربية");
  // Leaving now keeps the previous language in the file: nothing was saved.
  const Effects done = finish_with(model, 0);
  // The save is the last effect of finishing. The integration card may put an effect of its own
  // before it, hence back() and not the first element.
  EXPECT_EQ(std::get<effect::SaveState>(done.back()).state.language, "ar");
}

// FirstLanguage saves after set_language whether or not the switch took place, so a code without a
// catalogue still gives one effect, while "uk" gives two.
TEST(ModelFirstRun, LanguageMessagesSaveWhateverTheCode) {
  struct Case {
    const char* code;
    std::vector<std::size_t> effects;
    const char* language;
  };
  const Case cases[] = {
      {"xx", effect_kinds<effect::SaveState>(), "de"},
      {"", effect_kinds<effect::SaveState>(), "de"},
      {"uk", effect_kinds<effect::Language, effect::SaveState>(), "uk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ModelOn made(first_start());
    Model& model = made.model;
    // A copy, since the same text is looked up again after the update and compared with this one.
    const std::string name_before = model.registry.messages().text("lang.name");
    const Effects effects = model.update(msg::FirstLanguage{c.code});
    EXPECT_EQ(numbers_of(effects), c.effects);
    EXPECT_EQ(model.state.language, c.language);
    EXPECT_EQ(std::get<effect::SaveState>(effects.back()).state.language, c.language);
    // A single effect means that only the save happened, so the texts shown must still be those of
    // the old language.
    if (c.effects.size() == 1) { EXPECT_EQ(model.registry.messages().text("lang.name"), name_before); }
  }
}

TEST(ModelFirstRun, IntegrationChoicesAtTheEnd) {
  struct Case {
    const char* name;
    const char* system;
    Integrate card;
    std::vector<std::size_t> effects;
    // Both the value the Menus effect must carry and the one that must be saved; none where the
    // choice leaves the menus undecided.
    std::optional<bool> menus;
  };
  const Case cases[] = {
      {"here offer installs the menu commands", "linux", Integrate::Offer,
       effect_kinds<effect::Menus, effect::SaveState>(), true},
      {"here off removes them", "linux", Integrate::Off, effect_kinds<effect::Menus, effect::SaveState>(), false},
      {"default registers, then saves", "linux", Integrate::Default,
       effect_kinds<effect::SetDefaultApp, effect::SaveState>(), std::nullopt},
      {"on macOS offer changes nothing", "macos", Integrate::Offer, effect_kinds<effect::SaveState>(), std::nullopt},
      {"on macOS default registers", "macos", Integrate::Default,
       effect_kinds<effect::SetDefaultApp, effect::SaveState>(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made(first_start(), c.system);
    Model& model = made.model;
    // Given a value beforehand so that the reset made when the registration is asked for can be
    // seen.
    model.default_app_result = true;
    const auto choices = model.integration_choices();
    // Looked up by value, so the cases do not depend on the order of the cards. A choice the
    // system does not offer fails the assertion below instead of being dropped silently by the
    // model.
    const auto card = static_cast<std::size_t>(std::find(choices.begin(), choices.end(), c.card) - choices.begin());
    ASSERT_LT(card, choices.size());
    const Effects done = finish_with(model, card);
    EXPECT_EQ(numbers_of(done), c.effects);
    // A plain bool equals an optional only when the optional holds that same value, so a Menus
    // effect in a case that expects none fails here.
    if (const auto* menus = std::get_if<effect::Menus>(&done[0])) { EXPECT_EQ(menus->on, c.menus); }
    EXPECT_EQ(std::get<effect::SaveState>(done.back()).state.menus, c.menus);
    if (c.card == Integrate::Default) { EXPECT_EQ(model.default_app_result, std::nullopt); }  // asked anew
    EXPECT_FALSE(model.first_run);
  }
}

TEST(ModelFirstRun, ClosingThePageInstallsNothing) {
  // × and Escape mean "not now": the page closes for good with the language and view chosen,
  // but neither the menu commands nor the default application are touched, whatever card the
  // integration step had chosen (or preselected without being seen).
  struct Case {
    const char* name;
    bool to_last_step;  // the user reached the integration step before closing
    Integrate card;
  };
  const Case cases[] = {
      {"on the first step with the preselected card", false, Integrate::Offer},
      {"on the integration step with offer chosen", true, Integrate::Offer},
      {"on the integration step with default chosen", true, Integrate::Default},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made(first_start());
    Model& model = made.model;
    const auto steps = first_steps(model.registry, model.integration);
    // The cases only mean something if the integration step is offered: without it no menu command
    // could be installed anyway.
    ASSERT_EQ(steps.back(), FirstStep::Integration);
    EXPECT_EQ(numbers_of(model.update(msg::FirstChoice{language_index(model, "ar")})),
              effect_kinds<effect::Language>());
    if (c.to_last_step) {
      while (model.first_step + 1 < steps.size()) (void)model.update(msg::FirstNext{});
      const auto choices = model.integration_choices();
      const auto card = static_cast<std::size_t>(std::find(choices.begin(), choices.end(), c.card) - choices.begin());
      ASSERT_LT(card, choices.size());
      (void)model.update(msg::FirstChoice{card});
    }
    // Finishing with integrate false still takes over the language and the view but skips the
    // integration card, which leaves the save as the only effect.
    const Effects closed = model.update(msg::Dismiss{});
    ASSERT_EQ(numbers_of(closed), effect_kinds<effect::SaveState>());
    const AppState& saved = std::get<effect::SaveState>(closed[0]).state;
    EXPECT_TRUE(saved.onboarded);
    EXPECT_EQ(saved.language, "ar");
    // Undecided, not false: closing the page must not be stored as a refusal of the menu commands.
    EXPECT_EQ(saved.menus, std::nullopt);
    EXPECT_FALSE(model.first_run);
  }
}

TEST(ModelFirstRun, MenusAndDefaultAppFollowTheSystem) {
  struct Case {
    const char* name;
    const char* system;
    const ::registry::Registry* settings;
    // A function rather than a message, so each case builds its own. The lambdas below capture
    // nothing and therefore convert to this pointer type.
    Msg (*message)();
    std::vector<std::size_t> effects;
  };
  const auto menus = []() -> Msg { return msg::Menus{}; };
  const auto default_app = []() -> Msg { return msg::DefaultApp{}; };
  const Case cases[] = {
      {"Menus here turns the own commands off", "linux", &fixed_registry(), menus,
       effect_kinds<effect::Menus, effect::SaveState>()},
      {"Menus on macOS only opens the system settings", "macos", &fixed_registry(), menus,
       effect_kinds<effect::OpenServicesSettings>()},
      {"Menus with associations off does nothing", "linux", &portable_registry(), menus, {}},
      {"DefaultApp asks for the registration", "linux", &fixed_registry(), default_app,
       effect_kinds<effect::SetDefaultApp>()},
      {"DefaultApp with associations off does nothing", "linux", &portable_registry(), default_app, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOn made(first_start(), c.system, *c.settings);
    Model& model = made.model;
    const Effects effects = model.update(c.message());
    EXPECT_EQ(numbers_of(effects), c.effects);
  }
  // Two presses in a row have to give off and then on, since the handler flips what is shown at
  // that moment and does not send a fixed value.
  ModelOn made(first_start());
  Model& model = made.model;
  const Effects off = model.update(msg::Menus{});
  EXPECT_EQ(std::get<effect::Menus>(off[0]).on, false);
  EXPECT_EQ(model.state.menus, std::optional<bool>(false));
  const Effects on = model.update(msg::Menus{});
  EXPECT_EQ(std::get<effect::Menus>(on[0]).on, true);
}

// The settings show the menu commands the files hold, not the choice the model last made, and a
// switch that failed is said and not kept as the choice.
TEST(ModelFirstRun, TheMenusShownAreTheInstalledOnesAndAFailedSwitchIsSaid) {
  ModelOn made(first_start());
  Model& model = made.model;
  ASSERT_TRUE(model.state.effective_menus(model.registry));  // the default wants them
  const Effects opened = model.update(msg::Action{static_cast<std::uint8_t>(app::actions::Action::Settings)});
  // Opening the settings asks the backend what is installed; the saved choice alone cannot tell.
  EXPECT_EQ(numbers_of(opened), effect_kinds<effect::MenusState>());

  // None are installed (the first run chose the default application): the toggle shows off, and
  // pressing it switches them on.
  EXPECT_TRUE(model.update(msg::Backend{event::Menus{false, std::nullopt}}).empty());
  // The backend's report wins over the default, which still wants the commands.
  EXPECT_FALSE(model.menus_shown_on());
  const Effects pressed = model.update(msg::Menus{});
  ASSERT_EQ(numbers_of(pressed), (effect_kinds<effect::Menus, effect::SaveState>()));
  EXPECT_TRUE(std::get<effect::Menus>(pressed[0]).on);
  // Pressing drops the earlier report, so the new choice is shown until the backend answers.
  EXPECT_TRUE(model.menus_shown_on());

  // Switching on failed: said in the window and in the settings, and the saved choice is off.
  const Effects failed = model.update(msg::Backend{event::Menus{false, std::string("why not")}});
  // The press already saved the choice as on, so the failure needs a second save to put it back to
  // off.
  EXPECT_EQ(numbers_of(failed), effect_kinds<effect::SaveState>());
  EXPECT_EQ(model.state.menus, std::optional<bool>(false));
  EXPECT_FALSE(model.menus_shown_on());
  EXPECT_EQ(model.open_error, std::optional<std::string>("why not"));
  EXPECT_EQ(model.menus_failure, std::optional<std::string>("why not"));
  // A look that finds them as they were says nothing new; the next switch clears the failure.
  EXPECT_TRUE(model.update(msg::Backend{event::Menus{false, std::nullopt}}).empty());
  // A report without an error does not mean that the failed switch has worked since, so the reason
  // stays.
  EXPECT_EQ(model.menus_failure, std::optional<std::string>("why not"));
  // The toggle shows off after the failure, so this press asks for on again.
  EXPECT_TRUE(std::get<effect::Menus>(model.update(msg::Menus{})[0]).on);
  EXPECT_EQ(model.menus_failure, std::nullopt);
}

}  // namespace
}  // namespace app::model::first_run_test
