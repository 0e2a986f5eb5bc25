/*
 * Draws the first-run page from the model and turns clicks on it into messages.
 * FirstRunView::render finds the step with first_run_place, asks the model for that step's options
 * and keeps one OptionCard per option. The cards are rendered first and then asked for their
 * narrowest width, which decides how many columns the grid gets. The page keeps no step or choice
 * of its own: its controls send messages through the Emit they were given, and a change in the
 * model shows at the next render.
 */
#include "app/shell/first_run_view.hpp"

#include "app/shell/names.hpp"
#include "app/shell/overlay.hpp"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <string>

namespace app::ui {

namespace {

using layer::px;
using kit::show_if;

// Indexed by the numeric value of model::FirstStep, not by a step's place in the list, so the
// order here must match the enum and a new step needs an entry.
constexpr std::array<std::string_view, 3> kFirstRunTitles = {"ui.first.language", "ui.first.view",
                                                             "ui.first.integration"};

// An option's label and the detail under it wrap in their card: three long titles side by side
// (the integration step's) do not fit one line each in a narrow window.
void wrap_text(kit::Text& text) {
  // Runs after the label's own render. The height limits are opened in both directions so that the
  // layout can give the label as many lines as its width calls for.
  text.setWordWrap(true);
  text.setMinimumHeight(0);
  text.setMaximumHeight(QWIDGETSIZE_MAX);
  // A new policy would drop the height-for-width the label set for its wrapping, and the card
  // would then not grow with the wrapped lines.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  text.setSizePolicy(policy);
}

// The widest piece of `text` that a line cannot break, in the label's font.
int longest_word(const QLabel& label) {
  const QString text = label.text();
  const QFontMetrics metrics(label.font());
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  int widest = 0;
  qsizetype start = 0;
  // Each turn measures the piece between two line-break positions; the end of the text is the last
  // one. Empty text has no next boundary, so the result stays 0.
  while (breaks.toNextBoundary() != -1) {
    const qsizetype end = breaks.position();
    // A piece carries the space after it, which takes no room at a line's end. "Open with" gives
    // "Open " and "with", measured as "Open" and "with".
    widest = std::max(widest, metrics.horizontalAdvance(text.mid(start, end - start).trimmed()));
    start = end;
  }
  return widest;
}

}  // namespace

// With no steps at all the index is 0 too, which is then not a valid position, so a caller must
// check that the list is not empty before reading from it.
FirstRunPlace first_run_place(const model::Model& model) {
  FirstRunPlace place{model::first_steps(model.registry, model.integration), model.first_step};
  if (place.index >= place.steps.size()) place.index = 0;
  return place;
}

// The inner max lifts a setting of 0 to 1, min drops columns that would have no card, and the
// outer max covers an empty option list. A setting of 4 with 3 options gives 3.
std::size_t first_run_columns(std::size_t choice_columns, std::size_t options) {
  return std::max<std::size_t>(1, std::min(std::max<std::size_t>(choice_columns, 1), options));
}

// ---- an option card

OptionCard::OptionCard(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent),
      radio_(new kit::RadioMark),
      label_(new kit::Text),
      badge_(new kit::LaterBadge),
      key_(new kit::KeyCap),
      detail_(new kit::Text) {
  auto* column = kit::bare_column(*this);
  // The radio mark, label, badge and key cap share this row widget. render() and narrowest() reach
  // its layout through label_->parentWidget(), so the label has to stay a direct child of it.
  auto* head = new QWidget;
  auto* row = kit::bare_row(*head);
  row->addWidget(radio_, 0, Qt::AlignVCenter);
  // The label takes the row's room (the badge or key cap stays at the end) and wraps in it.
  row->addWidget(label_, 1, Qt::AlignVCenter);
  row->addWidget(badge_, 0, Qt::AlignVCenter);
  row->addWidget(key_, 0, Qt::AlignVCenter);
  column->addWidget(head);
  column->addWidget(detail_);
  // Takes up spare height, so the text stays at the top when the card is made taller than its
  // content.
  column->addStretch(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Sets everything the card shows from its arguments, so a card can be reused for another option or
// step. The margins, spacing and texts set here are also what narrowest() measures.
void OptionCard::render(const Ctx& ctx, std::size_t index, const model::Choice& option, std::size_t choice,
                        bool roomy) {
  const auto& l = ctx.layout;
  const bool chosen = index == choice && option.selectable;
  const auto& p = ctx.pal;
  const model::Ctl control(model::CtlKind::FirstChoice, index);
  setObjectName(object_name(control));
  // The border grows when chosen; the padding takes it in, so the content stays put.
  const int padding = px((roomy ? l.pad : l.gap) + (chosen ? l.focus_width : l.hairline));
  layout()->setContentsMargins(padding, padding, padding, padding);
  layout()->setSpacing(px(l.gap_compact));
  label_->parentWidget()->layout()->setSpacing(px(l.gap));
  radio_->render(ctx, chosen);
  label_->render(ctx, option.label, p.ink, ctx.font_strong, l.text_lead);
  wrap_text(*label_);
  show_if(*badge_, !option.selectable);
  // Only the indexes 0 to 8 have a digit key: index 8 shows "9", and index 9 shows neither cap nor
  // badge.
  show_if(*key_, option.selectable && index <= 8);
  if (!option.selectable) badge_->render(ctx);
  if (option.selectable && index <= 8) key_->render(ctx, std::to_string(index + 1));
  // Without a hint the detail keeps its earlier text but is hidden, and narrowest() leaves a
  // hidden detail out.
  show_if(*detail_, option.hint.has_value());
  if (option.hint) {
    detail_->render(ctx, *option.hint, p.muted, ctx.font_regular, l.text);
    wrap_text(*detail_);
  }
  set_style(ctx.look(), style::Button::Choice, style::Flags{chosen, kit::is_focused(ctx, control)});
  // An option that cannot be selected gets no message, which leaves the button disabled.
  set_message(option.selectable ? std::optional<model::Msg>(model::msg::FirstChoice{index}) : std::nullopt);
}

// Valid only after render(). With a radio mark of 16, spacing of 8, a longest word of 60 and a cap
// of 20, the head needs 16 + 8 + 60 + 8 + 20 = 112. A detail word of 90 is narrower, so margins of
// 9 on each side give 130.
int OptionCard::narrowest() const {
  const QMargins margins = layout()->contentsMargins();
  const int spacing = label_->parentWidget()->layout()->spacing();
  // Asks for visibility relative to the card, because the card itself may not be on screen yet
  // when it is measured.
  const QWidget* end = badge_->isVisibleTo(this) ? static_cast<const QWidget*>(badge_) : key_;
  const int head = radio_->sizeHint().width() + spacing + longest_word(*label_) + spacing + end->sizeHint().width();
  const int detail = detail_->isVisibleTo(this) ? longest_word(*detail_) : 0;
  return margins.left() + std::max(head, detail) + margins.right();
}

// ---- the page

FirstRunView::FirstRunView(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(std::move(emit)),
      card_(new BoxWidget),
      counter_(new kit::Text),
      close_(new kit::IconButton(emit_)),
      title_(new kit::Text),
      grid_(new ChoiceGrid),
      note_(new kit::Text),
      back_(new kit::Button(emit_)),
      next_(new kit::Button(emit_)) {
  // The buttons are built from emit_ in the initialiser list, so emit_ must stay declared before
  // them in the class.
  setObjectName(QStringLiteral("FirstRunLayer"));
  // The card stands in the middle, at most the content width.
  auto* outer = kit::bare_column(*this);
  outer->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addStretch(1);
  // The large stretch gives the card nearly all the width until it reaches the maximum set in
  // render(); the side stretches then share what is left equally.
  middle->addWidget(card_, 1000);
  middle->addStretch(1);
  outer->addLayout(middle);
  outer->addStretch(1);

  auto* column = kit::bare_column(*card_);
  auto* head = new QWidget;
  auto* head_row = kit::bare_row(*head);
  head_row->addWidget(counter_, 0, Qt::AlignVCenter);
  head_row->addStretch(1);
  head_row->addWidget(close_, 0, Qt::AlignVCenter);
  close_->setObjectName(object_name(model::Ctl(model::CtlKind::DialogClose)));
  column->addWidget(head);
  column->addWidget(title_);
  column->addWidget(grid_);
  column->addWidget(note_);
  auto* buttons = new QWidget;
  auto* buttons_row = kit::bare_row(*buttons);
  buttons_row->addStretch(1);
  buttons_row->addWidget(back_);
  buttons_row->addWidget(next_);
  back_->setObjectName(object_name(model::Ctl(model::CtlKind::FirstBack)));
  next_->setObjectName(object_name(model::Ctl(model::CtlKind::FirstNext)));
  column->addWidget(buttons);
}

// May be called again for any change in the model. The order matters in the middle: cards are
// rendered, then measured, then placed in the grid.
void FirstRunView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  const model::Model& m = ctx.model;
  const FirstRunPlace place = first_run_place(m);
  // An empty step list falls back to the language step, so that steps is not read out of range.
  const bool known = !place.steps.empty();
  const auto kind = known ? place.steps[place.index] : model::FirstStep::Language;
  // The step's enum value picks the title and the stored choice, while place.index, its position
  // in the list, drives the counter and the buttons. The two differ once the list leaves out an
  // earlier step.
  const auto step = static_cast<std::size_t>(kind);

  auto* outer = static_cast<QVBoxLayout*>(layout());
  outer->setContentsMargins(px(l.gap_mid), px(l.gap_section), px(l.gap_mid), px(l.gap_section));
  card_->setMaximumWidth(px(l.content));
  card_->set_box(style::dialog_box(ctx.look()));
  const int inset = px(l.hairline + l.pad_large);
  card_->layout()->setContentsMargins(inset, inset, inset, inset);
  card_->layout()->setSpacing(px(l.pad_dialog));

  // Counts from 1, and an empty list reads as 1 of 1.
  counter_->render(ctx,
                   tr.r("ui.first.step_of", {{"n", std::to_string(place.index + 1)},
                                             {"total", std::to_string(std::max<std::size_t>(place.steps.size(), 1))}}),
                   p.muted, ctx.font_regular, l.text_small);
  close_->render(ctx, 10, model::Ctl(model::CtlKind::DialogClose), model::Msg(model::msg::Dismiss{}));
  title_->render(ctx, tr.r(kFirstRunTitles[step]), p.ink, ctx.font_strong, l.title);

  const std::vector<model::Choice> options = m.first_options(static_cast<std::uint8_t>(kind));
  std::size_t columns = first_run_columns(m.registry.defaults().app.choice_columns, options.size());
  // Cards are added and removed at the back only, so the others keep their widget and their index.
  // Deleting a card also takes it out of its parent and layout.
  while (cards_.size() > options.size()) {
    delete cards_.back();
    cards_.pop_back();
  }
  while (cards_.size() < options.size()) cards_.push_back(new OptionCard(emit_));
  const std::size_t choice = m.first_choice[step];
  const bool roomy = options.size() <= columns;
  for (std::size_t i = 0; i < options.size(); ++i) {
    cards_[i]->render(ctx, i, options[i], choice, roomy);
  }
  // Fewer cards side by side where a word of one would not fit its share of the page's width.
  const int room = px(l.content) - 2 * inset;
  // The columns are equally wide, so the neediest card decides. With a narrowest width of 200, a
  // gap of 12 and room for 600, three columns need 624 and two need 412, so two are used.
  int narrowest = 0;
  for (auto* card : cards_) narrowest = std::max(narrowest, card->narrowest());
  while (columns > 1 && static_cast<int>(columns) * narrowest + static_cast<int>(columns - 1) * px(l.gap) > room) --columns;
  // The cards were padded for a single row, but losing a column has wrapped them into several, so
  // they are drawn again with the tighter padding. The column count is not raised again
  // afterwards.
  if (roomy && options.size() > columns) {
    for (std::size_t i = 0; i < options.size(); ++i) cards_[i]->render(ctx, i, options[i], choice, false);
  }
  grid_->set_items(std::vector<QWidget*>(cards_.begin(), cards_.end()), columns, l.gap);
  // Shown now, not at the next turn of the event loop, so the card measures them at once.
  for (auto* card : cards_) card->show();

  show_if(*note_, kind != model::FirstStep::Language);
  note_->render(ctx, tr.r("ui.first.view_note"), p.muted, ctx.font_regular, l.text_small);

  back_->parentWidget()->layout()->setSpacing(px(l.gap_small));
  // On the first step Back is hidden and also has no message to send.
  const bool first = place.index == 0;
  show_if(*back_, !first);
  back_->render(ctx, tr.r("ui.first.back"), model::Ctl(model::CtlKind::FirstBack),
                first ? std::nullopt : std::optional<model::Msg>(model::msg::StepBack{}), kit::Tone::Secondary,
                kit::Size::Back, kit::Width::shrink());
  // Also true for an empty list, since 1 >= 0. Only the text changes on the last step; the message
  // is FirstNext either way.
  const bool last = place.index + 1 >= place.steps.size();
  next_->render(ctx, tr.r(last ? "ui.first.done" : "ui.first.next"), model::Ctl(model::CtlKind::FirstNext),
                model::Msg(model::msg::FirstNext{}), kit::Tone::Primary, kit::Size::Next, kit::Width::shrink());
}

// Returns a view that is already rendered. The parent owns it, or the caller if parent is null.
FirstRunView* first_run_view(const Ctx& ctx, Emit emit, QWidget* parent) {
  auto* view = new FirstRunView(std::move(emit), parent);
  view->render(ctx);
  return view;
}

}  // namespace app::ui
