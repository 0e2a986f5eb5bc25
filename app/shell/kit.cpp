/*
 * Builds the small widgets of the shell and turns the colours, sizes and model state in a `Ctx`
 * into their look. Constructors set up children and layouts once; `render` then runs at each pass
 * and overwrites what the last pass set. Text passes through `rtl_mark`, `text_align` and
 * `line_height`, while buttons combine `metrics`, `style_of` and `apply_width` and hand their
 * message to the `ui::Button` base. `Icon` and `ProgressBar` store what `render` was given and
 * draw it later in `paintEvent`, where there is no `Ctx`.
 */
#include "app/shell/kit.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/names.hpp"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QTextLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

namespace app::ui::kit {

// `isVisibleTo` the parent tells the widget's own state even while the window is still hidden.
// `isVisible` would be false then, and the comparison would see a change at each pass.
void show_if(QWidget& widget, bool shown) {
  if (widget.isVisibleTo(widget.parentWidget()) != shown) widget.setVisible(shown);
}

namespace {

constexpr std::string_view kRlm = "\xE2\x80\x8F";  // U+200F RIGHT-TO-LEFT MARK

// Goes by ranges of code points, not by the direction of the single character: an Arabic-Indic
// digit such as U+0660 lies in the first range and counts as right-to-left too.
bool right_to_left_block(UChar32 c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// A letter by Unicode's Alphabetic property (which takes in letter numbers such as Roman
// numerals). Digits do not count: a lone number has to follow the right-to-left paragraph.
bool letter(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0; }

// The length is passed along because a string_view need not end in a zero byte.
QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Rounds to the nearest whole pixel, halves away from zero: 1.5 gives 2, but 0.4 gives 0, which is
// why the rules below put a floor of 1 under their thickness.
int pixels(float value) { return static_cast<int>(std::lround(value)); }

}  // namespace

// The layout installs itself on `owner`, which then owns it. A widget takes one layout, so call
// this once per owner. Widgets added to it later become children of `owner`, which is why the
// constructors below can create theirs without a parent.
QHBoxLayout* bare_row(QWidget& owner) {
  auto* layout = new QHBoxLayout(&owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

QVBoxLayout* bare_column(QWidget& owner) {
  auto* layout = new QVBoxLayout(&owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

Tone tone_of(std::uint8_t value) { return static_cast<Tone>(std::min<std::uint8_t>(value, 4)); }
// The clamp comes before the cast, so the result is a named value and `metrics` has a case for it:
// 200 becomes 7, `Tight`.
Size size_of(std::uint8_t value) { return static_cast<Size>(std::min<std::uint8_t>(value, 7)); }

Metrics metrics(const registry::defaults::AppLayout& l, Tone tone, Size size) {
  Metrics m;
  switch (size) {
    case Size::Bar:
      m = {l.control, l.pad_nav, l.text};
      break;
    case Size::BarWide:
      m = {l.control, l.gap_mid, l.text};
      break;
    case Size::Large:
      m = {l.target, l.pad, l.text_large};
      break;
    case Size::Back:
      m = {l.target, l.pad_button, l.text_large};
      break;
    case Size::Next:
      m = {l.target, l.pad_cta, l.text_large};
      break;
    case Size::Row:
      m = {l.target, l.pad_nav, l.text};
      break;
    case Size::RowTight:
      m = {l.target, l.gap, l.text};
      break;
    case Size::Tight:
      m = {l.control, l.gap, l.text};
      break;
  }
  // Applied after the switch, so it holds for whichever size was chosen: a side padding of 12 with
  // a hairline of 1 becomes 13.
  if (tone == Tone::Secondary) m.side_padding += l.hairline;
  return m;
}

// The names of the two enums do not line up: `Tone::Secondary` wears the style's `Plain`, and
// `Tone::Plain` wears `Ghost`. Go through this function rather than casting.
style::Button style_of(Tone tone) {
  switch (tone) {
    case Tone::Primary:
      return style::Button::Primary;
    case Tone::Secondary:
      return style::Button::Plain;
    case Tone::Plain:
      return style::Button::Ghost;
    case Tone::Quiet:
      return style::Button::Muted;
    case Tone::Link:
      return style::Button::Link;
  }
  return style::Button::Link;
}

// Changes the horizontal side alone, so a fixed height set before the call survives. Each kind
// sets both width limits anew, as the same widget may have had another kind in the pass before and
// would otherwise keep its old fixed width.
void apply_width(QWidget& widget, Width width) {
  QSizePolicy policy = widget.sizePolicy();
  policy.setHorizontalStretch(0);
  switch (width.kind) {
    case Width::Kind::Fill:
      policy.setHorizontalPolicy(QSizePolicy::Expanding);
      widget.setMinimumWidth(0);
      widget.setMaximumWidth(QWIDGETSIZE_MAX);
      break;
    case Width::Kind::Portion:
      policy.setHorizontalPolicy(QSizePolicy::Expanding);
      // Qt keeps a stretch factor within 0 to 255, so a share of 300 counts as 255 and larger
      // shares no longer keep their ratio to one another.
      policy.setHorizontalStretch(static_cast<int>(std::clamp(width.value, 0.0F, 255.0F)));
      widget.setMinimumWidth(0);
      widget.setMaximumWidth(QWIDGETSIZE_MAX);
      break;
    case Width::Kind::Shrink:
      // The Fixed policy means the width of the size hint here. The limits are opened again so
      // that the hint decides and not a number from an earlier pass.
      policy.setHorizontalPolicy(QSizePolicy::Fixed);
      widget.setMinimumWidth(0);
      widget.setMaximumWidth(QWIDGETSIZE_MAX);
      break;
    case Width::Kind::Fixed:
      policy.setHorizontalPolicy(QSizePolicy::Fixed);
      widget.setFixedWidth(pixels(width.value));
      break;
  }
  widget.setSizePolicy(policy);
}

std::string rtl_mark(const model::Model& model, std::string_view text) {
  if (!model.registry.messages().rtl() || text.empty()) return std::string(text);
  bool has_letter = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  // The loop header has no increment because `U8_NEXT` moves `i` itself, past broken bytes too, so
  // the `continue` below cannot stall.
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;  // a broken sequence is no letter
    if (right_to_left_block(c)) return std::string(kRlm) + std::string(text);
    has_letter = has_letter || letter(c);
  }
  if (!has_letter) return std::string(kRlm) + std::string(text);
  return std::string(text);
}

// Expects the output of `rtl_mark`, not the raw text, since the mark in front is what it tests
// for. An empty text carries no mark and is aligned right in a right-to-left interface.
Align text_align(bool rtl, std::string_view shown) {
  if (!rtl || shown.substr(0, kRlm.size()) == kRlm) return Align::Default;
  return Align::Right;
}

int progress_portion(double percent) {
  // Tested first because clamping lets NaN through, and rounding NaN has no defined result. Other
  // values are clamped, then scaled: 33.33 gives 333 and 150 gives 1000.
  if (std::isnan(percent)) return 0;
  return static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0) * 10.0));
}

// The swap undoes itself when applied twice, so pass the unswapped id. `Icon::render` calls this
// itself, and `Icon::shown_id` reports the id after the swap.
std::uint8_t shown_icon(std::uint8_t id, bool rtl) {
  if (!rtl) return id;
  if (id == 7) return 8;
  if (id == 8) return 7;
  return id;
}

bool is_focused(const Ctx& ctx, const model::Ctl& control) {
  return ctx.model.focus.has_value() && *ctx.model.focus == control;
}

std::string job_title(const Ctx& ctx, const jobs::Job& job) {
  using core_ops::Op;
  // The starting value keeps the title readable for an operation outside the cases below.
  std::string_view key = "ui.jobs.test";
  switch (job.op) {
    case Op::Create:
      key = "ui.jobs.create";
      break;
    case Op::Extract:
      key = "ui.jobs.extract";
      break;
    case Op::List:
    case Op::Test:
    case Op::Info:
      key = "ui.jobs.test";
      break;
    case Op::Repair:
      key = "ui.jobs.repair";
      break;
    case Op::Undo:
      key = "ui.jobs.undo";
      break;
    case Op::Join:
      key = "ui.jobs.join";
      break;
    case Op::Split:
      key = "ui.jobs.split";
      break;
  }
  // A compression is named by the archive it writes once its plan names it, not by a source.
  const std::filesystem::path& named = job.writes ? *job.writes : job.path;
  // Just the last part of the path goes into the title, so "/data/a.kstx" is shown as "a.kstx".
  return ctx.tr().r(key, {{"name", shown_path(named.filename())}});
}

namespace {

// A line 1.3 times the size tall, or taller where the text's glyphs reach past it, as the marks
// of Arabic and Devanagari do: the label centres the line's own box (as tall as the faces the
// text uses) and must hold the glyphs above and below the baseline.
int line_height(const QFont& font, float size, const QString& text) {
  // The usual height, rounded up: a size of 15 gives 19.5 and so 20 pixels. It is also the answer
  // for text that leaves no ink, such as an empty string or blanks.
  const int box = static_cast<int>(std::ceil(size * 1.3F));
  const QRect ink = QFontMetrics(font).tightBoundingRect(text);  // around the baseline
  if (ink.isEmpty()) return box;
  // Laying the line out gives the ascent and height of the faces really used, fallback faces
  // included; the metrics of `font` alone would miss those.
  QTextLayout layout(text, font);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return box;
  // A line centred in a box of height H starts at (H - height) / 2, and this is the smallest H
  // that keeps the ink's top inside. With a height of 20, an ascent of 15 and ink from -18, it is
  // 20 - 2 * (15 - 18) = 26.
  const qreal above = line.height() - 2 * (line.ascent() + ink.top());
  // The same for the foot. `QRect::bottom` is the last row inside the rectangle, hence the + 1:
  // ink down to 6 gives 2 * (15 + 6 + 1) - 20 = 24.
  const qreal below = 2 * (line.ascent() + ink.bottom() + 1) - line.height();
  return std::max({box, static_cast<int>(std::ceil(above)), static_cast<int>(std::ceil(below))});
}

}  // namespace

// Plain text keeps QLabel from reading a file name that looks like markup as rich text. The
// vertical policy is Fixed because `render` sets the height.
Text::Text(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// Runs at each pass, so the setters are called on a change alone; otherwise an unchanged label
// would ask for repaints and layouts again and again.
void Text::render(const Ctx& ctx, std::string_view text, std::optional<Rgba> colour, const QFont& font, float size) {
  const std::string shown = rtl_mark(ctx.model, text);
  const QString value = qstring(shown);
  if (this->text() != value) setText(value);
  const QFont wanted = sized(font, size);
  if (this->font() != wanted) setFont(wanted);
  if (colour) {
    QPalette palette = this->palette();
    if (palette.color(QPalette::WindowText) != to_qcolor(*colour)) {
      palette.setColor(QPalette::WindowText, to_qcolor(*colour));
      setPalette(palette);
    }
  } else if (testAttribute(Qt::WA_SetPalette)) {
    setPalette(QPalette());  // inherit the parent's again
  }
  // Qt mirrors a plain left or right alignment for right-to-left text. A marked text relies on
  // that and keeps `AlignLeft`; an unmarked one needs `AlignAbsolute`, so that right stays right
  // whatever its own direction.
  const Qt::Alignment align = text_align(ctx.rtl(), shown) == Align::Right
                                  ? Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter
                                  : Qt::AlignLeft | Qt::AlignVCenter;
  if (alignment() != align) setAlignment(align);
  setFixedHeight(line_height(wanted, size, value));
}

int Text::heightForWidth(int width) const {
  const int base = QLabel::heightForWidth(width);
  if (!wordWrap() || text().trimmed().isEmpty()) return base;
  // Measured over the whole text as if on one line, so it holds the highest and lowest glyph
  // wherever they end up after wrapping. The result can be a little too tall, but it does not cut
  // a glyph off.
  const QRect ink = QFontMetrics(font()).tightBoundingRect(text());  // around the baseline
  const QMargins margins = contentsMargins();
  QTextLayout layout(text(), font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The lines must break where the label will break them, so the width is reduced by the same
    // margins the label keeps free.
    line.setLineWidth(width - margins.left() - margins.right() - 2 * margin());
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  if (layout.lineCount() == 0) return base;
  // The lines are centred: room for the glyphs past the first line's top or the last one's foot
  // on both sides.
  const QTextLine first = layout.lineAt(0);
  const QTextLine last = layout.lineAt(layout.lineCount() - 1);
  const qreal over = std::max({0.0, -(first.ascent() + ink.top()), ink.bottom() + 1 - last.descent()});
  const int needed = static_cast<int>(std::ceil(height + 2 * over)) + margins.top() + margins.bottom() + 2 * margin();
  return std::max(base, needed);
}

Mono::Mono(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void Mono::render(const Ctx& ctx, std::string_view text, std::optional<Rgba> colour, float size) {
  const QString value = qstring(text);
  if (this->text() != value) setText(value);
  const QFont wanted = sized(ctx.font_mono, size);
  if (font() != wanted) setFont(wanted);
  if (colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, to_qcolor(*colour));
    setPalette(palette);
  }
  // Set the same way for both directions: the text goes in without a mark, so `text_align` has
  // nothing to decide here.
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setFixedHeight(line_height(wanted, size, value));
}

Button::Button(Emit emit, QWidget* parent) : ui::Button(std::move(emit), parent), label_(new Text) {
  bare_row(*this)->addWidget(label_);
}

void Button::render(const Ctx& ctx, std::string_view label, model::Ctl control, std::optional<model::Msg> message,
                    Tone tone, Size size, Width width) {
  const Metrics m = metrics(ctx.layout, tone, size);
  label_->render(ctx, label, std::nullopt, tone == Tone::Primary ? ctx.font_medium : ctx.font_regular, m.text_size);
  const bool fill_width = width.kind == Width::Kind::Fill;
  // A filling button lets its label take the whole inner width, so that centring has room to act;
  // otherwise the label stays at its text's width.
  label_->setSizePolicy(fill_width ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
  // Has to follow `label_->render`, which sets the alignment by direction at each pass and would
  // undo the centring.
  if (fill_width) label_->setAlignment(Qt::AlignCenter);
  layout()->setContentsMargins(pixels(m.side_padding), 0, pixels(m.side_padding), 0);
  setFixedHeight(pixels(m.height));
  apply_width(*this, width);
  // The Plain tone's own selected flag stays off here; its focus is its second flag.
  const bool focused = is_focused(ctx, control);
  // For the other tones the first flag carries the focus, so the meaning of the flags depends on
  // the tone.
  set_style(ctx.look(), style_of(tone), tone == Tone::Plain ? style::Flags{false, focused} : style::Flags{focused});
  set_message(std::move(message));
}

// Lets presses fall through to the button underneath; without it the icon itself would be the
// target of the mouse.
Icon::Icon(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void Icon::render(const Ctx& ctx, std::uint8_t id, std::optional<Rgba> colour, float size) {
  // Kept as a plain pointer and used later in `paintEvent`, so the icon list has to outlive this
  // widget's painting.
  icons_ = &ctx.icons;
  const std::uint8_t shown = shown_icon(id, ctx.rtl());
  const style::Tint tint = style::tint_or_own(colour);
  // Compared before the fields are overwritten below. A change of size needs no test here, since
  // resizing brings its own repaint.
  if (shown != shown_ || !(tint == tint_)) update();
  shown_ = shown;
  tint_ = tint;
  setFixedSize(pixels(size), pixels(size));
}

void Icon::paintEvent(QPaintEvent*) {
  // A paint can come before the first `render`, when there is no icon list yet.
  if (icons_ == nullptr) return;
  const qreal dpr = devicePixelRatioF();
  // Rendered in device pixels to stay sharp: 20 logical pixels at a ratio of 1.5 make a 30 pixel
  // image, and setting the ratio on the image brings it back to 20 when drawn.
  QImage image = brand::render(brand::find(*icons_, shown_), static_cast<int>(std::lround(width() * dpr)), tint_);
  image.setDevicePixelRatio(dpr);
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), image);
}

IconButton::IconButton(Emit emit, QWidget* parent) : ui::Button(std::move(emit), parent), icon_(new Icon) {
  auto* layout = bare_row(*this);
  layout->addWidget(icon_, 0, Qt::AlignCenter);
}

void IconButton::render(const Ctx& ctx, std::uint8_t id, model::Ctl control, std::optional<model::Msg> message) {
  icon_->render(ctx, id, message ? ctx.pal.ink : ctx.pal.faint, ctx.layout.icon);
  setFixedSize(pixels(ctx.layout.control), pixels(ctx.layout.control));
  // In the Plain tone the focus goes into the second flag, as in `Button::render`.
  set_style(ctx.look(), style_of(Tone::Plain), style::Flags{false, is_focused(ctx, control)});
  set_message(std::move(message));
}

Pill::Pill(Emit emit, QWidget* parent) : ui::Button(std::move(emit), parent), label_(new Text) {
  bare_row(*this)->addWidget(label_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::render(const Ctx& ctx, std::string_view label, bool chosen, model::Ctl control,
                  std::optional<model::Msg> message) {
  // The chosen pill uses the medium weight, so its width can change with the choice; the Fixed
  // policy follows the new size hint.
  label_->render(ctx, label, std::nullopt, chosen ? ctx.font_medium : ctx.font_regular, ctx.layout.text_small);
  layout()->setContentsMargins(pixels(ctx.layout.pill_x), pixels(ctx.layout.pill_y), pixels(ctx.layout.pill_x),
                               pixels(ctx.layout.pill_y));
  // Chosen and focused are separate flags here, so a pill can show both at once.
  set_style(ctx.look(), style::Button::Pill, style::Flags{chosen, is_focused(ctx, control)});
  set_message(std::move(message));
}

KeyCap::KeyCap(QWidget* parent) : BoxWidget(parent), text_(new Mono) {
  bare_row(*this)->addWidget(text_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyCap::render(const Ctx& ctx, std::string_view text) {
  text_->render(ctx, text, ctx.pal.ink, ctx.layout.text_tiny);
  layout()->setContentsMargins(pixels(ctx.layout.kbd_x), pixels(ctx.layout.kbd_y), pixels(ctx.layout.kbd_x),
                               pixels(ctx.layout.kbd_y));
  set_box(style::outlined(ctx.pal.surface, ctx.pal.border, ctx.layout.radius_small, ctx.layout.hairline));
}

HRule::HRule(QWidget* parent) : BoxWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

void HRule::render(const Ctx& ctx) {
  // A hairline below half a pixel would round to 0 and the rule would vanish, so one pixel is the
  // least.
  setFixedHeight(std::max(1, pixels(ctx.layout.hairline)));
  set_box(style::fill(ctx.pal.line));
}

VRule::VRule(QWidget* parent) : BoxWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding); }

void VRule::render(const Ctx& ctx) {
  setFixedWidth(std::max(1, pixels(ctx.layout.hairline)));
  set_box(style::fill(ctx.pal.line));
}

LaterBadge::LaterBadge(QWidget* parent) : BoxWidget(parent), text_(new Text) {
  bare_row(*this)->addWidget(text_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LaterBadge::render(const Ctx& ctx) {
  // Looked up at each pass, so a change of language reaches the badge with the next render.
  text_->render(ctx, ctx.model.registry.messages().text("ui.later"), ctx.pal.muted, ctx.font_regular,
                ctx.layout.text_tiny);
  layout()->setContentsMargins(pixels(ctx.layout.gap_small), 0, pixels(ctx.layout.gap_small), 0);
  set_box(style::pill(ctx.look(), ctx.pal.muted, ctx.pal.ground));
}

RadioMark::RadioMark(QWidget* parent) : BoxWidget(parent), dot_(new BoxWidget) {
  auto* layout = bare_row(*this);
  layout->addWidget(dot_, 0, Qt::AlignCenter);
}

void RadioMark::render(const Ctx& ctx, bool selected) {
  const float radio = ctx.layout.radio;
  setFixedSize(pixels(radio), pixels(radio));
  set_box(style::radio_ring(ctx.pal.surface, ctx.pal.muted, ctx.pal.accent, ctx.layout.hairline, radio, selected));
  // Half the ring's size, rounded by itself: a ring of 18 gets a dot of 9.
  dot_->setFixedSize(pixels(radio * 0.5F), pixels(radio * 0.5F));
  dot_->set_box(style::rounded_fill(ctx.pal.accent, radio));
  dot_->setVisible(selected);
}

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressBar::render(const Ctx& ctx, Rgba colour, double percent) {
  const int portion = progress_portion(percent);
  // Compares the rounded portion, not the percentage: 33.31 and 33.32 are both 333 and cause no
  // repaint. The test must stay ahead of the assignments, or it would compare the new values with
  // themselves.
  if (portion != portion_ || !(colour == colour_) || !(ctx.pal.line == track_) || ctx.layout.radius != radius_) {
    update();
  }
  portion_ = portion;
  colour_ = colour;
  track_ = ctx.pal.line;
  radius_ = ctx.layout.radius;
  setFixedHeight(std::max(1, pixels(ctx.layout.gap_small)));
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF track(rect());
  QPainterPath clip;
  // Limited to half the height, where the ends become half circles: a height of 6 with a radius of
  // 8 uses 3.
  const qreal r = std::min<qreal>(radius_, track.height() / 2);
  clip.addRoundedRect(track, r, r);
  // The clip keeps the filled part within the track's rounded ends, which matters when that part
  // is narrow or reaches the far end.
  painter.setClipPath(clip);
  style::paint(painter, track, style::rounded_fill(track_, radius_));
  if (portion_ > 0) {
    // The filled part leads: from the right in a mirrored window.
    const qreal filled = track.width() * portion_ / 1000.0;
    // For a track 200 wide and a portion of 333 the filled part is 66.6 wide and starts at 133.4
    // when mirrored. `QRectF::right` is the true edge, so no + 1 is needed as with `QRect`.
    const QRectF part = layoutDirection() == Qt::RightToLeft
                            ? QRectF(track.right() - filled, track.top(), filled, track.height())
                            : QRectF(track.left(), track.top(), filled, track.height());
    style::paint(painter, part, style::rounded_fill(colour_, radius_));
  }
}

Clickable::Clickable(Emit emit, QWidget* content, QWidget* parent) : QWidget(parent), emit_(std::move(emit)) {
  auto* layout = bare_row(*this);
  layout->addWidget(fill(content));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void Clickable::render(model::Msg press, model::Msg double_click) {
  press_ = std::move(press);
  double_click_ = std::move(double_click);
}

// Accepting the event keeps it from going on to the parent. A copy is sent because the stored
// message must serve the next press too; nothing is sent before the first `render` or when no copy
// comes back.
void Clickable::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (press_ && emit_) {
    if (auto copy = copy_message(*press_)) emit_(std::move(*copy));
  }
}

// Qt delivers the first press of a double click as an ordinary press, so both messages go out, the
// press one first. The default handler would call `mousePressEvent` again; this override keeps the
// press message from being sent twice.
void Clickable::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (double_click_ && emit_) {
    if (auto copy = copy_message(*double_click_)) emit_(std::move(*copy));
  }
}

// Equal stretches above and below share the spare height, while the content gets the full width.
// The box owns its layout and content; without a `parent` the caller has to place the box in a
// layout or delete it.
QWidget* fill(QWidget* content, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addStretch(1);
  layout->addWidget(content);
  layout->addStretch(1);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return box;
}

QWidget* centered(QWidget* content, float padding, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  const int pad = pixels(padding);
  layout->setContentsMargins(pad, pad, pad, pad);
  // Aligning the item keeps the content at its preferred size, whereas `fill` lets it spread over
  // the width.
  layout->addWidget(content, 0, Qt::AlignCenter);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return box;
}

}  // namespace app::ui::kit
