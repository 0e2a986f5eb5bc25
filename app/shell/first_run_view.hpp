#pragma once
// The first-run page, the window's base layer until the user has gone through it: a card with
// the step counter, the step's title, its option cards in a grid, a note on the later steps, and
// Back and Next (Done on the last step). It only shows the model's step and choices.

#include "app/services/first_run.hpp"
#include "app/shell/dialog.hpp"
#include "app/shell/kit.hpp"

#include <cstddef>
#include <vector>

namespace app::ui {

// The steps shown and the one shown now: a step outside the list shows the first.
struct FirstRunPlace {
  std::vector<model::FirstStep> steps;
  std::size_t index = 0;
};
[[nodiscard]] FirstRunPlace first_run_place(const model::Model& model);
// The grid's columns for `options` cards: [app].choice_columns (below 2 counts as 1), at most
// one per card, at least 1.
[[nodiscard]] std::size_t first_run_columns(std::size_t choice_columns, std::size_t options);

// One option: the radio mark, the label, the "later" badge or the key cap, and the detail.
class OptionCard : public ui::Button {
 public:
  explicit OptionCard(Emit emit, QWidget* parent = nullptr);
  // `choice`: the step's chosen index, which a disabled option never shows as chosen; `roomy`:
  // one row of cards only, which pads them more.
  void render(const Ctx& ctx, std::size_t index, const model::Choice& option, std::size_t choice, bool roomy);
  [[nodiscard]] kit::RadioMark& radio() { return *radio_; }
  [[nodiscard]] kit::KeyCap& key_cap() { return *key_; }
  [[nodiscard]] kit::LaterBadge& badge() { return *badge_; }
  [[nodiscard]] kit::Text& label() { return *label_; }
  [[nodiscard]] kit::Text& detail() { return *detail_; }
  // The narrowest width that shows the longest word of the label and of the detail whole, with
  // the radio mark, the key cap or badge and the padding beside it.
  [[nodiscard]] int narrowest() const;

 private:
  kit::RadioMark* radio_;
  kit::Text* label_;
  kit::LaterBadge* badge_;
  kit::KeyCap* key_;
  kit::Text* detail_;
};

class FirstRunView : public QWidget {
 public:
  explicit FirstRunView(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] BoxWidget& card() { return *card_; }
  [[nodiscard]] kit::Text& counter() { return *counter_; }
  [[nodiscard]] kit::Text& title() { return *title_; }
  [[nodiscard]] kit::Text& note() { return *note_; }
  [[nodiscard]] ChoiceGrid& grid() { return *grid_; }
  [[nodiscard]] const std::vector<OptionCard*>& options() const { return cards_; }
  [[nodiscard]] kit::Button& back() { return *back_; }
  [[nodiscard]] kit::Button& next() { return *next_; }

 private:
  Emit emit_;
  BoxWidget* card_;
  kit::Text* counter_;
  kit::IconButton* close_;
  kit::Text* title_;
  ChoiceGrid* grid_;
  std::vector<OptionCard*> cards_;
  kit::Text* note_;
  kit::Button* back_;
  kit::Button* next_;
};

// The view-kit form.
[[nodiscard]] FirstRunView* first_run_view(const Ctx& ctx, Emit emit, QWidget* parent = nullptr);

}  // namespace app::ui
