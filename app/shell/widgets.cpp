/*
 * Widgets that draw themselves from style records, while the palette carries the text colours to
 * Qt's own drawing and to child widgets. In Button and TextInput, set_style or an event that
 * alters what status() reads leads to refresh(), which works out the record for the current
 * status, updates the palette and asks for a repaint; paintEvent then works the record out again
 * and hands its box to style::paint. Going outward, a Button passes a copy of its message to its
 * Emit, and a TextInput calls its callbacks and leaves unhandled keys to its parents.
 */
#include "app/shell/widgets.hpp"

#include "app/shell/keys.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include <cmath>
#include <utility>

namespace app::ui {

namespace style {

void paint(QPainter& painter, const QRectF& rect, const Box& box) {
  QRectF outer = rect;
  // Rounds outwards to whole pixels: a rect from 0.4 to 10.4 becomes 0 to 11.
  if (box.snap) outer = QRectF(rect.toAlignedRect());
  // Capped at half the shorter side, so opposite borders can meet but not overlap: a border of 10
  // on a 100 × 12 box is drawn 6 wide.
  const float width = std::min<float>(box.border.width, static_cast<float>(std::min(outer.width(), outer.height()) / 2));
  const bool has_border = width > 0 && box.border.colour.a > 0;
  // The same cap for the corners: a radius of 50 on an 80 × 24 box becomes 12, a pill.
  const qreal radius = std::max<qreal>(0, std::min<qreal>(box.border.radius, std::min(outer.width(), outer.height()) / 2));
  painter.save();
  // Square corners on whole pixels stay sharp without smoothing; rounded or fractional edges need
  // it.
  painter.setRenderHint(QPainter::Antialiasing, radius > 0 || !box.snap);
  if (box.background && box.background->a > 0) {
    QPainterPath path;
    path.addRoundedRect(outer, radius, radius);
    painter.fillPath(path, to_qcolor(*box.background));
  }
  if (has_border) {
    // The stroke runs along the middle of the border, so its outer edge meets the rect's.
    const qreal half = width / 2.0;
    QPen pen(to_qcolor(box.border.colour), width);
    // Qt's default bevel join would clip the corners of a square border.
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen's path lies half a border inside: radius 8 with width 2 is stroked along radius 7,
    // which gives 8 at the outer edge.
    const qreal inner_radius = std::max<qreal>(0, radius - half);
    painter.drawRoundedRect(outer.adjusted(half, half, -half, -half), inner_radius, inner_radius);
  }
  painter.restore();
}

}  // namespace style

namespace {

style::Status button_status(const QAbstractButton& button) {
  // The order is the precedence: disabled wins over the mouse, and a button held down counts as
  // pressed although the mouse is also over it.
  if (!button.isEnabled()) return style::Status::Disabled;
  if (button.isDown()) return style::Status::Pressed;
  if (button.underMouse()) return style::Status::Hovered;
  return style::Status::Active;
}

// Sets a palette colour only when it changes, so a refresh does not repaint for nothing.
void set_colour(QWidget& widget, QPalette::ColorRole role, Rgba colour) {
  const QColor wanted = to_qcolor(colour);
  if (widget.palette().color(role) == wanted) return;
  QPalette palette = widget.palette();
  // Without a colour group the role is set for active, inactive and disabled alike, so the text
  // keeps its colour when the window loses activation.
  palette.setColor(role, wanted);
  widget.setPalette(palette);
}

}  // namespace

BoxWidget::BoxWidget(QWidget* parent) : QWidget(parent) {}

void BoxWidget::set_box(const style::Box& box) {
  if (box == box_) return;
  box_ = box;
  if (box_.text) {
    set_colour(*this, QPalette::WindowText, *box_.text);
    set_colour(*this, QPalette::Text, *box_.text);
  }
  update();
}

void BoxWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style::paint(painter, QRectF(rect()), box_);
}

Button::Button(Emit emit, QWidget* parent) : QAbstractButton(parent), emit_(std::move(emit)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  // Already runs changeEvent and refresh from inside the constructor, which works because the
  // style members have their default values by now.
  setEnabled(false);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!message_ || !emit_) return;
    // copy_message yields nothing for a message that holds a secret, so a click on such a button
    // sends nothing.
    if (auto copy = copy_message(*message_)) emit_(std::move(*copy));
  });
  // Being down is not among the changes that event() watches, so these two signals bring the
  // pressed look on and off.
  connect(this, &QAbstractButton::pressed, this, [this] { refresh(); });
  connect(this, &QAbstractButton::released, this, [this] { refresh(); });
}

void Button::set_style(const Look& look, style::Button which, style::Flags flags) {
  look_ = look;
  which_ = which;
  flags_ = flags;
  refresh();
}

void Button::set_message(std::optional<model::Msg> message) {
  message_ = std::move(message);
  setEnabled(message_.has_value());
  refresh();
}

style::Status Button::status() const { return button_status(*this); }

style::Box Button::current_box() const { return style::button(look_, which_, flags_, status()); }

void Button::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style::paint(painter, QRectF(rect()), current_box());
}

bool Button::event(QEvent* event) {
  const bool handled = QAbstractButton::event(event);
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::Enter:
    case QEvent::Leave:
      refresh();
      break;
    default:
      break;
  }
  return handled;
}

void Button::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // refresh() may set the palette, which comes back here as a PaletteChange; reacting to
  // EnabledChange alone keeps that from calling it again.
  if (event->type() == QEvent::EnabledChange) refresh();
}

void Button::refresh() {
  const style::Box box = current_box();
  if (box.text) {
    set_colour(*this, QPalette::WindowText, *box.text);
    set_colour(*this, QPalette::ButtonText, *box.text);
  }
  // Repaints even when the text colour stays the same, as the border or background may differ.
  update();
}

TextInput::TextInput(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAttribute(Qt::WA_Hover);
  setAttribute(Qt::WA_MacShowFocusRect, false);
}

void TextInput::set_style(const Look& look, Kind kind, bool boxed) {
  look_ = look;
  kind_ = kind;
  boxed_ = boxed;
  refresh();
}

style::InputStatus TextInput::status() const {
  if (!isEnabled()) return style::InputStatus::Disabled;
  if (hasFocus()) return style::InputStatus::Focused;
  if (underMouse()) return style::InputStatus::Hovered;
  return style::InputStatus::Active;
}

style::Input TextInput::current_style() const {
  return kind_ == Kind::Bare ? style::bare_input(look_, status()) : style::field_input(look_, boxed_, status());
}

void TextInput::refresh() {
  const style::Input s = current_style();
  // The line edit fills its own panel with Base: transparent, our box is painted beneath.
  set_colour(*this, QPalette::Base, kTransparent);
  set_colour(*this, QPalette::Text, s.value);
  set_colour(*this, QPalette::PlaceholderText, s.placeholder);
  set_colour(*this, QPalette::Highlight, s.selection);
  set_colour(*this, QPalette::HighlightedText, s.value);
  update();
}

void TextInput::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before QLineEdit opens its own: a widget takes one active
    // painter at a time.
    const style::Input s = current_style();
    QPainter painter(this);
    style::paint(painter, QRectF(rect()), style::Box{s.background, std::nullopt, s.border, true});
  }
  QLineEdit::paintEvent(event);
}

namespace {

// Ctrl with a character is the window's command (the palette, open, compress…); the toolkit's
// own bindings on such keys (Ctrl+K deletes to the end of the line on X11, Ctrl+U the whole
// line) would swallow them. Only the editing keys people expect in any input stay with it.
bool command_for_the_window(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods = event.modifiers();
  // AltGr arrives as Ctrl with Alt on Windows, so characters typed with it stay in the input.
  if (!mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::AltModifier)) return false;
  const int key = event.key();
  // Printable ASCII after the space: Ctrl+K can go to the window, while Ctrl+Left and
  // Ctrl+Backspace, whose key codes lie far above, stay with the input.
  if (key <= Qt::Key_Space || key > Qt::Key_AsciiTilde) return false;
  for (const auto editing : {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::SelectAll,
                             QKeySequence::Undo, QKeySequence::Redo}) {
    if (event.matches(editing)) return false;
  }
  return true;
}

}  // namespace

void TextInput::keyPressEvent(QKeyEvent* event) {
  if (command_for_the_window(*event)) {
    event->ignore();  // on to the parents, unhandled, as if no input had the focus
    return;
  }
  QLineEdit::keyPressEvent(event);
  if (!event->isAccepted()) return;  // goes on to the parents, unhandled
  if (report_) {
    if (const auto value = keys::key_value(*event, true)) report_(*value);
  }
}

void TextInput::mousePressEvent(QMouseEvent* event) {
  QLineEdit::mousePressEvent(event);
  if (pressed_ && isEnabled()) pressed_();
}

// False tells Qt that no focus was moved, so Tab reaches keyPressEvent like an ordinary key and
// from there the parents.
bool TextInput::focusNextPrevChild(bool) { return false; }

bool TextInput::event(QEvent* event) {
  const bool handled = QLineEdit::event(event);
  switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::EnabledChange:
      refresh();
      break;
    default:
      break;
  }
  return handled;
}

ScrollBar::ScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

void ScrollBar::set_style(const style::Scroller& scroller) {
  if (scroller == style_) return;
  style_ = scroller;
  update();
}

void ScrollBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (style_.rail) painter.fillRect(rect(), to_qcolor(*style_.rail));
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  if (handle.isEmpty()) return;
  // Half the shorter side gives round ends: a handle 8 wide and 60 long gets radius 4.
  const qreal radius = std::min(handle.width(), handle.height()) / 2.0;
  style::paint(painter, QRectF(handle), style::rounded_fill(style_.handle, static_cast<float>(radius)));
}

void apply_scroller(QAbstractScrollArea& area, const style::Scroller& scroller) {
  for (const auto orientation : {Qt::Vertical, Qt::Horizontal}) {
    QScrollBar* current = orientation == Qt::Vertical ? area.verticalScrollBar() : area.horizontalScrollBar();
    auto* ours = dynamic_cast<ScrollBar*>(current);
    if (ours == nullptr) {
      // Made without a parent because the area takes ownership in the setter, which also deletes
      // the bar it replaces; current must not be used after that.
      ours = new ScrollBar(orientation);
      if (orientation == Qt::Vertical) {
        area.setVerticalScrollBar(ours);
      } else {
        area.setHorizontalScrollBar(ours);
      }
    }
    ours->set_style(scroller);
  }
}

}  // namespace app::ui
