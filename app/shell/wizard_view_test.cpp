// The compression wizard's dialog: the steps' contents drawn from the model, every control's
// message and focus ring, a whole run from the picker to the job through the window, and the
// screen as drawn.
#include "app/shell/app.hpp"
#include "app/shell/names.hpp"
#include "app/shell/picker_view.hpp"
#include "app/shell/test_support.hpp"
#include "app/shell/wizard_view.hpp"
#include "app/probe/system.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <fstream>
#include <map>

namespace wizard_view_tests {
namespace {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;
namespace wz = app::wizard;

// Absolute on purpose: the deliver test gives the relative source `docs/a.txt` and expects
// `/home/u/work/docs`, so its expected path follows from this value.
const std::filesystem::path kWorking = "/home/u/work";

// A wizard on `step` over the scene's made-up files.
app::Wizard& open_wizard(ui::testing::Scene& scene, const std::vector<std::filesystem::path>& sources, wz::Step step) {
  scene.model().first_run = false;
  // `create` builds the wizard inside the model's optional, and the step is then overwritten
  // directly, so a test lands on any step without sending Next. The returned reference points into
  // that optional: edits through it reach the next render, and it must not be used after
  // `wizard.reset()`.
  scene.model().wizard = app::Wizard::create(scene.model().registry, scene.model().probe(), sources, wz::Kind::Compress);
  scene.model().wizard->step = step;
  return *scene.model().wizard;
}

// A view over a scene with the queries the tests ask of it. Changing the model does not redraw
// anything, so a test calls `render()` after each change and before it looks. The scene is held by
// reference and has to outlive this object.
struct Shown {
  explicit Shown(ui::testing::Scene& on) : scene(on), view(on.emit(), kWorking) {
    view.resize(1280, 800);
    view.render(on.ctx());
    view.show();
    settle();
  }
  void render() {
    view.render(scene.ctx());
    settle();
  }
  // Handling one batch of events can post more, such as layout requests raised by showing or
  // resizing a child, so a single pass could leave geometry half done. A fixed count also returns
  // even if something keeps posting.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Finds the visible widget drawn for a control. Widgets of other steps may still exist while
  // hidden, so visibility relative to the view is tested as well; a hidden control therefore
  // counts as absent and gives nullptr.
  template <typename T = QWidget>
  T* find(const Ctl& control) {
    // By name, then by type: the shell's widgets have no meta-object of their own.
    for (QWidget* widget : view.findChildren<QWidget*>(ui::object_name(control))) {
      auto* found = dynamic_cast<T*>(widget);
      if (found != nullptr && found->isVisibleTo(&view)) return found;
    }
    return nullptr;
  }
  // The texts the view shows, the right-to-left mark left out.
  QStringList texts() {
    // Labels come in the order of the widget tree, not by screen position, and repeated texts are
    // kept: tests rely on both, comparing indexes and counting duplicates. `text()` returns a
    // copy, so removing the mark leaves the label itself unchanged.
    QStringList out;
    for (const auto* label : view.findChildren<QLabel*>()) {
      if (label->isVisibleTo(&view) && !label->text().isEmpty()) out.push_back(label->text().remove(QChar(0x200F)));
    }
    return out;
  }
  // Matches a whole label, not a part of one: `10 B` is not found in a label reading `10 B · x`.
  bool shows(const std::string& text) { return texts().contains(QString::fromStdString(text)); }
  std::string text(std::string_view key) { return scene.model().registry.messages().text(key); }
  std::string label_of(const Ctl& control) {
    auto* button = find(control);
    if (button == nullptr) return "<none>";
    for (const auto* label : button->findChildren<QLabel*>()) {
      if (label->isVisibleTo(button)) return label->text().remove(QChar(0x200F)).toStdString();
    }
    return "";
  }
  // Judges the choice by what is painted, the accent background, rather than by the model, so it
  // checks the drawing. A missing pill counts as not chosen.
  bool chosen_pill(const Ctl& control) {
    auto* pill = find<ui::Button>(control);
    return pill != nullptr && pill->current_box().background == scene.ctx().pal.accent;
  }
  // Counts the visible widgets of one kind whatever their index. The dot after the kind's name
  // keeps a name that merely begins another one from matching both. `fromLatin1` reads up to a
  // terminating null, so `kind_name` has to return text that ends with one.
  int count(CtlKind kind) {
    int n = 0;
    for (auto* widget : view.findChildren<QWidget*>()) {
      if (widget->isVisibleTo(&view) && widget->objectName().startsWith(QString::fromLatin1(ui::kind_name(kind).data()) + ".")) ++n;
    }
    return n;
  }

  ui::testing::Scene& scene;
  ui::WizardView view;
};

// The wizard message each kind of control sends, by its index in `WizardMsg`.
const std::map<CtlKind, std::size_t> kSends = {
    {CtlKind::WizardClose, 0},         {CtlKind::WizardStep, 1},          {CtlKind::WizardNext, 2},
    {CtlKind::WizardBack, 3},          {CtlKind::WizardAddFiles, 4},      {CtlKind::WizardRemove, 5},
    {CtlKind::WizardProfile, 6},       {CtlKind::WizardFormat, 7},        {CtlKind::WizardMethod, 8},
    {CtlKind::WizardMode, 9},          {CtlKind::WizardShowPassword, 12}, {CtlKind::WizardHidden, 13},
    {CtlKind::WizardRecovery, 14},     {CtlKind::WizardVolume, 15},       {CtlKind::WizardParity, 16},
    {CtlKind::WizardTarget, 17},       {CtlKind::WizardAccept, 18},       {CtlKind::WizardDismiss, 19},
    {CtlKind::WizardSaveProfile, 20},  {CtlKind::WizardProfileSave, 22},  {CtlKind::WizardProfileCancel, 23},
};

// The sizes differ so that a mixed-up file would show. Only the files are set up here; no wizard
// exists until `open_wizard` is called.
void prepare_files(ui::testing::Scene& scene) {
  scene.files().add_folder("/home/u/photos");
  scene.files().add_file("/home/u/a.txt", 10);
  scene.files().add_file("/home/u/b.txt", 20);
}

// Each step in the configurations that show all its controls.
struct Setup {
  const char* name;
  // Runs before the view is built, so the first render already shows the complete setup.
  std::function<void(ui::testing::Scene&)> make;
};
const std::vector<Setup> kSetups = {
    {"what", [](auto& s) { open_wizard(s, {"/home/u/photos", "/home/u/a.txt", "/home/u/b.txt"}, wz::Step::What); }},
    {"how zip",
     [](auto& s) {
       // zip rather than the own format, because the own format has no method section and its
       // pills would go unchecked.
       open_wizard(s, {"/home/u/a.txt"}, wz::Step::How).set_format("zip", s.model().registry);
     }},
    {"protect own", [](auto& s) { open_wizard(s, {"/home/u/a.txt"}, wz::Step::Protect); }},
    {"deliver split",
     [](auto& s) {
       // The parity pills appear only when the archive is split into volumes, so a volume size is
       // chosen here.
       auto& w = open_wizard(s, {"/home/u/a.txt"}, wz::Step::Deliver);
       w.volume = "email";
     }},
    {"run naming",
     [](auto& s) {
       // A profile name being present swaps the save link for the name input with its save and
       // cancel buttons, which brings those controls into the focus order.
       auto& w = open_wizard(s, {"/home/u/a.txt"}, wz::Step::Run);
       w.profile_name = "mine";
     }},
};

// Compares two independent sources: the model's focus order and the widgets the view drew. An
// entry in the order with no visible widget fails the test. The button pointers are gathered once
// and used across many renders, so `render` must update its widgets in place rather than replace
// them.
TEST(WizardView, EveryControlOfTheFocusOrderSendsItsMessageAndWearsTheRing) {
  for (const auto& setup : kSetups) {
    SCOPED_TRACE(setup.name);
    ui::testing::Scene scene;
    prepare_files(scene);
    setup.make(scene);
    Shown shown(scene);
    const float ring = scene.ctx().layout.focus_width;
    const auto order = scene.model().focus_order();
    std::vector<std::pair<Ctl, ui::Button*>> buttons;
    for (const Ctl& control : order) {
      SCOPED_TRACE(ui::object_name(control).toStdString());
      // Text inputs are only checked for presence. They are left out of `buttons`, so the ring and
      // click passes below do not cover them.
      if (control.kind() == CtlKind::Input) {
        EXPECT_NE(shown.find<QLineEdit>(control), nullptr) << "the input is there";
        continue;
      }
      auto* button = shown.find<ui::Button>(control);
      ASSERT_NE(button, nullptr);
      // The ring follows the model's `focus`; a button taking Qt's own focus on a click would
      // create a second focus that the model knows nothing of.
      EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
      buttons.emplace_back(control, button);
    }
    // The ring on each control while it holds the focus.
    for (const auto& [control, button] : buttons) {
      SCOPED_TRACE(ui::object_name(control).toStdString());
      // Taken while nothing has the focus. A chosen card already has a border as wide as the ring,
      // so its box may stay the same when focused; the check below accepts that case and demands a
      // change from the others.
      const auto plain = button->current_box();
      scene.model().focus = control;
      shown.view.render(scene.ctx());
      EXPECT_EQ(button->current_box().border.width, ring);
      EXPECT_TRUE(button->current_box() != plain || plain.border.width == ring) << "a ring, or the chosen card's own";
      // Clears the ring before the next round, so that the next `plain` box is read from a view
      // without focus.
      scene.model().focus.reset();
      shown.view.render(scene.ctx());
    }
    // The message of each, by its kind.
    for (const auto& [control, button] : buttons) {
      SCOPED_TRACE(ui::object_name(control).toStdString());
      scene.sent.clear();
      // A click on a disabled button sends nothing, which would fail the check for exactly one
      // message.
      if (!button->isEnabled()) continue;  // a control without a message
      QTest::mouseClick(button, Qt::LeftButton);
      ASSERT_EQ(scene.sent.size(), 1u);
      const auto* sent = std::get_if<msg::Wizard>(&scene.sent[0]);
      ASSERT_NE(sent, nullptr);
      // The expected numbers are positions in the `WizardMsg` variant, so inserting an alternative
      // shifts those after it and the map must follow. `at` throws for a kind the map lacks, so a
      // new kind of button in the focus order needs an entry too.
      EXPECT_EQ(sent->msg.index(), kSends.at(control.kind()));
    }
  }
}

// Takes one view through a series of model states: no sources, three sources, the run step, and no
// wizard at all. Reusing the view also shows that each render clears what the previous state left
// visible.
TEST(WizardView, FrameStepsAndFooter) {
  ui::testing::Scene scene;
  prepare_files(scene);
  // With an empty source list the same sentence is due twice, once in place of the list and once
  // among the problems. A count of one would mean that either place is missing.
  open_wizard(scene, {}, wz::Step::What);
  Shown shown(scene);
  // No sources: the problem under the content, Next disabled, no Back, no summary, no hint.
  EXPECT_EQ(shown.texts().count(QString::fromStdString(shown.text("ui.wizard.no_sources"))), 2);
  EXPECT_FALSE(shown.find(Ctl(CtlKind::WizardNext))->isEnabled());
  EXPECT_EQ(shown.label_of(Ctl(CtlKind::WizardNext)), shown.text("ui.wizard.next"));
  EXPECT_EQ(shown.find(Ctl(CtlKind::WizardBack)), nullptr);
  EXPECT_EQ(shown.find(Ctl(CtlKind::WizardAccept)), nullptr);
  // Control indexes start at 0 and the printed step numbers at 1, so index 2 is labelled 3.
  EXPECT_EQ(shown.label_of(Ctl(CtlKind::WizardStep, 2)), "3 " + shown.text("step.protect"));
  EXPECT_TRUE(shown.chosen_pill(Ctl(CtlKind::WizardStep, 0)));
  EXPECT_TRUE(shown.shows(shown.text("ui.wizard.title")));

  // Three sources: removing the second sends its index; the folder is still being scanned.
  scene.model().wizard->add_sources({"/home/u/photos", "/home/u/a.txt", "/home/u/b.txt"}, scene.model().probe());
  shown.render();
  scene.sent.clear();
  QTest::mouseClick(shown.find<QAbstractButton>(Ctl(CtlKind::WizardRemove, 1)), Qt::LeftButton);
  ASSERT_EQ(scene.sent.size(), 1u);
  EXPECT_EQ(std::get<app::model::wizard_msg::RemoveSource>(std::get<msg::Wizard>(scene.sent[0]).msg).index, 1u);
  EXPECT_TRUE(shown.shows(shown.text("ui.loading")));
  EXPECT_TRUE(shown.shows("0 folders, 0 files, 0 B")) << shown.texts().join("|").toStdString();
  // The values are files, folders and bytes. The totals add the scans that have arrived: 3 + 1
  // files, 1 + 0 folders and 2048 + 10 = 2058 bytes, shown as 2.0 KB. `b.txt` is given no scan and
  // adds nothing.
  scene.model().wizard->set_scan("/home/u/photos", {3, 1, 2048});
  scene.model().wizard->set_scan("/home/u/a.txt", {1, 0, 10});
  shown.render();
  EXPECT_TRUE(shown.shows("3 files · 2.0 KB")) << shown.texts().join("|").toStdString();
  EXPECT_TRUE(shown.shows("10 B"));
  EXPECT_TRUE(shown.shows("1 folder, 4 files, 2.0 KB"))
      << shown.texts().join("|").toStdString();

  // The run step says Start; the save-profile error shows in danger.
  scene.model().wizard->step = wz::Step::Run;
  scene.model().wizard->profile_name = "x";
  // The error is stored as a message key and translated when drawn, so the check below looks for
  // the translated text.
  scene.model().wizard->profile_error = "profile.name_taken";
  shown.render();
  EXPECT_EQ(shown.label_of(Ctl(CtlKind::WizardNext)), shown.text("ui.wizard.start"));
  // `b.txt` still has no scan result here, so a pending scan does not block the start.
  EXPECT_TRUE(shown.find(Ctl(CtlKind::WizardNext))->isEnabled());
  EXPECT_TRUE(shown.shows(shown.text("profile.name_taken")));
  EXPECT_EQ(shown.find(Ctl(CtlKind::WizardSaveProfile)), nullptr) << "the name input replaces the link";
  // The view hides when the wizard is gone.
  scene.model().wizard.reset();
  shown.render();
  EXPECT_FALSE(shown.view.isVisible());
}

// Format, method and mode controls are identified by position in a list, so the test looks
// positions up from the same lists the registry supplies instead of fixing them.
TEST(WizardSteps, HowFormatsMethodsAndModes) {
  ui::testing::Scene scene;
  prepare_files(scene);
  auto& w = open_wizard(scene, {"/home/u/a.txt", "/home/u/b.txt"}, wz::Step::How);
  const auto& registry = scene.model().registry;
  Shown shown(scene);
  const auto formats = app::Wizard::formats(registry);
  // An unknown id gives an index equal to the list's size. No pill has that index, so the later
  // lookup finds nothing and the check fails.
  const auto pill_of = [&](std::string_view id) {
    const auto at = std::find_if(formats.begin(), formats.end(), [&](const auto& f) { return f.id == id; });
    return Ctl(CtlKind::WizardFormat, static_cast<std::size_t>(at - formats.begin()));
  };
  EXPECT_EQ(shown.label_of(Ctl(CtlKind::WizardFormat, 0)), registry.messages().product()) << "the own format by name";
  EXPECT_EQ(shown.label_of(pill_of("zip")), "zip");
  EXPECT_EQ(shown.count(CtlKind::WizardMethod), 0) << "the own format has no method section";

  // Methods: the first in effect until another is chosen; tar has none.
  const struct {
    const char* format;
    // Null leaves the method unchosen, to test which pill is marked by default.
    const char* method;
    // Position of the pill expected to be marked; ignored when `pills` is 0.
    std::size_t marked;
    int pills;
  } methods[] = {{"zip", nullptr, 0, 2}, {"zip", "store", 1, 2}, {"7z", "zstd", 1, 3}, {"tar", nullptr, 0, 0}};
  for (const auto& c : methods) {
    SCOPED_TRACE(std::string(c.format) + " " + (c.method ? c.method : "-"));
    w.set_format(c.format, registry);
    // Drops the method chosen by the previous row, so that a row with a null method really tests
    // the default. It has to come before `set_method`, or it would erase the row's own choice.
    w.method.reset();
    if (c.method != nullptr) w.set_method(c.method);
    shown.render();
    EXPECT_TRUE(shown.chosen_pill(pill_of(c.format)));
    EXPECT_EQ(shown.count(CtlKind::WizardMethod), c.pills);
    if (c.pills > 0) {
      EXPECT_TRUE(shown.chosen_pill(Ctl(CtlKind::WizardMethod, c.marked)));
    }
  }

  // Modes: max is not yet there; estimates only when every source has them, own format only.
  w.set_format(registry.format().product.extension, registry);
  const auto& order = registry.defaults().mode.order;
  const auto max = static_cast<std::size_t>(std::find(order.begin(), order.end(), "max") - order.begin());
  // Stops here if the mode is not in the list; otherwise the card lookup below would give a null
  // pointer that is then dereferenced.
  ASSERT_LT(max, order.size());
  shown.render();
  auto* max_card = shown.find(Ctl(CtlKind::WizardMode, max));
  EXPECT_FALSE(max_card->isEnabled());
  EXPECT_NE(dynamic_cast<ui::ChoiceCard*>(max_card)->badge, nullptr);
  EXPECT_TRUE(dynamic_cast<ui::ChoiceCard*>(max_card)->badge->isVisibleTo(max_card));
  const std::string none = shown.text("ui.none");
  // Gives every mode the same estimate. With scales 1 and 2 the two sources add up to 1024 + 2048
  // = 3072 bytes, which the cards show as 3.0 KB.
  const auto estimates = [&](std::uint64_t scale) {
    std::vector<app::wizard::Estimate> out;
    for (const auto& id : order) out.push_back({id, scale * 1024});
    return out;
  };
  // Only one of the two sources has estimates now, and a partial sum must not be shown. The
  // expected count is one less than the number of modes because the disabled `max` card shows its
  // badge in place of an estimate.
  w.set_estimate("/home/u/a.txt", estimates(1));
  shown.render();
  EXPECT_EQ(shown.texts().count(QString::fromStdString(none)), static_cast<int>(order.size()) - 1)
      << "one source without an estimate: every enabled card shows none";
  w.set_estimate("/home/u/b.txt", estimates(2));
  shown.render();
  EXPECT_TRUE(shown.shows("≈ 3.0 KB")) << shown.texts().join("|").toStdString();
  EXPECT_FALSE(shown.shows(none));
  // The stored estimates are still those of the own format's modes, so the text has to vanish
  // through the choice of format alone.
  w.set_format("zip", registry);
  shown.render();
  EXPECT_FALSE(shown.shows("≈ 3.0 KB")) << "a foreign format has no estimate";
}

// Changes one wizard from the own format to zip and then 7z, so each stage also checks that the
// controls of the one before are hidden again.
TEST(WizardSteps, ProtectPasswordsHiddenRecoveryAndForeignLines) {
  ui::testing::Scene scene;
  prepare_files(scene);
  auto& w = open_wizard(scene, {"/home/u/a.txt"}, wz::Step::Protect);
  const auto& registry = scene.model().registry;
  Shown shown(scene);
  const Ctl password = Ctl::input(app::model::Field::WizardPassword);
  const Ctl repeat = Ctl::input(app::model::Field::WizardRepeat);
  ASSERT_NE(shown.find<QLineEdit>(password), nullptr);
  EXPECT_EQ(shown.find<QLineEdit>(password)->echoMode(), QLineEdit::Password);
  ASSERT_NE(shown.find<QLineEdit>(repeat), nullptr);
  EXPECT_NE(shown.find(Ctl(CtlKind::WizardHidden)), nullptr);
  const auto& presets = registry.defaults().recovery.presets_pct;
  // The presets come from the settings, so their positions are not assumed. Only 0, which has a
  // word of its own, and 3, as a sample of the percent form, are compared.
  for (std::size_t i = 0; i < presets.size(); ++i) {
    if (presets[i] == 0) {
      EXPECT_EQ(shown.label_of(Ctl(CtlKind::WizardRecovery, i)), shown.text("ui.wizard.off"));
    } else if (presets[i] == 3) {
      EXPECT_EQ(shown.label_of(Ctl(CtlKind::WizardRecovery, i)), "3%");
    }
  }
  // Enter in the password input sends nothing of its own.
  scene.sent.clear();
  QTest::keyClick(shown.find<QLineEdit>(password), Qt::Key_Return);
  EXPECT_TRUE(scene.sent.empty());

  // Shown in clear: no repetition, the button relabelled.
  w.show_password = true;
  shown.render();
  // The repetition guards against typing errors that cannot be seen; with the password in clear it
  // is not asked for.
  EXPECT_EQ(shown.find<QLineEdit>(repeat), nullptr);
  EXPECT_EQ(shown.find<QLineEdit>(password)->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(shown.label_of(Ctl(CtlKind::WizardShowPassword)), shown.text("ui.wizard.password_hide"));

  // zip: the inputs and the limits line, no hidden card, no recovery.
  w.set_format("zip", registry);
  shown.render();
  EXPECT_NE(shown.find<QLineEdit>(password), nullptr);
  EXPECT_EQ(shown.find(Ctl(CtlKind::WizardHidden)), nullptr);
  EXPECT_EQ(shown.count(CtlKind::WizardRecovery), 0);
  const auto limits = ui::kit::rtl_mark(scene.model(), scene.ctx().tr().r("ui.wizard.foreign_limits", {{"format", "zip"}}));
  const auto no_password = scene.ctx().tr().r("ops.foreign_no_password", {{"format", "7z"}});
  EXPECT_TRUE(shown.shows(limits));
  EXPECT_TRUE(shown.shows(shown.text("hint.password")));
  // 7z: both foreign lines, the no-password one first, and no inputs.
  w.set_format("7z", registry);
  shown.render();
  EXPECT_EQ(shown.find<QLineEdit>(password), nullptr);
  const QStringList texts = shown.texts();
  // `indexOf` gives -1 for a missing text. The first position is therefore checked by itself: with
  // it at -1, finding only the second line would still satisfy the order check.
  const auto first = texts.indexOf(QString::fromStdString(no_password));
  const auto second = texts.indexOf(QString::fromStdString(scene.ctx().tr().r("ui.wizard.foreign_limits", {{"format", "7z"}})));
  EXPECT_GE(first, 0) << texts.join("|").toStdString();
  EXPECT_GT(second, first);
}

TEST(WizardSteps, DeliverDestinationVolumesAndParity) {
  ui::testing::Scene scene;
  prepare_files(scene);
  // This path was not added to the scene's files. The destination is worked out from the path text
  // alone: the parent of `docs/a.txt`, placed under the working folder.
  auto& w = open_wizard(scene, {"docs/a.txt"}, wz::Step::Deliver);
  const auto& registry = scene.model().registry;
  Shown shown(scene);
  EXPECT_TRUE(shown.shows("/home/u/work/docs")) << "relative to the working folder, links kept";
  EXPECT_EQ(ui::wizard_destination(w, kWorking), std::filesystem::path("/home/u/work/docs"));
  // An explicit target wins over the folder of the first source. The function reads the wizard
  // directly, so no render is needed before the check.
  w.target = "/srv/out";
  EXPECT_EQ(ui::wizard_destination(w, kWorking), std::filesystem::path("/srv/out"));
  w.target.reset();

  const auto& order = registry.defaults().volumes.order;
  const auto at = [&](std::string_view id) {
    return Ctl(CtlKind::WizardVolume, static_cast<std::size_t>(std::find(order.begin(), order.end(), id) - order.begin()));
  };
  EXPECT_EQ(shown.label_of(at("none")), shown.text("volume.none"));
  // Only the name and separator are compared; what follows them depends on the settings.
  EXPECT_NE(shown.label_of(at("email")).find(shown.text("volume.email") + " · "), std::string::npos);
  const struct {
    const char* volume;
    bool hidden;
    // Whether parity pills are expected: only when the archive is split and not hidden. The third
    // case keeps the split and adds hiding, so hiding alone must remove them.
    bool parity;
  } cases[] = {{"none", false, false}, {"email", false, true}, {"email", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.volume) + (c.hidden ? " hidden" : ""));
    w.volume = c.volume;
    w.hidden = c.hidden;
    shown.render();
    // Tests for presence, not an exact number, since how many parity choices exist is not this
    // test's concern.
    EXPECT_EQ(shown.count(CtlKind::WizardParity) > 0, c.parity);
    EXPECT_TRUE(shown.chosen_pill(at(c.volume)));
  }
  w.set_format("zip", registry);
  shown.render();
  EXPECT_EQ(shown.count(CtlKind::WizardVolume), 0) << "a foreign format shows only the destination";
}

TEST(WizardSteps, RunRowsFollowTheChoices) {
  ui::testing::Scene scene;
  prepare_files(scene);
  auto& w = open_wizard(scene, {"/home/u/a.txt"}, wz::Step::Run);
  const auto& registry = scene.model().registry;
  Shown shown(scene);
  // Joins the visible rows as `label=value` with bars between them, so one comparison covers which
  // rows appear, their order and their values. Hidden rows are skipped because the view may keep
  // rows it does not need at present.
  const auto rows = [&] {
    QStringList out;
    for (auto* widget : shown.view.findChildren<QWidget*>()) {
      auto* row = dynamic_cast<ui::SummaryRow*>(widget);
      if (row != nullptr && row->isVisibleTo(&shown.view)) out.push_back(row->label->text() + "=" + row->value->text());
    }
    return out.join("|").toStdString();
  };
  const auto& m = registry.messages();
  // tar gives the shortest summary: it has no methods, recovery or parity, and no password was
  // typed, which leaves four rows that can be compared in full.
  w.set_format("tar", registry);
  shown.render();
  EXPECT_EQ(rows(), m.text("ui.wizard.profile") + "=" + scene.model().profile_label(w.profile) + "|" +
                        m.text("ui.wizard.format") + "=tar|" + m.text("ui.wizard.mode") + "=" +
                        m.text("mode." + w.mode) + "|" + m.text("ui.wizard.password") + "=" + m.text("ui.no"));
  // The own format with parity that the job writes, then hidden (no parity written).
  w.set_format(registry.format().product.extension, registry);
  w.volume = "email";
  w.parity = 2;
  shown.render();
  EXPECT_NE(rows().find(m.text("ui.wizard.parity") + "=2"), std::string::npos) << rows();
  // `parity` is still 2 in the wizard. The row has to go because the summary reports what the job
  // will write, not what was once chosen; the recovery row stays.
  w.hidden = true;
  shown.render();
  EXPECT_EQ(rows().find(m.text("ui.wizard.parity")), std::string::npos) << rows();
  EXPECT_NE(rows().find(m.text("ui.wizard.recovery") + "="), std::string::npos);
}

// ---- the whole way through the window

TEST(WizardView, PickerToJobThroughTheWindow) {
  const auto tree = ui::testing::work_dir() / "wizard-run";
  // The folder's name is fixed, so files left by a run that stopped early are cleared first; one
  // extra entry would break the row count in the picker.
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree / "sub");
  // Each stream is a temporary closed at the end of its statement, so the contents are on disk
  // before the picker lists the folder.
  std::ofstream(tree / "a.txt") << "alpha";
  std::ofstream(tree / "b.txt") << "beta";
  const auto& settings = app::model::testing::fixed_registry();
  // Probes the real file system, unlike the other tests, which use made-up files. The picker
  // therefore lists the tree created above.
  const app::probe::System files(settings);
  auto model = app::model::Model::create(settings, app::model::testing::first_start(settings), tree, files, "linux");
  model.first_run = false;
  // Effects are only collected here and never carried out, so starting the job writes no archive
  // and its specification can be examined afterwards.
  app::model::Effects backend;
  ui::App app(std::move(model), [&](app::model::Effect effect) { backend.push_back(std::move(effect)); }, [] { return 0; });
  app.update(msg::Launched{});
  // Uses `isVisible`, so a control is found only if it and all its parents are really shown in the
  // window. The type cannot be deduced from the control, which is why callers name it through
  // `operator()`.
  const auto find = [&]<typename T = QWidget>(const Ctl& control, T* = nullptr) -> T* {
    for (QWidget* widget : app.window().findChildren<QWidget*>(ui::object_name(control))) {
      auto* found = dynamic_cast<T*>(widget);
      if (found != nullptr && found->isVisible()) return found;
    }
    return nullptr;
  };
  const auto click = [&](const Ctl& control) {
    auto* button = find.operator()<QAbstractButton>(control);
    // A failed ASSERT leaves only this lambda, not the test; the checks of the model after the
    // clicks are what end the test.
    ASSERT_NE(button, nullptr) << ui::object_name(control).toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  };

  app.update(msg::Action{5});
  ASSERT_TRUE(app.model().picker.has_value());
  auto* list = find.operator()<ui::PickerList>(Ctl(CtlKind::PickerList));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->model()->rowCount(), 3);
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "sub");
  for (const int row : {1, 2}) {
    // An item view takes mouse events on its viewport, in the viewport's coordinates, which are
    // also what `visualRect` returns. Row 0 is the folder, so rows 1 and 2 are the two files, and
    // the second click has to add to the selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
  }
  EXPECT_EQ(app.model().picker->selection().size(), 2u);
  click(Ctl(CtlKind::PickerChoose));
  ASSERT_TRUE(app.model().wizard.has_value());
  EXPECT_FALSE(app.model().picker.has_value());
  // The picker has already supplied the sources, so the wizard opens past the step that asks for
  // them.
  EXPECT_EQ(app.model().wizard->step, wz::Step::How);

  const auto formats = app::Wizard::formats(settings);
  const auto zip = std::find_if(formats.begin(), formats.end(), [](const auto& f) { return f.id == "zip"; });
  click(Ctl(CtlKind::WizardFormat, static_cast<std::size_t>(zip - formats.begin())));
  click(Ctl(CtlKind::WizardNext));
  ASSERT_EQ(app.model().wizard->step, wz::Step::Protect);
  auto* password = find.operator()<QLineEdit>(Ctl::input(app::model::Field::WizardPassword));
  auto* repeat = find.operator()<QLineEdit>(Ctl::input(app::model::Field::WizardRepeat));
  ASSERT_NE(password, nullptr);
  ASSERT_NE(repeat, nullptr);
  // Keys arrive one at a time, and each edit goes through the message, the model and a new render.
  // Both input pointers are used again later, so those renders must keep the same widgets.
  QTest::keyClicks(password, "abc");
  QTest::keyClicks(repeat, "abd");
  const auto mismatch = QString::fromStdString(settings.messages().text("ui.wizard.password_mismatch"));
  bool listed = false;
  for (const auto* label : app.window().findChildren<QLabel*>()) listed |= label->isVisible() && label->text() == mismatch;
  EXPECT_TRUE(listed);
  EXPECT_FALSE(find(Ctl(CtlKind::WizardNext))->isEnabled());
  // A problem blocks Next only; the step bar stays usable so that the user can move to any step
  // while it lasts.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(find(Ctl(CtlKind::WizardStep, i))->isEnabled());
  // Corrects the repetition from `abd` to `ab` and then `abc`, which makes the two entries equal
  // and frees Next again.
  QTest::keyClick(repeat, Qt::Key_Backspace);
  QTest::keyClicks(repeat, "c");
  EXPECT_TRUE(find(Ctl(CtlKind::WizardNext))->isEnabled());
  // Two clicks: from the protect step to deliver, then to run.
  click(Ctl(CtlKind::WizardNext));
  click(Ctl(CtlKind::WizardNext));
  ASSERT_EQ(app.model().wizard->step, wz::Step::Run);
  QStringList rows;
  for (auto* widget : app.window().findChildren<QWidget*>()) {
    auto* row = dynamic_cast<ui::SummaryRow*>(widget);
    // Collects values only. The expected list includes deflate although no method was clicked,
    // because zip's first method is in effect until another is chosen.
    if (row != nullptr && row->isVisible()) rows.push_back(row->value->text());
  }
  const auto& m = settings.messages();
  EXPECT_EQ(rows.join("|").toStdString(), app.model().profile_label(app.model().wizard->profile) + "|zip|" +
                                              m.text("method.deflate") + "|" + m.text("mode." + app.model().wizard->mode) +
                                              "|" + m.text("ui.yes"));
  // Drops the effects of the earlier steps, so that the job found below can only come from the
  // final click.
  backend.clear();
  click(Ctl(CtlKind::WizardNext));
  EXPECT_FALSE(app.model().wizard.has_value());
  const app::model::effect::Run* run = nullptr;
  // `run` points into `backend`, so nothing may be added to or removed from it while the checks
  // below use the pointer.
  for (const auto& effect : backend) {
    if (const auto* found = std::get_if<app::model::effect::Run>(&effect)) run = found;
  }
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->spec.how.format, "zip");
  EXPECT_EQ(run->spec.what.sources, (std::vector<std::filesystem::path>{tree / "a.txt", tree / "b.txt"}));
  // The wizard is gone by now, so the job has to hold the password itself.
  ASSERT_NE(run->spec.protect.password, nullptr);
  const auto bytes = run->spec.protect.password->bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
  EXPECT_EQ(run->spec.deliver.parity, 0u);
  // Widgets released with `deleteLater` stay alive until their deferred delete event is handled.
  // Forcing it here makes the scan below see only widgets that really remain.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Goes through every widget of the application, including hidden ones and those without a
  // parent, since a password kept in an input out of sight is what this looks for.
  for (auto* widget : QApplication::allWidgets()) {
    if (auto* input = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_NE(input->text(), "abc");
    }
  }
  std::filesystem::remove_all(tree);
}

// Draws the how step in a left-to-right and a right-to-left language, with source names in a third
// script, so one pair of images covers mirroring and mixed text.
TEST(WizardView, GoldensInEnglishAndArabic) {
  if (!ui::testing::installed("compare")) GTEST_SKIP() << "compare (imagemagick) is not installed";
  for (const std::string language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    ui::testing::Scene scene(language);
    scene.files().add_folder("/home/u/Проєкт осінь");
    scene.files().add_file("/home/u/Фото 2026.jpg", 2'600'000);
    auto& w = open_wizard(scene, {"/home/u/Проєкт осінь", "/home/u/Фото 2026.jpg"}, wz::Step::How);
    w.set_scan("/home/u/Проєкт осінь", {12, 3, 1'500'000});
    w.set_scan("/home/u/Фото 2026.jpg", {1, 0, 2'600'000});
    const auto estimates = [&](std::uint64_t bytes) {
      std::vector<app::wizard::Estimate> out;
      for (const auto& id : scene.model().registry.defaults().mode.order) out.push_back({id, bytes});
      return out;
    };
    // The estimates add up to 900,000 + 2,500,000 = 3,400,000 bytes for each mode. Both sources
    // need one, or the cards would show the text for no estimate.
    w.set_estimate("/home/u/Проєкт осінь", estimates(900'000));
    w.set_estimate("/home/u/Фото 2026.jpg", estimates(2'500'000));
    ui::testing::GroundedWindow grounded(scene);
    auto* view = grounded.show(new ui::WizardView(scene.emit(), kWorking));
    view->render(scene.ctx());
    // Lets the layout settle before the window is compared, so that the image does not depend on
    // events still waiting.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(ui::testing::matches_golden(grounded.window(), "wizard", language));
  }
}

}  // namespace
}  // namespace wizard_view_tests
