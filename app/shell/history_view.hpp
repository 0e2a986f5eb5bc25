#pragma once
// The advanced view's history section: the operations read back from the logs, newest first,
// one selectable row each (date, operation, file, outcome), with the buttons that open the
// selected entry's archive or show its folder and the undo of the last operation. Also the
// section header the history, profiles and saved-passwords sections share.

#include "app/shell/advanced_view.hpp"
#include "app/shell/kit.hpp"
#include "core-log/history.hpp"

#include <QBoxLayout>
#include <QScrollArea>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QHBoxLayout;

namespace app::ui {

// A vertical list's scroll area as tall as its rows want, shrinking and scrolling when the room
// is smaller; frameless and transparent, over a column of rows kept at the top.
class ListScroll : public QScrollArea {
 public:
  explicit ListScroll(QWidget* parent = nullptr);
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] QVBoxLayout& rows();
  // Keeps `pool` at `count` rows made by `make`, the first items of the list, shown at once.
  template <class Row, class Make>
  void keep(std::vector<Row*>& pool, std::size_t count, Make make) {
    while (pool.size() > count) {
      delete pool.back();
      pool.pop_back();
    }
    while (pool.size() < count) {
      pool.push_back(make());
      rows().insertWidget(static_cast<int>(pool.size()) - 1, pool.back());
      pool.back()->show();  // not when the toolkit next runs its queue
    }
    // The height it wants follows its rows: a list filled after it was first laid out (the
    // history arrives after the section is shown) would otherwise keep the empty list's height.
    updateGeometry();
  }
};

// The operation as the history names it: its catalogue label when there is one, else the name
// as the log wrote it.
[[nodiscard]] std::string history_op_label(std::string_view op, const registry::Registry& registry);
// The outcome's message key; any value past "failed" reads as cancelled.
[[nodiscard]] std::string_view history_status_key(core_log::history::State state);
[[nodiscard]] Rgba history_status_colour(const Pal& pal, core_log::history::State state);
// The name a row shows: the archive's file name, else the target's; empty without either.
[[nodiscard]] std::string history_file_name(const core_log::history::Item& item);

// Whether the selected entry's archive still is a file and its folder still exists, asked of
// the model's probe.
struct HistoryReach {
  bool archive = false;
  bool folder = false;
};
[[nodiscard]] HistoryReach history_reach(const model::Model& model, const core_log::history::Item& item);

// One entry of the list.
class HistoryRow : public ui::Button {
 public:
  explicit HistoryRow(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::size_t index, const core_log::history::Item& item);
  [[nodiscard]] kit::Text& date() { return *date_; }
  [[nodiscard]] kit::Text& op() { return *op_; }
  [[nodiscard]] kit::Text& name() { return *name_; }
  [[nodiscard]] kit::Text& status() { return *status_; }

 private:
  kit::Text* date_;
  kit::Text* op_;
  kit::Text* name_;
  kit::Text* status_;
};

class HistorySection : public QWidget {
 public:
  explicit HistorySection(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);

  [[nodiscard]] SectionHeader& header() { return *header_; }
  [[nodiscard]] kit::Button& undo() { return *undo_; }
  [[nodiscard]] kit::Text& empty() { return *empty_; }
  [[nodiscard]] const std::vector<HistoryRow*>& rows() const { return rows_; }
  [[nodiscard]] kit::Button& open() { return *open_; }
  [[nodiscard]] kit::Button& folder() { return *folder_; }

 private:
  // The file system is asked again only when the list or the selection changed since the last
  // answer, never at every drawing.
  [[nodiscard]] HistoryReach reach(const model::Model& model);

  Emit emit_;
  SectionHeader* header_;
  kit::Button* undo_;
  kit::Text* empty_;
  BoxWidget* card_;
  ListScroll* scroll_;
  std::vector<HistoryRow*> rows_;
  QWidget* buttons_;
  kit::Button* open_;
  kit::Button* folder_;

  struct Checked {
    std::vector<core_log::history::Item> list;
    std::size_t index = 0;
    HistoryReach reach;
  };
  std::optional<Checked> checked_;
};

}  // namespace app::ui
