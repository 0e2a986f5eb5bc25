/*
 * Turns the password store's view in the model into widgets. The constructors build a fixed tree
 * once, and each render sets texts, messages and visibility again from the model, so what is on
 * screen follows from the last Ctx. keys_notice reduces the store's flags to one state, which
 * decides whether the notice, the unlock button or the list appears; the footer reads the flags
 * itself. The buttons change nothing here: each is given a dialog message, and the result shows at
 * a later render. Dates are worked out at render too, from the saved time and the live offset.
 */
#include "app/shell/keys_view.hpp"

#include "app/shell/names.hpp"
#include "app/shell/overlay.hpp"
#include "core-log/time.hpp"

#include <QBoxLayout>

#include <chrono>
#include <limits>

namespace app::ui {

namespace {

using core_keys::StoreKind;
using model::Ctl;
using model::CtlKind;
namespace dm = model::dialog_msg;

constexpr std::int64_t kDaySeconds = 86400;
constexpr std::uint8_t kArchiveBoxIcon = 6;

// Wraps a dialog message in the model's outer message type, the form the buttons and rows here are
// given.
model::Msg keys_dialog(model::DialogMsg message) { return model::Msg(model::msg::Dialog{std::move(message)}); }

// Division in C++ rounds toward zero, so times before 1970 need a step down. -1 second gives
// quotient 0 and remainder -1, hence day -1; -86400 gives -1 with no remainder and stays -1.
std::int64_t day_of(std::int64_t seconds) {
  const std::int64_t day = seconds / kDaySeconds;
  return seconds % kDaySeconds < 0 ? day - 1 : day;
}

}  // namespace

// The offset is added before the cut into days, so the date can differ from the UTC one: 84600
// seconds (23:30) with an offset of 3600 gives 88200, which is day 1, 2 January 1970.
std::string local_ymd(const registry::Registry& registry, const registry::Live& clock, std::int64_t at) {
  const std::int64_t seconds = core_log::time::split(core_log::Instant(std::chrono::nanoseconds(at))).secs;
  std::int64_t local = 0;
  // On overflow the builtin stores a wrapped value, which would land at the other end of the
  // calendar. A sum overflows only when both parts have the same sign, so the sign of seconds
  // tells which limit to use.
  if (__builtin_add_overflow(seconds, clock.utc_offset(seconds), &local))
    local = seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  const auto civil = core_log::time::civil_from_days(day_of(local));
  return text::Tr(registry).ymd(civil.year, civil.month, civil.day);
}

std::string key_saved_on(const registry::Registry& registry, const registry::Live& clock, std::int64_t saved) {
  return text::Tr(registry).r("ui.keys.saved_on", {{"date", local_ymd(registry, clock, saved)}});
}

// The order of the tests is the priority: a file both damaged and locked is Broken, so no unlock
// button is offered for it. The damaged and locked flags count only for a file store; with another
// kind that is not Off, just the saved list decides.
KeysNotice keys_notice(const core_keys::View& view) {
  const bool file = view.kind == StoreKind::File;
  if (view.kind == StoreKind::Off) return KeysNotice::Off;
  if (file && view.damaged) return KeysNotice::Broken;
  // A store that was never set up has nothing to unlock: it lists what it holds, or nothing.
  if (file && view.locked && view.has_master) return KeysNotice::Locked;
  return view.saved.empty() ? KeysNotice::Empty : KeysNotice::List;
}

// ---- one saved password

KeyRow::KeyRow(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent), icon_(new kit::Icon), name_(new kit::Text), date_(new kit::Text) {
  auto* row = kit::bare_row(*this);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  // The stretch gives the name all spare width and keeps the date at the far end.
  row->addWidget(name_, 1);
  row->addWidget(date_);
  // Ignored drops the name's size hint, so a long name cannot force the row wider; it takes what
  // the icon and date leave.
  name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Inside a button a label paints with the button's text colour unless told otherwise.
  date_->setForegroundRole(QPalette::WindowText);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A row widget may show a different entry after the list changes, so everything that depends on
// the index or the entry is set again on every call.
void KeyRow::render(const Ctx& ctx, std::size_t index, const core_keys::Saved& entry) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  setObjectName(object_name(Ctl(CtlKind::KeyRow, index)));
  setFixedHeight(layer::px(l.row));
  layout()->setContentsMargins(layer::px(l.pad), 0, layer::px(l.pad), 0);
  layout()->setSpacing(layer::px(l.gap));
  // Selection is tested per row, but the focus test names no index, so all rows get the same
  // answer to it.
  set_style(ctx.look(), style::Button::ListRow,
            style::Flags{index == ctx.model.keys_index, false, kit::is_focused(ctx, Ctl(CtlKind::KeyRow))});
  // A click only sends the index. The highlight moves once the model's keys_index has changed and
  // the row is rendered again.
  set_message(keys_dialog(dm::KeySelect{index}));
  icon_->render(ctx, kArchiveBoxIcon, p.muted, l.icon);
  name_->render(ctx, shown_name(entry.name), p.ink, ctx.font_regular, l.text);
  date_->render(ctx, key_saved_on(ctx.model.registry, ctx.model.registry.live(), entry.saved), p.muted,
                ctx.font_regular, l.text_small);
}

// ---- the section

KeysSection::KeysSection(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(emit),
      header_(new SectionHeader),
      lock_(new kit::Button(emit)),
      notice_(new kit::Text),
      hint_(new kit::Text),
      unlock_(new kit::Button(emit)),
      card_(new BoxWidget),
      scroll_(new ListScroll),
      list_buttons_(new QWidget),
      forget_(new kit::Button(emit)),
      forget_all_(new kit::Button(emit)),
      error_(new kit::Text),
      footer_(new QWidget),
      change_(new kit::Button(emit)),
      reset_(new kit::Button(emit)),
      where_(new kit::Text) {
  // The children are created without a parent; the layouts they join hand them to the widget they
  // belong in, and Qt then deletes them with it.
  auto* column = kit::bare_column(*this);
  header_->add(lock_);
  column->addWidget(header_);
  column->addWidget(notice_);
  column->addWidget(hint_);
  // The alignment keeps the button at its own width instead of stretching it across the column.
  column->addWidget(unlock_, 0, Qt::AlignLeading);
  column->addWidget(card_);
  column->addWidget(list_buttons_);
  column->addWidget(error_);
  column->addWidget(footer_);
  // The last stretch takes the spare height, so the parts stay packed at the top when others are
  // hidden.
  column->addStretch(1);
  kit::bare_column(*card_)->addWidget(scroll_);
  auto* buttons = kit::bare_row(*list_buttons_);
  buttons->addWidget(forget_);
  buttons->addWidget(forget_all_);
  buttons->addStretch(1);
  auto* footer = kit::bare_row(*footer_);
  footer->addWidget(change_);
  footer->addWidget(reset_);
  footer->addWidget(where_);
  footer->addStretch(1);
  // These names carry no index and can be set once; a row's name depends on its place, so
  // KeyRow::render sets it.
  lock_->setObjectName(object_name(Ctl(CtlKind::KeysLock)));
  unlock_->setObjectName(object_name(Ctl(CtlKind::KeysUnlock)));
  forget_->setObjectName(object_name(Ctl(CtlKind::KeyForget)));
  forget_all_->setObjectName(object_name(Ctl(CtlKind::KeyForgetAll)));
  change_->setObjectName(object_name(Ctl(CtlKind::KeysChange)));
  reset_->setObjectName(object_name(Ctl(CtlKind::KeysReset)));
}

void KeysSection::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const auto& messages = ctx.model.registry.messages();
  const core_keys::View& view = ctx.model.keys.view;
  const bool file = view.kind == StoreKind::File;
  // The cast relies on the constructor having installed a box layout through bare_column.
  static_cast<QBoxLayout*>(layout())->setSpacing(layer::px(l.gap));
  header_->render(ctx, 4);
  kit::show_if(*lock_, file && !view.locked);
  lock_->render(ctx, messages.text("ui.keys.lock"), Ctl(CtlKind::KeysLock), keys_dialog(dm::KeysLock{}),
                kit::Tone::Quiet, kit::Size::Bar, kit::Width::shrink());

  const KeysNotice shown = keys_notice(view);
  std::string_view notice;
  switch (shown) {
    case KeysNotice::Off:
      notice = ctx.model.registry.live().layout.is_portable() ? "ui.keys.off_portable" : "ui.keys.off";
      break;
    case KeysNotice::Broken: notice = "ui.keys.broken"; break;
    case KeysNotice::Locked: notice = "ui.keys.locked"; break;
    case KeysNotice::Empty: notice = "ui.keys.empty"; break;
    case KeysNotice::List: break;
  }
  // A store that cannot keep passwords says so in its message; "tick Remember password" would be
  // advice that cannot work.
  const bool empty_hint = shown == KeysNotice::Empty && !ctx.model.keys_message;
  // With an empty store and a message from it, both the notice and the hint are hidden, and only
  // the error text below speaks.
  if (shown == KeysNotice::Empty && !empty_hint) notice = {};
  kit::show_if(*notice_, !notice.empty());
  notice_->render(ctx, messages.text(notice), p.muted, ctx.font_regular,
                  shown == KeysNotice::Empty ? l.text_large : l.text);
  kit::show_if(*hint_, empty_hint);
  hint_->render(ctx, messages.text("ui.keys.hint"), p.muted, ctx.font_regular, l.text);
  kit::show_if(*unlock_, shown == KeysNotice::Locked);
  unlock_->render(ctx, messages.text("ui.keys.unlock"), Ctl(CtlKind::KeysUnlock), keys_dialog(dm::KeysUnlock{}),
                  kit::Tone::Primary, kit::Size::Back, kit::Width::shrink());

  kit::show_if(*card_, shown == KeysNotice::List);
  kit::show_if(*list_buttons_, shown == KeysNotice::List);
  // In other states the rows are left as they were, hidden with the card, so rows() may still hold
  // those of an earlier list.
  if (shown == KeysNotice::List) render_list(ctx);

  kit::show_if(*error_, ctx.model.keys_message.has_value());
  if (ctx.model.keys_message) error_->render(ctx, *ctx.model.keys_message, p.danger, ctx.font_regular, l.text);
  render_footer(ctx);
}

void KeysSection::render_list(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  const auto& saved = ctx.model.keys.view.saved;
  card_->set_box(style::card(ctx.look()));
  apply_scroller(*scroll_, style::scroller(ctx.pal.line));
  // This is an upper limit, not a fixed height: a short list may take less.
  scroll_->setMaximumHeight(layer::px(l.row * l.list_rows));
  // Rows are made long after construction, which is why emit_ is kept. The loop below indexes
  // rows_ unchecked, so keep must leave at least one row per saved entry.
  scroll_->keep(rows_, saved.size(), [this] { return new KeyRow(emit_); });
  for (std::size_t i = 0; i < saved.size(); ++i) rows_[i]->render(ctx, i, saved[i]);
  list_buttons_->layout()->setSpacing(layer::px(l.gap_small));
  // Unlike KeySelect, this message carries no index, so the button itself does not say which entry
  // is meant.
  forget_->render(ctx, messages.text("ui.keys.forget"), Ctl(CtlKind::KeyForget), keys_dialog(dm::KeyForget{}),
                  kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
  forget_all_->render(ctx, messages.text("ui.keys.forget_all"), Ctl(CtlKind::KeyForgetAll),
                      keys_dialog(dm::KeyForgetAll{}), kit::Tone::Quiet, kit::Size::Bar, kit::Width::shrink());
}

void KeysSection::render_footer(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& messages = ctx.model.registry.messages();
  const core_keys::View& view = ctx.model.keys.view;
  const bool file = view.kind == StoreKind::File;
  kit::show_if(*footer_, view.kind != StoreKind::Off);
  footer_->layout()->setSpacing(layer::px(l.gap_small));
  // The master-password commands only where there is a master password or a file to reset.
  const bool commands = file && (view.has_master || view.damaged);
  // A master password shows both commands, a damaged file without one shows only reset, and a file
  // with neither shows just the text on where passwords are kept.
  kit::show_if(*change_, commands && view.has_master);
  kit::show_if(*reset_, commands);
  change_->render(ctx, messages.text("ui.keys.change"), Ctl(CtlKind::KeysChange), keys_dialog(dm::KeysChangeMaster{}),
                  kit::Tone::Quiet, kit::Size::Bar, kit::Width::shrink());
  reset_->render(ctx, messages.text("ui.keys.reset"), Ctl(CtlKind::KeysReset), keys_dialog(dm::KeysReset{}),
                 kit::Tone::Quiet, kit::Size::Bar, kit::Width::shrink());
  // Every kind other than File takes the second text; for Off that does not matter, since the
  // whole footer is hidden.
  where_->render(ctx, messages.text(file ? "ui.keys.where_file" : "ui.keys.where_os"), ctx.pal.muted,
                 ctx.font_regular, l.text_small);
}

}  // namespace app::ui
