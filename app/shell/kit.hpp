#pragma once
// The view kit: the small widgets every screen is built from — texts, buttons, icons, pills,
// key caps, rules, the "later" badge, the radio mark, the progress bar, click areas — each turning
// the theme's colours and the layout's sizes into a widget in one consistent way. Screens keep
// the kit's widgets and call `render` at every pass with values taken from the model; nothing
// else of a widget persists between passes but what the toolkit keeps (scroll offsets, cursors,
// selections). The kit also owns the direction of single texts and icons in right-to-left
// languages; rows and pages are mirrored once, around the whole window (`mirror::apply`).

#include "app/shell/ctx.hpp"
#include "app/shell/widgets.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::ui::kit {

// Shows or hides only on a change, so a render does not post layout requests for nothing.
void show_if(QWidget& widget, bool shown);

// The five looks of a text button; every value from 4 up is Link.
enum class Tone : std::uint8_t { Primary = 0, Secondary = 1, Plain = 2, Quiet = 3, Link = 4 };
// The eight sizes of a button; every value from 7 up is Tight.
enum class Size : std::uint8_t { Bar = 0, BarWide = 1, Large = 2, Back = 3, Next = 4, Row = 5, RowTight = 6, Tight = 7 };
[[nodiscard]] Tone tone_of(std::uint8_t value);
[[nodiscard]] Size size_of(std::uint8_t value);

// A button's height, side padding and label size; Secondary's border is made up for by one
// hairline more padding, so its label sits where any other tone's does.
struct Metrics {
  float height = 0;
  float side_padding = 0;
  float text_size = 0;

  friend constexpr bool operator==(const Metrics&, const Metrics&) = default;
};
[[nodiscard]] Metrics metrics(const registry::defaults::AppLayout& layout, Tone tone, Size size);
// The button style each tone wears.
[[nodiscard]] style::Button style_of(Tone tone);

// A widget's width along its row: fill the room, a portion of it, shrink to the content, or
// fixed pixels.
struct Width {
  enum class Kind : std::uint8_t { Fill, Portion, Shrink, Fixed };
  Kind kind = Kind::Shrink;
  float value = 0;

  [[nodiscard]] static constexpr Width fill() { return {Kind::Fill, 0}; }
  [[nodiscard]] static constexpr Width portion(std::uint16_t share) { return {Kind::Portion, static_cast<float>(share)}; }
  [[nodiscard]] static constexpr Width shrink() { return {Kind::Shrink, 0}; }
  [[nodiscard]] static constexpr Width fixed(float pixels) { return {Kind::Fixed, pixels}; }
};
void apply_width(QWidget& widget, Width width);

// The text as shown: in a right-to-left interface a non-empty text gets U+200F in front when it
// holds a right-to-left character, or no letter at all (Unicode's Alphabetic), so a lone number
// or a dash follows the paragraph; a text with a left-to-right letter is left alone, and so is
// every text in a left-to-right interface.
[[nodiscard]] std::string rtl_mark(const model::Model& model, std::string_view text);
// How a shown text is aligned: in a right-to-left interface a text that starts with U+200F
// keeps the paragraph's own (right) alignment, every other text is aligned right explicitly;
// left-to-right interfaces keep the default.
enum class Align : std::uint8_t { Default, Right };
[[nodiscard]] Align text_align(bool rtl, std::string_view shown);
// The filled part of a progress bar in thousandths: the percentage clamped to 0..100 (NaN is 0)
// times ten, rounded half away from zero.
[[nodiscard]] int progress_portion(double percent);
// The icon drawn for an id: the back and forward chevrons swap in a right-to-left interface.
[[nodiscard]] std::uint8_t shown_icon(std::uint8_t id, bool rtl);
// The model's focus slot holds this control.
[[nodiscard]] bool is_focused(const Ctx& ctx, const model::Ctl& control);
// A job's title: its file name in the message of its operation.
[[nodiscard]] std::string job_title(const Ctx& ctx, const jobs::Job& job);

// A text of one colour, font and size (logical pixels), line height 1.3 times the size,
// shrinking to the text; direction as `rtl_mark` and `text_align` say. Without a colour it takes
// its parent's text colour (a button's label).
class Text : public QLabel {
 public:
  explicit Text(QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view text, std::optional<Rgba> colour, const QFont& font, float size);
  // Wrapped, as tall as its lines are in the faces they use (a CJK or Arabic face's lines are
  // taller than the interface face's) and as its glyphs reach.
  [[nodiscard]] int heightForWidth(int width) const override;
};

// The same in the mono font, without any direction handling (digests, shortcuts, key labels).
class Mono : public QLabel {
 public:
  explicit Mono(QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view text, std::optional<Rgba> colour, float size);
};

// A text button.
class Button : public ui::Button {
 public:
  explicit Button(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view label, model::Ctl control, std::optional<model::Msg> message, Tone tone,
              Size size, Width width);
  [[nodiscard]] Text& label() { return *label_; }

 private:
  Text* label_;
};

// An icon of the list, tinted, `size` × `size`; an id the list lacks draws nothing but keeps
// its square.
class Icon : public QWidget {
 public:
  explicit Icon(QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::uint8_t id, std::optional<Rgba> colour, float size);
  [[nodiscard]] std::uint8_t shown_id() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const brand::Icons* icons_ = nullptr;
  std::uint8_t shown_ = 0;
  style::Tint tint_;
};

// A square icon button, `control` × `control`, in the Plain tone; its icon is ink, or faint when
// it has no message.
class IconButton : public ui::Button {
 public:
  explicit IconButton(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::uint8_t id, model::Ctl control, std::optional<model::Msg> message);
  [[nodiscard]] Icon& icon() { return *icon_; }

 private:
  Icon* icon_;
};

// A rounded pill for steps and choices.
class Pill : public ui::Button {
 public:
  explicit Pill(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view label, bool chosen, model::Ctl control,
              std::optional<model::Msg> message);
  [[nodiscard]] Text& label() { return *label_; }

 private:
  Text* label_;
};

// A keyboard key's label.
class KeyCap : public BoxWidget {
 public:
  explicit KeyCap(QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view text);

 private:
  Mono* text_;
};

// Separators: a hairline across the parent (HRule) or along it (VRule), in the line colour.
class HRule : public BoxWidget {
 public:
  explicit HRule(QWidget* parent = nullptr);
  void render(const Ctx& ctx);
};
class VRule : public BoxWidget {
 public:
  explicit VRule(QWidget* parent = nullptr);
  void render(const Ctx& ctx);
};

// The badge of features shown but not yet available.
class LaterBadge : public BoxWidget {
 public:
  explicit LaterBadge(QWidget* parent = nullptr);
  void render(const Ctx& ctx);

 private:
  Text* text_;
};

// The round mark of a single-choice option, with its inner dot when selected.
class RadioMark : public BoxWidget {
 public:
  explicit RadioMark(QWidget* parent = nullptr);
  void render(const Ctx& ctx, bool selected);
  [[nodiscard]] BoxWidget& dot() { return *dot_; }

 private:
  BoxWidget* dot_;
};

// A progress bar in tenths of a percent: a track in the line colour and the filled part in the
// given colour.
class ProgressBar : public QWidget {
 public:
  explicit ProgressBar(QWidget* parent = nullptr);
  void render(const Ctx& ctx, Rgba colour, double percent);
  [[nodiscard]] int portion() const { return portion_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Rgba colour_;
  Rgba track_;
  float radius_ = 0;
  int portion_ = 0;
};

// A mouse area over its content that sends one message on a press and another on a double
// click.
class Clickable : public QWidget {
 public:
  Clickable(Emit emit, QWidget* content, QWidget* parent = nullptr);
  void render(model::Msg press, model::Msg double_click);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  Emit emit_;
  std::optional<model::Msg> press_;
  std::optional<model::Msg> double_click_;
};

// A row or a column laid out in `owner`, without margins or spacing: the screens set both from
// the layout values at each render.
QHBoxLayout* bare_row(QWidget& owner);
QVBoxLayout* bare_column(QWidget& owner);

// A container that fills the width and height it is given and centres the content vertically.
[[nodiscard]] QWidget* fill(QWidget* content, QWidget* parent = nullptr);
// A container that fills the space, centres the content both ways and pads it on all sides.
[[nodiscard]] QWidget* centered(QWidget* content, float padding, QWidget* parent = nullptr);

}  // namespace app::ui::kit
