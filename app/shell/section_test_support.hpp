#pragma once
// What the tests of the advanced view's history, profiles and saved-passwords sections share:
// a model on one page of the advanced view, messages as comparable text, and the table over the
// page's controls of the model's focus order (each found by name, ringed alone when focused, and
// sending what the model's activation sends).

#include "app/shell/names.hpp"
#include "app/shell/screen_test_support.hpp"
#include "app/shell/test_support.hpp"
#include "app/shell/widgets.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <functional>
#include <set>
#include <string>

namespace app::ui::testing {

inline void settle_sections() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The scene's model in the advanced view on `page`, past the first run.
inline void on_page(Scene& scene, std::uint8_t page) {
  auto& model = scene.model();
  model.first_run = false;
  model.state.view = model.registry.defaults().app.view.order.back();
  model.page = page;
}

// One section alone at the golden size over the scene's model on `page` of the advanced view.
template <class View>
struct ShownSection {
  ShownSection(Scene& scene, std::uint8_t page) : shown((on_page(scene, page), scene)) {}
  void render() { shown.render(); }
  // Hands what the widgets sent to the model, then draws it again; answers the effects.
  model::Effects deliver() {
    model::Effects effects;
    for (auto& message : shown.scene.sent) {
      auto more = shown.scene.model().update(std::move(message));
      effects.insert(effects.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    shown.scene.sent.clear();
    render();
    return effects;
  }
  ShownView<View> shown;
  View& view = shown.view;
};

// A message as text: its kind and, for the ones these sections send, what it carries.
inline std::string describe_section_msg(const model::Msg& message) {
  namespace dm = model::dialog_msg;
  if (const auto* action = std::get_if<model::msg::Action>(&message)) return "Action " + std::to_string(action->id);
  if (const auto* focus = std::get_if<model::msg::Focus>(&message)) {
    return focus->ctl ? "Focus " + object_name(*focus->ctl).toStdString() : "Focus none";
  }
  const auto* dialog = std::get_if<model::msg::Dialog>(&message);
  if (dialog == nullptr) return "message " + std::to_string(message.index());
  std::string text = "Dialog " + std::to_string(dialog->msg.index());
  if (const auto* m = std::get_if<dm::HistorySelect>(&dialog->msg)) text += " row " + std::to_string(m->row);
  if (const auto* m = std::get_if<dm::KeySelect>(&dialog->msg)) text += " row " + std::to_string(m->row);
  if (const auto* m = std::get_if<dm::ProfileEdit>(&dialog->msg)) text += " index " + std::to_string(m->index);
  if (const auto* m = std::get_if<dm::ProfileDelete>(&dialog->msg)) text += " index " + std::to_string(m->index);
  if (const auto* m = std::get_if<dm::ProfileMode>(&dialog->msg)) text += " " + m->mode;
  if (const auto* m = std::get_if<dm::ProfileRecovery>(&dialog->msg)) text += " " + std::to_string(m->pct);
  if (const auto* m = std::get_if<dm::ProfileVolume>(&dialog->msg)) text += " " + m->preset;
  return text;
}

// The names of the buttons under `view` that wear the focus ring now, sorted.
inline QStringList ringed_buttons(QWidget& view, float ring) {
  QStringList names;
  for (auto* each : view.findChildren<ui::Button*>()) {
    if (each->isVisibleTo(&view) && each->current_box().border.width == ring) names.push_back(each->objectName());
  }
  names.sort();
  return names;
}

// Walks the controls of the model's focus order whose kinds are `kinds`: each is found by name
// and shown, rings alone (beside what rings without focus) when it holds the focus, and a click
// sends the model's activation of it, or `row_click` for a list's row (which the model does not
// activate); a disabled control sends nothing. Answers how many controls were walked.
template <class View>
std::size_t walk_focus_order(Scene& scene, View& view, const std::set<model::CtlKind>& kinds,
                             const std::function<std::optional<std::string>(const model::Ctl&)>& row_click = {}) {
  auto& model = scene.model();
  const float ring = scene.ctx().layout.focus_width;
  const auto render = [&] {
    view.render(scene.ctx());
    settle_sections();
  };
  model.focus.reset();
  render();
  const QStringList unfocused = ringed_buttons(view, ring);
  std::size_t walked = 0;
  for (const model::Ctl& control : model.focus_order()) {
    if (!kinds.contains(control.kind())) continue;
    const QString name = object_name(control);
    SCOPED_TRACE(name.toStdString());
    model.focus = control;
    render();
    auto* widget = view.template findChild<QWidget*>(name);
    EXPECT_NE(widget, nullptr);
    if (widget == nullptr) continue;
    EXPECT_TRUE(widget->isVisibleTo(&view));
    ++walked;
    auto* button = dynamic_cast<QAbstractButton*>(widget);
    if (button == nullptr) continue;  // a text input: the toolkit's focus shows it
    QStringList expected = unfocused;
    if (!expected.contains(name)) expected.push_back(name);
    expected.sort();
    EXPECT_EQ(ringed_buttons(view, ring), expected);
    model.focus.reset();
    render();
    scene.sent.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    if (!button->isEnabled()) {
      EXPECT_TRUE(scene.sent.empty());
      continue;
    }
    EXPECT_EQ(scene.sent.size(), 1u);
    if (scene.sent.empty()) continue;
    std::optional<std::string> wanted = row_click ? row_click(control) : std::nullopt;
    if (!wanted) {
      const auto activated = model.activate(control);
      EXPECT_TRUE(activated.has_value());
      if (!activated) continue;
      wanted = describe_section_msg(*activated);
    }
    EXPECT_EQ(describe_section_msg(scene.sent.front()), *wanted);
  }
  model.focus.reset();
  scene.sent.clear();
  return walked;
}

}  // namespace app::ui::testing
