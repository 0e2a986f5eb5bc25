/*
 * Shows an open archive's entries as a card with a header, a scrolling list of rows and a notice
 * that takes the list's place when there are none. A render stores the context, copies the
 * browser's rows if they changed, and lays out the header. The Qt model, the view and the row
 * delegate keep no entries of their own: they ask the card for the node, the cells and the
 * selection of a row. Clicks only send messages, and a new selection appears with a later render.
 * Until the first render there is no context, so the lookups return nothing.
 */
#include "app/shell/archive_table.hpp"

#include "app/preview/preview.hpp"
#include "app/shell/fonts.hpp"
#include "app/shell/names.hpp"
#include "core-log/time.hpp"
#include "core-ops/util.hpp"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>
#include <limits>

namespace app::ui {

namespace {

// Rounds to the nearest pixel, halves away from zero: 12.5 becomes 13.
int table_px(float value) { return static_cast<int>(std::lround(value)); }

// The length is passed along because a string view need not end in a zero byte.
QString table_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// C++ division cuts toward zero, which is wrong for times before the epoch: -1 / 86400 gives 0,
// but the moment lies in day -1. When there is a remainder and the signs differ, one is taken off.
// The divisor must not be 0.
std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// True for empty text as well, so an empty query does not count as a search. The range from tab to
// carriage return covers the ASCII line and tab characters.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The search counts only when it is more than white space: the browser trims the same way, so
// the rows and the names agree. (Non-ASCII spaces alone make rows the browser finds none for;
// showing their paths then is harmless.)
bool searching(const tree::Browser& browser) { return !blank(browser.query()); }

// Top bit of a cached kind byte. The bits below it hold the icon id plus one, which leaves 0 free
// to mean "not classified yet".
constexpr std::uint8_t kRiskyBit = 0x80;
constexpr std::uint8_t kWarningIcon = 11;

// Paints whole rows: the row's box, its cells laid out by the column portions, and the
// separator under every row but the last.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(ArchiveTable& table, ArchiveTableView& view) : QStyledItemDelegate(&view), table_(table), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& ctx = table_.ctx();
    const auto node = table_.node_of_row(index.row());
    // Nothing is painted before the first render, or for a row whose node is no longer in the
    // tree.
    if (!ctx || !node) return;
    const auto& l = ctx->layout;
    const auto& p = ctx->pal;
    const RowCells cells = table_.cells(*node);
    // The node is known to exist here, so an empty selection compares unequal and no row looks
    // selected.
    const bool selected = table_.selection() == node;
    style::Status status = style::Status::Active;
    // Pressed is tested first, because the pointer is normally over the pressed row and hover
    // would otherwise hide it.
    if (view_.pressed_row() == index.row()) {
      status = style::Status::Pressed;
    } else if ((option.state & QStyle::State_MouseOver) != 0) {
      status = style::Status::Hovered;
    }
    const int row_height = table_px(l.row);
    // The view's row is taller than this box by the separator, which render adds to the section
    // height; the box leaves that strip free.
    const QRect box(option.rect.x(), option.rect.y(), option.rect.width(), row_height);
    const style::Box look = style::list_row(ctx->look(), selected, cells.risky, table_.focused(), status);
    painter->save();
    style::paint(*painter, QRectF(box), look);
    if (index.row() + 1 < index.model()->rowCount()) {
      // QRect's bottom() is the last row of pixels inside the box: a box of height 40 at y 0 ends
      // at 39, so the separator starts at 40.
      const int line = std::max(1, table_px(l.hairline));
      painter->fillRect(QRect(box.x(), box.bottom() + 1, box.width(), line), to_qcolor(p.line_soft));
    }

    const bool rtl = option.direction == Qt::RightToLeft;
    const std::vector<int> widths = column_widths(box.width(), table_.portions());
    const int side = table_px(l.gap_mid);
    int edge = 0;  // from the leading side
    for (std::size_t column = 0; column < widths.size(); ++column) {
      const int width = widths[column];
      // Columns are placed from the leading side. Right to left, with a box 400 wide at x 0 and a
      // first column of 200, right() + 1 is 400 and the cell starts at 200; the next one ends
      // where this one starts.
      QRect cell(rtl ? box.right() + 1 - edge - width : box.x() + edge, box.y(), width, row_height);
      edge += width;
      cell.adjust(side, 0, -side, 0);
      // In a narrow window the padding can use up the whole column, and then the cell is left out.
      if (cell.width() <= 0) continue;
      paint_cell(*painter, *ctx, cells, column, cell, rtl, selected, look);
    }
    painter->restore();
  }

 private:
  static void draw_text(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, Rgba colour,
                        bool trailing, bool rtl) {
    painter.setFont(font);
    painter.setPen(to_qcolor(colour));
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    Qt::Alignment align = trailing ? Qt::AlignRight : Qt::AlignLeft;
    if (rtl) align = trailing ? Qt::AlignLeft : Qt::AlignRight;
    // The alignment was already mirrored by hand above; AlignAbsolute keeps Qt from mirroring it a
    // second time.
    painter.drawText(rect, static_cast<int>(align | Qt::AlignVCenter | Qt::AlignAbsolute | Qt::TextSingleLine), shown);
  }

  void paint_cell(QPainter& painter, const Ctx& ctx, const RowCells& cells, std::size_t column, QRect cell, bool rtl,
                  bool selected, const style::Box& look) const {
    const auto& l = ctx.layout;
    const auto& p = ctx.pal;
    const QFont regular = sized(ctx.font_regular, l.text);
    const Rgba ink = look.text.value_or(p.ink);
    switch (column) {
      case 0: {
        // The warning icon shows in both views, while the ordinary kind icon shows only in the
        // simple one.
        const bool with_icon = cells.risky || table_.simple();
        if (with_icon) {
          const float size = cells.risky ? l.icon_small : l.icon;
          const int side = table_px(size);
          const Rgba colour = cells.risky ? p.warn_icon : p.muted;
          const QImage& image = table_.icon_image(cells.risky ? kWarningIcon : cells.icon, colour, side);
          const int top = cell.y() + (cell.height() - side) / 2;
          const int left = rtl ? cell.right() + 1 - side : cell.x();
          painter.drawImage(QRect(left, top, side, side), image);
          // The name gives up the icon's width and a gap on its leading side, which is the right
          // edge in a right-to-left layout.
          const int gap = side + table_px(cells.risky ? l.gap_compact : l.gap_row);
          if (rtl) {
            cell.setRight(cell.right() - gap);
          } else {
            cell.setLeft(cell.left() + gap);
          }
        }
        const QFont font = sized(selected ? ctx.font_medium : ctx.font_regular, l.text);
        // The colour for damage replaces the row's ink, also on a selected row.
        draw_text(painter, cell, table_qstring(cells.name), font, cells.damaged ? p.danger : ink, false, rtl);
        break;
      }
      case 1:
        // For a folder this cell holds a file count and not a size, so it is muted.
        draw_text(painter, cell, table_qstring(cells.size), regular, cells.folder ? p.muted : ink, true, rtl);
        break;
      case 2:
        draw_text(painter, cell, table_qstring(cells.stored), regular, cells.saved ? ink : p.muted, true, rtl);
        break;
      default:
        draw_text(painter, cell, table_qstring(cells.modified), regular, p.muted, false, rtl);
        break;
    }
  }

  ArchiveTable& table_;
  ArchiveTableView& view_;
};

}  // namespace

// Shares a width out by portions. Shares are rounded down and the last column takes what is left,
// so the sum is exactly the width: 100 over 3, 1, 1, 1 gives 50, 16, 16 and 18. The delegate and
// the header both use it, which keeps labels above their cells.
std::vector<int> column_widths(int width, std::span<const std::uint16_t> portions) {
  std::vector<int> widths;
  if (portions.empty()) return widths;
  std::uint64_t total = 0;
  for (const auto portion : portions) total += portion;
  int used = 0;
  for (std::size_t i = 0; i < portions.size(); ++i) {
    int share = 0;
    if (i + 1 == portions.size()) {
      // With portions that add up to 0 the earlier columns get nothing and the last takes the full
      // width; a negative width gives zeros.
      share = std::max(0, width - used);
    } else if (total > 0) {
      // The product is formed in 64 bits, since a pixel width times a 16-bit portion can exceed an
      // int.
      share = static_cast<int>(static_cast<std::uint64_t>(std::max(0, width)) * portions[i] / total);
    }
    widths.push_back(share);
    used += share;
  }
  return widths;
}

// Turns nanoseconds since the epoch into a calendar day at the given offset. Both divisions round
// down: -1 ns is second -1, which is day -1 at offset 0, but with an offset of 3600 it becomes
// second 3599 and day 0.
CivilDate local_date(std::int64_t nanoseconds, std::int64_t offset_seconds) {
  const std::int64_t seconds = floor_divide(nanoseconds, 1'000'000'000);
  std::int64_t local = 0;
  if (__builtin_add_overflow(seconds, offset_seconds, &local)) {
    // A sum can only overflow when both parts have the same sign, so the sign of the offset tells
    // which end to stop at.
    local = offset_seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  const auto civil = core_log::time::civil_from_days(floor_divide(local, 86'400));
  return {civil.year, civil.month, civil.day};
}

// Percentage saved by packing, rounded down: 36,602,880 bytes stored in 9,612,345 give 73. There
// is no value when nothing was stored or nothing was saved.
std::optional<std::uint64_t> saved_percent(std::uint64_t size, std::uint64_t stored) {
  // This also rules out a size of 0 for the division below, because a stored count of at least 1
  // must be smaller than the size.
  if (stored == 0 || stored >= size) return std::nullopt;
  std::uint64_t product = 0;
  // A product beyond 64 bits is capped at the largest value, as wrapping round would give an
  // arbitrary percentage.
  if (__builtin_mul_overflow(size - stored, std::uint64_t{100}, &product)) {
    product = std::numeric_limits<std::uint64_t>::max();
  }
  return product / size;
}

// ---- the table model

ArchiveRows::ArchiveRows(ArchiveTable& table) : QAbstractTableModel(&table), table_(table) {}

int ArchiveRows::rowCount(const QModelIndex& parent) const {
  // A table has no rows below a row, so Qt gets 0 for a valid parent.
  if (parent.isValid()) return 0;
  return static_cast<int>(std::min<std::size_t>(table_.rows().size(), std::numeric_limits<int>::max()));
}

// One column is enough, because the delegate paints the whole row and divides it up itself.
int ArchiveRows::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

// Gives the entry's name as text for Qt's own use. The painted row does not come from here; the
// delegate asks the card for its cells.
QVariant ArchiveRows::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  const auto node = table_.node_of_row(index.row());
  if (!node) return {};
  return table_qstring(table_.cells(*node).name);
}

// ---- the view

ArchiveTableView::ArchiveTableView(Emit emit, ArchiveTable& table, QWidget* parent)
    : QTableView(parent), emit_(std::move(emit)), table_(table) {
  setFocusPolicy(Qt::NoFocus);
  // The selection lives in the archive's browser, so Qt's own is turned off and cannot disagree
  // with it.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  setWordWrap(false);
  setMouseTracking(true);
  // Hover events make Qt set the mouse-over state that the delegate reads when it picks a row's
  // look.
  viewport()->setAttribute(Qt::WA_Hover);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  // Stretches the single column over the viewport, so the rectangle the delegate gets spans the
  // full row.
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setAutoFillBackground(false);
  // View and viewport paint no background, which lets the card's own surface show through.
  viewport()->setAutoFillBackground(false);
}

std::optional<std::size_t> ArchiveTableView::node_at(const QPoint& point) const {
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return std::nullopt;
  return table_.node_of_row(index.row());
}

// The base class is not called, so Qt's own press handling does not run. Accepting the event for
// other buttons too keeps it from travelling on to the parent.
void ArchiveTableView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return;
  pressed_ = index.row();
  viewport()->update(visualRect(index));
  // Sent last, after the pressed row is recorded and marked for repainting, because whoever
  // receives the message may render the card anew.
  if (const auto node = table_.node_of_row(index.row()); node && emit_) emit_(model::msg::Select{*node});
}

void ArchiveTableView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (pressed_) {
    // The rows may have changed since the press. For a row that is gone the model returns an
    // invalid index, and nothing is repainted.
    const QModelIndex index = model() != nullptr ? model()->index(*pressed_, 0) : QModelIndex();
    pressed_.reset();
    if (index.isValid()) viewport()->update(visualRect(index));
  }
}

// Qt delivers the first click as an ordinary press, so Select has already been sent when EnterRow
// follows.
void ArchiveTableView::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  if (const auto node = node_at(event->position().toPoint()); node && emit_) emit_(model::msg::EnterRow{*node});
}

// Keeps the base class from handling moves, so dragging over the rows does nothing; the hover look
// comes from the viewport's hover events instead.
void ArchiveTableView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void ArchiveTableView::leaveEvent(QEvent* event) {
  pressed_.reset();
  QTableView::leaveEvent(event);
}

void ArchiveTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // Fits the header to the viewport and not to the view, since the scroll bar takes part of the
  // width. It does nothing until the first render.
  table_.place_columns(viewport()->width());
}

// ---- the card

ArchiveTable::ArchiveTable(Emit emit, QWidget* parent)
    : BoxWidget(parent),
      emit_(std::move(emit)),
      header_(new QWidget),
      rule_(new kit::HRule),
      view_(new ArchiveTableView(emit_, *this)),
      rows_model_(new ArchiveRows(*this)),
      empty_(new kit::Text),
      empty_box_(new QWidget) {
  auto* column = kit::bare_column(*this);
  column->addWidget(header_);
  // The labels get no layout: place_columns sets their geometry, so that they follow the same
  // widths as the cells.
  for (auto*& label : labels_) label = new kit::Text(header_);
  column->addWidget(rule_);
  view_->setModel(rows_model_);
  view_->setItemDelegate(new RowDelegate(*this, *view_));
  column->addWidget(view_, 1);
  auto* empty_column = kit::bare_column(*empty_box_);
  empty_column->addWidget(empty_);
  empty_column->addStretch(1);
  empty_->setWordWrap(true);
  // The notice takes the same stretch as the list, and render shows one of the two at a time.
  column->addWidget(empty_box_, 1);
  empty_box_->hide();
}

ArchiveTable::~ArchiveTable() = default;

// Asks for visibility relative to the card, so the answer is right even while the card itself is
// not on screen.
QString ArchiveTable::notice() const { return empty_box_->isVisibleTo(this) ? empty_->text() : QString(); }

const model::ArchiveView* ArchiveTable::archive() const {
  if (!ctx_ || !ctx_->model.archive) return nullptr;
  return &*ctx_->model.archive;
}

// Maps a row to its node in the tree. The row list is a copy from the last render, so both the row
// and the node it holds are checked; a repaint between a change of the model and the next render
// may meet an old number.
std::optional<std::size_t> ArchiveTable::node_of_row(int row) const {
  const auto* shown = archive();
  if (shown == nullptr || row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return std::nullopt;
  const std::size_t node = rows_[static_cast<std::size_t>(row)];
  if (node >= shown->browser.tree().nodes().size()) return std::nullopt;
  return node;
}

std::optional<std::size_t> ArchiveTable::selection() const {
  const auto* shown = archive();
  if (shown == nullptr) return std::nullopt;
  return shown->browser.selection();
}

// Finds the icon and the risk of an entry's name once and keeps them in a byte, so scrolling does
// not repeat the checks. The node must be inside the tree, which cells checks before it calls.
std::uint8_t ArchiveTable::classify(std::size_t node) const {
  const auto* shown = archive();
  if (shown == nullptr) return 4;
  // A cache whose size does not match the tree is started afresh, so the index below stays in
  // range.
  if (kinds_.size() != shown->browser.tree().nodes().size()) kinds_.assign(shown->browser.tree().nodes().size(), 0);
  std::uint8_t& known = kinds_[node];
  if (known != 0) return known;
  const auto& n = shown->browser.tree().node(node);
  const auto& model = ctx_->model;
  std::uint8_t icon = 4;
  bool risky = false;
  if (n.is_dir) {
    icon = 3;
  } else {
    // The checker is built at the first file that needs it and kept until a new listing drops it.
    if (!risks_) {
      risks_ = std::make_unique<core_fs::risks::RiskChecker>(core_fs::FsSettings::from_registry(model.registry));
    }
    risky = !core_fs::risks::name_risks(n.name, *risks_).empty();
    // A name is tested as an image first, then as an archive; names that are neither keep icon 4.
    if (app::preview::kind_of(n.name, model.registry) == app::preview::Kind::Image) {
      icon = 5;
    } else if (model.looks_like_archive_name(n.name)) {
      icon = 6;
    }
  }
  ++classified_;
  // Icon 5 on a risky name is stored as 6 with the top bit set, 0x86; cells clears the bit and
  // takes one off to get 5 back.
  known = static_cast<std::uint8_t>((icon + 1) | (risky ? kRiskyBit : 0));
  return known;
}

// Collects what one row shows. For a node outside the tree the cells keep their defaults.
RowCells ArchiveTable::cells(std::size_t node) const {
  RowCells cells;
  const auto* shown = archive();
  if (shown == nullptr || node >= shown->browser.tree().nodes().size()) return cells;
  const auto& model = ctx_->model;
  const auto& n = shown->browser.tree().node(node);
  const text::Tr tr = ctx_->tr();
  const std::uint8_t kind = classify(node);
  cells.icon = static_cast<std::uint8_t>((kind & ~kRiskyBit) - 1);
  cells.risky = (kind & kRiskyBit) != 0;
  cells.folder = n.is_dir;
  // An entry is damaged by its own flag, or, for a folder, because take_rows found a damaged entry
  // below it.
  cells.damaged = !n.flag || (node < damaged_.size() && damaged_[node]);
  // A search shows the path instead of the bare name, which tells apart entries of the same name
  // in different folders.
  cells.name = shown_name(searching(shown->browser) ? n.path : n.name);
  if (n.is_dir) {
    cells.size = model.registry.messages().count("ui.files", n.files);
  } else {
    cells.size = core_ops::util::human(n.size, model.catalog);
  }
  // A folder gets no percentage, and the stored column then shows the text for "none", as it does
  // for a file that did not shrink.
  const auto percent = n.is_dir ? std::nullopt : saved_percent(n.size, n.stored);
  cells.saved = percent.has_value();
  cells.stored = percent ? tr.r("ui.ratio", {{"pct", std::to_string(*percent)}}) : tr.r("ui.none");
  if (n.modified) {
    const std::int64_t seconds = floor_divide(*n.modified, 1'000'000'000);
    // The offset is asked for the entry's own moment and not for now, because a zone's offset can
    // change during the year.
    const CivilDate date = local_date(*n.modified, model.registry.live().utc_offset(seconds));
    cells.modified = tr.ymd(date.year, date.month, date.day);
  }
  return cells;
}

// Keeps each rendered icon by id, size and colour, and renders one only when that combination is
// new.
const QImage& ArchiveTable::icon_image(std::uint8_t id, Rgba colour, int side) const {
  const qreal dpr = devicePixelRatioF();
  // The size is in device pixels: 16 at a ratio of 1.5 is rendered at 24. A change of screen scale
  // therefore leads to a new image.
  const int pixels = static_cast<int>(std::lround(side * dpr));
  const auto channel = [](float value) { return static_cast<std::uint64_t>(std::lround(value * 255.0F)) & 0xFF; };
  // Packs everything the image depends on into one number: the id from bit 48, the size in bits 32
  // to 47, and below that red, green, blue and alpha with 8 bits each.
  const std::uint64_t key = (std::uint64_t{id} << 48) | (static_cast<std::uint64_t>(pixels & 0xFFFF) << 32) |
                            (channel(colour.r) << 24) | (channel(colour.g) << 16) | (channel(colour.b) << 8) |
                            channel(colour.a);
  for (const auto& [known, image] : icons_) {
    if (known == key) return image;
  }
  QImage image = brand::render(brand::find(ctx_->icons, id), pixels, style::tint(colour));
  image.setDevicePixelRatio(dpr);
  icons_.emplace_back(key, std::move(image));
  // Use the reference before the next call, since adding another icon may move the stored ones.
  return icons_.back().second;
}

void ArchiveTable::place_columns(int width) {
  if (!ctx_) return;
  const std::vector<int> widths = column_widths(width, portions_);
  const bool rtl = header_->layoutDirection() == Qt::RightToLeft;
  const int side = table_px(ctx_->layout.gap_mid);
  const int top = table_px(ctx_->layout.gap);
  int edge = 0;
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    auto* label = labels_[i];
    // With fewer portions than labels the spare headings are hidden; the delegate likewise paints
    // as many cells as there are portions.
    if (i >= widths.size()) {
      label->hide();
      continue;
    }
    const int w = widths[i];
    const int x = rtl ? header_->width() - edge - w : edge;
    edge += w;
    // The same side padding as in the painted cells, so a heading lines up with its column; a
    // column narrower than its padding gets width 0.
    label->setGeometry(x + side, top, std::max(0, w - 2 * side), label->height());
    label->show();
  }
}

void ArchiveTable::take_rows(const model::ArchiveView& shown) {
  const auto& browser = shown.browser;
  RowsKey key{shown.listing, browser.tree().nodes().data(), browser.tree().nodes().size(), browser.rows().data(), browser.current(),
              browser.query()};
  // While listing, folder and query are the same nothing is touched, so the scroll position and
  // the cached kinds survive an ordinary render.
  if (key_ == key) return;
  // Tells a new listing from a mere change of folder or query, which keeps the damage marks and
  // kinds. It must be worked out before the old key is replaced below.
  const bool listing = !key_ || key_->listing != key.listing || key_->nodes != key.nodes || key_->count != key.count;
  key_ = std::move(key);
  rows_ = browser.rows();
  ++rows_taken_;
  if (listing) {
    // A folder holding a damaged entry anywhere below is shown damaged too: each damaged node
    // marks its folders up to the first one already marked.
    const auto& nodes = browser.tree().nodes();
    damaged_.assign(nodes.size(), false);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].flag) continue;
      // If node 5 lies in 2 and 2 in 0, a damaged 5 marks all three; a damaged 6, also in 2, marks
      // itself and stops at 2. Each node is thus marked at most once.
      for (std::optional<std::size_t> at = i; at && *at < nodes.size() && !damaged_[*at]; at = nodes[*at].parent) {
        damaged_[*at] = true;
      }
    }
    kinds_.assign(browser.tree().nodes().size(), 0);
    classified_ = 0;
    risks_.reset();
  }
  // Must follow the change of the row list, because the model reads its row count and nodes from
  // there.
  rows_model_->reset_rows();
  view_->scrollToTop();
  // Forgetting the selection makes render scroll to it again in the new rows, after the jump to
  // the top.
  shown_selection_.reset();
}

void ArchiveTable::render(const Ctx& ctx, const model::ArchiveView& shown, bool simple) {
  // Comes first, as the row model, the delegate and the column layout all read the stored context.
  ctx_.emplace(ctx);
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  simple_ = simple;
  focused_ = kit::is_focused(ctx, model::Ctl(model::CtlKind::Table));
  set_box(style::focus_card(p.surface, p.ink, p.line, p.accent, l.radius_card, l.hairline, l.focus_width, focused_));
  const int pad = table_px(l.hairline);
  layout()->setContentsMargins(pad, pad, pad, pad);
  setSizePolicy(QSizePolicy::Expanding, simple ? QSizePolicy::Expanding : QSizePolicy::Preferred);

  std::vector<std::uint16_t> portions;
  const auto take = [&](const auto& source) {
    for (const auto value : source) portions.push_back(static_cast<std::uint16_t>(value));
  };
  if (simple) {
    take(l.columns);
  } else {
    take(l.columns_advanced);
  }
  portions_ = std::move(portions);
  static constexpr std::array<std::string_view, 4> kHeads{"ui.archive.col_name", "ui.archive.col_size",
                                                           "ui.archive.col_stored", "ui.archive.col_modified"};
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    labels_[i]->render(ctx, tr.r(kHeads[i]), p.muted, ctx.font_medium, l.text_small);
    labels_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Size and stored stand at the trailing edge: right in a left-to-right layout, left in a
    // mirrored one. The other two do the opposite, as in the painted cells.
    const bool trailing = i == 1 || i == 2;
    const bool rtl = ctx.rtl();
    Qt::Alignment align = (trailing != rtl) ? Qt::AlignRight : Qt::AlignLeft;
    labels_[i]->setAlignment(align | Qt::AlignAbsolute | Qt::AlignVCenter);
  }
  // Needs the labels rendered above, since their font decides the height.
  header_->setFixedHeight(labels_[0]->height() + 2 * table_px(l.gap));
  rule_->render(ctx);

  // Updates the row list, so it has to run before the check for an empty one.
  take_rows(shown);
  // Row height plus a separator of at least one pixel, the same sum the delegate paints: a row of
  // 40 with a hairline of 1 makes 41.
  view_->verticalHeader()->setDefaultSectionSize(table_px(l.row) + std::max(1, table_px(l.hairline)));
  // Lowers Qt's own minimum, which could otherwise make the rows taller than the layout says.
  view_->verticalHeader()->setMinimumSectionSize(1);
  apply_scroller(*view_, style::scroller(p.border));
  view_->verticalScrollBar()->setFixedWidth(10);
  view_->setSizePolicy(QSizePolicy::Expanding, simple ? QSizePolicy::Expanding : QSizePolicy::Preferred);

  const bool empty = rows_.empty();
  if (empty) {
    const bool search = searching(shown.browser);
    empty_->render(ctx, tr.r(search ? "ui.archive.not_found" : "ui.archive.empty"), p.muted, ctx.font_regular, l.text);
    empty_->setMaximumHeight(QWIDGETSIZE_MAX);
    empty_box_->layout()->setContentsMargins(table_px(l.pad), table_px(l.pad), table_px(l.pad), table_px(l.pad));
  }
  // Visibility is changed only when it differs, which avoids needless layout work at each render.
  if (view_->isVisibleTo(this) == empty) view_->setVisible(!empty);
  if (empty_box_->isVisibleTo(this) != empty) empty_box_->setVisible(empty);

  // The selection is scrolled into view when it moves, not at every render: a user's own
  // scrolling stays.
  const auto& selected = shown.browser.selection();
  if (selected != shown_selection_) {
    shown_selection_ = selected;
    if (selected) {
      // The selected entry may not be among the rows, for instance when a search leaves it out;
      // then the list stays where it is.
      const auto at = std::find(rows_.begin(), rows_.end(), *selected);
      if (at != rows_.end()) view_->scrollTo(rows_model_->index(static_cast<int>(at - rows_.begin()), 0));
    }
  }
  // Needed even without a resize, because the portions, the fonts or the direction may have
  // changed.
  place_columns(view_->viewport()->width());
  // Selection, focus and colours can change while the rows stay the same, and then nothing else
  // asks for a repaint.
  view_->viewport()->update();
}

// Returns the table already rendered once, so its context is set before the caller adds it to a
// layout. The parent, if there is one, owns it.
ArchiveTable* archive_table(const Ctx& ctx, Emit emit, const model::ArchiveView& archive, bool simple,
                            QWidget* parent) {
  auto* table = new ArchiveTable(std::move(emit), parent);
  table->render(ctx, archive, simple);
  return table;
}

}  // namespace app::ui
