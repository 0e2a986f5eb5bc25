#pragma once
// The small modal dialogs: the confirmation of a planned job, the name collision a running job
// asks about, the choice of a new volume size, the list of changes, and the master-password
// form of the saved passwords. Each view is a whole modal layer (the dialog frame over the
// window) that renders from its part of the model and is empty when that part is absent;
// `DialogLayer` lays them over the window and shows the one the precedence picks.

#include "app/shell/app.hpp"
#include "app/shell/dialog.hpp"
#include "app/shell/kit.hpp"
#include "app/shell/secret_input.hpp"

#include <QScrollArea>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace app::ui {

class SummaryView;

// ---- the news text's scroll operation

// What the window does to the news text for `Effect::Operation`: scroll by a step, or snap to
// the start or the end.
struct WidgetOperation {
  enum class Kind : std::uint8_t { ScrollBy, SnapTo };
  Kind kind = Kind::SnapTo;
  float amount = 0;  // pixels down (ScrollBy), or the relative offset 0..1 (SnapTo)

  friend bool operator==(const WidgetOperation&, const WidgetOperation&) = default;
};
// Kind 0 scrolls up by `[app.layout].row`, 1 down by it, 2 snaps to the start, any other kind
// to the end.
[[nodiscard]] WidgetOperation widget_operation(std::uint8_t kind, const registry::defaults::AppLayout& layout);
// The widget id of the scroll area the operations act on.
inline constexpr std::string_view kNewsArea = "news";
// Runs the operation on the scroll area named "news" inside `root`; false when there is none.
bool run_operation(QWidget& root, const WidgetOperation& operation);

// ---- shared pieces

// A modal layer around one dialog's content: the frame, and the content column padded by `pad`
// with its spacing. Subclasses fill `column()` and call `place` from their render.
class DialogView : public QWidget {
 public:
  explicit DialogView(Emit emit, QWidget* parent = nullptr);
  [[nodiscard]] DialogFrame& frame() { return *frame_; }

 protected:
  // Shows the frame with the content laid out for the context, or hides it (the empty element).
  void place(const Ctx& ctx, bool present, float width, float padding, float spacing);
  [[nodiscard]] QWidget& content() { return *content_; }
  [[nodiscard]] QVBoxLayout& column();
  [[nodiscard]] const Emit& emitter() const { return emit_; }
  // A content that changes its size after the render (a line that wraps, a box that appears)
  // asks its layout again: the sheet is placed anew for it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Emit emit_;
  QWidget* content_;
  DialogFrame* frame_;
};

// A text that wraps within the width it is given and keeps every line.
class WrappedText : public kit::Text {
 public:
  explicit WrappedText(QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view text, Rgba colour, const QFont& font, float size);
};

// A column of wrapped texts, one per line given, kept in step with the list.
class TextLines : public QWidget {
 public:
  explicit TextLines(QWidget* parent = nullptr);
  void render(const Ctx& ctx, const std::vector<std::string>& lines, Rgba colour, const QFont& font, float size,
              float spacing);
  [[nodiscard]] std::vector<WrappedText*> lines() const { return lines_; }

 private:
  std::vector<WrappedText*> lines_;
};

// A row of a flexible space and buttons, right-aligned (left in a mirrored window).
class ButtonRow : public QWidget {
 public:
  ButtonRow(Emit emit, std::size_t count, QWidget* parent = nullptr);
  [[nodiscard]] kit::Button& button(std::size_t index) { return *buttons_.at(index); }

 private:
  std::vector<kit::Button*> buttons_;
};

// ---- the confirmation

class ConfirmView : public DialogView {
 public:
  explicit ConfirmView(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);

 private:
  DialogHeader* header_;
  TextLines* notices_;
  ButtonRow* buttons_;
};

// ---- the name collision

// The letter that answers choice `index` (0 overwrite, 1 skip, 2 rename, 3 newer) from the
// keyboard: the first character of its "cli.keys_*" text in the interface language; empty when
// that text is empty.
[[nodiscard]] std::string collision_letter(const registry::Messages& messages, std::size_t index);

// One answer: its label and, in a pill, its key letter.
class CollisionChoice : public ui::Button {
 public:
  explicit CollisionChoice(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::size_t index);
  // The same with the letter given.
  void render(const Ctx& ctx, std::size_t index, std::string_view letter);
  [[nodiscard]] kit::Mono& letter() { return *letter_; }
  [[nodiscard]] BoxWidget& pill() { return *pill_; }

 private:
  kit::Text* label_;
  BoxWidget* pill_;
  kit::Mono* letter_;
};

class CollisionView : public DialogView {
 public:
  explicit CollisionView(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] CollisionChoice& choice(std::size_t index) { return *choices_.at(index); }

 private:
  DialogHeader* header_;
  QWidget* choice_column_;
  std::array<CollisionChoice*, 4> choices_{};
  ui::Button* for_all_;
  kit::Icon* for_all_icon_;
  kit::Text* for_all_label_;
};

// ---- the volume size

class VolumeSizeView : public DialogView {
 public:
  explicit VolumeSizeView(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  // The rows shown, each a key cap and a pill.
  [[nodiscard]] std::size_t rows() const { return rows_.size(); }

 private:
  struct Row {
    QWidget* row;
    kit::KeyCap* cap;
    kit::Pill* pill;
  };
  DialogHeader* header_;
  WrappedText* desc_;
  QWidget* presets_;
  std::vector<Row> rows_;
};

// ---- what is new

// The scroll area of the news text: as tall as its content asks, so the sheet grows with it up
// to the room the window gives.
class NewsArea : public QScrollArea {
 public:
  explicit NewsArea(QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
};

class NewsView : public DialogView {
 public:
  explicit NewsView(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] NewsArea& area() { return *area_; }

 protected:
  // The list lays itself out inside the scroll area, out of the sheet's sight: when it asks,
  // the area asks the sheet in turn.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One changelog entry: the version and its date, then the notes.
  struct Entry {
    QWidget* box;
    kit::Text* version;
    kit::Text* date;
    QWidget* notes;
    std::vector<std::pair<kit::Text*, WrappedText*>> lines;  // bullet, note
  };
  void render_entry(const Ctx& ctx, Entry& shown, const changelog::Entry& entry, std::string_view fallback);

  QWidget* header_box_;
  DialogHeader* header_;
  NewsArea* area_;
  QWidget* list_;
  kit::Text* status_;
  std::vector<Entry> entries_;
};

// ---- the master password

// The form's mode: change when the change flag is set, else setup when the setup flag is set,
// else unlock.
enum class MasterMode : std::uint8_t { Setup, Unlock, Change };
[[nodiscard]] MasterMode master_mode(const model::MasterForm& form);
// The inputs of a mode, in the order shown.
[[nodiscard]] std::vector<model::Field> master_fields(MasterMode mode);
// OK is enabled when the form is not busy, the master text is not empty and, when changing, the
// current text is not empty; the repeat plays no part.
[[nodiscard]] bool master_ok(const model::MasterForm& form);

class MasterPasswordView : public DialogView {
 public:
  explicit MasterPasswordView(Emit emit, QWidget* parent = nullptr);
  // Without a form the inputs are emptied and destroyed, so no widget keeps a typed text.
  void render(const Ctx& ctx);
  [[nodiscard]] SecretInput* input(model::Field field) const;

 private:
  // Destroys the inputs whose field the mode does not show (all of them without a form).
  void drop_inputs(const std::vector<model::Field>& keep);

  DialogHeader* header_;
  WrappedText* hint_;
  QWidget* inputs_;
  std::map<model::Field, SecretInput*> shown_;
  WrappedText* error_;
  kit::Text* busy_;
  ButtonRow* buttons_;
};

// ---- the layer

// The dialogs of this file and the jobs summary over the window's content: it covers the
// content while one of them is the topmost dialog and hides otherwise.
class DialogLayer : public QWidget {
 public:
  DialogLayer(Emit emit, QWidget& over);
  void render(const Ctx& ctx, std::optional<Dialog> dialog);
  // Runs a widget operation on the news text.
  void operation(const Ctx& ctx, std::uint8_t kind);

  [[nodiscard]] ConfirmView& confirm() { return *confirm_; }
  [[nodiscard]] CollisionView& collision() { return *collision_; }
  [[nodiscard]] VolumeSizeView& volume() { return *volume_; }
  [[nodiscard]] NewsView& news() { return *news_; }
  [[nodiscard]] MasterPasswordView& master() { return *master_; }
  [[nodiscard]] SummaryView& summary() { return *summary_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ConfirmView* confirm_;
  CollisionView* collision_;
  VolumeSizeView* volume_;
  NewsView* news_;
  MasterPasswordView* master_;
  SummaryView* summary_;
};

}  // namespace app::ui
