/*
 * Draws the box that previews one archive entry as a notice, a sketch, a picture or text, and
 * decodes pictures on a pool thread. `render` picks the view from the preview state and, for an
 * image, calls `want_image`, which runs one decode at a time. The worker calls `decode_image` and
 * posts the result through the shared channel to `arrived`, which runs on the box's own thread,
 * keeps or drops it and renders again from the kept context. Comparing `wanted_` with `decoded_`
 * tells a finished picture from one still awaited.
 */
#include "app/shell/preview_view.hpp"

#include "app/shell/fonts.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace app::ui {

namespace {

int preview_px(float value) { return static_cast<int>(std::lround(value)); }

QString preview_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// ---- decoding

QSize fitted(QSize image, QSize box) {
  // An empty size on either side gives an invalid QSize, which `decode_image` turns into Failed.
  if (image.isEmpty() || box.isEmpty()) return {};
  if (image.width() <= box.width() && image.height() <= box.height()) return image;
  // Of the two scales the smaller one fits both ways.
  const double scale = std::min(static_cast<double>(box.width()) / image.width(),
                                static_cast<double>(box.height()) / image.height());
  // Rounding down keeps the result inside the box: 4000 × 3000 in 246 × 328 has the scales 0.0615
  // and 0.109, and the smaller one gives 246 × 184 (from 184.5). The floor of 1 keeps a very thin
  // picture visible: 10000 × 1 would otherwise get height 0.
  return {std::max(1, static_cast<int>(std::floor(image.width() * scale))),
          std::max(1, static_cast<int>(std::floor(image.height() * scale)))};
}

Decoded decode_image(std::span<const std::uint8_t> bytes, QSize box, std::uint64_t limit) {
  // The bytes are only read: the array borrows them for the decode.
  const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<qsizetype>(bytes.size()));
  QBuffer buffer;
  // The data has to be set before the buffer is opened; an open QBuffer ignores `setData`.
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // The reader takes its limit as an int in MiB, so the value is capped before the cast. A limit
  // below 1 MiB shifts down to 0, which Qt reads as no limit at all, hence the minimum of 1. The
  // setting is static in QImageReader and so holds for the whole process.
  const int limit_mib = static_cast<int>(std::min<std::uint64_t>(limit >> 20, 1u << 30));
  reader.setAllocationLimit(std::max(1, limit_mib));
  const QSize claimed = reader.size();
  // No readable header (or one the decoder itself refuses): nothing to draw.
  if (!claimed.isValid() || claimed.isEmpty()) return {DecodeOutcome::Failed, {}};
  // Multiplied in 64 bits, since 65535 × 65535 does not fit in 32. With the default limit, `limit
  // / 4` is 33,554,432 pixels: 8192 × 4096 just passes, while 20000 × 20000 is refused before
  // `read` is called.
  const auto pixels = static_cast<std::uint64_t>(claimed.width()) * static_cast<std::uint64_t>(claimed.height());
  if (pixels > limit / 4) return {DecodeOutcome::TooBig, {}};
  const QSize target = fitted(claimed, box);
  if (target.isEmpty()) return {DecodeOutcome::Failed, {}};
  // The scaled size has to be set before `read`, so that a decoder able to scale while decoding
  // need not deliver the full picture.
  if (target != claimed) reader.setScaledSize(target);
  QImage image = reader.read();
  if (image.isNull()) {
    const bool too_big = reader.error() == QImageReader::InvalidDataError && pixels * 4 > limit;
    return {too_big ? DecodeOutcome::TooBig : DecodeOutcome::Failed, {}};
  }
  // A decoder that ignores the scaled size (or a rotation) still ends inside the box.
  if (image.width() > box.width() || image.height() > box.height()) {
    // `size` reports the picture before its orientation is applied. A 3000 × 4000 picture in a 246
    // × 328 box is read at 246 × 328; a quarter turn makes that 328 × 246, too wide, so it is
    // shrunk once more.
    image = image.scaled(fitted(image.size(), box), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return {DecodeOutcome::Image, std::move(image)};
}

// ---- the document sketch

int sketch_portion(float fraction) {
  // NaN would pass through the clamp unchanged, and casting it to int is undefined. Other values,
  // infinities included, are clamped before the cast for the same reason.
  if (std::isnan(fraction)) return 0;
  const double scaled = std::round(static_cast<double>(fraction) * 1000.0);  // halves away from zero
  return static_cast<int>(std::clamp(scaled, 0.0, 65535.0));
}

SketchBar::SketchBar(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

// Asks for a repaint only when something drawn has changed, so the comparison has to come before
// the fields are overwritten. `update` merely schedules the paint, which then sees the new values.
// Height is not compared, because a resize repaints by itself.
void SketchBar::render(const Ctx& ctx, float fraction, float height, Rgba colour) {
  const int portion = sketch_portion(fraction);
  if (portion != portion_ || !(colour == colour_) || radius_ != ctx.layout.radius_sketch) update();
  portion_ = portion;
  colour_ = colour;
  radius_ = ctx.layout.radius_sketch;
  setFixedHeight(std::max(1, preview_px(height)));
}

void SketchBar::paintEvent(QPaintEvent*) {
  // The filled part and the empty part share the width as portion : (1000 − portion); a
  // portion above 1000 leaves no empty part.
  const int empty = std::max(0, 1000 - portion_);
  const int total = portion_ + empty;
  if (portion_ == 0 || total == 0) return;
  // For a width of 200, portion 600 fills 600 / 1000 of it, 120 pixels; portion 1500 has no empty
  // part and fills all 200. In a right-to-left layout the 120 pixels start at 80, so the bar grows
  // from the right edge.
  const qreal filled = static_cast<qreal>(width()) * portion_ / total;
  const bool mirrored = layoutDirection() == Qt::RightToLeft;
  const QRectF part(mirrored ? width() - filled : 0, 0, filled, height());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  style::paint(painter, part, style::rounded_fill(colour_, radius_));
}

// Without a parent the bar belongs to the caller until a layout or another widget adopts it.
SketchBar* sketch_bar(const Ctx& ctx, float fraction, float height, Rgba colour, QWidget* parent) {
  auto* bar = new SketchBar(parent);
  bar->render(ctx, fraction, height, colour);
  return bar;
}

// The parts are created without a parent and are adopted when the column takes them. `render`
// reaches that column through `layout()`, so it has to stay this widget's layout. The stretch at
// the end takes the spare height and keeps the bars at the top.
DocumentSketch::DocumentSketch(QWidget* parent)
    : QWidget(parent), title_(new SketchBar), gap_(new QWidget), block_(new BoxWidget) {
  auto* column = kit::bare_column(*this);
  column->addWidget(title_);
  for (int i = 0; i < 3; ++i) {
    lines_.push_back(new SketchBar);
    column->addWidget(lines_.back());
  }
  column->addWidget(gap_);
  column->addWidget(block_);
  column->addStretch(1);
}

void DocumentSketch::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const int pad = preview_px(l.hairline + l.pad_dialog);
  layout()->setContentsMargins(pad, pad, pad, pad);
  layout()->setSpacing(preview_px(l.gap_row));
  title_->render(ctx, l.sketch_title, l.text, ctx.pal.skeleton_strong);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // A line without a fraction in the layout gets 0: it paints nothing but still takes up its
    // height.
    const float fraction = i < l.sketch_lines.size() ? l.sketch_lines[i] : 0.0F;
    lines_[i]->render(ctx, fraction, l.gap_compact, ctx.pal.skeleton);
  }
  // The column's spacing stands on both sides of the gap: it adds only what is left.
  gap_->setFixedHeight(std::max(0, preview_px(l.gap_compact) - preview_px(l.gap_row)));
  block_->setFixedHeight(preview_px(l.sketch_block));
  block_->set_box(style::rounded_fill(ctx.pal.skeleton, l.radius_sketch_block));
}

// ---- the box

// Where a decode posts its result: the box while it lives. The box's destructor empties it
// under the lock, so a worker never posts to a box that is gone; an event posted before that is
// dropped by the toolkit with its receiver.
struct PreviewBox::Channel {
  // Held by the worker from its check of `box` until the result is posted, and by the destructor
  // while it clears `box`, so the two cannot interleave.
  std::mutex mutex;
  PreviewBox* box = nullptr;
};

// Members are initialised in the order they are declared, and `notice_box_` is built around
// `notice_`, so `notice_` has to stay declared before it. The column holds four alternatives, the
// notice, the sketch with its note, the picture and the scrolled text, and `show_only` switches
// between them.
PreviewBox::PreviewBox(QWidget* parent)
    : BoxWidget(parent),
      channel_(std::make_shared<Channel>()),
      notice_(new kit::Text),
      sketch_(new DocumentSketch),
      image_(new QLabel),
      scroll_(new QScrollArea),
      text_(new QLabel),
      notice_box_(kit::centered(notice_, 0)),
      sketch_box_(new QWidget),
      sketch_note_(new kit::Text) {
  channel_->box = this;
  auto* stack = kit::bare_column(*this);
  stack->addWidget(notice_box_);
  notice_->setWordWrap(true);
  auto* sketch_column = kit::bare_column(*sketch_box_);
  sketch_column->addWidget(sketch_);
  sketch_column->addWidget(sketch_note_);
  sketch_note_->setWordWrap(true);
  sketch_note_->setAlignment(Qt::AlignCenter);
  stack->addWidget(sketch_box_);
  image_->setAlignment(Qt::AlignCenter);
  stack->addWidget(image_, 1);
  // Plain text is forced because a QLabel otherwise guesses the format and would render markup
  // found in the previewed file.
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  // AlignAbsolute keeps the text on the left even in a right-to-left layout, where AlignLeft alone
  // is mirrored.
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop | Qt::AlignAbsolute);
  text_->setTextInteractionFlags(Qt::NoTextInteraction);
  scroll_->setWidget(text_);
  // The label follows the width of the viewport, so its text wraps there and the horizontal scroll
  // bar can stay off.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  text_->setAutoFillBackground(false);
  stack->addWidget(scroll_, 1);
  show_only(notice_box_);
}

// Waits at most for a worker that is posting, not for a decode, since the worker takes the lock
// only afterwards. A worker still running keeps the channel alive through its own shared pointer
// and finds `box` null.
PreviewBox::~PreviewBox() {
  const std::lock_guard lock(channel_->mutex);
  channel_->box = nullptr;
}

void PreviewBox::show_only(QWidget* widget) {
  for (QWidget* each : {notice_box_, sketch_box_, static_cast<QWidget*>(image_), static_cast<QWidget*>(scroll_)}) {
    kit::show_if(*each, each == widget);
  }
}

// The room for a picture in device pixels: the box's inner size less the padding on both sides,
// times the pixel ratio. With an inner width of 260, a ratio of 0.75, a gap of 8 and a pixel ratio
// of 2 that is (260 − 16) × 2 = 488 by (347 − 16) × 2 = 662. The inner size is computed as in
// `render`, and the two have to agree.
QSize PreviewBox::picture_box(const Ctx& ctx) const {
  const auto& l = ctx.layout;
  const float inner = l.preview - 2 * (l.gap_mid + l.hairline);
  const float high = l.sketch_ratio > 0 ? inner / l.sketch_ratio : inner;
  const int pad = preview_px(l.gap);
  const qreal dpr = devicePixelRatioF();
  return {static_cast<int>(std::lround((preview_px(inner) - 2 * pad) * dpr)),
          static_cast<int>(std::lround((preview_px(high) - 2 * pad) * dpr))};
}

// Notices and errors share one label and look the same; `shown` only records which of the two it
// is.
void PreviewBox::show_notice(const Ctx& ctx, Shown shown, std::string_view text) {
  shown_ = shown;
  notice_->render(ctx, text, ctx.pal.muted, ctx.font_regular, ctx.layout.text_small);
  notice_->setMinimumHeight(0);
  notice_->setMaximumHeight(QWIDGETSIZE_MAX);
  notice_->setAlignment(Qt::AlignCenter);
  notice_box_->layout()->setContentsMargins(preview_px(ctx.layout.gap), 0, preview_px(ctx.layout.gap), 0);
  show_only(notice_box_);
}

void PreviewBox::show_text(const Ctx& ctx, std::string_view text) {
  shown_ = Shown::Text;
  const QString value = preview_qstring(text);
  // Rendering the same text again keeps the reader's scroll position; only a new text goes back to
  // the top.
  if (text_->text() != value) {
    text_->setText(value);
    scroll_->verticalScrollBar()->setValue(0);
  }
  text_->setFont(sized(ctx.font_mono, ctx.layout.text_tiny));
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, to_qcolor(ctx.pal.ink));
  text_->setPalette(palette);
  const int pad = preview_px(ctx.layout.gap);
  text_->setContentsMargins(pad, pad, pad, pad);
  apply_scroller(*scroll_, style::scroller(ctx.pal.border));
  scroll_->verticalScrollBar()->setFixedWidth(10);
  show_only(scroll_);
}

void PreviewBox::show_picture(const Ctx& ctx) {
  shown_ = Shown::Image;
  // The cache key changes with the picture, so repeated renders skip the conversion to a pixmap.
  if (shown_picture_ != picture_.cacheKey()) {
    shown_picture_ = picture_.cacheKey();
    QPixmap pixmap = QPixmap::fromImage(picture_);
    // `picture_box` measured in device pixels, so the pixmap has to carry the same ratio: 488
    // pixels at ratio 2 cover 244 logical ones.
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    image_->setPixmap(pixmap);
  }
  const int pad = preview_px(ctx.layout.gap);
  image_->setContentsMargins(pad, pad, pad, pad);
  show_only(image_);
}

void PreviewBox::want_image(const Ctx& ctx, const app::preview::Image& image) {
  ImageKey key{image.bytes.get(), image.entry};
  // Recorded before the early returns, because `arrived` compares against it even when no decode
  // is started here.
  wanted_ = key;
  // Failed and too big outcomes are kept under the key as well, so a broken image is not decoded
  // again on each render.
  if (decoded_ == key) return;
  if (pending_) return;  // the decode running answers first; `arrived` starts the next one
  pending_ = true;
  // Measured here because it reads the widget, which the worker must not touch. The copied shared
  // pointer keeps the bytes alive for the decode, and the task captures the channel instead of
  // `this`.
  const QSize box = picture_box(ctx);
  auto bytes = image.bytes;
  QThreadPool::globalInstance()->start([channel = channel_, hook = hook_, bytes, key, box] {
    // Missing bytes count as a failed decode.
    Decoded decoded = bytes ? decode_image(*bytes, box) : Decoded{};
    if (hook) hook();
    const std::lock_guard lock(channel->mutex);
    if (channel->box == nullptr) return;
    PreviewBox* target = channel->box;
    // Queued to the box, so `arrived` runs on the box's thread once its event loop gets there, not
    // on the worker.
    QMetaObject::invokeMethod(
        target, [target, key, decoded = std::move(decoded)]() mutable { target->arrived(key, std::move(decoded)); },
        Qt::QueuedConnection);
  });
}

void PreviewBox::arrived(const ImageKey& key, Decoded decoded) {
  // Cleared first, so that the render below can start the next decode. If B is selected while A
  // decodes, `want_image` only notes B; A then arrives, matches nothing, is dropped, and the
  // render starts B.
  pending_ = false;
  // A picture for an entry no longer shown is dropped; the render below asks for the one shown
  // now, if any.
  if (wanted_ == key) {
    decoded_ = key;
    outcome_ = decoded.outcome;
    picture_ = std::move(decoded.image);
  }
  if (!ctx_ || !ctx_->model.archive) return;
  // A copy: the render replaces the kept context, which must not be the one it is drawing with.
  const Ctx ctx = *ctx_;
  render(ctx, *ctx.model.archive);
}

void PreviewBox::render(const Ctx& ctx, const model::ArchiveView& archive) {
  ctx_.emplace(ctx);
  const auto& l = ctx.layout;
  const text::Tr tr = ctx.tr();
  set_box(style::inset_box(ctx.look()));
  const float inner = l.preview - 2 * (l.gap_mid + l.hairline);
  setFixedSize(preview_px(inner), preview_px(l.sketch_ratio > 0 ? inner / l.sketch_ratio : inner));

  const auto& browser = archive.browser;
  const auto& nodes = browser.tree().nodes();
  const auto& selection = browser.selection();
  // An index past the end of the nodes counts as no file selected.
  const bool file_selected = selection && *selection < nodes.size() && !nodes[*selection].is_dir;
  // The sketch stands in for the file; the line under it says why nothing else shows, so it is
  // never taken for a preview still on its way.
  const auto sketch_or_none = [&](std::string_view why) {
    // A sketch stands for a file only; with a folder or nothing selected the box shows the
    // `preview_none` notice, whatever the reason given.
    if (file_selected) {
      shown_ = Shown::Sketch;
      sketch_->render(ctx);
      kit::show_if(*sketch_note_, !why.empty());
      sketch_note_->render(ctx, why.empty() ? std::string() : tr.r(why), ctx.pal.muted, ctx.font_regular, l.text_small);
      // As many lines as the words need, centred under the sketch.
      sketch_note_->setMinimumHeight(0);
      sketch_note_->setMaximumHeight(QWIDGETSIZE_MAX);
      // Height for width makes the column ask the note how tall its wrapped text is at the width
      // it gets.
      QSizePolicy wraps(QSizePolicy::Expanding, QSizePolicy::Minimum);
      wraps.setHeightForWidth(true);
      if (sketch_note_->sizePolicy() != wraps) sketch_note_->setSizePolicy(wraps);
      sketch_note_->setAlignment(Qt::AlignCenter);
      sketch_note_->setContentsMargins(preview_px(l.gap), 0, preview_px(l.gap), preview_px(l.gap));
      show_only(sketch_box_);
    } else {
      show_notice(ctx, Shown::Notice, tr.r("ui.archive.preview_none"));
    }
  };

  const auto* image = std::get_if<app::preview::Image>(&archive.preview);
  // With no image wanted, a decode still running matches nothing and is dropped on arrival.
  // `decoded_` stays, so going back to the same image needs no second decode.
  if (image == nullptr) wanted_.reset();
  std::visit(
      [&](const auto& state) {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, app::preview::Loading>) {
          show_notice(ctx, Shown::Notice, tr.r("ui.archive.preview_loading"));
        } else if constexpr (std::is_same_v<State, app::preview::Image>) {
          want_image(ctx, state);
          // `want_image` has just set `wanted_`, so a difference means the decode of this image
          // has not arrived yet.
          if (!(decoded_ == wanted_)) {
            show_notice(ctx, Shown::Notice, tr.r("ui.archive.preview_loading"));
          } else if (outcome_ == DecodeOutcome::Image) {
            show_picture(ctx);
          } else if (outcome_ == DecodeOutcome::TooBig) {
            sketch_or_none("ui.archive.preview_too_big");
          } else {
            // Bytes that were announced as an image but do not decode are an error, unlike the
            // Unsupported state, which gets the sketch.
            show_notice(ctx, Shown::Error, tr.r("ui.archive.preview_unsupported"));
          }
        } else if constexpr (std::is_same_v<State, app::preview::Text>) {
          show_text(ctx, state.text);
        } else if constexpr (std::is_same_v<State, app::preview::Failed>) {
          show_notice(ctx, Shown::Error, state.error);
        } else if constexpr (std::is_same_v<State, app::preview::TooBig>) {
          sketch_or_none("ui.archive.preview_too_big");
        } else if constexpr (std::is_same_v<State, app::preview::Unsupported>) {
          sketch_or_none("ui.archive.preview_unsupported");
        } else {
          sketch_or_none({});
        }
      },
      archive.preview);
}

// Reads the text back from the label in use; a picture has none and gives an empty string.
QString PreviewBox::shown_text() const {
  switch (shown_) {
    case Shown::Notice:
    case Shown::Error:
      return notice_->text();
    case Shown::Text:
      return text_->text();
    case Shown::Sketch:
      return sketch_note_->text();
    case Shown::Image:
      break;
  }
  return {};
}

}  // namespace app::ui
