#pragma once
// The shell's own widgets, which paint the style records themselves (no style sheets): a box, a
// button that wears one of the button styles and sends its message, a text input in the
// text-input style, and scroll bars in the scroller style. Screens keep these widgets and set
// every property from the model at each render.

#include "app/shell/message.hpp"
#include "app/shell/style.hpp"

#include <QAbstractButton>
#include <QLineEdit>
#include <QScrollBar>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QAbstractScrollArea;
class QPainter;
class QRectF;

namespace app::ui {

namespace style {
// The one Qt helper that draws a style record: the background and the border inside `rect`
// (the border's outer edge on the rect's edge), snapped to whole pixels when the record says so.
void paint(QPainter& painter, const QRectF& rect, const Box& box);
}  // namespace style

// A container drawn in a box style. Its text colour, when the style has one, is what the
// widgets inside inherit.
class BoxWidget : public QWidget {
 public:
  explicit BoxWidget(QWidget* parent = nullptr);
  void set_box(const style::Box& box);
  [[nodiscard]] const style::Box& box() const { return box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  style::Box box_;
};

// A button in one of the button styles. It keeps its message and sends a copy when clicked;
// without a message it is disabled. It never takes the toolkit's keyboard focus: the model's
// focus slot decides where the ring is drawn. Its content is whatever widgets it holds (a label
// row, an icon); their text takes the style's text colour.
class Button : public QAbstractButton {
 public:
  explicit Button(Emit emit, QWidget* parent = nullptr);

  void set_style(const Look& look, style::Button which, style::Flags flags);
  void set_message(std::optional<model::Msg> message);
  [[nodiscard]] style::Status status() const;
  // The style record for the current status.
  [[nodiscard]] style::Box current_box() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  Emit emit_;
  std::optional<model::Msg> message_;
  Look look_{};
  style::Button which_ = style::Button::Plain;
  style::Flags flags_;
};

// A text input in `style::field_input` (or `style::bare_input`). Keys it takes are reported as
// handled by a widget (bit 56 of `Msg::Key`); keys it leaves (arrows it cannot use, Escape,
// Enter, Tab) go on to its parents. Tab never moves the toolkit's focus: the model does that.
class TextInput : public QLineEdit {
 public:
  enum class Kind : std::uint8_t { Field, Bare };

  explicit TextInput(QWidget* parent = nullptr);

  void set_style(const Look& look, Kind kind, bool boxed);
  // Called with each key press the input handled, encoded as `Msg::Key`'s value.
  void on_key(std::function<void(std::uint64_t)> report) { report_ = std::move(report); }
  // Called when a press puts the text cursor into the input: the screen tells the model, which
  // owns the focus (`Msg::Focus` with the input's control).
  void on_press(std::function<void()> pressed) { pressed_ = std::move(pressed); }
  [[nodiscard]] style::InputStatus status() const;
  [[nodiscard]] style::Input current_style() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;

 private:
  void refresh();

  std::function<void(std::uint64_t)> report_;
  std::function<void()> pressed_;
  Look look_{};
  Kind kind_ = Kind::Field;
  bool boxed_ = true;
};

// A scroll bar that draws its handle in the scroller style's colour and no rail.
class ScrollBar : public QScrollBar {
 public:
  explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);
  void set_style(const style::Scroller& scroller);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  style::Scroller style_{};
};

// Puts the scroller style on a scroll area's bars (made the first time, restyled afterwards).
void apply_scroller(QAbstractScrollArea& area, const style::Scroller& scroller);

}  // namespace app::ui
