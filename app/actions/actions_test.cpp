/*
 * Checks the action table, the palette filter and the availability rules against registries built
 * from the embedded default texts. The helpers edit that text, load it in the system or portable
 * layout and switch it to English, so the tests can compare readable labels. Expected lists are
 * compared in order, which makes them a check of declaration order and of the available-first
 * grouping too. The last two tests alter the settings, namely the later list and the disabled
 * features, and watch how these overrule the window's state.
 */
#include "app/actions/actions.hpp"

#include "registry/registry_fixture.hpp"
#include "sys/test_support.hpp"

#include "embedded/format.hpp"
#include "embedded/messages_uk.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using app::actions::Action;
using app::actions::Availability;
using app::actions::Context;
using Actions = std::vector<Action>;

// The embedded defaults with one text replaced; an edit that finds nothing fails loudly.
std::string defaults_with(std::string_view from, std::string_view to) {
  std::string text = registry::testing::defaults_text();
  const std::size_t at = text.find(from);
  // Without this stop, a reworded default would leave the text unchanged and the test would run on
  // the plain defaults.
  if (at == std::string::npos) throw std::runtime_error("not in the defaults: " + std::string(from));
  return text.replace(at, from.size(), to);
}

// A registry of the defaults text in English; in the portable layout when asked, where the
// executable lies beside the marker file.
registry::Registry english(const std::string& defaults = registry::testing::defaults_text(), bool portable = false) {
  std::shared_ptr<registry::testing::FakeMachine> machine;
  // Lives until the function returns, so the marker file is in place while the registry loads.
  const sys::testing::TempDir dir;
  if (portable) {
    std::ofstream(dir / "kestrix.portable") << "";
    machine = std::make_shared<registry::testing::FakeMachine>();
    machine->exe = dir / "kestrix";
  }
  auto made = registry::Registry::load_texts(registry::LoadInput{registry::embedded::format(), defaults,
                                                                 registry::embedded::messages_uk(), std::nullopt,
                                                                 !portable, machine});
  if (!made) throw std::runtime_error(made.error().display());
  // The tests compare English texts, so the language is set here and not left to what loading
  // picks.
  made->localize("en");
  return std::move(*made);
}

Actions actions_of(const std::vector<app::actions::Item>& items) {
  Actions out;
  for (const auto& item : items) out.push_back(item.action);
  return out;
}

TEST(AppActions, EveryActionHasItsTextsAndSection) {
  const auto registry = english();
  ASSERT_EQ(app::actions::kAll.size(), 27u);
  // 26 is the last valid id and 27 the first invalid one, the two sides of the bound in from_id.
  EXPECT_EQ(app::actions::from_id(26), Action::Associations);
  EXPECT_EQ(app::actions::from_id(27), std::nullopt);
  EXPECT_EQ(app::actions::label(Action::ExtractSelected, registry), "Extract selected");
  EXPECT_EQ(app::actions::section_title(Action::Keys, registry), "Protection");
  EXPECT_EQ(app::actions::desc(Action::RedundantVolumes, registry), "Extra volumes that rebuild lost ones");
  // A description exists exactly where the catalogue has one: nine of them.
  std::size_t described = 0;
  for (const Action action : app::actions::kAll) {
    SCOPED_TRACE(std::string(app::actions::id_text(action)));
    // rfind with position 0 tests only the start of the text, so a result of 0 means that the text
    // begins like its own key, which is taken as a missing message.
    EXPECT_NE(app::actions::label(action, registry).rfind("ui.act.", 0), 0u) << "label missing";
    EXPECT_NE(app::actions::section_title(action, registry).rfind("ui.section.", 0), 0u);
    if (app::actions::desc(action, registry)) ++described;
  }
  // A description added to or removed from the catalogue for an action changes this count.
  EXPECT_EQ(described, 9u);
}

TEST(AppActions, FilterMatchesLabelThenDescriptionThenSection) {
  const auto registry = english();
  const Context nothing_open{};
  struct Case {
    const char* query;
    Actions expected;
  };
  // The rows cover each way to match: "SELECTED" hits labels whatever its case, "rebuild" a
  // description, "protection" a section title. For "volumes" two available actions come first,
  // then Repair, JoinVolumes and ResplitVolumes, which are off with nothing open.
  const std::vector<Case> cases = {
      {"SELECTED", {Action::ExtractSelected, Action::OpenSelected}},
      {"protection", {Action::Password, Action::Recovery, Action::Keys}},
      {"rebuild", {Action::RedundantVolumes}},
      // Repair by its description ("Fix damaged volumes ..."), available or not.
      {"  volumes\t",
       {Action::Volumes, Action::RedundantVolumes, Action::Repair, Action::JoinVolumes, Action::ResplitVolumes}},
      {"no such command", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto rows = app::actions::filter(c.query, nothing_open, registry);
    EXPECT_EQ(actions_of(rows), c.expected);
  }
  // A listed archive with a selected row makes them available.
  const Context selected{.archive = true, .own_format = true, .selected = true};
  const auto rows = app::actions::filter("selected", selected, registry);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].availability, Availability::Available);
  EXPECT_EQ(rows[0].label, "Extract selected");
  EXPECT_EQ(rows[0].section, "Archive");
  EXPECT_EQ(rows[0].desc, std::nullopt);
}

TEST(AppActions, EmptyQueryListsAllAvailableFirst) {
  const auto registry = english();
  // Eighteen available actions, then nine that are off, each group in declaration order. Test is
  // in the first group because it needs no open archive, and History because only its feature
  // switch and the later list can hold it back.
  const Actions expected = {
      Action::Compress,         Action::Send,        Action::Extract,      Action::Test,
      Action::OpenArchive,      Action::PickFiles,   Action::Undo,         Action::Password,
      Action::Volumes,          Action::RedundantVolumes, Action::Recovery, Action::Jobs,
      Action::ViewAdvanced,     Action::Settings,    Action::CheckUpdate,  Action::WhatsNew,
      Action::Keys,             Action::History,
      // off without an archive, in the simple view, without integration
      Action::ExtractSelected,  Action::OpenSelected, Action::Search,      Action::CloseArchive,
      Action::Repair,           Action::JoinVolumes, Action::ResplitVolumes, Action::ViewSimple,
      Action::Associations,
  };
  // The last query holds white space outside ASCII: trimming must know it, or the query would not
  // count as empty and the full list would not come back.
  for (const char* query : {"", "   ", "\u00a0\u3000 "}) {
    SCOPED_TRACE(query);
    const auto rows = app::actions::filter(query, Context{}, registry);
    EXPECT_EQ(actions_of(rows), expected);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].availability, i < 18 ? Availability::Available : Availability::Off) << i;
    }
  }
}

TEST(AppActions, AvailabilityFollowsTheWindowState) {
  const auto registry = english();
  struct Case {
    const char* name;
    Context context;
    Actions available;  // of those whose rule reads the context
  };
  // The eleven actions with a case of their own in allowed. They stand in declaration order, and
  // so must the expected lists, because the result is collected in this order and compared as a
  // sequence.
  const Actions ruled = {Action::Test,         Action::ExtractSelected, Action::OpenSelected, Action::Search,
                         Action::CloseArchive, Action::Repair,          Action::JoinVolumes,  Action::ResplitVolumes,
                         Action::ViewSimple,   Action::ViewAdvanced,    Action::Associations};
  // Associations follows the integration flag, so it appears in one row only. A foreign archive of
  // volumes lacks JoinVolumes because that needs the own format as well, and the damaged row has
  // Repair though no archive is open.
  const std::vector<Case> cases = {
      {"nothing open", {}, {Action::Test, Action::ViewAdvanced}},
      {"own archive listed",
       {.archive = true, .own_format = true, .integration = true},
       {Action::Test, Action::Search, Action::CloseArchive, Action::Repair, Action::ResplitVolumes,
        Action::ViewAdvanced, Action::Associations}},
      {"own archive of volumes, row selected, advanced",
       {.archive = true, .own_format = true, .selected = true, .advanced = true, .multi_volume = true},
       {Action::Test, Action::ExtractSelected, Action::OpenSelected, Action::Search, Action::CloseArchive,
        Action::Repair, Action::JoinVolumes, Action::ResplitVolumes, Action::ViewSimple}},
      {"hidden own archive", {.archive = true, .own_format = true, .hidden = true},
       {Action::Test, Action::Search, Action::CloseArchive, Action::Repair, Action::ViewAdvanced}},
      // A foreign archive has no test to run: the action is not offered for it.
      {"foreign archive of volumes", {.archive = true, .multi_volume = true},
       {Action::Search, Action::CloseArchive, Action::ViewAdvanced}},
      {"own archive that failed as damaged", {.damaged = true}, {Action::Test, Action::Repair, Action::ViewAdvanced}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Actions available;
    for (const Action action : ruled) {
      if (app::actions::availability(action, c.context, registry) == Availability::Available) {
        available.push_back(action);
      }
    }
    EXPECT_EQ(available, c.available);
  }
}

TEST(AppActions, LaterOnlyForSwitchBoundActionsAndASwitchWins) {
  // Every action listed as later; only the six bound to a switch are announced, and the
  // portable layout's switched-off "associations" stays off.
  std::string later = "later = [";
  // Gives later = ["compress", "send", ..., "associations", ], with the comma after the last id
  // left in.
  for (const Action action : app::actions::kAll) later += "\"" + std::string(app::actions::id_text(action)) + "\", ";
  later += "]";
  const auto registry = english(defaults_with("later = []", later), true);
  // This state would allow all six switch-bound actions, so what keeps one of them from being
  // available is the settings.
  const Context context{.archive = true, .own_format = true, .integration = true, .multi_volume = true};
  Actions announced;
  for (const Action action : app::actions::kAll) {
    const Availability got = app::actions::availability(action, context, registry);
    if (got == Availability::Later) announced.push_back(action);
  }
  EXPECT_EQ(announced, (Actions{Action::JoinVolumes, Action::ResplitVolumes, Action::RedundantVolumes, Action::Keys,
                                Action::History}));
  EXPECT_EQ(app::actions::availability(Action::Associations, context, registry), Availability::Off);
  // Compress is in the later list as well, but that list is read only for switch-bound actions.
  EXPECT_EQ(app::actions::availability(Action::Compress, context, registry), Availability::Available);
  // In the palette, announced rows join the unavailable group.
  const auto rows = app::actions::filter("", context, registry);
  // Associations is last in declaration order and is off, so it ends the second group.
  EXPECT_EQ(rows.back().action, Action::Associations);
}

TEST(AppActions, PortableLayoutSwitchesFeaturesOff) {
  // Integration is set so that the window's state cannot be the reason when Associations is off.
  const Context context{.integration = true};
  const auto system = english();
  const auto portable = english(registry::testing::defaults_text(), true);
  const auto no_update = english(defaults_with("disabled = [\"associations\"]", "disabled = [\"associations\", \"update\"]"), true);
  struct Case {
    const char* name;
    const registry::Registry& registry;
    Availability associations;
    Availability check_update;
  };
  const std::vector<Case> cases = {
      {"system layout", system, Availability::Available, Availability::Available},
      {"portable", portable, Availability::Off, Availability::Available},
      {"portable without updates", no_update, Availability::Off, Availability::Off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::actions::availability(Action::Associations, context, c.registry), c.associations);
    EXPECT_EQ(app::actions::availability(Action::CheckUpdate, context, c.registry), c.check_update);
    // Keys is bound to a switch too, but it is not among the disabled features, so it shows that
    // the others stay available.
    EXPECT_EQ(app::actions::availability(Action::Keys, context, c.registry), Availability::Available);
  }
}

}  // namespace
