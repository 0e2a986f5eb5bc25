#pragma once
// The table of the open archive: the rows of the folder shown, or the search hits, with their
// name, size, compression and date. It is virtual: only the rows in sight are painted, by one
// delegate, so a folder of a million entries costs what a folder of twenty does. The rows are
// taken from the browser once per change of listing, folder or search (never per render: a
// test's progress must not search again), and each row's name risks and kind icon are worked out
// when it is first painted and kept for the listing.

#include "app/shell/kit.hpp"

#include <QAbstractTableModel>
#include <QTableView>

#include "core-fs/risks.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app::ui {

// The pixel widths of columns taking integer portions of `width`; the last one takes what
// rounding leaves, so the widths add up to `width`.
[[nodiscard]] std::vector<int> column_widths(int width, std::span<const std::uint16_t> portions);

// The calendar date of a time (nanoseconds since 1970) with a UTC offset (seconds) added:
// seconds rounded toward minus infinity, the sum saturating.
struct CivilDate {
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
[[nodiscard]] CivilDate local_date(std::int64_t nanoseconds, std::int64_t offset_seconds);

// The compression shown for a file: (size − stored) × 100 ÷ size when 0 < stored < size, the
// product saturating; none otherwise.
[[nodiscard]] std::optional<std::uint64_t> saved_percent(std::uint64_t size, std::uint64_t stored);

// What a row shows, worked out from its node.
struct RowCells {
  std::string name;
  std::string size;
  std::string stored;
  std::string modified;
  std::uint8_t icon = 4;  // the kind icon: 3 folder, 4 document, 5 image, 6 archive; 11 when risky
  bool risky = false;
  bool damaged = false;   // the node's intact flag is off
  bool folder = false;
  bool saved = false;     // `stored` is a ratio, not "none"
};

class ArchiveTable;

// The rows as a table model: one row per browser row, the cells' texts as display data.
class ArchiveRows : public QAbstractTableModel {
 public:
  explicit ArchiveRows(ArchiveTable& table);
  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  void reset_rows() {
    beginResetModel();
    endResetModel();
  }

 private:
  ArchiveTable& table_;
};

// The virtual list itself: presses select, double clicks enter, and it never takes the
// toolkit's focus.
class ArchiveTableView : public QTableView {
 public:
  ArchiveTableView(Emit emit, ArchiveTable& table, QWidget* parent = nullptr);
  [[nodiscard]] std::optional<int> pressed_row() const { return pressed_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  [[nodiscard]] std::optional<std::size_t> node_at(const QPoint& point) const;

  Emit emit_;
  ArchiveTable& table_;
  std::optional<int> pressed_;
};

// The card: the header row, a rule, and the rows or, without any, a notice.
class ArchiveTable : public BoxWidget {
 public:
  explicit ArchiveTable(Emit emit, QWidget* parent = nullptr);
  ~ArchiveTable() override;
  ArchiveTable(const ArchiveTable&) = delete;
  ArchiveTable& operator=(const ArchiveTable&) = delete;

  // `simple`: the simple view's four columns with kind icons, else the advanced three.
  void render(const Ctx& ctx, const model::ArchiveView& archive, bool simple);

  // The node of a shown row; none past the rows or for a node not in the tree.
  [[nodiscard]] std::optional<std::size_t> node_of_row(int row) const;
  [[nodiscard]] const std::vector<std::size_t>& rows() const { return rows_; }
  [[nodiscard]] RowCells cells(std::size_t node) const;
  [[nodiscard]] bool simple() const { return simple_; }
  [[nodiscard]] ArchiveTableView& view() { return *view_; }
  [[nodiscard]] const ArchiveRows& model() const { return *rows_model_; }
  // The notice shown instead of the rows; empty while rows are shown.
  [[nodiscard]] QString notice() const;
  // How often the rows were taken from the browser.
  [[nodiscard]] std::size_t rows_taken() const { return rows_taken_; }
  // The rows whose risks and kinds have been worked out since the listing arrived.
  [[nodiscard]] std::size_t rows_classified() const { return classified_; }

  // For the delegate.
  [[nodiscard]] const std::optional<Ctx>& ctx() const { return ctx_; }
  [[nodiscard]] bool focused() const { return focused_; }
  [[nodiscard]] std::span<const std::uint16_t> portions() const { return portions_; }
  [[nodiscard]] std::optional<std::size_t> selection() const;
  [[nodiscard]] const QImage& icon_image(std::uint8_t id, Rgba colour, int side) const;
  void place_columns(int width);

 private:
  // Kind and risk of a node, worked out once per listing.
  [[nodiscard]] std::uint8_t classify(std::size_t node) const;
  [[nodiscard]] const model::ArchiveView* archive() const;
  void take_rows(const model::ArchiveView& archive);

  // What the rows were taken for: a new listing, another folder or another search.
  struct RowsKey {
    std::uint64_t listing = 0;  // `ArchiveView::listing`: tells listings apart whatever their memory
    const void* nodes = nullptr;
    std::size_t count = 0;
    const void* rows = nullptr;
    std::vector<std::string> folder;
    std::string query;
    friend bool operator==(const RowsKey&, const RowsKey&) = default;
  };

  Emit emit_;
  std::optional<Ctx> ctx_;
  QWidget* header_;
  std::array<kit::Text*, 4> labels_{};
  kit::HRule* rule_;
  ArchiveTableView* view_;
  ArchiveRows* rows_model_;
  kit::Text* empty_;
  QWidget* empty_box_;
  std::vector<std::size_t> rows_;
  std::optional<RowsKey> key_;
  std::optional<std::size_t> shown_selection_;
  std::vector<std::uint16_t> portions_;
  std::size_t rows_taken_ = 0;
  // Per node: a damaged entry lies at or below it; worked out once per listing.
  std::vector<bool> damaged_;
  // Per node: 0 not worked out yet; otherwise 1 + the kind icon, with 0x80 for a risky name.
  mutable std::vector<std::uint8_t> kinds_;
  mutable std::size_t classified_ = 0;
  mutable std::unique_ptr<core_fs::risks::RiskChecker> risks_;
  mutable std::vector<std::pair<std::uint64_t, QImage>> icons_;
  bool simple_ = true;
  bool focused_ = false;
};

[[nodiscard]] ArchiveTable* archive_table(const Ctx& ctx, Emit emit, const model::ArchiveView& archive, bool simple,
                                          QWidget* parent = nullptr);

}  // namespace app::ui
