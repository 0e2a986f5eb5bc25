#pragma once
// What every dialog shares: the modal layer with its sheet over a dimmed window, the header row
// with the title and the close button, and the grid of choice cards.

#include "app/shell/kit.hpp"

#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace app::ui {

// Where the sheet stands: centred both ways, or centred across at a distance from the top (the
// command palette).
enum class Placement : std::uint8_t { Centred = 0, Top = 1 };

// The modal layer: the scrim over the whole window and the sheet (at most `width` wide, corners
// `radius`) holding the dialog's content, which pads itself. A press anywhere on the layer that
// no control takes (the backdrop, an empty part of the sheet) sends `Msg::Focus` with no control:
// it clears the keyboard focus and closes nothing.
class DialogFrame : public QWidget {
 public:
  DialogFrame(Emit emit, QWidget* content, QWidget* parent = nullptr);
  void render(const Ctx& ctx, Placement placement, float width, float radius, float top = 0);
  [[nodiscard]] BoxWidget& sheet() { return *sheet_; }
  [[nodiscard]] const style::Box& scrim() const { return scrim_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The sheet's place in the layer: as wide as allowed, as high as its content asks.
  void place_sheet();

  Emit emit_;
  BoxWidget* sheet_;
  style::Box scrim_;
  Placement placement_ = Placement::Centred;
  float width_ = 0;
  float top_ = 0;
  float side_margin_ = 0;
  float centred_margin_ = 0;
};

// A close control of a header: its control and the message it sends.
struct Close {
  model::Ctl control;
  model::Msg message;
};

// The header row: the title, a flexible space, and the close button when one is given.
class DialogHeader : public QWidget {
 public:
  explicit DialogHeader(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::string_view title, std::optional<Close> close);
  [[nodiscard]] kit::Text& title() { return *title_; }
  [[nodiscard]] kit::IconButton& close() { return *close_; }

 private:
  kit::Text* title_;
  kit::IconButton* close_;
};

// The rows of a choice grid: the items' indices taken n at a time (n at least 1), the last row
// holding what is left.
[[nodiscard]] std::vector<std::vector<std::size_t>> choice_rows(std::size_t count, std::size_t columns);

// Choice cards in rows of n, the rows in a column, with one spacing both ways. The cards stay
// the screen's; the grid only places them.
class ChoiceGrid : public QWidget {
 public:
  explicit ChoiceGrid(QWidget* parent = nullptr);
  void set_items(const std::vector<QWidget*>& items, std::size_t columns, float spacing);

 private:
  std::vector<QWidget*> items_;
  std::size_t columns_ = 0;
  int spacing_ = -1;
};

// The view-kit names of these: build a frame around a content, a header, a grid.
[[nodiscard]] DialogFrame* dialog_frame(const Ctx& ctx, Emit emit, Placement placement, QWidget* content, float width,
                                        float radius, float top = 0, QWidget* parent = nullptr);
[[nodiscard]] DialogHeader* dialog_header(const Ctx& ctx, Emit emit, std::string_view title, std::optional<Close> close,
                                          QWidget* parent = nullptr);
[[nodiscard]] ChoiceGrid* choice_grid(const std::vector<QWidget*>& items, std::size_t columns, float spacing,
                                      QWidget* parent = nullptr);

}  // namespace app::ui
