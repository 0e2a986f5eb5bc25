/*
 * Draws the command palette as a sheet at the top of the window: an input, a list of the actions
 * that match its text, and key hints. Typing, keys and clicks only send messages through the emit
 * function; the text and the highlighted index live in the model, and the next render reads them
 * back. PaletteView filters the actions on each render, fits the number of row widgets to the
 * result and scrolls to the highlighted one. The constructor leaves texts and sizes unset, so
 * palette_view renders once before handing the view out.
 */
#include "app/shell/palette_view.hpp"

#include "app/shell/fonts.hpp"
#include "app/shell/keys.hpp"
#include "app/shell/names.hpp"
#include "app/shell/overlay.hpp"

#include <QKeyEvent>
#include <QTimer>

#include <array>

namespace app::ui {

namespace {

using layer::px;
using kit::show_if;

QString palette_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The three key hints under the list: the key's label and what it does.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPaletteHints{{
    {"ui.key_up_down", "ui.palette.select"},
    {"ui.key_enter", "ui.palette.run"},
    {"ui.key_esc", "ui.palette.close"},
}};

}  // namespace

// ---- the input

PaletteInput::PaletteInput(Emit emit, QWidget* parent) : TextInput(parent), emit_(std::move(emit)) {
  setObjectName(palette_qstring(widget_id(model::Field::Palette)));
  // textEdited fires for the user's edits only, not for setText, so the text that render writes is
  // not sent back to the model.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (emit_) emit_(model::msg::PaletteText{text.toStdString()});
  });
  on_key([this](std::uint64_t value) {
    if (emit_) emit_(model::msg::Key{value});
  });
  on_press([this] {
    if (emit_) emit_(model::msg::Focus{model::Ctl::input(model::Field::Palette)});
  });
}

void PaletteInput::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  // Kept for Enter, which has no context at hand: it runs the row that was highlighted at the last
  // render.
  highlighted_ = ctx.model.palette_index;
  setPlaceholderText(palette_qstring(ctx.model.registry.messages().text("ui.palette.prompt")));
  // The model's text is set only when it differs, so the cursor stays where the user typed.
  const QString value = palette_qstring(ctx.model.palette.value_or(std::string()));
  if (text() != value) setText(value);
  // AlignAbsolute keeps the right side right; without it a right-to-left layout would flip it to
  // the left.
  setAlignment(ctx.rtl() ? Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
  const QFont font = sized(ctx.font_regular, l.text_input);
  if (this->font() != font) setFont(font);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(px(l.control));
  set_style(ctx.look(), Kind::Bare, false);
}

void PaletteInput::keyPressEvent(QKeyEvent* event) {
  // Qt reports the main key as Key_Return and the keypad's as Key_Enter, so both are tested.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter runs the highlighted row from here; the window never sees the key as well.
    event->accept();
    if (emit_) emit_(model::msg::PaletteRun{highlighted_});
    return;
  }
  TextInput::keyPressEvent(event);
}

// ---- a row

PaletteRow::PaletteRow(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent),
      label_(new kit::Text),
      desc_(new kit::Text),
      end_(new kit::Text),
      badge_(new kit::LaterBadge) {
  // The parts are made without a parent; adding them to the layouts gives them to the row, which
  // deletes them with itself.
  auto* row = kit::bare_row(*this);
  auto* texts = new QWidget;
  auto* column = kit::bare_column(*texts);
  column->addWidget(label_);
  column->addWidget(desc_);
  row->addWidget(texts, 0, Qt::AlignVCenter);
  // The stretch takes the spare width, so the section text or the badge sits at the far end.
  row->addStretch(1);
  row->addWidget(end_, 0, Qt::AlignVCenter);
  row->addWidget(badge_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaletteRow::render(const Ctx& ctx, std::size_t index, const actions::Item& item, bool highlighted) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  // An action has three looks: available with an ink label and its section at the end, Later with
  // a faint label and the badge, and otherwise a faint label with the "off" text.
  const bool available = item.availability == actions::Availability::Available;
  setFixedHeight(px(l.palette_row));
  layout()->setContentsMargins(px(l.gap), 0, px(l.gap), 0);
  layout()->setSpacing(px(l.gap));
  label_->render(ctx, item.label, available ? p.ink : p.faint, highlighted ? ctx.font_medium : ctx.font_regular,
                 l.text_large);
  // Only the highlighted row shows its description. The row's height is fixed above, so moving the
  // highlight does not shift the list.
  const bool described = highlighted && item.desc.has_value();
  show_if(*desc_, described);
  if (described) desc_->render(ctx, *item.desc, p.muted, ctx.font_regular, l.text_small);
  const bool later = item.availability == actions::Availability::Later;
  show_if(*end_, !later);
  show_if(*badge_, later);
  if (later) {
    badge_->render(ctx);
  } else {
    end_->render(ctx, available ? std::string_view(item.section) : ctx.model.registry.messages().text("ui.palette.off"),
                 p.muted, ctx.font_regular, l.text_tiny);
  }
  set_style(ctx.look(), style::Button::Row, style::Flags{highlighted});
  // The index counts within the filtered list, so it is set anew at each render: after another
  // letter is typed, the same row may stand for another action.
  set_message(model::Msg(model::msg::PaletteRun{index}));
}

// ---- the palette

PaletteView::PaletteView(Emit emit, QWidget* parent)
    : DialogFrame(emit, new QWidget, parent),
      emit_(std::move(emit)),
      content_(sheet().layout()->itemAt(0)->widget()),
      input_row_(new QWidget),
      search_icon_(new kit::Icon),
      input_(new PaletteInput(emit_)),
      close_(new kit::IconButton(emit_)),
      top_rule_(new kit::HRule),
      list_box_(new QWidget),
      list_(new QScrollArea),
      rows_box_(new QWidget),
      empty_box_(new BoxWidget),
      empty_(new kit::Text),
      bottom_rule_(new kit::HRule),
      hints_(new QWidget) {
  setObjectName(QStringLiteral("PaletteLayer"));
  // content_ is the widget handed to DialogFrame, fetched back as the first item of the sheet's
  // layout; the frame has to keep it in that place.
  auto* column = kit::bare_column(*content_);
  auto* input_row = kit::bare_row(*input_row_);
  input_row->addWidget(search_icon_, 0, Qt::AlignVCenter);
  input_row->addWidget(input_, 1, Qt::AlignVCenter);
  input_row->addWidget(close_, 0, Qt::AlignVCenter);
  close_->setObjectName(object_name(model::Ctl(model::CtlKind::DialogClose)));
  column->addWidget(input_row_);
  column->addWidget(top_rule_);

  kit::bare_column(*list_box_)->addWidget(list_);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A click or wheel turn on the list must not take the keyboard focus from the input.
  list_->setFocusPolicy(Qt::NoFocus);
  auto* rows = kit::bare_column(*rows_box_);
  // The column holds the rows first, then this box, then the stretch that keeps them at the top.
  // Render relies on that order when it inserts rows by index.
  rows->addWidget(empty_box_);
  kit::bare_row(*empty_box_)->addWidget(empty_);
  rows->addStretch(1);
  list_->setWidget(rows_box_);
  // The list shows the sheet through it.
  rows_box_->setAutoFillBackground(false);
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  column->addWidget(list_box_);
  column->addWidget(bottom_rule_);

  auto* hints = kit::bare_row(*hints_);
  for (std::size_t i = 0; i < kPaletteHints.size(); ++i) {
    auto* pair = new QWidget;
    auto* pair_row = kit::bare_row(*pair);
    // Both vectors follow the order of kPaletteHints, since render_hints uses one index for all
    // three.
    hint_keys_.push_back(new kit::Mono);
    hint_texts_.push_back(new kit::Text);
    pair_row->addWidget(hint_keys_.back());
    pair_row->addWidget(hint_texts_.back());
    hints->addWidget(pair);
  }
  hints->addStretch(1);
  column->addWidget(hints_);
}

void PaletteView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;

  input_row_->layout()->setContentsMargins(px(l.pad), px(l.gap_mid), px(l.pad), px(l.gap_mid));
  input_row_->layout()->setSpacing(px(l.gap));
  search_icon_->render(ctx, 1, p.muted, l.icon_large);
  input_->render(ctx);
  close_->render(ctx, 10, model::Ctl(model::CtlKind::DialogClose), model::Msg(model::msg::Dismiss{}));
  top_rule_->render(ctx);
  bottom_rule_->render(ctx);

  // No palette text in the model filters like an empty one.
  const std::vector<actions::Item> items =
      actions::filter(ctx.model.palette.value_or(std::string()), ctx.model.context(), ctx.model.registry);
  list_box_->layout()->setContentsMargins(px(l.gap_compact), px(l.gap_compact), px(l.gap_compact),
                                          px(l.gap_compact));
  // The height is that of list_rows rows however many match, so the sheet does not jump while the
  // user types.
  list_->setFixedHeight(px(l.palette_row * l.list_rows));
  apply_scroller(*list_, style::scroller(p.border));
  auto* column = static_cast<QVBoxLayout*>(rows_box_->layout());
  // Rows are reused and dropped from the back: with five rows and three matches, rows 4 and 3 go.
  // Deleting a widget also takes it out of its layout.
  while (rows_.size() > items.size()) {
    delete rows_.back();
    rows_.pop_back();
  }
  while (rows_.size() < items.size()) {
    rows_.push_back(new PaletteRow(emit_));
    // The new row's index is also its place in the column, ahead of the empty box: the fourth row
    // goes in at 3.
    column->insertWidget(static_cast<int>(rows_.size() - 1), rows_.back());
    // Shown now, not at the next turn of the event loop, so the list measures it at once.
    rows_.back()->show();
  }
  const std::size_t index = ctx.model.palette_index;
  // The loops above made both lists equally long, so items[i] exists for each row.
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->render(ctx, i, items[i], i == index);
  show_if(*empty_box_, items.empty());
  empty_box_->layout()->setContentsMargins(px(l.gap), px(l.gap), px(l.gap), px(l.gap));
  empty_->render(ctx, ctx.model.registry.messages().text("ui.palette.empty"), p.muted, ctx.font_regular, l.text);
  // An index beyond the rows is passed on as rows_.size(), which follow_highlight remembers
  // without scrolling.
  follow_highlight(index < rows_.size() ? index : rows_.size());

  render_hints(ctx);
  // Last: the sheet takes the height its content asks for now.
  DialogFrame::render(ctx, Placement::Top, l.palette, l.radius_palette, l.palette_top);
}

void PaletteView::render_hints(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  hints_->layout()->setContentsMargins(px(l.pad), px(l.gap_row), px(l.pad), px(l.gap_row));
  hints_->layout()->setSpacing(px(l.gap_mid));
  for (std::size_t i = 0; i < kPaletteHints.size(); ++i) {
    hint_keys_[i]->parentWidget()->layout()->setSpacing(px(l.gap_tiny));
    hint_keys_[i]->render(ctx, messages.text(kPaletteHints[i].first), ctx.pal.muted, l.text_tiny);
    hint_texts_[i]->render(ctx, messages.text(kPaletteHints[i].second), ctx.pal.muted, ctx.font_regular, l.text_tiny);
  }
}

void PaletteView::follow_highlight(std::size_t index) {
  // A render with an unchanged highlight leaves the scroll position alone, so the user can scroll
  // the list by hand.
  if (followed_ == index) return;
  followed_ = index;
  if (index >= rows_.size()) return;
  // After the list has laid the rows out.
  QTimer::singleShot(0, this, [this, index] {
    // Checked again because a render in between may have deleted rows. With `this` as context, the
    // timer does not fire once the view is gone.
    if (index < rows_.size()) list_->ensureWidgetVisible(rows_[index], 0, 0);
  });
}

// The parent owns the view; without one, the caller does.
PaletteView* palette_view(const Ctx& ctx, Emit emit, QWidget* parent) {
  auto* view = new PaletteView(std::move(emit), parent);
  view->render(ctx);
  return view;
}

}  // namespace app::ui
