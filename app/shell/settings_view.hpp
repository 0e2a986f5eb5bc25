#pragma once
// The settings dialog: the view, the interface language, the file-manager integration, update
// checks with the list of changes, and bringing dismissed tips back. Every control sends a
// window message; the dialog changes nothing itself.

#include "app/shell/dialog.hpp"
#include "app/shell/kit.hpp"

#include <QScrollArea>

#include <optional>
#include <string>
#include <vector>

namespace app::ui {

// The update state's line beside "check now"; none for the states that say nothing there.
[[nodiscard]] std::optional<std::string> update_status_text(const model::Model& model);
// The integration section is shown: some way to integrate exists.
[[nodiscard]] bool integration_shown(const model::Model& model);

// An on/off button: a check or a cross and its label, in the chosen look while on.
class Toggle : public ui::Button {
 public:
  explicit Toggle(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view label, bool on, model::Ctl control, model::Msg message);
  [[nodiscard]] kit::Icon& icon() { return *icon_; }

 private:
  kit::Icon* icon_;
  kit::Text* label_;
};

// A choice card holding a column of texts (the view's label and hint, or a language's name).
class SettingsChoice : public ui::Button {
 public:
  explicit SettingsChoice(Emit emit, QWidget* parent = nullptr);
  kit::Text& first() { return *first_; }
  kit::Text& second() { return *second_; }
  void finish(const Ctx& ctx, bool chosen, model::Ctl control, model::Msg message, float padding_y, float padding_x);

 private:
  kit::Text* first_;
  kit::Text* second_;
};

class SettingsView : public DialogFrame {
 public:
  explicit SettingsView(Emit emit, QWidget* parent = nullptr);
  // Draws the open dialog; the caller hides the view while the dialog is closed.
  void render(const Ctx& ctx);
  [[nodiscard]] ChoiceGrid& languages() { return *language_grid_; }
  [[nodiscard]] QWidget& integration() { return *integration_; }
  [[nodiscard]] QWidget& update_row() { return *update_row_; }
  [[nodiscard]] kit::Text& status() { return *status_; }
  [[nodiscard]] kit::Text& default_result() { return *default_result_; }
  [[nodiscard]] kit::Text& menus_hint() { return *menus_hint_; }

 private:
  void render_views(const Ctx& ctx);
  void render_languages(const Ctx& ctx);
  void render_integration(const Ctx& ctx);
  void render_updates(const Ctx& ctx);

  Emit emit_;
  QWidget* content_;
  DialogHeader* header_;
  QScrollArea* scroll_;
  QWidget* body_;
  std::vector<kit::Text*> headings_;
  QWidget* views_box_;
  std::vector<SettingsChoice*> views_;
  ChoiceGrid* language_grid_;
  std::vector<SettingsChoice*> languages_;
  std::vector<std::string> language_codes_;
  std::vector<std::string> language_names_;
  QWidget* integration_;
  Toggle* menus_toggle_;
  kit::Button* menus_button_;
  kit::Text* default_result_;
  kit::Button* default_button_;
  kit::Text* menus_hint_;
  QWidget* update_row_;
  Toggle* auto_update_;
  kit::Text* status_;
  kit::Button* check_now_;
  kit::Button* whats_new_;
  kit::Button* reset_;
};

// The view-kit form.
[[nodiscard]] SettingsView* settings_view(const Ctx& ctx, Emit emit, QWidget* parent = nullptr);

}  // namespace app::ui
