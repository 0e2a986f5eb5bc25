/*
 * Moves text between a masked line edit and the model's secret values. An edit by the user becomes
 * a `SecretText`, passes through the callback of the latest `render` and leaves through `emit_`;
 * Return sends a submit that carries no text. In the other direction `render` writes the model's
 * value into the input when the two differ.
 */
#include "app/shell/secret_input.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/names.hpp"
#include "core-crypto/sodium.hpp"

#include <QHideEvent>

#include <cmath>

namespace app::ui {

model::SecretText secret_text(const QString& text) {
  QByteArray bytes = text.toUtf8();
  model::SecretText secret(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  // Wiped once `secret` is built from the bytes and before the array frees its memory, which would
  // otherwise still hold the text.
  core_crypto::sodium::memzero(std::span<char>(bytes.data(), static_cast<std::size_t>(bytes.size())));
  return secret;
}

bool shows_secret(const QLineEdit& input, const model::SecretText& value) {
  QByteArray shown = input.text().toUtf8();
  const bool same = std::string_view(shown.constData(), static_cast<std::size_t>(shown.size())) == value.view();
  core_crypto::sodium::memzero(std::span<char>(shown.data(), static_cast<std::size_t>(shown.size())));
  return same;
}

SecretInput::SecretInput(Emit emit, QWidget* parent) : TextInput(parent), emit_(std::move(emit)) {
  setEchoMode(QLineEdit::Password);
  // `textEdited` fires for the user's edits but not for `setText` or `clear`, so drawing and
  // hiding send nothing back. Before the first `render` there is no callback and an edit is
  // dropped.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (on_input_ && emit_) emit_(model::msg::Dialog{on_input_(secret_text(text))});
  });
  connect(this, &QLineEdit::returnPressed, this, [this] {
    if (emit_) emit_(model::msg::Dialog{model::dialog_msg::MasterSubmit{}});
  });
}

void SecretInput::render(const Ctx& ctx, std::string_view placeholder, const model::SecretText& value,
                         model::Field field, float text_size, float padding, OnInput on_input) {
  on_input_ = std::move(on_input);
  setObjectName(QString::fromLatin1(widget_id(field).data(), static_cast<qsizetype>(widget_id(field).size())));
  setPlaceholderText(QString::fromUtf8(placeholder.data(), static_cast<qsizetype>(placeholder.size())));
  // The model's text is set only when it differs, so the cursor stays where the user typed.
  if (!shows_secret(*this, value)) setText(QString::fromUtf8(value.view().data(), static_cast<qsizetype>(value.size())));
  // Qt mirrors a plain `AlignRight` in a right-to-left widget; `AlignAbsolute` keeps it on the
  // right.
  setAlignment(ctx.rtl() ? Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  setFont(sized(ctx.font_regular, text_size));
  const int pad = static_cast<int>(std::lround(padding));
  setTextMargins(pad, pad, pad, pad);
  set_style(ctx.look(), Kind::Field, true);
}

// Clearing here does not tell the model; a later `render` fills in whatever value the model holds
// then.
void SecretInput::hideEvent(QHideEvent* event) {
  // A dialog that closes hides its inputs; a minimised window does not count.
  if (!event->spontaneous()) clear();
  TextInput::hideEvent(event);
}

SecretInput* secret_input(const Ctx& ctx, Emit emit, std::string_view placeholder, const model::SecretText& value,
                          model::Field field, float text_size, float padding, SecretInput::OnInput on_input,
                          QWidget* parent) {
  auto* input = new SecretInput(std::move(emit), parent);
  input->render(ctx, placeholder, value, field, text_size, padding, std::move(on_input));
  return input;
}

}  // namespace app::ui
