/*
 * Draws the file picker held by the model and turns presses on its rows and buttons into picker
 * messages; the picker itself is not changed here. `PickerView::render` copies the items into the
 * list's model and puts the selection, cursor, fonts and colours into one shared `PickerPaint`.
 * The row painter reads that struct by reference whenever the list repaints, which can also happen
 * between two renders. A press therefore shows its effect only after the model has handled the
 * message and `render` has run again.
 */
#include "app/shell/picker_view.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/names.hpp"
#include "core-ops/util.hpp"
#include "registry/registry.hpp"
#include "sys/utf8.hpp"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace app::ui {

namespace {

namespace pm = model::picker_msg;
using kit::Size;
using kit::Tone;
using kit::Width;
using model::Ctl;
using model::CtlKind;

// Rounds a layout measure to whole pixels, halves away from zero: 12.5 becomes 13. Sums are built
// from the rounded parts, so that heights and offsets agree to the pixel.
int ppx(float value) { return static_cast<int>(std::lround(value)); }

// Wraps a picker message in the outer message type, the form in which the buttons and the list
// send it.
model::Msg picker(model::PickerMsg message) { return model::Msg(model::msg::Picker{std::move(message)}); }

// Passes the length along, since a `string_view` need not end in a null byte.
QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The folder as the system shows a path, ill-formed bytes replaced.
std::string display_folder(const std::filesystem::path& path) {
  // On POSIX a path is a string of arbitrary bytes that need not be valid UTF-8. The decoded text
  // is for display only: once bytes are replaced it no longer names the folder.
  const std::string& raw = path.native();
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

void paint_icon(QPainter& painter, const brand::Icons& icons, std::uint8_t id, Rgba colour, const QRect& square) {
  const qreal dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  // Renders at device pixels to stay sharp: a 20 pixel square at a ratio of 1.5 gives a 30 pixel
  // image. Setting the ratio on the image then makes it cover 20 logical pixels again; without
  // that it would be drawn too large.
  QImage image = brand::render(brand::find(icons, id), static_cast<int>(std::lround(square.width() * dpr)),
                               style::tint(colour));
  image.setDevicePixelRatio(dpr);
  painter.drawImage(square.topLeft(), image);
}

}  // namespace

// ---- rows

PickerRows::PickerRows(QObject* parent) : QAbstractListModel(parent) {}

bool PickerRows::set_items(const std::vector<picker::Item>& items) {
  // Most passes change only the cursor or selection, and a reset would make the view discard its
  // state and lay out all rows again. The result also tells `render` whether to scroll to the
  // cursor.
  if (items == items_) return false;
  beginResetModel();
  items_ = items;
  endResetModel();
  return true;
}

int PickerRows::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children. The size is clamped before
  // the cast because Qt counts rows in an `int`.
  return parent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(items_.size(), INT32_MAX));
}

QVariant PickerRows::data(const QModelIndex& index, int role) const {
  // An index that is invalid or past the items yields an empty value instead of reading outside
  // the vector.
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= items_.size()) return {};
  if (role == Qt::DisplayRole) return qtext(shown_name(items_[static_cast<std::size_t>(index.row())].name));
  return {};
}

PickerRowPainter::PickerRowPainter(const PickerRows& rows, const PickerPaint& paint, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows), paint_(paint) {}

QSize PickerRowPainter::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  // Only the height matters, as a top-to-bottom list stretches its rows to the width of the
  // viewport. It must be the same for every row, because the list is set to uniform sizes.
  return {0, ppx(paint_.look.layout.row)};
}

void PickerRowPainter::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto row = static_cast<std::size_t>(index.row());
  // Until the first render there are no icons and nothing is drawn. The return comes before
  // `save()`, so saves and restores stay paired.
  if (row >= rows_.items().size() || paint_.icons == nullptr) return;
  const picker::Item& item = rows_.items()[row];
  const auto& l = paint_.look.layout;
  const auto& p = paint_.look.pal;
  // Selection goes by path and the cursor by row number, so a chosen file stays chosen if its row
  // moves.
  const bool chosen = paint_.selection.contains(item.path);
  const bool cursor = row == paint_.cursor;
  const bool hovered = (option.state & QStyle::State_MouseOver) != 0;
  painter->save();
  style::paint(*painter, QRectF(option.rect),
               style::list_row(paint_.look, chosen || cursor, false, cursor && paint_.focused,
                               hovered ? style::Status::Hovered : style::Status::Active));

  // Laid out left to right, then mirrored as a whole in a right-to-left interface.
  const Qt::LayoutDirection direction = paint_.rtl ? Qt::RightToLeft : Qt::LeftToRight;
  const QRect area = option.rect.adjusted(ppx(l.gap), 0, -ppx(l.gap), 0);
  // Mirrors a rectangle within `area` for right-to-left. With an area 300 wide starting at 0, an
  // icon at 0 that is 20 wide lands at 280.
  const auto place = [&](const QRect& logical) { return QStyle::visualRect(direction, area, logical); };
  const int icon = ppx(l.icon);
  const int mid = area.top() + (area.height() - icon) / 2;
  int start = area.left();
  // `QRect::right()` is the last pixel inside, so one more gives the exclusive edge. An area from
  // 8 with width 284 has `right()` 291 and `end` 292.
  int end = area.right() + 1;
  paint_icon(*painter, *paint_.icons, item.folder ? 3 : 4, p.muted, place(QRect(start, mid, icon, icon)));
  start += icon + ppx(l.gap_row);
  // The trailing parts are placed from the edge inwards, each lowering `end`: first the mark, then
  // the size, and the name gets what is left.
  if (chosen) {
    end -= icon;
    paint_icon(*painter, *paint_.icons, 9, p.accent, place(QRect(end, mid, icon, icon)));
    end -= ppx(l.gap_row);
  }
  // The rectangles are already mirrored, so the alignment must be absolute; otherwise Qt could
  // swap left and right once more for a right-to-left painter.
  const Qt::Alignment lead = (paint_.rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
  const Qt::Alignment trail = (paint_.rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute | Qt::AlignVCenter;
  if (!item.folder && paint_.catalog != nullptr) {
    const QString size = qtext(core_ops::util::human(item.size, *paint_.catalog));
    painter->setFont(paint_.size_font);
    const int width = QFontMetrics(paint_.size_font).horizontalAdvance(size);
    painter->setPen(to_qcolor(p.muted));
    painter->drawText(place(QRect(end - width, area.top(), width, area.height())), static_cast<int>(trail.toInt()), size);
    end -= width + ppx(l.gap_row);
  }
  painter->setFont(paint_.name_font);
  painter->setPen(to_qcolor(p.ink));
  // Example: start 8, end 292, icon 20 and row gap 8 put the name at 36. The mark lowers `end` to
  // 264 and a size 40 wide to 216, leaving 180 for the name. In a very narrow row the difference
  // could go negative, hence the floor of 0.
  const QRect name_rect = place(QRect(start, area.top(), std::max(0, end - start), area.height()));
  // Eliding in the middle keeps both the start of a long name and its extension readable.
  const QString name = QFontMetrics(paint_.name_font)
                           .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, name_rect.width());
  painter->drawText(name_rect, static_cast<int>(lead.toInt()), name);
  painter->restore();
}

// Switches off what Qt would otherwise manage itself, namely selection, editing and keyboard
// focus, since the model holds that state. Uniform sizes let the view measure one row instead of
// thousands, and mouse tracking delivers moves without a pressed button, which the hover look
// needs.
PickerList::PickerList(Emit emit, QWidget* parent) : QListView(parent), emit_(std::move(emit)) {
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::NoFocus);
  setUniformItemSizes(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
}

void PickerList::mousePressEvent(QMouseEvent* event) {
  event->accept();
  // The base handler is not called, so Qt sets no current row and starts no drag. Below the last
  // row the index is invalid and nothing is sent. The message carries a row number, which refers
  // to the items of the last render.
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && event->button() == Qt::LeftButton && emit_) {
    emit_(picker(pm::Toggle{static_cast<std::size_t>(index.row())}));
  }
}

void PickerList::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  // Qt delivers an ordinary press before the double click, so the model gets a `Toggle` for the
  // row first and then this `Activate`.
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && event->button() == Qt::LeftButton && emit_) {
    emit_(picker(pm::Activate{static_cast<std::size_t>(index.row())}));
  }
}

// The toolkit's own selection by dragging stays off: the model owns the selection.
void PickerList::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // Repaints so that the hovered look follows the pointer.
  viewport()->update();
}
void PickerList::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

// ---- the dialog

PickerView::PickerView(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(std::move(emit)),
      content_(new QWidget),
      frame_(new DialogFrame(emit_, content_)),
      header_(new DialogHeader(emit_)),
      up_(new kit::Button(emit_)),
      home_(new kit::Button(emit_)),
      folder_(new kit::Text),
      list_frame_(new BoxWidget),
      rows_(new PickerRows(this)),
      list_(new PickerList(emit_)),
      empty_(new kit::Text),
      error_(new kit::Text),
      count_(new kit::Text),
      cancel_(new kit::Button(emit_)),
      choose_(new kit::Button(emit_)) {
  // The widgets are created without a parent; adding them to a layout gives them one, and with it
  // an owner. `content_` has to be declared before `frame_`, which receives it during
  // initialisation.
  kit::bare_column(*this)->addWidget(frame_);
  auto* column = kit::bare_column(*content_);
  column->addWidget(header_);
  auto* toolbar = new QWidget;
  auto* tools = kit::bare_row(*toolbar);
  tools->addWidget(up_, 0, Qt::AlignVCenter);
  tools->addWidget(home_, 0, Qt::AlignVCenter);
  // The stretch gives the path all the width that Up and Home leave over.
  tools->addWidget(folder_, 1, Qt::AlignVCenter);
  column->addWidget(toolbar);
  auto* inside = kit::bare_column(*list_frame_);
  inside->addWidget(list_);
  inside->addWidget(empty_, 1, Qt::AlignCenter);
  column->addWidget(list_frame_);
  column->addWidget(error_);
  auto* footer = new QWidget;
  auto* row = kit::bare_row(*footer);
  row->addWidget(count_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(cancel_);
  row->addWidget(choose_);
  column->addWidget(footer);
  error_->setWordWrap(true);

  list_->setModel(rows_);
  // `setItemDelegate` does not take ownership, so the list is passed as the parent. The painter
  // keeps references to `rows_` and `paint_`, so refilling them is enough to change what it draws.
  list_->setItemDelegate(new PickerRowPainter(*rows_, paint_, list_));
  list_->setObjectName(object_name(Ctl(CtlKind::PickerList)));
  header_->close().setObjectName(object_name(Ctl(CtlKind::PickerClose)));
  up_->setObjectName(object_name(Ctl(CtlKind::PickerUp)));
  home_->setObjectName(object_name(Ctl(CtlKind::PickerHome)));
  // Shares its name with the header's close button, as both send `Close`; a search by this name
  // finds two widgets.
  cancel_->setObjectName(object_name(Ctl(CtlKind::PickerClose)));
  choose_->setObjectName(object_name(Ctl(CtlKind::PickerChoose)));
  hide();
}

void PickerView::render(const Ctx& ctx) {
  if (!ctx.model.picker) {
    kit::show_if(*this, false);
    return;
  }
  const picker::Picker& shown = *ctx.model.picker;
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  const text::Tr tr = ctx.tr();
  const bool folder_mode = shown.mode() == picker::Mode::Folder;

  content_->layout()->setContentsMargins(ppx(l.pad), ppx(l.pad), ppx(l.pad), ppx(l.pad));
  content_->layout()->setSpacing(ppx(l.gap));
  header_->render(ctx, messages.text(picker::title_key(shown.mode())), Close{Ctl(CtlKind::PickerClose), picker(pm::Close{})});

  // The toolbar is not kept as a member, so its layout is reached through one of its buttons.
  up_->parentWidget()->layout()->setSpacing(ppx(l.gap_small));
  up_->render(ctx, messages.text("ui.picker.up"), Ctl(CtlKind::PickerUp), picker(pm::Up{}), Tone::Secondary, Size::Back,
              Width::shrink());
  home_->render(ctx, messages.text("ui.picker.home"), Ctl(CtlKind::PickerHome), picker(pm::Home{}), Tone::Quiet,
                Size::Bar, Width::shrink());
  folder_->render(ctx, display_folder(shown.folder()), ctx.pal.muted, ctx.font_regular, l.text_small);
  // With its width ignored, a long path cannot push the dialog wider.
  folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // A path reads left to right in every interface: its separators stay in their order.
  if (folder_->layoutDirection() != Qt::LeftToRight) folder_->setLayoutDirection(Qt::LeftToRight);

  // The rows.
  const bool focused = kit::is_focused(ctx, Ctl(CtlKind::PickerList));
  list_frame_->set_box(style::focus_frame(ctx.pal.line, ctx.pal.accent, l.radius, l.hairline, l.focus_width, focused));
  // The inset equals the border's width, so rows never cover the border. It is added to the height
  // as well: with rows of 32 and 10 of them, insets of 1 and 2 give 322 and 324, and the rows keep
  // 320 either way.
  const int inset = ppx(focused ? l.focus_width : l.hairline);
  list_frame_->layout()->setContentsMargins(inset, inset, inset, inset);
  list_frame_->setFixedHeight(ppx(l.row) * static_cast<int>(l.list_rows) + 2 * inset);
  const bool reset = rows_->set_items(shown.items());
  paint_.selection = shown.selection();
  paint_.cursor = shown.cursor();
  paint_.focused = focused;
  paint_.rtl = ctx.rtl();
  paint_.look = ctx.look();
  paint_.name_font = sized(ctx.font_regular, l.text);
  paint_.size_font = sized(ctx.font_regular, l.text_small);
  // Kept as pointers and read by later repaints, so the icons and the catalog must outlive this
  // call.
  paint_.icons = &ctx.icons;
  paint_.catalog = &ctx.model.catalog;
  apply_scroller(*list_, style::scroller(ctx.pal.border));
  list_->verticalScrollBar()->setFixedWidth(10);
  list_->setLayoutDirection(ctx.rtl() ? Qt::RightToLeft : Qt::LeftToRight);
  const bool empty = shown.items().empty();
  kit::show_if(*list_, !empty);
  kit::show_if(*empty_, empty);
  empty_->render(ctx, messages.text("ui.picker.empty"), ctx.pal.muted, ctx.font_regular, l.text);
  // Scrolls only when the rows changed or the cursor moved. Otherwise any unrelated render would
  // pull back a user who has scrolled away with the wheel. The range check keeps a cursor past the
  // items from becoming a bad index.
  if (!empty && (reset || shown.cursor() != scrolled_to_) && shown.cursor() < shown.items().size()) {
    list_->scrollTo(rows_->index(static_cast<int>(shown.cursor())), QAbstractItemView::EnsureVisible);
  }
  scrolled_to_ = shown.cursor();
  // The selection, cursor and focus reach the painter through `paint_`, not through model signals,
  // so the list has to be told to repaint.
  list_->viewport()->update();

  kit::show_if(*error_, shown.error().has_value());
  if (shown.error()) {
    error_->render(ctx, *shown.error(), ctx.pal.danger, ctx.font_regular, l.text_small);
    // Opens the height limits after the text is set, so that a wrapped error can take several
    // lines.
    error_->setMinimumHeight(0);
    error_->setMaximumHeight(QWIDGETSIZE_MAX);
  }

  const bool many = shown.mode() == picker::Mode::Files || shown.mode() == picker::Mode::AddFiles;
  kit::show_if(*count_, many);
  if (many) {
    count_->render(ctx, tr.r("ui.picker.selected", {{"count", shown.selection().size()}}), ctx.pal.muted,
                   ctx.font_regular, l.text_small);
  }
  cancel_->parentWidget()->layout()->setSpacing(ppx(l.gap_small));
  cancel_->render(ctx, messages.text("ui.cancel"), Ctl(CtlKind::PickerClose), picker(pm::Close{}), Tone::Secondary,
                  Size::Back, Width::shrink());
  choose_->render(ctx, messages.text(folder_mode ? "ui.picker.choose_folder" : "ui.picker.choose"),
                  Ctl(CtlKind::PickerChoose), shown.finish() ? std::optional(picker(pm::Choose{})) : std::nullopt,
                  Tone::Primary, Size::Back, Width::shrink());

  frame_->render(ctx, Placement::Centred, l.dialog, l.radius_dialog);
  kit::show_if(*this, true);
}

PickerView* picker_view(const Ctx& ctx, Emit emit, QWidget* parent) {
  // Without a parent the caller owns the returned view.
  auto* view = new PickerView(std::move(emit), parent);
  view->render(ctx);
  return view;
}

}  // namespace app::ui
