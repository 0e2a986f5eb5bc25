// The archive panel: the header, the password and failure cards, the preview panel and the
// status footer, each control's message, the focus rings, and the screen as drawn.
#include "app/shell/archive_panel.hpp"
#include "app/shell/home.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"
#include "core-ops/util.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QStyle>
#include <QTest>

namespace archive_panel_test {

using app::model::Ctl;
using app::model::CtlKind;
using app::model::Field;
namespace msg = app::model::msg;
namespace event = app::model::event;
namespace health = app::model::health;
namespace status = app::model::archive_status;
namespace ui = app::ui;
using core_ops::ListEntry;

// The screens' fixed "now": 2026-03-15 12:00 UTC.
constexpr std::int64_t kNow = 1'773'576'000'000'000'000;

void simple(ui::testing::Scene& scene) {
  scene.model().state.view = "simple";
  scene.model().first_run = false;
}

// The first sample archive, opened and listed as the backend would send it, on the sample's
// folder with its entry selected.
void demo_archive(ui::testing::Scene& scene) {
  simple(scene);
  (void)ui::testing::list_demo_archive(scene, kNow);
  auto& model = scene.model();
  // The assertion macro needs a function that returns void, so the helper hands nothing back;
  // callers reach the archive through the scene.
  ASSERT_TRUE(model.archive->browser.selection().has_value());
}

// The window's base layer at the golden size, shown.
struct Shown {
  explicit Shown(ui::testing::Scene& scene)
      : scene_(scene), grounded(scene), window(grounded.window()), view(grounded.show(new ui::HomeView(scene.emit()))) {}
  void render() {
    view->render(scene_.ctx());
    settle();
  }
  // Handling one event can post others, such as layout requests, so a few rounds are run before
  // sizes and visibility are checked.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  template <typename T = QWidget>
  T* find(const Ctl& control) {
    // Controls are found by the object name made from their Ctl. The result is null when no child
    // of that type has the name, and a hidden widget is still found.
    return window.findChild<T*>(ui::object_name(control));
  }

  ui::testing::Scene& scene_;
  // The order of these members matters: window refers into grounded, and view is created through
  // it, so grounded has to be built first.
  ui::testing::GroundedWindow grounded;
  QWidget& window;
  ui::HomeView* view;
};

// Expected words come from the model's own message table, so the tests follow its language and
// wording instead of repeating the text.
std::string text_of(const app::model::Model& model, std::string_view key) {
  return model.registry.messages().text(key);
}

// One panel is taken through the archive states in turn: listed first, then loading, locked and
// failed, and at last no archive at all, where the welcome screen returns.
TEST(ArchivePanel, TheBodyFollowsTheArchiveState) {
  ui::testing::Scene scene;
  demo_archive(scene);
  Shown shown(scene);
  auto& panel = shown.view->archive();
  EXPECT_TRUE(panel.isVisible());
  EXPECT_FALSE(shown.view->welcome().isVisible());
  EXPECT_EQ(panel.body(), ui::ArchivePanel::Body::Listed);
  EXPECT_TRUE(shown.view->footer().isVisible());
  const auto crumbs = panel.header().crumbs();
  // The first crumb is the archive itself and the second the folder shown, so a folder one level
  // deep gives two.
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0], "Проєкт осінь.kstx");
  EXPECT_EQ(crumbs[1], "Звіти");
  // The folder on screen is "Звіти", yet the expected numbers are those of the whole archive: 12
  // files, 36,602,880 bytes unpacked and 9,612,345 stored.
  EXPECT_EQ(shown.view->footer().totals().toStdString(),
            scene.ctx().tr().r("ui.archive.totals", {{"files", scene.model().registry.messages().count("ui.files", 12)},
                                                     {"size", core_ops::util::human(36'602'880, scene.model().catalog)},
                                                     {"stored", core_ops::util::human(9'612'345, scene.model().catalog)}}))
      << "the totals count every file of the archive";

  const std::pair<app::model::ArchiveStatus, ui::ArchivePanel::Body> states[] = {
      {status::Loading{}, ui::ArchivePanel::Body::Loading},
      {status::Locked{}, ui::ArchivePanel::Body::Locked},
      {status::Failed{}, ui::ArchivePanel::Body::Failed},
  };
  for (const auto& [state, body] : states) {
    scene.model().archive->status = state;
    shown.render();
    EXPECT_EQ(panel.body(), body);
    EXPECT_FALSE(shown.view->footer().isVisible()) << "the footer waits for the listing";
    // The search field may be missing or just hidden in these states; both count as not visible.
    EXPECT_EQ(shown.find(Ctl::input(Field::Search)) != nullptr && shown.find(Ctl::input(Field::Search))->isVisible(),
              false);
  }
  scene.model().archive.reset();
  shown.render();
  EXPECT_TRUE(shown.view->welcome().isVisible());
  EXPECT_FALSE(panel.isVisible());
}

// Open on a disguised program is refused by the backend; the open archive says why, and a click
// on another row takes the words back.
TEST(ArchivePanel, AnEntryThatWasNotOpenedSaysWhy) {
  ui::testing::Scene scene;
  demo_archive(scene);
  Shown shown(scene);
  auto& panel = shown.view->archive();
  // The line is hidden while there is nothing to say, so its later appearance is due to the
  // failure event.
  EXPECT_FALSE(panel.open_error().isVisible());
  (void)scene.model().update(app::model::msg::Backend{app::model::event::OpenFailed{
      app::model::Failure{"invoice.pdf.exe looks like a document but is a program", std::nullopt,
                          core_ops::FailKind::Failed}}});
  shown.render();
  EXPECT_TRUE(panel.open_error().isVisible());
  EXPECT_EQ(panel.open_error().text().toStdString(), "invoice.pdf.exe looks like a document but is a program");
  (void)scene.model().update(app::model::msg::Select{0});
  // The selection changed only the model; the words leave the screen with this render.
  shown.render();
  EXPECT_FALSE(panel.open_error().isVisible());
}

// Calls health_badge directly with each health state, without a window, and compares colour, icon
// and text.
TEST(ArchivePanel, TheHealthBadgeTellsTheTestState) {
  ui::testing::Scene scene;
  demo_archive(scene);
  const auto ctx = scene.ctx();
  const auto& p = ctx.pal;
  const auto& m = scene.model();
  const std::string checking = text_of(m, "ui.archive.health_checking");
  struct Case {
    const char* name;
    app::model::Health health;
    bool foreign;
    ui::Rgba colour;
    // An empty optional means that the badge shows no icon, or no text, at all.
    std::optional<std::uint8_t> icon;
    std::optional<std::string> text;
  };
  // A foreign format wins over the health, so even an intact one gets a muted, wordless badge.
  // Progress with a total of 0 shows no percentage, since there is nothing to divide by; 7 of 10
  // gives 70%. With both numbers at the 64-bit maximum the expected 1% is what a product capped at
  // that maximum gives: maximum / maximum = 1.
  const Case cases[] = {
      {"foreign", health::Intact{3, 3, 0}, true, p.muted, std::nullopt, std::nullopt},
      {"untested", health::Untested{}, false, p.muted, std::nullopt, text_of(m, "ui.archive.health_unknown")},
      {"7 of 0", health::Testing{7, 0}, false, p.muted, std::nullopt, checking},
      {"7 of 10", health::Testing{7, 10}, false, p.muted, std::nullopt, checking + " 70%"},
      {"saturating", health::Testing{UINT64_MAX, UINT64_MAX}, false, p.muted, std::nullopt, checking + " 1%"},
      {"intact", health::Intact{3, 3, 0}, false, p.success, std::uint8_t{9}, text_of(m, "ui.archive.health_ok")},
      {"damaged", health::Damaged{2, 3, 0}, false, p.danger, std::uint8_t{11}, "Damaged: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& view = *scene.model().archive;
    view.health = c.health;
    // All cases share one archive, so the format is cleared first; otherwise "zip" from the first
    // case would stay and turn the later ones foreign too.
    view.format.reset();
    if (c.foreign) view.format = "zip";
    const ui::HealthBadge badge = ui::health_badge(ctx, view);
    EXPECT_EQ(badge.colour, c.colour);
    EXPECT_EQ(badge.icon, c.icon);
    EXPECT_EQ(badge.text, c.text);
  }
}

// Builds a tree node with just the fields set here; the rest keep their defaults.
app::tree::Node node_of(std::string name, std::uint64_t size, std::uint64_t files = 0, bool folder = false) {
  app::tree::Node node;
  node.name = std::move(name);
  node.size = size;
  node.files = files;
  node.is_dir = folder;
  return node;
}

TEST(ArchivePanel, KindLines) {
  ui::testing::Scene scene;
  const auto ctx = scene.ctx();
  const std::string files = scene.model().registry.messages().count("ui.files", 4);
  // The kind is what follows the last dot, in capitals, so "archive.tar.gz" gives GZ. A name that
  // ends in a dot has an empty kind but keeps the separator, while a name without a dot shows the
  // size alone. A folder shows its file count instead, so the "2024" in "photos.2024" is not taken
  // for a kind.
  const std::pair<app::tree::Node, std::string> cases[] = {
      {node_of("photos.2024", 2048, 4, true), files + " · " + core_ops::util::human(2048, scene.model().catalog)},
      {node_of("report.pdf", 10), "PDF · 10 B"},
      {node_of("archive.tar.gz", 10), "GZ · 10 B"},
      {node_of("ends in a dot.", 10), " · 10 B"},
      {node_of("README", 10), "10 B"},
  };
  for (const auto& [node, line] : cases) {
    SCOPED_TRACE(node.name);
    EXPECT_EQ(ui::kind_line(ctx, node), line);
  }
}

// Clicks each control of the listed archive and checks that exactly one message of the right kind
// comes out, then types into the search, and last checks the header at the root without history.
TEST(ArchivePanel, EveryControlSendsItsMessage) {
  ui::testing::Scene scene;
  demo_archive(scene);
  auto& browser = scene.model().archive->browser;
  browser.go_to({"Звіти", "Чернетки"});
  // Without a step each way one of the two history buttons would be disabled, and a click on it
  // would send nothing.
  browser.back();  // a folder behind and one ahead
  Shown shown(scene);
  // Turns a message into words that can be compared and read in a failure. Kinds without a name
  // here fall back to their index in the variant.
  const auto describe = [](const app::model::Msg& message) -> std::string {
    if (const auto* action = std::get_if<msg::Action>(&message)) return "Action " + std::to_string(action->id);
    if (const auto* crumb = std::get_if<msg::Crumb>(&message)) return "Crumb " + std::to_string(crumb->depth);
    if (std::holds_alternative<msg::BrowseBack>(message)) return "BrowseBack";
    if (std::holds_alternative<msg::BrowseForward>(message)) return "BrowseForward";
    if (std::holds_alternative<msg::OpenSelected>(message)) return "OpenSelected";
    if (std::holds_alternative<msg::ExtractArchive>(message)) return "ExtractArchive";
    return "message " + std::to_string(message.index());
  };
  const std::pair<Ctl, std::string> cases[] = {
      {Ctl(CtlKind::Back), "BrowseBack"},         {Ctl(CtlKind::Forward), "BrowseForward"},
      {Ctl(CtlKind::Crumb, 0), "Crumb 0"},        {Ctl(CtlKind::Action, 9), "Action 9"},
      {Ctl(CtlKind::OpenSelected), "OpenSelected"}, {Ctl(CtlKind::Extract), "ExtractArchive"},
  };
  for (const auto& [control, expected] : cases) {
    SCOPED_TRACE(ui::object_name(control).toStdString());
    auto* button = shown.find<QAbstractButton>(control);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    // Cleared before the click, so the count below covers this click alone.
    scene.sent.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(scene.sent.size(), 1u);
    EXPECT_EQ(describe(scene.sent[0]), expected);
    // The buttons take no Qt focus; which control is focused is held in the model, as the focus
    // ring test below sets it.
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  }
  // Typing into the search sends the text.
  auto* search = shown.find<QLineEdit>(Ctl::input(Field::Search));
  ASSERT_NE(search, nullptr);
  scene.sent.clear();
  QTest::keyClicks(search, "q");
  bool searched = false;
  // Other messages may be sent along with the search, so they are skipped; if there are several
  // searches, the last one decides.
  for (const auto& sent : scene.sent) {
    if (const auto* s = std::get_if<msg::Search>(&sent)) searched = s->text == "q";
  }
  EXPECT_TRUE(searched);
  // At the root back stays, the crumbs are the archive alone, and no history means no message.
  scene.model().archive->browser = app::tree::Browser(scene.model().archive->browser.tree());
  shown.render();
  // The buttons stay in the header and are disabled, not removed, so they can still be found here.
  EXPECT_FALSE(shown.find<QAbstractButton>(Ctl(CtlKind::Back))->isEnabled());
  EXPECT_FALSE(shown.find<QAbstractButton>(Ctl(CtlKind::Forward))->isEnabled());
  EXPECT_EQ(shown.view->archive().header().crumbs(), std::vector<std::string>{"Проєкт осінь.kstx"});
}

// Renders the card alone, with a fresh model for each case, and checks the title, the
// wrong-password line, the Remember control and what Enter, typing and clicks send.
TEST(ArchivePanel, PasswordCard) {
  struct Case {
    const char* name;
    const registry::Registry& registry;
    bool key;
    bool from_store;
    bool remember;
    bool unknown_or_hidden = false;  // the title says it may be no archive at all
  };
  // Remember is offered only when three things hold together: the archive has an id to save under,
  // the password did not come from the store, and the registry allows saved passwords. Each of the
  // middle cases takes one of them away. The last case has no id either, but differs in its title.
  const Case cases[] = {
      {"saved passwords on", app::model::testing::fixed_registry(), true, false, true},
      {"no archive id", app::model::testing::fixed_registry(), false, false, false},
      {"from the store", app::model::testing::fixed_registry(), true, true, false},
      {"portable without saved passwords", app::model::testing::portable_registry(), true, false, false},
      {"a file of no known kind, maybe hidden", app::model::testing::fixed_registry(), false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::model::testing::ModelOn on(app::model::testing::first_start(c.registry), "linux", c.registry);
    on.model.state.view = "simple";
    on.model.first_run = false;
    app::model::ArchiveView view;
    view.path = "/home/u/secret.kstx";
    // The flag set to true makes the card show the wrong-password line that is looked for below.
    view.status = status::Locked{true};
    if (c.key) view.key_id = "00ff";
    view.from_store = c.from_store;
    view.unknown_or_hidden = c.unknown_or_hidden;
    on.model.archive = std::move(view);
    std::vector<app::model::Msg> sent;
    ui::PasswordCard card([&](app::model::Msg m) { sent.push_back(std::move(m)); });
    ui::testing::Scene scene;
    // Fonts, icons, colours and layout are borrowed from a scene, but the model is this case's
    // own, because the registry differs between cases.
    const ui::Ctx ctx{scene.ctx().font_regular, scene.ctx().font_medium, scene.ctx().font_strong,
                      scene.ctx().font_mono,    on.model,                scene.ctx().icons,
                      scene.ctx().pal,          scene.ctx().layout};
    card.render(ctx, *on.model.archive);
    card.show();
    auto* remember = card.findChild<QAbstractButton*>(ui::object_name(Ctl(CtlKind::Remember)));
    // The control exists in every case and is merely hidden, so it can be found before its
    // visibility is compared.
    EXPECT_EQ(remember->isVisible(), c.remember);
    auto* unlock = card.findChild<QAbstractButton*>(ui::object_name(Ctl(CtlKind::Unlock)));
    EXPECT_FALSE(unlock->isEnabled()) << "an empty field";
    auto* input = card.findChild<QLineEdit*>(ui::object_name(Ctl::input(Field::ArchivePassword)));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);
    // The button is disabled for an empty field, but the Return key does not go through the
    // button, so the message is sent all the same.
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<msg::Unlock>(sent[0])) << "Enter sends Unlock even when empty";
    bool wrong = false;
    // The line is searched for by its text among all labels; a hidden label with the same text
    // does not count.
    for (const auto* label : card.findChildren<QLabel*>()) {
      wrong |= label->isVisible() && label->text().toStdString() == text_of(on.model, "ui.archive.password_wrong");
    }
    EXPECT_TRUE(wrong);
    // The title is taken to be the first label directly under the card, so a label placed before
    // it would break this check. On an empty list value(0) gives a null pointer, which the
    // assertion then reports.
    const auto* title = card.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).value(0);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(),
              text_of(on.model, c.unknown_or_hidden ? "error.unknown_or_hidden" : "ui.archive.password_needed"));
    sent.clear();
    QTest::keyClicks(input, "pw");
    ASSERT_FALSE(sent.empty());
    ASSERT_TRUE(std::holds_alternative<msg::ArchivePassword>(sent.back()));
    // The message carries the whole text of the field and not the last key, so after two keys the
    // last message holds "pw".
    EXPECT_EQ(std::get<msg::ArchivePassword>(sent.back()).text.view(), "pw");
    // The card only sends what was typed. The test puts the text into the model itself, and the
    // next render enables the button from there.
    on.model.archive->password_text = app::model::SecretText("pw");
    card.render(ctx, *on.model.archive);
    EXPECT_TRUE(unlock->isEnabled());
    if (c.remember) {
      sent.clear();
      QTest::mouseClick(remember, Qt::LeftButton);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_TRUE(std::holds_alternative<msg::Dialog>(sent[0]));
    }
  }
}

// Repair needs both a failure of kind Damaged and an archive without a foreign format; each of the
// last two cases breaks one of these conditions.
TEST(ArchivePanel, RepairOnlyForADamagedOwnArchive) {
  ui::testing::Scene scene;
  demo_archive(scene);
  Shown shown(scene);
  struct Case {
    const char* name;
    core_ops::FailKind kind;
    std::optional<std::string> format;
    bool repair;
  };
  const Case cases[] = {
      {"damaged own", core_ops::FailKind::Damaged, std::nullopt, true},
      {"damaged foreign", core_ops::FailKind::Damaged, "zip", false},
      {"other failure", core_ops::FailKind::Failed, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app::model::Failure failure{"The archive is damaged", std::filesystem::path("/home/u/log.txt"), c.kind};
    scene.model().archive->status = status::Failed{failure};
    scene.model().archive->format = c.format;
    shown.render();
    auto* repair = shown.find<QAbstractButton>(Ctl(CtlKind::Repair));
    ASSERT_NE(repair, nullptr);
    // The button is found in all cases and only its visibility changes between them.
    EXPECT_EQ(repair->isVisible(), c.repair);
    if (c.repair) {
      scene.sent.clear();
      QTest::mouseClick(repair, Qt::LeftButton);
      ASSERT_EQ(scene.sent.size(), 1u);
      EXPECT_EQ(std::get<msg::Action>(scene.sent[0]).id, 10);
    }
  }
}

// Moves the model's focus through the whole focus order and checks that the ring is drawn on the
// focused control and on no other button.
TEST(ArchivePanel, OneRingForEachFocusedControl) {
  ui::testing::Scene scene;
  demo_archive(scene);
  auto& browser = scene.model().archive->browser;
  browser.go_to({"Звіти", "Чернетки"});
  browser.back();
  Shown shown(scene);
  const float ring = scene.ctx().layout.focus_width;
  // Taken once before the loop, which changes only the focus, not the folder or the history.
  const auto order = scene.model().focus_order();
  std::size_t checked = 0;
  for (const auto& control : order) {
    SCOPED_TRACE(ui::object_name(control).toStdString());
    if (control.kind() == CtlKind::Action && control.payload() != 9) continue;  // the top bar's, tested with it
    if (control.kind() == CtlKind::Commands) continue;
    scene.model().focus = control;
    shown.render();
    ++checked;
    // For a text input only its presence and visibility are checked here, not its ring.
    if (control.kind() == CtlKind::Input) {
      auto* input = shown.find<ui::TextInput>(control);
      ASSERT_NE(input, nullptr);
      EXPECT_TRUE(input->isVisible());
      continue;
    }
    if (control.kind() == CtlKind::Table) {
      // The table is no button: its ring is the border of its own card, at the focus width.
      EXPECT_EQ(shown.view->archive().table().box().border.width, ring);
      continue;
    }
    QStringList ringed;
    // Collects all visible buttons whose border has the focus width. Comparing the full list, not
    // just the focused button, also catches a second ring left behind by the previous focus.
    for (auto* widget : shown.window.findChildren<ui::Button*>()) {
      if (widget->isVisible() && widget->current_box().border.width == ring) ringed.push_back(widget->objectName());
    }
    // The last crumb is the folder shown, plain text: the focus can stop there without a ring.
    const bool last_crumb = control.kind() == CtlKind::Crumb && control.payload() == browser.current().size();
    // Crumb 0 is the archive, so the crumb of the folder shown has the folder's depth as its
    // number: in "Звіти" the path has one part and the last crumb is 1.
    EXPECT_EQ(ringed, last_crumb ? QStringList{} : QStringList{ui::object_name(control)});
  }
  // Guards against a focus order that became too short, or controls that were all skipped, which
  // would let the loop pass without checking much.
  EXPECT_GE(checked, 7u) << "back, forward, crumbs, search, table, open, extract";
}

TEST(ArchivePanel, GoldensInEnglishAndArabic) {
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  // English covers the left-to-right layout and Arabic the mirrored one; each has a golden of its
  // own.
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    demo_archive(scene);
    Shown shown(scene);
    EXPECT_TRUE(ui::testing::matches_golden(shown.window, "archive", language));
  }
}

}  // namespace archive_panel_test
