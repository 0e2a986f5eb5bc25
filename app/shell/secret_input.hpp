#pragma once
// The masked text input of the master-password dialog. Its text never leaves it but as a
// `SecretText` inside the message it sends; the UTF-8 copy made for that is wiped at once, and
// the input is emptied when it is hidden (its dialog closed).

#include "app/shell/ctx.hpp"
#include "app/shell/widgets.hpp"

#include <functional>

namespace app::ui {

// The input's text as a `SecretText`, the intermediate UTF-8 copy wiped.
[[nodiscard]] model::SecretText secret_text(const QString& text);
// Whether the input shows exactly `value`, compared without leaving a copy behind.
[[nodiscard]] bool shows_secret(const QLineEdit& input, const model::SecretText& value);

class SecretInput : public TextInput {
 public:
  // Turns the new text into the dialog's message (`DialogMsg::MasterText` and its siblings).
  using OnInput = std::function<model::DialogMsg(model::SecretText)>;

  explicit SecretInput(Emit emit, QWidget* parent = nullptr);
  // The placeholder, the model's current text, the field (6 master, 7 repeat, 8 current: the
  // widget id follows), the text size and padding from the caller's layout values.
  void render(const Ctx& ctx, std::string_view placeholder, const model::SecretText& value, model::Field field,
              float text_size, float padding, OnInput on_input);

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  Emit emit_;
  OnInput on_input_;
};

// The view-kit form: an input made and rendered at once.
[[nodiscard]] SecretInput* secret_input(const Ctx& ctx, Emit emit, std::string_view placeholder,
                                        const model::SecretText& value, model::Field field, float text_size,
                                        float padding, SecretInput::OnInput on_input, QWidget* parent = nullptr);

}  // namespace app::ui
