#pragma once
// The compression wizard as a dialog over the main window: the title, the bar of the five steps,
// a scrolling body with the summary of the sources, the current step's content, the hint, the
// problems and the save-profile error, and a footer with the save-as-profile control and the
// back and forward buttons. Every control sends `Msg::Wizard`.
//
// The typed passwords live in the model. The inputs showing them are emptied when they are
// hidden and, with the whole view, emptied and destroyed once the model holds no wizard (closed,
// or its job started), so no retained widget keeps a copy.

#include "app/shell/dialog.hpp"
#include "app/shell/kit.hpp"

#include <QScrollArea>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

namespace app::ui {

// The deliver step's destination: the wizard's target, else the folder holding the first
// source, made absolute against `working` without resolving links; empty when there is none.
[[nodiscard]] std::filesystem::path wizard_destination(const Wizard& wizard, const std::filesystem::path& working);

// The wizard's masked input of the password (field 3) or its repetition (field 4): masked unless
// the wizard shows the password; every edit sends the wizard's message of the new text; Enter
// sends nothing. The UTF-8 copy made for the message is wiped at once, and the input is emptied
// when hidden.
class WizardPasswordInput : public TextInput {
 public:
  using OnInput = std::function<model::WizardMsg(model::SecretText)>;

  explicit WizardPasswordInput(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view placeholder, const model::SecretText& value, model::Field field,
              float text_size, float padding, OnInput on_input);
  // Empties the input, its undo history with it.
  void wipe();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  Emit emit_;
  OnInput on_input_;
};

[[nodiscard]] WizardPasswordInput* wizard_password_input(const Ctx& ctx, Emit emit, std::string_view placeholder,
                                                         const model::SecretText& value, model::Field field,
                                                         float text_size, float padding,
                                                         WizardPasswordInput::OnInput on_input,
                                                         QWidget* parent = nullptr);

// A scroll area as tall as its content asks, so the dialog grows with its step until the window
// is full.
class FitScrollArea : public QScrollArea {
 public:
  explicit FitScrollArea(QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
};

// A choice card: a radio mark and a name over an estimate line or the "later" badge (the mode
// cards), or a check mark beside a name over a hint (the hidden-mode card).
class ChoiceCard : public ui::Button {
 public:
  explicit ChoiceCard(Emit emit, QWidget* parent = nullptr);
  kit::RadioMark* radio;
  kit::Icon* icon;
  kit::Text* title;
  kit::Text* detail;
  kit::LaterBadge* badge;
};

// One source of the what step: its icon, path, scan detail and remove button.
class SourceRow : public QWidget {
 public:
  explicit SourceRow(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::size_t index, const wizard::Source& source);

 private:
  kit::Icon* icon_;
  kit::Text* path_;
  kit::Text* detail_;
  kit::Button* remove_;
};

// A label and a value of the run step's summary.
class SummaryRow : public QWidget {
 public:
  explicit SummaryRow(QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view label, std::string_view value);
  kit::Text* label;
  kit::Text* value;
};

class WizardView : public QWidget {
 public:
  // `working`: the folder relative sources are taken against.
  WizardView(Emit emit, std::filesystem::path working, QWidget* parent = nullptr);
  ~WizardView() override;
  // Draws the model's wizard; without one the view hides and empties its inputs.
  void render(const Ctx& ctx);
  // Empties and destroys the password inputs: the wizard is gone.
  void retire();
  [[nodiscard]] DialogFrame& frame() { return *frame_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool placing_ = false;
  void render_header(const Ctx& ctx, const Wizard& w);
  void render_body(const Ctx& ctx, const Wizard& w);
  void render_what(const Ctx& ctx, const Wizard& w);
  void render_how(const Ctx& ctx, const Wizard& w);
  void render_protect(const Ctx& ctx, const Wizard& w);
  void render_deliver(const Ctx& ctx, const Wizard& w);
  void render_run(const Ctx& ctx, const Wizard& w);
  void render_hint(const Ctx& ctx);
  void render_footer(const Ctx& ctx, const Wizard& w);
  void ensure_passwords();

  Emit emit_;
  std::filesystem::path working_;
  QWidget* content_;
  DialogFrame* frame_;
  DialogHeader* header_;
  QWidget* steps_box_;
  std::vector<kit::Pill*> steps_;
  FitScrollArea* scroll_;
  QWidget* body_;
  kit::Text* summary_;

  // what
  QWidget* what_;
  kit::Text* no_sources_;
  QWidget* sources_box_;
  std::vector<SourceRow*> sources_;
  kit::Button* add_files_;
  kit::Text* profile_label_;
  QWidget* profiles_box_;
  std::vector<kit::Pill*> profiles_;

  // how
  QWidget* how_;
  kit::Text* format_label_;
  QWidget* formats_box_;
  std::vector<kit::Pill*> formats_;
  kit::Text* method_label_;
  QWidget* methods_box_;
  std::vector<kit::Pill*> methods_;
  kit::Text* mode_label_;
  QWidget* modes_box_;
  std::vector<ChoiceCard*> modes_;

  // protect
  QWidget* protect_;
  kit::Text* password_label_;
  QWidget* password_row_;
  WizardPasswordInput* password_ = nullptr;
  WizardPasswordInput* repeat_ = nullptr;
  kit::Button* show_;
  kit::Text* password_hint_;
  ChoiceCard* hidden_;
  kit::Text* recovery_label_;
  QWidget* recovery_box_;
  std::vector<kit::Pill*> recovery_;
  kit::Text* recovery_hint_;
  kit::Text* no_password_;
  kit::Text* foreign_limits_;

  // deliver
  QWidget* deliver_;
  kit::Text* target_label_;
  kit::Icon* target_icon_;
  kit::Text* target_;
  kit::Button* change_;
  kit::Text* volumes_label_;
  QWidget* volumes_box_;
  std::vector<kit::Pill*> volumes_;
  kit::Text* parity_label_;
  QWidget* parity_box_;
  std::vector<kit::Pill*> parity_;
  kit::Text* parity_hint_;

  // run
  QWidget* run_;
  std::vector<SummaryRow*> rows_;
  kit::Text* ready_;

  // under the step
  BoxWidget* hint_box_;
  kit::Text* hint_;
  kit::Button* accept_;
  kit::Button* dismiss_;
  QWidget* problems_box_;
  std::vector<kit::Text*> problems_;
  kit::Text* save_error_;

  kit::HRule* rule_;
  QWidget* footer_;
  kit::Button* save_open_;
  TextInput* profile_name_;
  kit::Button* profile_save_;
  kit::Button* profile_cancel_;
  kit::Button* back_;
  kit::Button* next_;
};

[[nodiscard]] WizardView* wizard_view(const Ctx& ctx, Emit emit, std::filesystem::path working,
                                      QWidget* parent = nullptr);

}  // namespace app::ui
