#pragma once
// The in-app file picker as a dialog: the title by mode, Up and Home with the shown folder's
// path, the folder's rows in a list of fixed height, the error of the last open, the count of
// chosen paths, Cancel and Choose. Every control sends `Msg::Picker`. The rows are a list view
// over a model of the picker's items, so a folder of many thousands of entries paints only the
// rows in sight.

#include "app/shell/dialog.hpp"
#include "app/shell/kit.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

namespace app::ui {

// The picker's rows as the list view reads them: the name as the display text; the rest is
// painted by `PickerRowPainter`.
class PickerRows : public QAbstractListModel {
 public:
  explicit PickerRows(QObject* parent = nullptr);
  // Takes the rows when they changed; returns whether they did.
  bool set_items(const std::vector<picker::Item>& items);
  [[nodiscard]] const std::vector<picker::Item>& items() const { return items_; }
  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<picker::Item> items_;
};

// What one pass shows of the rows: which are selected, which is the cursor, whether the list
// holds the focus, and the texts and colours to paint with.
struct PickerPaint {
  picker::Selection selection;
  std::size_t cursor = 0;
  bool focused = false;
  bool rtl = false;
  Look look{};
  QFont name_font;
  QFont size_font;
  const brand::Icons* icons = nullptr;
  const core_log::Catalog* catalog = nullptr;
};

class PickerRowPainter : public QStyledItemDelegate {
 public:
  PickerRowPainter(const PickerRows& rows, const PickerPaint& paint, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const PickerRows& rows_;
  const PickerPaint& paint_;
};

// The list: a press sends `Toggle`, a double click `Activate`, with the row's index.
class PickerList : public QListView {
 public:
  explicit PickerList(Emit emit, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Emit emit_;
};

class PickerView : public QWidget {
 public:
  explicit PickerView(Emit emit, QWidget* parent = nullptr);
  // Draws the model's picker; without one the view hides.
  void render(const Ctx& ctx);
  [[nodiscard]] PickerList& list() { return *list_; }
  [[nodiscard]] PickerRows& rows() { return *rows_; }
  [[nodiscard]] const PickerPaint& paint() const { return paint_; }
  [[nodiscard]] BoxWidget& list_frame() { return *list_frame_; }

 private:
  Emit emit_;
  QWidget* content_;
  DialogFrame* frame_;
  DialogHeader* header_;
  kit::Button* up_;
  kit::Button* home_;
  kit::Text* folder_;
  BoxWidget* list_frame_;
  PickerRows* rows_;
  PickerPaint paint_;
  PickerList* list_;
  kit::Text* empty_;
  kit::Text* error_;
  kit::Text* count_;
  kit::Button* cancel_;
  kit::Button* choose_;
  std::size_t scrolled_to_ = static_cast<std::size_t>(-1);
};

[[nodiscard]] PickerView* picker_view(const Ctx& ctx, Emit emit, QWidget* parent = nullptr);

}  // namespace app::ui
