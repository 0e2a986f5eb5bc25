#pragma once
// The command palette: a query input near the top of the window, the actions matching it (the
// available ones first) in a list of fixed height with the highlighted row's description, and
// the key hints. Typing filters, Enter or a click runs a row; the model decides whether it runs.

#include "app/actions/actions.hpp"
#include "app/shell/dialog.hpp"
#include "app/shell/kit.hpp"

#include <QScrollArea>

#include <cstddef>
#include <vector>

namespace app::ui {

// The query input: typing sends the new text, Enter runs the highlighted row.
class PaletteInput : public TextInput {
 public:
  explicit PaletteInput(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Emit emit_;
  std::size_t highlighted_ = 0;
};

// One action of the list: its label (and, highlighted, its description) and at the end its
// section, "unavailable" or the "later" badge.
class PaletteRow : public ui::Button {
 public:
  explicit PaletteRow(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, std::size_t index, const actions::Item& item, bool highlighted);
  [[nodiscard]] kit::Text& label() { return *label_; }
  [[nodiscard]] kit::Text& desc() { return *desc_; }
  [[nodiscard]] kit::Text& end_text() { return *end_; }
  [[nodiscard]] kit::LaterBadge& badge() { return *badge_; }

 private:
  kit::Text* label_;
  kit::Text* desc_;
  kit::Text* end_;
  kit::LaterBadge* badge_;
};

class PaletteView : public DialogFrame {
 public:
  explicit PaletteView(Emit emit, QWidget* parent = nullptr);
  // Draws the open palette; the caller hides the view while the palette is closed.
  void render(const Ctx& ctx);
  [[nodiscard]] PaletteInput& input() { return *input_; }
  [[nodiscard]] const std::vector<PaletteRow*>& rows() const { return rows_; }
  [[nodiscard]] kit::Text& empty() { return *empty_; }
  [[nodiscard]] QScrollArea& list() { return *list_; }

 private:
  void render_hints(const Ctx& ctx);
  // Brings the highlighted row into the list's view when the highlight moved.
  void follow_highlight(std::size_t index);

  Emit emit_;
  QWidget* content_;
  QWidget* input_row_;
  kit::Icon* search_icon_;
  PaletteInput* input_;
  kit::IconButton* close_;
  kit::HRule* top_rule_;
  QWidget* list_box_;
  QScrollArea* list_;
  QWidget* rows_box_;
  std::vector<PaletteRow*> rows_;
  BoxWidget* empty_box_;
  kit::Text* empty_;
  kit::HRule* bottom_rule_;
  QWidget* hints_;
  std::vector<kit::Mono*> hint_keys_;
  std::vector<kit::Text*> hint_texts_;
  std::optional<std::size_t> followed_;
};

// The view-kit form.
[[nodiscard]] PaletteView* palette_view(const Ctx& ctx, Emit emit, QWidget* parent = nullptr);

}  // namespace app::ui
