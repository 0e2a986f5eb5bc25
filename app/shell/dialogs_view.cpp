/*
 * Draws modal dialogs from the model and turns presses and typing in them into messages.
 * DialogLayer covers its parent widget, stacks the views in one grid cell and shows the one asked
 * for. The views defined here build their fixed widgets once, in the constructor; each render then
 * rewrites texts, sizes and messages and adds or deletes only the rows whose number depends on the
 * model. Each of these renders ends in place, which shows or hides the frame and sizes the sheet.
 * The views keep no answers of their own: a choice goes out through the emitter, and its effect
 * comes back with the model at a later render.
 */
#include "app/shell/dialogs_view.hpp"

#include "app/actions/actions.hpp"
#include "app/services/lists.hpp"
#include "app/shell/names.hpp"
#include "app/shell/summary_view.hpp"
#include "core-ops/util.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

int dialog_px(float value) { return static_cast<int>(std::lround(value)); }

// The bytes of the first character of a UTF-8 text (a lone byte when the lead byte is broken).
std::string leading_character(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  // The high bits of the lead byte tell the length: 0xC3 & 0xE0 is 0xC0, so two bytes, and 0xE2 &
  // 0xF0 is 0xE0, so three. An ASCII letter matches no case and stays at one.
  if ((lead & 0xE0U) == 0xC0U) {
    length = 2;
  } else if ((lead & 0xF0U) == 0xE0U) {
    length = 3;
  } else if ((lead & 0xF8U) == 0xF0U) {
    length = 4;
  }
  // A text that ends inside a character gives the bytes it has.
  return std::string(text.substr(0, std::min(length, text.size())));
}

// Both tables are read by the same index, which CollisionChoice::render also casts to
// core_ops::CollisionChoice. Their order therefore has to follow that enum's values, or a button
// would send another choice than its label says.
constexpr std::array<std::string_view, 4> kCollisionLabels = {"ui.dialog.overwrite", "ui.dialog.skip",
                                                              "ui.dialog.rename", "ui.dialog.newer"};
constexpr std::array<std::string_view, 4> kCollisionKeys = {"cli.keys_overwrite", "cli.keys_skip", "cli.keys_rename",
                                                            "cli.keys_newer"};

// The fields of the master-password form: what each input sends, its placeholder per mode.
model::DialogMsg master_message(model::Field field, model::SecretText text) {
  // Field::Master takes the default branch. A new field without a case of its own would land there
  // too and overwrite the main password's text in the model.
  switch (field) {
    case model::Field::MasterRepeat:
      return model::dialog_msg::MasterRepeat{std::move(text)};
    case model::Field::MasterCurrent:
      return model::dialog_msg::MasterCurrent{std::move(text)};
    default:
      return model::dialog_msg::MasterText{std::move(text)};
  }
}

}  // namespace

// ---- the news text's scroll operation

WidgetOperation widget_operation(std::uint8_t kind, const registry::defaults::AppLayout& layout) {
  // Kinds 0 and 1 move one row up or down, where the amount is a distance. For the others the
  // amount is a fraction of the scroll range, 0 for the start and 1 for the end; a number past 2
  // goes to the end.
  switch (kind) {
    case 0:
      return {WidgetOperation::Kind::ScrollBy, -layout.row};
    case 1:
      return {WidgetOperation::Kind::ScrollBy, layout.row};
    case 2:
      return {WidgetOperation::Kind::SnapTo, 0};
    default:
      return {WidgetOperation::Kind::SnapTo, 1};
  }
}

bool run_operation(QWidget& root, const WidgetOperation& operation) {
  // Found by object name, which the NewsArea constructor sets, so the caller can pass any widget
  // above the area.
  auto* area = root.findChild<QAbstractScrollArea*>(
      QString::fromLatin1(kNewsArea.data(), static_cast<qsizetype>(kNewsArea.size())));
  if (area == nullptr) return false;
  QScrollBar& bar = *area->verticalScrollBar();
  if (operation.kind == WidgetOperation::Kind::ScrollBy) {
    // The scroll bar clamps the value to its range, so a step past either end stops there.
    bar.setValue(bar.value() + dialog_px(operation.amount));
  } else {
    // With a range of 0 to 800 an amount of 1 gives 800 and an amount of 0 gives 0.
    bar.setValue(bar.minimum() +
                 static_cast<int>(std::lround(static_cast<float>(bar.maximum() - bar.minimum()) * operation.amount)));
  }
  return true;
}

// ---- shared pieces

DialogView::DialogView(Emit emit, QWidget* parent)
    : QWidget(parent), emit_(std::move(emit)), content_(new QWidget), frame_(nullptr) {
  // The content needs its column before anything else, because column() casts the layout it finds
  // there.
  kit::bare_column(*content_);
  frame_ = new DialogFrame(emit_, content_);
  kit::bare_column(*this)->addWidget(frame_);
  // The frame sets the sheet's geometry itself, so no layout moves the sheet when its content
  // changes size. The filter notices such changes, and it is installed only once frame_ is set,
  // since the filter reads it.
  frame_->sheet().installEventFilter(this);
}

bool DialogView::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends a layout request to the sheet when a size hint inside it changes, for example when a
  // text gets longer. A hidden frame is passed over, as place renders it anew when the dialog
  // opens.
  if (watched == &frame_->sheet() && event->type() == QEvent::LayoutRequest && frame_->isVisible()) {
    // The frame places its sheet when it is resized; the same size again places it anew.
    QResizeEvent again(frame_->size(), frame_->size());
    QCoreApplication::sendEvent(frame_, &again);
  }
  // The request is passed on, so the sheet's own layout still handles it.
  return QWidget::eventFilter(watched, event);
}

QVBoxLayout& DialogView::column() { return *static_cast<QVBoxLayout*>(content_->layout()); }

void DialogView::place(const Ctx& ctx, bool present, float width, float padding, float spacing) {
  kit::show_if(*frame_, present);
  // A closed dialog is only hidden: its widgets keep their last texts and messages until the next
  // open render overwrites them.
  if (!present) return;
  const int pad = dialog_px(padding);
  column().setContentsMargins(pad, pad, pad, pad);
  column().setSpacing(dialog_px(spacing));
  // The distance from the top is left at its default, because a centred sheet does not read it.
  frame_->render(ctx, Placement::Centred, width, ctx.layout.radius_dialog);
}

WrappedText::WrappedText(QWidget* parent) : kit::Text(parent) {
  // Wrapping makes the height depend on the width, which is what the frame asks for when it sizes
  // the sheet.
  setWordWrap(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void WrappedText::render(const Ctx& ctx, std::string_view text, Rgba colour, const QFont& font, float size) {
  // Has to come first on every render, because it sets the one-line height that the two calls
  // below lift again.
  kit::Text::render(ctx, text, colour, font, size);
  // The kit's text is one line high; this one takes as many lines as its width needs.
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
}

TextLines::TextLines(QWidget* parent) : QWidget(parent) {
  // The lines stand at the top of whatever height they are given (a scroll area's).
  kit::bare_column(*this)->addStretch(1);
}

void TextLines::render(const Ctx& ctx, const std::vector<std::string>& lines, Rgba colour, const QFont& font,
                       float size, float spacing) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  column->setSpacing(dialog_px(spacing));
  while (lines_.size() > lines.size()) {
    // A deleted widget leaves its layout by itself, so only the pointer in lines_ has to be
    // dropped as well.
    delete lines_.back();
    lines_.pop_back();
  }
  while (lines_.size() < lines.size()) {
    lines_.push_back(new WrappedText);
    // The constructor's stretch stays last. With two lines present the third is inserted at index
    // 2, where the stretch stands, and pushes it down to 3.
    column->insertWidget(static_cast<int>(lines_.size()) - 1, lines_.back());
  }
  for (std::size_t i = 0; i < lines.size(); ++i) lines_[i]->render(ctx, lines[i], colour, font, size);
}

ButtonRow::ButtonRow(Emit emit, std::size_t count, QWidget* parent) : QWidget(parent) {
  auto* row = kit::bare_row(*this);
  // A stretch before the buttons keeps them at the right end of the row.
  row->addStretch(1);
  for (std::size_t i = 0; i < count; ++i) {
    // The emitter is copied here, not moved, since each further button needs it too.
    buttons_.push_back(new kit::Button(emit));
    row->addWidget(buttons_.back());
  }
}

// ---- the confirmation

ConfirmView::ConfirmView(Emit emit, QWidget* parent)
    : DialogView(std::move(emit), parent),
      header_(new DialogHeader(this->emitter())),
      notices_(new TextLines),
      buttons_(new ButtonRow(this->emitter(), 2)) {
  // The base class took the emitter by move, so the child widgets above get theirs from emitter()
  // and not from the parameter.
  column().addWidget(header_);
  header_->close().setObjectName(object_name(model::Ctl(model::CtlKind::DialogClose)));
  column().addWidget(notices_);
  column().addWidget(buttons_);
  buttons_->button(0).setObjectName(object_name(model::Ctl(model::CtlKind::ConfirmCancel)));
  buttons_->button(1).setObjectName(object_name(model::Ctl(model::CtlKind::ConfirmGo)));
}

void ConfirmView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& confirm = ctx.model.confirm;
  if (confirm) {
    const text::Tr tr = ctx.tr();
    header_->render(ctx, tr.r("ui.dialog.confirm"),
                    Close{model::Ctl(model::CtlKind::DialogClose), model::Msg(model::msg::Dismiss{})});
    std::vector<std::string> lines;
    for (const auto& notice : confirm->notices) lines.push_back(notice.text);
    notices_->render(ctx, lines, ctx.pal.ink, ctx.font_regular, l.text, l.gap);
    // Without notices the empty block is hidden, so that the column does not leave its spacing
    // around it.
    kit::show_if(*notices_, !lines.empty());
    buttons_->layout()->setSpacing(dialog_px(l.gap_small));
    // The number in Confirm is the answer: 0 from this button, 1 from the other. The header's
    // close button sends Dismiss instead, so the model can tell the two ways out apart.
    buttons_->button(0).render(ctx, tr.r("ui.cancel"), model::Ctl(model::CtlKind::ConfirmCancel),
                               model::Msg(model::msg::Confirm{0}), kit::Tone::Secondary, kit::Size::Back,
                               kit::Width::shrink());
    buttons_->button(1).render(ctx, tr.r("ui.dialog.go"), model::Ctl(model::CtlKind::ConfirmGo),
                               model::Msg(model::msg::Confirm{1}), kit::Tone::Primary, kit::Size::Back,
                               kit::Width::shrink());
  }
  // Runs without a confirmation as well, since this call is what hides the frame.
  place(ctx, confirm.has_value(), l.content, l.pad, l.gap);
}

// ---- the name collision

std::string collision_letter(const registry::Messages& messages, std::size_t index) {
  if (index >= kCollisionKeys.size()) return {};
  // A text of several characters shows only its first, and an empty text gives an empty letter.
  return leading_character(messages.text(kCollisionKeys[index]));
}

CollisionChoice::CollisionChoice(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent), label_(new kit::Text), pill_(new BoxWidget), letter_(new kit::Mono) {
  auto* row = kit::bare_row(*this);
  row->addWidget(label_);
  row->addWidget(pill_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  kit::bare_row(*pill_)->addWidget(letter_);
  pill_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CollisionChoice::render(const Ctx& ctx, std::size_t index) {
  render(ctx, index, collision_letter(ctx.model.registry.messages(), index));
}

// The label table is read without a range check, so the index has to be below 4. The letter is a
// parameter of its own, which lets a caller show a pill that differs from the message catalog.
void CollisionChoice::render(const Ctx& ctx, std::size_t index, std::string_view letter) {
  const auto& l = ctx.layout;
  const model::Ctl control(model::CtlKind::CollisionChoice, index);
  setObjectName(object_name(control));
  const kit::Metrics m = kit::metrics(l, kit::Tone::Secondary, kit::Size::Back);
  setFixedHeight(dialog_px(l.target));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout()->setContentsMargins(dialog_px(m.side_padding), 0, dialog_px(m.side_padding), 0);
  layout()->setSpacing(dialog_px(l.gap_small));
  label_->render(ctx, ctx.tr().r(kCollisionLabels[index]), ctx.pal.ink, ctx.font_regular, l.text);
  letter_->render(ctx, letter, ctx.pal.ink, l.text_tiny);
  pill_->set_box(style::pill(ctx.look(), ctx.pal.ink, ctx.pal.ground));
  pill_->layout()->setContentsMargins(dialog_px(l.gap_small), 0, dialog_px(l.gap_small), 0);
  // An empty letter still shows its pill, as wide as its padding.
  pill_->setMinimumWidth(2 * dialog_px(l.gap_small));
  set_style(ctx.look(), kit::style_of(kit::Tone::Secondary), style::Flags{kit::is_focused(ctx, control)});
  set_message(model::Msg(model::msg::Collision{static_cast<core_ops::CollisionChoice>(index)}));
}

CollisionView::CollisionView(Emit emit, QWidget* parent)
    : DialogView(std::move(emit), parent),
      header_(new DialogHeader(this->emitter())),
      choice_column_(new QWidget),
      for_all_(new ui::Button(this->emitter())),
      for_all_icon_(new kit::Icon),
      for_all_label_(new kit::Text) {
  column().addWidget(header_);
  header_->close().setObjectName(object_name(model::Ctl(model::CtlKind::DialogClose)));
  auto* choices = kit::bare_column(*choice_column_);
  // The loop goes by reference because it fills the array's pointers.
  for (auto& choice : choices_) {
    choice = new CollisionChoice(this->emitter());
    choices->addWidget(choice);
  }
  column().addWidget(choice_column_);
  auto* toggle = kit::bare_row(*for_all_);
  toggle->addWidget(for_all_icon_, 0, Qt::AlignVCenter);
  toggle->addWidget(for_all_label_, 0, Qt::AlignVCenter);
  for_all_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  for_all_->setObjectName(object_name(model::Ctl(model::CtlKind::ForAll)));
  // Aligned left and fixed in width, the toggle takes presses only over its icon and label, not
  // across the whole sheet.
  column().addWidget(for_all_, 0, Qt::AlignLeft);
}

void CollisionView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const auto& collision = ctx.model.collision;
  if (collision) {
    const text::Tr tr = ctx.tr();
    header_->render(ctx, tr.r("ui.dialog.collision", {{"name", shown_name(collision->name)}}),
                    Close{model::Ctl(model::CtlKind::DialogClose), model::Msg(model::msg::Dismiss{})});
    choice_column_->layout()->setSpacing(dialog_px(l.gap_small));
    // The position in the array is the choice: it selects the label, the letter, the control and
    // the message, so the array must not be longer than the tables at the top.
    for (std::size_t i = 0; i < choices_.size(); ++i) choices_[i]->render(ctx, i);

    const model::Ctl toggle(model::CtlKind::ForAll);
    const kit::Metrics m = kit::metrics(l, kit::Tone::Plain, kit::Size::Back);
    for_all_->layout()->setContentsMargins(dialog_px(m.side_padding), 0, dialog_px(m.side_padding), 0);
    for_all_->layout()->setSpacing(dialog_px(l.gap_small));
    for_all_->setFixedHeight(dialog_px(l.target));
    for_all_icon_->render(ctx, collision->for_all ? 9 : 10, collision->for_all ? p.accent : p.faint, l.icon);
    for_all_label_->render(ctx, tr.r("ui.dialog.for_all"), p.ink, ctx.font_regular, l.text);
    for_all_->set_style(ctx.look(), kit::style_of(kit::Tone::Plain),
                        style::Flags{collision->for_all, kit::is_focused(ctx, toggle)});
    // The message carries no new state. The model decides it, and the icon, its colour and the
    // style flag above follow at the next render.
    for_all_->set_message(model::Msg(model::msg::ForAll{}));
  }
  place(ctx, collision.has_value(), l.dialog, l.pad, l.gap);
}

// ---- the volume size

VolumeSizeView::VolumeSizeView(Emit emit, QWidget* parent)
    : DialogView(std::move(emit), parent),
      header_(new DialogHeader(this->emitter())),
      desc_(new WrappedText),
      presets_(new QWidget) {
  column().addWidget(header_);
  header_->close().setObjectName(object_name(model::Ctl(model::CtlKind::DialogClose)));
  column().addWidget(desc_);
  column().addWidget(presets_);
  kit::bare_column(*presets_);
}

void VolumeSizeView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const bool open = ctx.model.volume_dialog;
  if (open) {
    const auto& registry = ctx.model.registry;
    const text::Tr tr = ctx.tr();
    // Title and description come from the ResplitVolumes action, so the dialog uses the same words
    // as other places that ask for that action's label.
    header_->render(ctx, actions::label(actions::Action::ResplitVolumes, registry),
                    Close{model::Ctl(model::CtlKind::DialogClose), model::Msg(model::msg::Dismiss{})});
    const auto desc = actions::desc(actions::Action::ResplitVolumes, registry);
    // An action may have no description; the text is then hidden and keeps its old content unseen.
    kit::show_if(*desc_, desc.has_value());
    if (desc) desc_->render(ctx, *desc, ctx.pal.muted, ctx.font_regular, l.text);

    const auto& volumes = registry.defaults().volumes;
    const std::vector<std::string> ids = model::split_presets(volumes);
    auto* column = static_cast<QVBoxLayout*>(presets_->layout());
    column->setSpacing(dialog_px(l.gap_small));
    while (rows_.size() > ids.size()) {
      // The key cap and the pill are children of the row widget and go with it.
      delete rows_.back().row;
      rows_.pop_back();
    }
    while (rows_.size() < ids.size()) {
      Row row{new QWidget, new kit::KeyCap, new kit::Pill(emitter())};
      auto* line = kit::bare_row(*row.row);
      line->addWidget(row.cap, 0, Qt::AlignVCenter);
      line->addWidget(row.pill, 0, Qt::AlignVCenter);
      line->addStretch(1);
      // This column has no stretch at its end, so appending keeps row i at position i.
      column->addWidget(row.row);
      rows_.push_back(row);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Controls count from 0 and the key caps from 1: the first preset has control index 0 and
      // shows "1".
      const model::Ctl control(model::CtlKind::VolumePreset, i);
      rows_[i].row->layout()->setSpacing(dialog_px(l.gap_tiny));
      rows_[i].cap->render(ctx, std::to_string(i + 1));
      // at() throws for an unknown id, so the ids have to come from this same set of volumes, as
      // they do above.
      const std::uint64_t bytes = volumes.presets.at(ids[i]).bytes;
      const std::string label = tr.r("ui.wizard.volume_size", {{"name", tr.r("volume." + ids[i])},
                                                                {"size", core_ops::util::human(bytes, ctx.model.catalog)}});
      rows_[i].pill->setObjectName(object_name(control));
      // The message names the preset by its id, not by its row, so it does not depend on the order
      // shown.
      rows_[i].pill->render(ctx, label, false, control, model::Msg(model::msg::QuickRun{ids[i]}));
    }
  }
  place(ctx, open, l.content, l.pad, l.gap);
}

// ---- what is new

NewsArea::NewsArea(QWidget* parent) : QScrollArea(parent) {
  // run_operation searches for this name; without it the scroll operation would find nothing and
  // return false.
  setObjectName(QString::fromLatin1(kNewsArea.data(), static_cast<qsizetype>(kNewsArea.size())));
  setFrameShape(QFrame::NoFrame);
  // The list is made as wide as the viewport, so its notes wrap to that width and a horizontal bar
  // has no use.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
}

QSize NewsArea::sizeHint() const {
  // The toolkit's own hint for a scroll area is capped at a modest size. This one asks for the
  // full height of the content, so the sheet grows with the news and the frame limits it to the
  // window.
  if (widget() == nullptr) return QScrollArea::sizeHint();
  const QSize inside = widget()->sizeHint();
  // Room for the scroll bar is added, so that its appearance does not make the text narrower than
  // it asked to be.
  const int width = std::max(inside.width(), 0) + verticalScrollBar()->sizeHint().width();
  // Wrapped notes need the height for the width they have now. The plain hint below serves as the
  // lower bound, for instance while the viewport is still narrow or not laid out.
  const int height = widget()->hasHeightForWidth() ? widget()->heightForWidth(viewport()->width()) : inside.height();
  return {width, std::max(height, inside.height())};
}

// With no minimum the area can shrink in a low window and scroll; a larger one would push the
// sheet's content past the room it gets.
QSize NewsArea::minimumSizeHint() const { return {0, 0}; }

NewsView::NewsView(Emit emit, QWidget* parent)
    : DialogView(std::move(emit), parent),
      header_box_(new QWidget),
      header_(new DialogHeader(this->emitter())),
      area_(new NewsArea),
      list_(new QWidget),
      status_(new kit::Text) {
  // The header has a box of its own because this dialog's column has no padding, and the box
  // carries the margins instead.
  kit::bare_column(*header_box_)->addWidget(header_);
  header_->close().setObjectName(object_name(model::Ctl(model::CtlKind::NewsClose)));
  column().addWidget(header_box_);
  // The area takes the height the header leaves.
  column().addWidget(area_, 1);
  auto* list = kit::bare_column(*list_);
  list->addWidget(status_);
  list->addStretch(1);
  // The scroll area takes ownership of the list, and Qt asks that the list has its layout by this
  // time.
  area_->setWidget(list_);
  list_->installEventFilter(this);
  // The area gives its content a filled background; the list lies on the sheet.
  list_->setAutoFillBackground(false);
}

bool NewsView::eventFilter(QObject* watched, QEvent* event) {
  // A change in the list does not reach the sheet through the scroll area by itself. Telling the
  // area that its hint changed sends a layout request up to the sheet, where DialogView's filter
  // places the sheet again.
  if (watched == list_ && event->type() == QEvent::LayoutRequest) area_->updateGeometry();
  // The sheet is watched by the same object, so its events have to go on to the base class.
  return DialogView::eventFilter(watched, event);
}

void NewsView::render_entry(const Ctx& ctx, Entry& shown, const changelog::Entry& entry, std::string_view fallback) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  shown.box->layout()->setSpacing(dialog_px(l.gap_tiny));
  // Entry holds no pointer to the heading row, so it is reached as the parent of the version text.
  shown.version->parentWidget()->layout()->setSpacing(dialog_px(l.gap_small));
  shown.version->render(ctx, tr.r("ui.news.version", {{"version", entry.version}}), p.ink, ctx.font_strong,
                        l.text_large);
  kit::show_if(*shown.date, entry.date.has_value());
  if (entry.date) {
    shown.date->render(ctx, tr.ymd(entry.date->year, entry.date->month, entry.date->day), p.muted, ctx.font_regular,
                       l.text_small);
  }
  const auto& notes = entry.notes_in(ctx.model.state.language, fallback);
  auto* column = static_cast<QVBoxLayout*>(shown.notes->layout());
  column->setSpacing(dialog_px(l.gap_tiny));
  while (shown.lines.size() > notes.size()) {
    // Bullet and note share one line widget; deleting that parent removes both.
    delete shown.lines.back().first->parentWidget();
    shown.lines.pop_back();
  }
  while (shown.lines.size() < notes.size()) {
    auto* line = new QWidget;
    auto* row = kit::bare_row(*line);
    auto* bullet = new kit::Text;
    auto* note = new WrappedText;
    // Aligned to the top, the bullet stays beside the first line of a note that wraps.
    row->addWidget(bullet, 0, Qt::AlignTop);
    row->addWidget(note, 1);
    column->addWidget(line);
    shown.lines.emplace_back(bullet, note);
  }
  for (std::size_t i = 0; i < notes.size(); ++i) {
    shown.lines[i].first->parentWidget()->layout()->setSpacing(dialog_px(l.gap_small));
    shown.lines[i].first->render(ctx, tr.r("ui.news.bullet"), p.muted, ctx.font_regular, l.text);
    shown.lines[i].second->render(ctx, notes[i], p.ink, ctx.font_regular, l.text);
  }
}

void NewsView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& news = ctx.model.news;
  if (news) {
    const text::Tr tr = ctx.tr();
    // No bottom margin here: the space under the header is the top margin of the list, so it
    // scrolls away with the text.
    header_box_->layout()->setContentsMargins(dialog_px(l.pad), dialog_px(l.pad), dialog_px(l.pad), 0);
    header_->render(ctx, tr.r("ui.news.title", {{"version", news->title}}),
                    Close{model::Ctl(model::CtlKind::NewsClose), model::Msg(model::msg::Dismiss{})});
    auto* column = static_cast<QVBoxLayout*>(list_->layout());
    column->setSpacing(dialog_px(l.gap_mid));
    column->setContentsMargins(dialog_px(l.pad), dialog_px(l.gap), dialog_px(l.pad), dialog_px(l.pad));
    // Loading with entries already present shows the status above them; without entries it stands
    // alone.
    const bool status = news->loading || news->entries.empty();
    kit::show_if(*status_, status);
    if (status) {
      status_->render(ctx, tr.r(news->loading ? "ui.news.loading" : "ui.news.empty"), ctx.pal.muted,
                      ctx.font_regular, l.text);
    }
    while (entries_.size() > news->entries.size()) {
      delete entries_.back().box;
      entries_.pop_back();
    }
    while (entries_.size() < news->entries.size()) {
      // The struct holds bare pointers and is copied into entries_. The widgets belong to the box
      // once they are in its layout, so deleting the box later frees them all.
      Entry entry{new QWidget, new kit::Text, new kit::Text, new QWidget, {}};
      auto* box = kit::bare_column(*entry.box);
      auto* heading = new QWidget;
      auto* heading_row = kit::bare_row(*heading);
      heading_row->addWidget(entry.version, 0, Qt::AlignBottom);
      heading_row->addWidget(entry.date, 0, Qt::AlignBottom);
      heading_row->addStretch(1);
      box->addWidget(heading);
      box->addWidget(entry.notes);
      kit::bare_column(*entry.notes);
      // The status text is first and the stretch last. With no entries yet the count is 2, so the
      // first box goes in at index 1, between them.
      column->insertWidget(column->count() - 1, entry.box);
      entries_.push_back(entry);
    }
    const auto& languages = ctx.model.registry.defaults().app.languages;
    // The first configured language is the one handed on for the notes besides the current one; an
    // empty list gives an empty name.
    const std::string fallback = languages.empty() ? std::string() : languages.front();
    // The two loops above made both lists equally long, so one index serves both.
    for (std::size_t i = 0; i < entries_.size(); ++i) render_entry(ctx, entries_[i], news->entries[i], fallback);
    apply_scroller(*area_, style::scroller(ctx.pal.border));
    // The area measures its content in sizeHint, so it has to be asked again after the texts
    // changed and before the sheet is placed.
    area_->updateGeometry();
  }
  // The header and the list pad themselves: the list's scroll bar runs along the sheet's edge.
  place(ctx, news.has_value(), l.content, 0, 0);
}

// ---- the master password

MasterMode master_mode(const model::MasterForm& form) {
  // Change wins when both flags are set.
  if (form.change) return MasterMode::Change;
  return form.setup ? MasterMode::Setup : MasterMode::Unlock;
}

std::vector<model::Field> master_fields(MasterMode mode) {
  using model::Field;
  // The order matters: render uses a field's position in this list as its position on the sheet.
  switch (mode) {
    case MasterMode::Setup:
      return {Field::Master, Field::MasterRepeat};
    case MasterMode::Unlock:
      return {Field::Master};
    case MasterMode::Change:
      return {Field::MasterCurrent, Field::Master, Field::MasterRepeat};
  }
  // Reached only by a value outside the enum.
  return {};
}

bool master_ok(const model::MasterForm& form) {
  // With no work running, a new password alone is enough for setup and unlock, while a change also
  // needs the current one. The repeated password is not looked at here, so a mismatch does not
  // disable the button.
  return !form.busy && !form.master.empty() && (master_mode(form) != MasterMode::Change || !form.current.empty());
}

MasterPasswordView::MasterPasswordView(Emit emit, QWidget* parent)
    : DialogView(std::move(emit), parent),
      header_(new DialogHeader(this->emitter())),
      hint_(new WrappedText),
      inputs_(new QWidget),
      error_(new WrappedText),
      busy_(new kit::Text),
      buttons_(new ButtonRow(this->emitter(), 2)) {
  column().addWidget(header_);
  header_->close().setObjectName(object_name(model::Ctl(model::CtlKind::DialogClose)));
  column().addWidget(hint_);
  kit::bare_column(*inputs_);
  column().addWidget(inputs_);
  column().addWidget(error_);
  column().addWidget(busy_);
  column().addWidget(buttons_);
  buttons_->button(0).setObjectName(object_name(model::Ctl(model::CtlKind::MasterCancel)));
  buttons_->button(1).setObjectName(object_name(model::Ctl(model::CtlKind::MasterOk)));
}

SecretInput* MasterPasswordView::input(model::Field field) const {
  const auto found = shown_.find(field);
  // Null means the field does not belong to the mode shown or the form is closed.
  return found == shown_.end() ? nullptr : found->second;
}

void MasterPasswordView::drop_inputs(const std::vector<model::Field>& keep) {
  for (auto it = shown_.begin(); it != shown_.end();) {
    if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
      ++it;
      continue;
    }
    // Emptied first: the toolkit's own copy of the text goes with the widget's buffer.
    it->second->clear();
    delete it->second;
    // erase() returns the next element, which keeps the loop valid, and input() no longer finds
    // the deleted widget.
    it = shown_.erase(it);
  }
}

void MasterPasswordView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const auto& form = ctx.model.master;
  if (!form) {
    // An empty list keeps nothing: closing removes every input, and the next opening makes new
    // ones.
    drop_inputs({});
    place(ctx, false, l.content, l.pad, l.gap);
    return;
  }
  const text::Tr tr = ctx.tr();
  const MasterMode mode = master_mode(*form);
  static constexpr std::array<std::string_view, 3> kTitles = {"ui.keys.master_setup", "ui.keys.master_unlock",
                                                              "ui.keys.master_change"};
  static constexpr std::array<std::string_view, 3> kHints = {
      "ui.keys.master_setup_hint", "ui.keys.master_unlock_hint", "ui.keys.master_change_hint"};
  // The mode's value is the index into both tables, so their order, setup, unlock, change, has to
  // match the enum.
  const auto index = static_cast<std::size_t>(mode);
  header_->render(ctx, tr.r(kTitles[index]),
                  Close{model::Ctl(model::CtlKind::DialogClose), model::Msg(model::msg::Dismiss{})});
  hint_->render(ctx, tr.r(kHints[index]), p.muted, ctx.font_regular, l.text);

  const std::vector<model::Field> fields = master_fields(mode);
  // Going from setup to unlock deletes the repeat input and keeps the main one, so a field found
  // in both modes stays the same widget.
  drop_inputs(fields);
  auto* column = static_cast<QVBoxLayout*>(inputs_->layout());
  column->setSpacing(dialog_px(l.gap));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const model::Field field = fields[i];
    // Looking up an absent field inserts a null pointer. The reference lets the new input be
    // stored straight into the map.
    SecretInput*& input = shown_[field];
    const bool made = input == nullptr;
    if (made) {
      input = new SecretInput(emitter());
      // The handlers are set once, when the input is made. They hold copies of the emitter and the
      // field, because they outlive this pass of the loop.
      input->on_press([emit = emitter(), field] { emit(model::msg::Focus{model::Ctl::input(field)}); });
      input->on_key([emit = emitter()](std::uint64_t value) { emit(model::msg::Key{value}); });
    }
    // Kept in the mode's order whatever order they were made in.
    column->insertWidget(static_cast<int>(i), input);
    // These defaults fit Field::Master; the branches below replace them for the other two. In a
    // change the main field only gets another placeholder, as it then takes the new password.
    std::string_view placeholder = "ui.keys.master";
    // A pointer, so that choosing the text makes no further copy of the password.
    const model::SecretText* text = &form->master;
    if (field == model::Field::MasterRepeat) {
      placeholder = "ui.wizard.password_repeat";
      text = &form->repeat;
    } else if (field == model::Field::MasterCurrent) {
      placeholder = "ui.keys.master_current";
      text = &form->current;
    } else if (mode == MasterMode::Change) {
      placeholder = "ui.keys.master_new";
    }
    input->render(ctx, tr.r(placeholder), *text, field, l.text, l.gap,
                  [field](model::SecretText typed) { return master_message(field, std::move(typed)); });
    input->setFixedHeight(dialog_px(l.target));
    // The model's focus effect came before the input existed: a new input takes it now.
    if (made && ctx.model.focus == model::Ctl::input(field)) input->setFocus(Qt::OtherFocusReason);
  }

  kit::show_if(*error_, form->error.has_value());
  if (form->error) error_->render(ctx, *form->error, p.danger, ctx.font_regular, l.text);
  kit::show_if(*busy_, form->busy);
  if (form->busy) busy_->render(ctx, tr.r("ui.keys.master_busy"), p.muted, ctx.font_regular, l.text);

  buttons_->layout()->setSpacing(dialog_px(l.gap_small));
  buttons_->button(0).render(ctx, tr.r("ui.cancel"), model::Ctl(model::CtlKind::MasterCancel),
                             model::Msg(model::msg::Dismiss{}), kit::Tone::Secondary, kit::Size::Back,
                             kit::Width::shrink());
  // While the form is busy or incomplete the button gets no message to send, which also keeps a
  // second submit from going out during the first.
  std::optional<model::Msg> ok;
  if (master_ok(*form)) ok = model::Msg(model::msg::Dialog{model::dialog_msg::MasterSubmit{}});
  buttons_->button(1).render(ctx, tr.r("ui.keys.master_ok"), model::Ctl(model::CtlKind::MasterOk), std::move(ok),
                             kit::Tone::Primary, kit::Size::Back, kit::Width::shrink());
  place(ctx, true, l.content, l.pad, l.gap);
}

// ---- the layer

DialogLayer::DialogLayer(Emit emit, QWidget& over)
    : QWidget(&over),
      confirm_(new ConfirmView(emit)),
      collision_(new CollisionView(emit)),
      volume_(new VolumeSizeView(emit)),
      news_(new NewsView(emit)),
      master_(new MasterPasswordView(emit)),
      summary_(new SummaryView(emit)) {
  auto* stack = new QGridLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  // All views share cell 0, 0, so each fills the whole layer. They start hidden, and render shows
  // at most one.
  for (QWidget* view : std::initializer_list<QWidget*>{confirm_, collision_, volume_, news_, master_, summary_}) {
    stack->addWidget(view, 0, 0);
    view->hide();
  }
  // The filter sees only later resizes, so the starting size is copied here.
  setGeometry(over.rect());
  over.installEventFilter(this);
  hide();
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
  // The layer lies over its parent without being in that parent's layout, so it has to follow the
  // size itself.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void DialogLayer::render(const Ctx& ctx, std::optional<Dialog> dialog) {
  const auto shows = [&](Dialog which, QWidget& view) {
    // An empty optional equals no dialog, so every view is hidden then.
    const bool on = dialog == which;
    kit::show_if(view, on);
    return on;
  };
  // The view is switched on before it renders, and the views not asked for are skipped, so they
  // cost no work.
  if (shows(Dialog::Confirm, *confirm_)) confirm_->render(ctx);
  if (shows(Dialog::Collision, *collision_)) collision_->render(ctx);
  if (shows(Dialog::Volume, *volume_)) volume_->render(ctx);
  if (shows(Dialog::News, *news_)) news_->render(ctx);
  // The master form renders when closed too: that is when its inputs go.
  if (shows(Dialog::Master, *master_) || !ctx.model.master) master_->render(ctx);
  if (shows(Dialog::Summary, *summary_)) summary_->render(ctx);
  // None, or a value besides these six, hides the whole layer; left visible, it would lie over the
  // window and take its presses.
  const bool mine = dialog == Dialog::Confirm || dialog == Dialog::Collision || dialog == Dialog::Volume ||
                    dialog == Dialog::News || dialog == Dialog::Master || dialog == Dialog::Summary;
  kit::show_if(*this, mine);
  // Raised on each render, since a sibling widget created or raised in the meantime would lie on
  // top of the dialog.
  if (mine) raise();
}

void DialogLayer::operation(const Ctx& ctx, std::uint8_t kind) {
  (void)run_operation(*news_, widget_operation(kind, ctx.layout));
}

}  // namespace app::ui
