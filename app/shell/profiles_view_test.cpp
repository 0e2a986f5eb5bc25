// The profiles section: the cards of the user's and the built-in profiles, the editor's pills,
// switch, error and buttons, a profile made through the window and read back from its file,
// and the page's controls.
#include "app/shell/profiles_view.hpp"

#include "app/shell/section_test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

namespace profiles_section_testing {

namespace model = app::model;
namespace ui = app::ui;
using model::Ctl;
using model::CtlKind;
namespace dm = model::dialog_msg;

// The two profiles differ in every fact a card shows: fast, 0, email and a password against
// normal, 10, none and no password. A card filled from the wrong profile therefore fails. The
// tests count on Photos at index 0 and Backups at 1.
core_ops::UserProfiles user_profiles(const registry::Registry& registry) {
  core_ops::UserProfiles profiles;
  EXPECT_TRUE(profiles.put(std::nullopt, {"Photos", "fast", 0, "email", true, false, false}, registry).has_value());
  EXPECT_TRUE(profiles.put(std::nullopt, {"Backups", "normal", 10, "none", false, false, false}, registry).has_value());
  return profiles;
}

// The tests click or queue messages in scene.sent, then call deliver() before they look at the
// view again.
struct Shown : ui::testing::ShownSection<ui::ProfilesSection> {
  explicit Shown(ui::testing::Scene& scene) : ShownSection(scene, 3) {}
};

TEST(ProfilesSection, CardsSumUpUserProfilesThenTheBuiltInOnes) {
  // English and Arabic cover both layout directions.
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    auto& model = scene.model();
    const auto& registry = model.registry;
    const auto& messages = registry.messages();
    const app::text::Tr tr(registry);
    // Set before the section is made, since the cards are read below with no deliver() in between.
    model.profiles = user_profiles(registry);
    Shown shown(scene);
    const auto& order = registry.defaults().profile.order;
    const auto& cards = shown.view.cards();
    // Also shows that each id in the default order has a profile; a skipped one would make the
    // count too small. It is an ASSERT because the lines below index the cards.
    ASSERT_EQ(cards.size(), 2 + order.size());
    const auto shows = [](app::ui::kit::Text& text, const std::string& wanted) {
      return text.text().contains(QString::fromStdString(wanted));
    };
    // Recovery 0 still reads as a percentage on a card.
    auto& photos = *cards[0];
    EXPECT_TRUE(shows(photos.title(), "Photos"));
    EXPECT_TRUE(shows(photos.label(0), messages.text("ui.advanced.profile_mode")));
    EXPECT_TRUE(shows(photos.value(0), messages.text("mode.fast")));
    EXPECT_TRUE(shows(photos.value(1), tr.r("ui.wizard.pct", {{"pct", 0}})));
    EXPECT_TRUE(shows(photos.value(2), messages.text("volume.email")));
    EXPECT_TRUE(shows(photos.value(3), messages.text("ui.yes")));
    EXPECT_TRUE(shows(cards[1]->value(1), tr.r("ui.wizard.pct", {{"pct", 10}})));
    EXPECT_TRUE(shows(cards[1]->value(3), messages.text("ui.no")));
    // Built-in cards start at 2, right after the two user ones.
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_TRUE(shows(cards[2 + i]->title(), messages.text("profile." + order[i])));
    }
    // Only the user's profiles can be changed or deleted.
    EXPECT_NE(shown.view.findChild<QWidget*>("ProfileEdit.1"), nullptr);
    EXPECT_NE(shown.view.findChild<QWidget*>("ProfileDelete.1"), nullptr);
    // Control indexes start at 0, so .1 belongs to Backups and .2 would be the first built-in
    // card.
    EXPECT_EQ(shown.view.findChild<QWidget*>("ProfileEdit.2"), nullptr);
  }
  // An id the settings have no profile for gives no card.
  const auto& registry = ui::testing::fixed_registry();
  // The unknown id stands in the middle, so the checks below also show that a later id moves up
  // and keeps its order.
  const auto built_ins = ui::built_in_profiles(registry, {"fast", "ghost", "mail"});
  ASSERT_EQ(built_ins.size(), 2u);
  EXPECT_EQ(built_ins[0].id, "fast");
  EXPECT_EQ(built_ins[1].id, "mail");
  EXPECT_EQ(built_ins[1].spec, *core_ops::OpSpec::from_profile(core_ops::Op::Create, registry, "mail"));
}

TEST(ProfilesSection, TheEditorOffersTheEnabledChoicesAndShowsItsError) {
  ui::testing::Scene scene;
  auto& model = scene.model();
  const auto& settings = model.registry.defaults();
  const auto& messages = model.registry.messages();
  model.profiles = user_profiles(model.registry);
  Shown shown(scene);
  auto& view = shown.view;
  EXPECT_FALSE(view.shows(view.editor()));
  EXPECT_TRUE(view.add().isEnabled());

  // Opens Photos, the profile at index 0. Its name and its password setting are what the checks
  // below start from.
  scene.sent.push_back(model::msg::Dialog{dm::ProfileEdit{0}});
  shown.deliver();
  auto& editor = view.editor();
  ASSERT_TRUE(view.shows(editor));
  // While editing no second profile can be started; the cards' own buttons stay.
  EXPECT_FALSE(view.add().isEnabled());
  EXPECT_TRUE(view.findChild<QWidget*>("ProfileEdit.1")->isEnabled());
  EXPECT_EQ(editor.title().text().toStdString(), scene.ctx().tr().r("ui.profiles.editing", {{"name", "Photos"}}));
  EXPECT_EQ(editor.name().text(), "Photos");

  ASSERT_EQ(editor.modes().size(), settings.mode.order.size());
  for (std::size_t i = 0; i < settings.mode.order.size(); ++i) {
    SCOPED_TRACE(settings.mode.order[i]);
    EXPECT_EQ(editor.modes()[i]->isEnabled(), settings.mode.order[i] != "max") << "max is switched off by default";
  }
  ASSERT_EQ(editor.recoveries().size(), settings.recovery.presets_pct.size());
  // The first preset has to be 0 for the next check, which expects the off wording on the first
  // pill; the second pill shows the plain percentage.
  EXPECT_EQ(settings.recovery.presets_pct.front(), 0);
  EXPECT_EQ(editor.recoveries().front()->label().text().toStdString(), messages.text("ui.wizard.off"));
  EXPECT_EQ(editor.recoveries()[1]->label().text().toStdString(),
            scene.ctx().tr().r("ui.wizard.pct", {{"pct", int{settings.recovery.presets_pct[1]}}}));
  ASSERT_EQ(editor.volumes().size(), settings.volumes.order.size());

  // The switch: a check in accent when on, a cross in faint when off.
  EXPECT_EQ(editor.password().icon().shown_id(), 9);
  scene.sent.push_back(model::msg::Dialog{dm::ProfilePassword{}});
  shown.deliver();
  EXPECT_EQ(editor.password().icon().shown_id(), 10);

  // A refused save shows why, in danger.
  EXPECT_FALSE(view.shows(editor.error()));
  // Backups is the name of the other user profile, so the save is refused. The name must be queued
  // before the save, which would otherwise go through as Photos.
  scene.sent.push_back(model::msg::Dialog{dm::ProfileName{"Backups"}});
  scene.sent.push_back(model::msg::Dialog{dm::ProfileSave{}});
  shown.deliver();
  ASSERT_TRUE(view.shows(editor.error()));
  EXPECT_EQ(editor.error().text().toStdString(), messages.text("profile.name_taken"));
  EXPECT_EQ(editor.error().palette().color(QPalette::WindowText), ui::to_qcolor(scene.ctx().pal.danger));

  scene.sent.push_back(model::msg::Dialog{dm::ProfileCancel{}});
  shown.deliver();
  EXPECT_FALSE(view.shows(editor));
  EXPECT_TRUE(view.add().isEnabled());
}

// Runs the whole way from the New button to a file on disk with real clicks and keys, so it covers
// the connections between widgets and messages as well as the model.
TEST(ProfilesSection, AProfileMadeInTheWindowIsSavedAndReadBack) {
  ui::testing::Scene scene;
  auto& model = scene.model();
  Shown shown(scene);
  auto& view = shown.view;
  QTest::mouseClick(&view.add(), Qt::LeftButton);
  shown.deliver();
  auto& editor = view.editor();
  ASSERT_TRUE(view.shows(editor));
  EXPECT_EQ(editor.title().text().toStdString(), model.registry.messages().text("ui.profiles.new"));
  editor.name().setFocus();
  QTest::keyClicks(&editor.name(), "Scans");
  // The controls are found by kind and index. The same positions, mode 0, recovery 2 and volume 2,
  // are used for the expected profile at the end, so the test does not depend on what the settings
  // list there.
  QTest::mouseClick(view.findChild<QWidget*>("ProfileMode.0"), Qt::LeftButton);
  QTest::mouseClick(view.findChild<QWidget*>("ProfileRecovery.2"), Qt::LeftButton);
  QTest::mouseClick(view.findChild<QWidget*>("ProfileVolume.2"), Qt::LeftButton);
  QTest::mouseClick(&editor.password(), Qt::LeftButton);
  shown.deliver();
  // Taken after the click and before the save: a save that succeeds empties profile_edit. Reading
  // it here also spares the test from assuming what a new profile starts with.
  const bool password = model.profile_edit->password;
  QTest::keyClick(&editor.name(), Qt::Key_Return);  // Enter saves
  const auto effects = shown.deliver();
  EXPECT_FALSE(view.shows(editor));

  // Saving does not write a file here; it yields an effect that holds the profiles. The pointer
  // looks into `effects`, which must live until the last use of `saved`.
  const core_ops::UserProfiles* saved = nullptr;
  for (const auto& effect : effects) {
    if (const auto* save = std::get_if<model::effect::SaveProfiles>(&effect)) saved = &save->profiles;
  }
  ASSERT_NE(saved, nullptr);
  sys::testing::TempDir dir;
  const auto file = dir.path() / "profiles.toml";
  // The test carries out the write itself, into a temporary directory, so no real profiles file is
  // touched.
  ASSERT_TRUE(saved->save(file).has_value());
  const auto read = core_ops::UserProfiles::load(file, model.registry);
  const auto& settings = model.registry.defaults();
  ASSERT_EQ(read.list().size(), 1u);
  // Compares the whole profile, so a field lost or changed on the way to the file and back fails
  // the test.
  EXPECT_EQ(read.list()[0], (core_ops::UserProfile{"Scans", settings.mode.order[0], settings.recovery.presets_pct[2],
                                                    settings.volumes.order[2], password, false, false}));
  // The card of the new profile.
  ASSERT_EQ(view.cards().size(), 1 + settings.profile.order.size());
  EXPECT_EQ(view.cards()[0]->title().text(), "Scans");
}

TEST(ProfilesSection, EveryControlOfThePageIsNamedRingsAndSendsItsMessage) {
  // The kinds of control the walk looks for; a new kind on this page has to be added here and to
  // the sums below.
  const std::set<CtlKind> kinds = {CtlKind::ProfileNew,      CtlKind::ProfileEdit,     CtlKind::ProfileDelete,
                                   CtlKind::ProfileMode,     CtlKind::ProfileRecovery, CtlKind::ProfileVolume,
                                   CtlKind::ProfilePassword, CtlKind::ProfileSave,     CtlKind::ProfileCancel,
                                   CtlKind::Input};
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    auto& model = scene.model();
    model.profiles = user_profiles(model.registry);
    Shown shown(scene);
    const auto plain = ui::testing::walk_focus_order(scene, shown.view, kinds);
    // The New button, then edit and delete for each of the two user profiles: 1 + 2 * 2 = 5.
    // Built-in cards add nothing.
    EXPECT_EQ(plain, 1u + 2u * 2u);
    scene.sent.push_back(model::msg::Dialog{dm::ProfileNew{}});
    shown.deliver();
    const auto& settings = model.registry.defaults();
    const auto editing = ui::testing::walk_focus_order(scene, shown.view, kinds);
    // The New button, all pills, then password, cancel and save as 3, the name field as 1, and the
    // four card buttons. Controls that are switched off count too: New is disabled while editing,
    // and so is the max mode.
    EXPECT_EQ(editing, 1u + settings.mode.order.size() + settings.recovery.presets_pct.size() +
                           settings.volumes.order.size() + 3u + 1u + 2u * 2u);
  }
}

}  // namespace profiles_section_testing

