/*
 * Shows past operations as a list of selectable rows, with buttons for the selected entry and for
 * undo. HistorySection::render reads everything from the model, keeps one HistoryRow for each
 * entry and passes the entries down by position. Rows and buttons change nothing themselves: they
 * carry messages for the model, and a new selection shows up when the next render reads
 * history_index. Whether the open and folder buttons get a message depends on the file system,
 * whose last answer is kept in checked_ together with the list and index it was given for.
 */
#include "app/shell/history_view.hpp"

#include "app/paths/paths.hpp"
#include "app/shell/names.hpp"
#include "app/shell/overlay.hpp"

#include <QBoxLayout>
#include <QScrollArea>

namespace app::ui {

namespace {

using core_log::history::State;
using model::Ctl;
using model::CtlKind;

model::Msg history_dialog(model::DialogMsg message) { return model::Msg(model::msg::Dialog{std::move(message)}); }

// The folder the folder button shows, as the model opens it: the operation's target while it
// exists, else the archive's folder.
std::optional<std::filesystem::path> reachable_folder(const probe::Probe& files, const core_log::history::Item& item) {
  if (item.folder && files.stat(*item.folder)) return item.folder;
  if (!item.archive) return std::nullopt;
  // Only the parent is looked up, so the folder can still be shown after the archive itself is
  // gone: for /a/b.zip the answer is /a as long as that exists.
  const auto above = paths::parent(item.archive->native());
  if (above && files.stat(*above)) return std::filesystem::path(*above);
  return std::nullopt;
}

}  // namespace

// ---- a list's scroll area

ListScroll::ListScroll(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* list = new QWidget;
  // The stretch takes the spare height and so keeps the rows at the top. It stays the last item,
  // as rows are inserted before it, and minimumSizeHint counts on it being there.
  kit::bare_column(*list)->addStretch(1);
  setWidget(list);
  // After setWidget, which fills the list's background: the card under it shows through.
  list->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
}

QSize ListScroll::sizeHint() const {
  const QWidget* list = widget();
  // QScrollArea's own hint is capped at a size derived from the font, which would cut a long list
  // short even with room to spare.
  return list != nullptr ? list->sizeHint() : QScrollArea::sizeHint();
}

// One row's worth at least, so a crowded section still shows the list.
QSize ListScroll::minimumSizeHint() const {
  const QWidget* list = widget();
  // A count of 1 means only the stretch is left, so an empty list asks for no height. From 2
  // upwards item 0 is the first row.
  const QLayoutItem* first = list != nullptr && list->layout()->count() > 1 ? list->layout()->itemAt(0) : nullptr;
  return {0, first != nullptr ? first->sizeHint().height() : 0};
}

// The cast relies on the vertical layout that the constructor gave the list widget; another kind
// of layout there would break it.
QVBoxLayout& ListScroll::rows() { return *static_cast<QVBoxLayout*>(widget()->layout()); }

// ---- labels

std::string history_op_label(std::string_view op, const registry::Registry& registry) {
  // For "compress" the key is "ui.history.op_compress". An operation without a label in the
  // catalogue still gets a readable row through its raw name.
  const std::string key = "ui.history.op_" + std::string(op);
  const auto& messages = registry.messages();
  return messages.contains(key) ? messages.text(key) : std::string(op);
}

std::string_view history_status_key(State state) {
  switch (state) {
    case State::Done: return "ui.history.ok";
    case State::Partial: return "ui.history.partial";
    case State::Failed: return "ui.history.failed";
    default: return "ui.history.cancelled";
  }
}

Rgba history_status_colour(const Pal& pal, State state) {
  switch (state) {
    case State::Done: return pal.success;
    case State::Partial: return pal.warn_ink;
    case State::Failed: return pal.danger;
    default: return pal.muted;
  }
}

std::string history_file_name(const core_log::history::Item& item) {
  if (item.archive) return shown_path(item.archive->filename());
  if (item.folder) return shown_path(item.folder->filename());
  return {};
}

HistoryReach history_reach(const model::Model& model, const core_log::history::Item& item) {
  const probe::Probe& files = model.probe();
  HistoryReach reach;
  if (item.archive) {
    const auto found = files.stat(*item.archive);
    // Existing is not enough: a folder that now bears the archive's name doesn't count.
    reach.archive = found && found->regular;
  }
  // Asked separately from the archive, so the result can be a missing archive with a folder that
  // can still be shown.
  reach.folder = reachable_folder(files, item).has_value();
  return reach;
}

// ---- one row

HistoryRow::HistoryRow(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent),
      date_(new kit::Text),
      op_(new kit::Text),
      name_(new kit::Text),
      status_(new kit::Text) {
  auto* row = kit::bare_row(*this);
  row->addWidget(date_);
  row->addWidget(op_);
  row->addWidget(name_, 1);
  row->addWidget(status_);
  // Ignoring the label's own width lets a long file name be squeezed into the space the other
  // columns leave, instead of widening the row.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Inside a button a label paints with the button's text colour unless told otherwise: the date
  // and the outcome keep their own.
  date_->setForegroundRole(QPalette::WindowText);
  status_->setForegroundRole(QPalette::WindowText);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Rows are reused by position, so one widget may show a different entry at each call. Whatever
// depends on the entry or its index, the object name and the click message included, has to be set
// again here.
void HistoryRow::render(const Ctx& ctx, std::size_t index, const core_log::history::Item& item) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  const bool selected = index == ctx.model.history_index;
  const bool focused = kit::is_focused(ctx, Ctl(CtlKind::HistoryRow));
  setObjectName(object_name(Ctl(CtlKind::HistoryRow, index)));
  setFixedHeight(layer::px(l.row));
  layout()->setContentsMargins(layer::px(l.pad), 0, layer::px(l.pad), 0);
  layout()->setSpacing(layer::px(l.gap));
  set_style(ctx.look(), style::Button::ListRow, style::Flags{selected, false, focused});
  set_message(history_dialog(model::dialog_msg::HistorySelect{index}));
  // Fixed widths for date and operation line these columns up from row to row, though each row has
  // a layout of its own.
  date_->setFixedWidth(layer::px(l.history_date));
  op_->setFixedWidth(layer::px(l.history_op));
  date_->render(ctx, tr.date_time(item.ended), p.muted, ctx.font_regular, l.text_small);
  op_->render(ctx, history_op_label(item.op, ctx.model.registry), p.ink, ctx.font_regular, l.text);
  name_->render(ctx, history_file_name(item), p.ink, ctx.font_regular, l.text);
  status_->render(ctx, tr.r(history_status_key(item.state)), history_status_colour(p, item.state), ctx.font_regular,
                  l.text_small);
}

// ---- the section

HistorySection::HistorySection(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(emit),
      header_(new SectionHeader),
      undo_(new kit::Button(emit)),
      empty_(new kit::Text),
      card_(new BoxWidget),
      scroll_(new ListScroll),
      buttons_(new QWidget),
      open_(new kit::Button(emit)),
      folder_(new kit::Button(emit)) {
  // The widgets are created without a parent; the layouts that take them in give them one, which
  // then owns and deletes them.
  auto* column = kit::bare_column(*this);
  header_->add(undo_);
  column->addWidget(header_);
  column->addWidget(empty_);
  column->addWidget(card_);
  column->addWidget(buttons_);
  column->addStretch(1);
  kit::bare_column(*card_)->addWidget(scroll_);
  auto* row = kit::bare_row(*buttons_);
  row->addWidget(open_);
  row->addWidget(folder_);
  row->addStretch(1);
  undo_->setObjectName(object_name(Ctl(CtlKind::HistoryUndo)));
  open_->setObjectName(object_name(Ctl(CtlKind::HistoryOpen)));
  folder_->setObjectName(object_name(Ctl(CtlKind::HistoryFolder)));
}

HistoryReach HistorySection::reach(const model::Model& model) {
  const auto& list = model.history;
  // The index can lie past the end when the list is empty or has become shorter. Nothing is
  // reachable then, and the old answer is dropped.
  if (model.history_index >= list.size()) {
    checked_.reset();
    return {};
  }
  // The lists are compared by content because the index alone is not enough: when a new operation
  // arrives at the top, index 0 stays 0 but stands for another archive.
  if (!checked_ || checked_->index != model.history_index || checked_->list != list) {
    checked_ = Checked{list, model.history_index, history_reach(model, list[model.history_index])};
  }
  return checked_->reach;
}

void HistorySection::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& history = ctx.model.history;
  const auto& messages = ctx.model.registry.messages();
  static_cast<QBoxLayout*>(layout())->setSpacing(layer::px(l.gap));
  header_->render(ctx, 2);
  // Drawn before the check for an empty history, so undo is there even when the list has nothing
  // to show.
  undo_->render(ctx, messages.text("ui.act.undo"), Ctl(CtlKind::HistoryUndo),
                model::Msg(model::msg::Action{static_cast<std::uint8_t>(actions::Action::Undo)}), kit::Tone::Secondary,
                kit::Size::Back, kit::Width::shrink());

  kit::show_if(*empty_, history.empty());
  kit::show_if(*card_, !history.empty());
  kit::show_if(*buttons_, !history.empty());
  if (history.empty()) {
    empty_->render(ctx, messages.text("ui.history.empty"), ctx.pal.muted, ctx.font_regular, l.text_large);
    // With no entries there is no selection to answer for. Rows from an earlier list stay in the
    // hidden card until keep() adjusts them to the next list that has entries.
    checked_.reset();
    return;
  }

  card_->set_box(style::card(ctx.look()));
  apply_scroller(*scroll_, style::scroller(ctx.pal.line));
  // Must come before the loop, which indexes rows_ by entry: keep() brings the pool to exactly
  // history.size(). Going from 3 entries to 5 creates two rows and reuses three; going back
  // deletes the last two.
  scroll_->keep(rows_, history.size(), [this] { return new HistoryRow(emit_); });
  for (std::size_t i = 0; i < history.size(); ++i) rows_[i]->render(ctx, i, history[i]);

  buttons_->layout()->setSpacing(layer::px(l.gap_small));
  // Asked once for both buttons. Each gets its message only if its own target is reachable, and
  // otherwise is rendered with none.
  const HistoryReach can = reach(ctx.model);
  open_->render(ctx, messages.text("ui.history.open"), Ctl(CtlKind::HistoryOpen),
                can.archive ? std::optional(history_dialog(model::dialog_msg::HistoryOpen{})) : std::nullopt,
                kit::Tone::Primary, kit::Size::Back, kit::Width::shrink());
  folder_->render(ctx, messages.text("ui.history.folder"), Ctl(CtlKind::HistoryFolder),
                  can.folder ? std::optional(history_dialog(model::dialog_msg::HistoryFolder{})) : std::nullopt,
                  kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
}

}  // namespace app::ui
