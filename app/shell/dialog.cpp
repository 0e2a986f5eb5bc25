/*
 * Lays out the parts that dialogs are put together from. A DialogFrame paints the scrim over its
 * whole area and places one sheet in it by hand: render stores the width, margins and placement,
 * and place_sheet works from them then and on every later resize. Before the first render the
 * stored width is zero, so the sheet has none. DialogHeader and ChoiceGrid can be filled again
 * with new values, and the free functions at the end build a widget and fill it in one step.
 */
#include "app/shell/dialog.hpp"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

int pixels(float value) { return static_cast<int>(std::lround(value)); }

}  // namespace

DialogFrame::DialogFrame(Emit emit, QWidget* content, QWidget* parent)
    : QWidget(parent), emit_(std::move(emit)), sheet_(new BoxWidget(this)) {
  auto* layout = new QVBoxLayout(sheet_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Adding the content makes it a child of the sheet, so it is destroyed together with the frame.
  layout->addWidget(content);
}

void DialogFrame::render(const Ctx& ctx, Placement placement, float width, float radius, float top) {
  placement_ = placement;
  width_ = width;
  top_ = top;
  side_margin_ = ctx.layout.gap_mid;
  centred_margin_ = ctx.layout.gap_section;
  sheet_->set_box(style::sheet(ctx.look(), radius));
  const style::Box scrim = style::scrim(ctx.look());
  // The scrim is all this widget paints itself, so it repaints only when that changed.
  if (!(scrim == scrim_)) update();
  scrim_ = scrim;
  place_sheet();
}

// With a side margin of 20 and a width of 600, a layer 1000 wide gives a sheet of 600 at x 200,
// and a layer 500 wide gives 460 at x 20.
void DialogFrame::place_sheet() {
  const int margin = pixels(side_margin_);
  const int available = std::max(0, width() - 2 * margin);
  const int sheet_width = std::min(available, pixels(width_));
  const int vertical = pixels(placement_ == Placement::Top ? top_ : centred_margin_);
  // The vertical distance is kept free below the sheet too, also when it stands at the top.
  const int room = std::max(0, height() - 2 * vertical);
  const QSize hint = sheet_->layout()->totalSizeHint();
  // Wrapped text gets higher as it gets narrower, so the width has to be settled before the height
  // is asked.
  int sheet_height = sheet_->layout()->hasHeightForWidth() ? sheet_->layout()->totalHeightForWidth(sheet_width)
                                                            : hint.height();
  // The room has the last word: in a low window the sheet stays below even its content's minimum
  // height.
  sheet_height = std::min(std::max(sheet_height, sheet_->layout()->totalMinimumSize().height()), room);
  const int x = (width() - sheet_width) / 2;
  const int y = placement_ == Placement::Top ? vertical : vertical + (room - sheet_height) / 2;
  sheet_->setGeometry(x, y, sheet_width, sheet_height);
}

void DialogFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style::paint(painter, QRectF(rect()), scrim_);
}

void DialogFrame::mousePressEvent(QMouseEvent* event) {
  // Accepting keeps the press from travelling on to the parent widget.
  event->accept();
  if (emit_) emit_(model::msg::Focus{std::nullopt});
}

void DialogFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_sheet();
}

DialogHeader::DialogHeader(Emit emit, QWidget* parent)
    : QWidget(parent), title_(new kit::Text), close_(new kit::IconButton(std::move(emit))) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(title_, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  layout->addWidget(close_, 0, Qt::AlignVCenter);
}

void DialogHeader::render(const Ctx& ctx, std::string_view title, std::optional<Close> close) {
  title_->render(ctx, title, ctx.pal.ink, ctx.font_strong, ctx.layout.heading);
  close_->setVisible(close.has_value());
  if (close) {
    close_->render(ctx, 10, close->control, std::move(close->message));
  }
}

std::vector<std::vector<std::size_t>> choice_rows(std::size_t count, std::size_t columns) {
  const std::size_t n = std::max<std::size_t>(columns, 1);
  std::vector<std::vector<std::size_t>> rows;
  for (std::size_t i = 0; i < count; ++i) {
    // Five items in two columns give {0, 1}, {2, 3}, {4}. Index 0 always opens a row, so back()
    // below has one to return.
    if (i % n == 0) rows.emplace_back();
    rows.back().push_back(i);
  }
  return rows;
}

ChoiceGrid::ChoiceGrid(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

void ChoiceGrid::set_items(const std::vector<QWidget*>& items, std::size_t columns, float spacing) {
  const int space = pixels(spacing);
  // Cards are compared by address: rendering the same cards anew does not rebuild the rows.
  if (items == items_ && columns == columns_ && space == spacing_) return;
  items_ = items;
  columns_ = columns;
  spacing_ = space;
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Take the old rows apart; the cards are the screen's and move into the new rows.
  while (QLayoutItem* item = column->takeAt(0)) {
    // Deleting a cell frees only the layout item; the card in it lives on.
    if (QLayout* row = item->layout()) {
      while (QLayoutItem* cell = row->takeAt(0)) delete cell;
    }
    delete item;
  }
  column->setSpacing(space);
  for (const auto& indices : choice_rows(items.size(), columns)) {
    auto* row = new QHBoxLayout;
    row->setSpacing(space);
    // Equal stretch shares the row out, so fewer cards in the last row may grow wider than those
    // above.
    for (const std::size_t i : indices) row->addWidget(items[i], 1);
    column->addLayout(row);
  }
}

DialogFrame* dialog_frame(const Ctx& ctx, Emit emit, Placement placement, QWidget* content, float width, float radius,
                          float top, QWidget* parent) {
  auto* frame = new DialogFrame(std::move(emit), content, parent);
  frame->render(ctx, placement, width, radius, top);
  return frame;
}

DialogHeader* dialog_header(const Ctx& ctx, Emit emit, std::string_view title, std::optional<Close> close,
                            QWidget* parent) {
  auto* header = new DialogHeader(std::move(emit), parent);
  header->render(ctx, title, std::move(close));
  return header;
}

ChoiceGrid* choice_grid(const std::vector<QWidget*>& items, std::size_t columns, float spacing, QWidget* parent) {
  auto* grid = new ChoiceGrid(parent);
  grid->set_items(items, columns, spacing);
  return grid;
}

}  // namespace app::ui
