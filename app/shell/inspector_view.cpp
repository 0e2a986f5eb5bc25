/*
 * Draws the panel with the details of one archive and redraws it in place. The constructors build
 * the fixed widget tree; the `render` methods then fill in texts, colours, spacing and visibility
 * from the `Ctx` and the `ArchiveView`, so they can run again on the same widgets.
 * `ArchiveInspector::render` takes the tab from `ctx.model.section`, fills just that tab, and then
 * the suggestion below it. The model is read here and not changed: the buttons are given messages
 * and the `Emit` from the constructor. Risk lines and history rows vary in number, so they are
 * created on demand and hidden, not deleted, when fewer are needed.
 */
#include "app/shell/inspector_view.hpp"

#include "app/actions/actions.hpp"
#include "app/shell/advanced_view.hpp"
#include "app/shell/archive_panel.hpp"
#include "app/shell/history_view.hpp"
#include "app/shell/keys_view.hpp"
#include "app/shell/names.hpp"
#include "core-log/time.hpp"
#include "core-ops/util.hpp"

#include <QBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

// Layout sizes are floats and Qt wants whole pixels. Rounds to the nearest, halves away from zero:
// 12.4 gives 12 and 12.5 gives 13.
int inspector_px(float value) { return static_cast<int>(std::lround(value)); }

// In tab order: the index is the value compared with `ctx.model.section` and sent by the tab's
// button, so 0, 1 and 2 must stay in step with the branches in `ArchiveInspector::render`.
constexpr std::array<std::string_view, 3> kTabKeys = {"ui.advanced.tab_state", "ui.advanced.tab_protect",
                                                      "ui.advanced.tab_history"};
// The id the test-again button sends in `msg::Action`. The volume buttons get theirs by casting
// `actions::Action`; this one is written out, so a renumbering there has to be carried over by
// hand.
constexpr std::uint8_t kTestAction = 3;
// When this key is among the risks of the first risky name, `RiskBox` swaps its general title and
// list for a dedicated title and one explanation.
constexpr std::string_view kDoubleExtension = "warn.name_double_ext";
// The local calendar date of `t` (nanoseconds since 1970 UTC) by "ui.date".
std::string local_date(const Ctx& ctx, std::int64_t t) {
  return local_ymd(ctx.model.registry, ctx.model.registry.live(), t);
}

// The time the archive was last tested; none while it has not been, or without a time.
std::optional<std::int64_t> tested_at(const model::Health& health) {
  // A zero `at` counts as no time; without this check the panel would show a date in 1970.
  if (const auto* intact = std::get_if<model::health::Intact>(&health); intact != nullptr && intact->at != 0) {
    return intact->at;
  }
  if (const auto* damaged = std::get_if<model::health::Damaged>(&health); damaged != nullptr && damaged->at != 0) {
    return damaged->at;
  }
  return std::nullopt;
}

// "docs/a.txt" gives "a.txt", a path without a slash comes back whole, and "docs/" gives an empty
// string.
std::string after_last_slash(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A text that may take several lines: its height follows its width.
void let_wrap(kit::Text& text) {
  // Wrapping alone is not enough: a height limit left on the text would cut off the second line,
  // so both limits are lifted as well. The callers apply this again after rendering a text, so
  // that it holds whatever the render has set.
  text.setWordWrap(true);
  text.setMinimumHeight(0);
  text.setMaximumHeight(QWIDGETSIZE_MAX);
  // As wide as the panel lets it be, and as tall as its lines at that width.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  // Set only when it differs, so that repeated drawings leave an unchanged policy alone.
  if (text.sizePolicy() != policy) text.setSizePolicy(policy);
}

}  // namespace

// For 10 recovery bytes of 70, the data is 60 and (1000 + 30) / 60 gives 17, the nearest to 16.67.
// The share is of the data without the record, not of the whole file, so it can exceed 100.
std::optional<std::uint64_t> recovery_percent(const core_ops::InfoOut& info) {
  const std::uint64_t r = info.recovery_bytes;
  const std::uint64_t t = info.physical_bytes;
  // With r below t, the subtraction further down cannot wrap around and the divisor is at least 1.
  // An archive that has areas but zero recovery bytes passes and yields 0, not none.
  if (info.recovery_areas == 0 || r >= t) return std::nullopt;
  // In a wider type: r × 100 does not fit 64 bits for the largest counts.
  __extension__ typedef unsigned __int128 Wide;
  const std::uint64_t data = t - r;
  // Adding half the divisor before the integer division turns truncation into rounding to the
  // nearest.
  return static_cast<std::uint64_t>((Wide{r} * 100 + data / 2) / data);
}

std::string short_hash(std::string_view hex, std::size_t chars) {
  // With `chars` 8, a text of up to 16 characters stays whole, and 64 characters become the first
  // 8, the ellipsis and the last 8. The check also keeps the two parts from overlapping and the
  // subtraction below from wrapping around.
  if (hex.size() <= chars * 2) return std::string(hex);
  // The three bytes are "…" in UTF-8.
  return std::string(hex.substr(0, chars)) + "\xE2\x80\xA6" + std::string(hex.substr(hex.size() - chars));
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Passing both ends makes paths of different length unequal instead of reading past the shorter
  // one. Only the written components count and the disk is not asked: "a//b" equals "a/b", but
  // "a/../b" differs from "b", and a link differs from its target.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- risky names

RiskBox::RiskBox(QWidget* parent)
    : BoxWidget(parent), title_(new kit::Text), texts_box_(new QWidget), count_(new kit::Text) {
  // The children are created without a parent; adding them to a layout of this box makes Qt
  // reparent them, and they are deleted with it. `texts_box_` has a column of its own so that
  // texts added later by `render` stay between the title and the count.
  auto* column = kit::bare_column(*this);
  column->addWidget(title_);
  column->addWidget(texts_box_);
  column->addWidget(count_);
  kit::bare_column(*texts_box_);
  let_wrap(*title_);
}

std::vector<QString> RiskBox::lines() const {
  std::vector<QString> shown;
  for (const auto* text : texts_) {
    // `isVisibleTo` asks whether the text would show if this box did, so the answer is right even
    // while the box or its window is not on screen. Spare texts from an earlier, longer warning
    // are hidden and thus skipped.
    if (text->isVisibleTo(this)) shown.push_back(text->text());
  }
  if (count_->isVisibleTo(this)) shown.push_back(count_->text());
  return shown;
}

void RiskBox::render(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const auto& nodes = archive.browser.tree().nodes();
  // A change in the listing number, the address of the nodes or their count causes a new scan.
  // Nodes altered in place with all three unchanged would not be noticed.
  if (scanned_listing_ != archive.listing || scanned_ != nodes.data() || scanned_count_ != nodes.size()) {
    // The name checks are the costly part: once per listing, not per drawing.
    scanned_listing_ = archive.listing;
    scanned_ = nodes.data();
    scanned_count_ = nodes.size();
    auto rows = risk_rows(nodes, ctx.model.registry);
    risky_ = rows.size();
    // Cleared first, or a listing without risky names would keep the warning of the one before.
    // What is kept is the path and the message keys, not finished texts, so each drawing
    // translates anew and follows a change of language.
    first_.reset();
    if (!rows.empty()) first_ = std::move(rows.front());
  }
  kit::show_if(*this, first_.has_value());
  // Everything below reads `first_`. The texts of a hidden box stay as they were until a risky
  // name turns up again.
  if (!first_) return;
  set_box(style::warning_box(ctx.look()));
  const int pad = inspector_px(l.gap);
  layout()->setContentsMargins(pad, pad, pad, pad);
  layout()->setSpacing(inspector_px(l.xs));
  texts_box_->layout()->setSpacing(inspector_px(l.xs));
  const text::Tr tr = ctx.tr();
  const std::string name = shown_name(after_last_slash(first_->path));
  const bool double_extension =
      std::find(first_->keys.begin(), first_->keys.end(), kDoubleExtension) != first_->keys.end();

  std::vector<std::string> lines;
  // The double extension outranks the other risks: its single body replaces their lines and the
  // hint. A name with two other risks gives three lines, one for each key and the hint.
  if (double_extension) {
    lines.push_back(tr.r("ui.archive.risk_double_ext_body", {{"name", name}}));
  } else {
    for (const std::string& key : first_->keys) lines.push_back(tr.r(key, {{"name", name}}));
    lines.push_back(tr.r("ui.archive.risk_hint"));
  }
  title_->render(ctx, tr.r(double_extension ? "ui.archive.risk_double_ext" : "ui.archive.risk_title"), p.warn_ink,
                 ctx.font_strong, l.text);
  let_wrap(*title_);
  // The cast relies on the constructor having given `texts_box_` its layout through `bare_column`.
  auto* column = static_cast<QVBoxLayout*>(texts_box_->layout());
  // The texts are a pool that grows and never shrinks: after a warning of three lines, one of a
  // single line reuses the first text and the loop below hides the other two.
  while (texts_.size() < lines.size()) {
    texts_.push_back(new kit::Text);
    column->addWidget(texts_.back());
  }
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    kit::show_if(*texts_[i], i < lines.size());
    if (i >= lines.size()) continue;
    texts_[i]->render(ctx, lines[i], p.warn_text, ctx.font_regular, l.text);
    let_wrap(*texts_[i]);
  }
  // Only the first risky name is spelled out, so the number appears when there are more. It is the
  // total, the named one included: three risky files show 3.
  kit::show_if(*count_, risky_ > 1);
  if (risky_ > 1) {
    count_->render(ctx, ctx.model.registry.messages().count("ui.files", risky_), p.warn_text, ctx.font_regular,
                   l.text_small);
  }
}

// ---- history rows

InspectorHistoryRow::InspectorHistoryRow(QWidget* parent)
    : QWidget(parent), op_(new kit::Text), when_(new kit::Text), status_(new kit::Text) {
  auto* row = kit::bare_row(*this);
  auto* column = new QWidget;
  auto* lines = kit::bare_column(*column);
  lines->addWidget(op_);
  lines->addWidget(when_);
  // The stretch of 1 gives the spare width to the label and time, which pushes the status to the
  // right edge; it is aligned to the top to sit level with the label.
  row->addWidget(column, 1);
  row->addWidget(status_, 0, Qt::AlignTop);
}

void InspectorHistoryRow::render(const Ctx& ctx, const core_log::history::Item& item) {
  const auto& l = ctx.layout;
  layout()->setSpacing(inspector_px(l.gap));
  const text::Tr tr = ctx.tr();
  // The row keeps no reference to `item`, so one row can show a different operation at each
  // drawing. The time shown is when the operation ended.
  op_->render(ctx, history_op_label(item.op, ctx.model.registry), ctx.pal.ink, ctx.font_regular, l.text);
  when_->render(ctx, tr.date_time(item.ended), ctx.pal.muted, ctx.font_regular, l.text_small);
  // Wording and colour are both derived from `item.state`, which keeps them in agreement.
  const std::string_view key = history_status_key(item.state);
  const Rgba colour = history_status_colour(ctx.pal, item.state);
  status_->render(ctx, tr.r(key), colour, ctx.font_regular, l.text_small);
}

// ---- the inspector

ArchiveInspector::ArchiveInspector(Emit emit, QWidget* parent)
    : BoxWidget(parent),
      emit_(std::move(emit)),
      tab_bar_(new BoxWidget),
      state_(new QWidget),
      badge_(new BoxWidget),
      badge_icon_(new kit::Icon),
      health_text_(new kit::Text),
      checked_on_(new kit::Text),
      risks_(new RiskBox),
      state_rows_(new PropertyRows),
      recovery_(new kit::Text),
      size_(new kit::Text),
      sha256_(new kit::Mono),
      check_again_(new kit::Button(emit_)),
      protection_(new QWidget),
      protection_rows_(new PropertyRows),
      join_(new kit::Button(emit_)),
      resplit_(new kit::Button(emit_)),
      history_(new QWidget),
      no_history_(new kit::Text),
      suggestion_(new BoxWidget),
      suggestion_text_(new kit::Text),
      suggest_add_(new kit::Button(emit_)),
      suggest_dismiss_(new kit::Button(emit_)) {
  // `emit_` is declared before the buttons in the class and so is set by the time they are
  // constructed with it; it has to stay ahead of them.
  auto* column = kit::bare_column(*this);
  column->addWidget(tab_bar_);
  auto* tabs = kit::bare_row(*tab_bar_);
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    tabs_[i] = new ui::Button(emit_);
    tab_labels_[i] = new kit::Text;
    // Inside a button a label paints in the button's text role: the tabs keep their own colours.
    tab_labels_[i]->setForegroundRole(QPalette::WindowText);
    auto* inside = kit::bare_row(*tabs_[i]);
    inside->addWidget(tab_labels_[i], 0, Qt::AlignCenter);
    // The name is made from the same `Ctl` that `render_tabs` uses for the focus check, so a tab
    // is known by one identity in both places.
    tabs_[i]->setObjectName(object_name(model::Ctl(model::CtlKind::InspectorTab, i)));
    tabs->addWidget(tabs_[i], 1);
  }

  // State: the badge beside its text, the test date, the risks, the rows and test again.
  auto* state = kit::bare_column(*state_);
  auto* health = new QWidget;
  auto* health_row = kit::bare_row(*health);
  kit::bare_row(*badge_)->addWidget(badge_icon_, 0, Qt::AlignCenter);
  health_row->addWidget(badge_);
  auto* health_lines = new QWidget;
  auto* lines = kit::bare_column(*health_lines);
  // The stretches above and below keep the one or two lines centred in height beside the badge.
  lines->addStretch(1);
  lines->addWidget(health_text_);
  lines->addWidget(checked_on_);
  lines->addStretch(1);
  health_row->addWidget(health_lines, 1);
  state->addWidget(health);
  state->addWidget(risks_);
  auto* hash = new QWidget;
  kit::bare_row(*hash)->addWidget(sha256_);
  // The order here fixes the rows: `render_state` passes its labels as recovery, size, checksum.
  // The casts give the list a single element type.
  for (QWidget* value : {static_cast<QWidget*>(recovery_), static_cast<QWidget*>(size_), hash}) {
    state_rows_->add(value);
  }
  state->addWidget(state_rows_);
  state->addWidget(check_again_);
  check_again_->setObjectName(object_name(model::Ctl(model::CtlKind::CheckAgain)));
  column->addWidget(state_);

  // Protection: the rows and the volume actions.
  auto* protection = kit::bare_column(*protection_);
  // Created in index order, so row i of `protection_rows_` holds the value that `ProtectionRow` i
  // names.
  for (auto*& value : protection_values_) {
    value = new kit::Text;
    protection_rows_->add(value);
  }
  protection->addWidget(protection_rows_);
  protection->addWidget(join_);
  protection->addWidget(resplit_);
  join_->setObjectName(object_name(model::Ctl(model::CtlKind::JoinVolumes)));
  resplit_->setObjectName(object_name(model::Ctl(model::CtlKind::ResplitVolumes)));
  column->addWidget(protection_);

  // History: the rows are made as needed.
  kit::bare_column(*history_)->addWidget(no_history_);
  column->addWidget(history_);

  auto* suggestion = kit::bare_column(*suggestion_);
  suggestion->addWidget(suggestion_text_);
  auto* buttons = new QWidget;
  auto* buttons_row = kit::bare_row(*buttons);
  buttons_row->addWidget(suggest_add_);
  buttons_row->addWidget(suggest_dismiss_);
  buttons_row->addStretch(1);
  suggestion->addWidget(buttons);
  suggest_add_->setObjectName(object_name(model::Ctl(model::CtlKind::SuggestAdd)));
  suggest_dismiss_->setObjectName(object_name(model::Ctl(model::CtlKind::SuggestDismiss)));
  column->addWidget(suggestion_);
  // Takes up the spare height, so the contents stay at the top in a tall panel.
  column->addStretch(1);
}

void ArchiveInspector::render(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  set_box(style::surface_plain(ctx.look()));
  const int pad = inspector_px(l.pad);
  layout()->setContentsMargins(pad, pad, pad, pad);
  layout()->setSpacing(inspector_px(l.gap_mid));
  render_tabs(ctx);
  // The tabs not chosen are hidden and not refreshed; they keep old contents until a render with
  // their section, which fills them then. A section above 2 would show no tab at all.
  const std::uint8_t tab = ctx.model.section;
  kit::show_if(*state_, tab == 0);
  kit::show_if(*protection_, tab == 1);
  kit::show_if(*history_, tab == 2);
  if (tab == 0) render_state(ctx, archive);
  if (tab == 1) render_protection(ctx, archive);
  if (tab == 2) render_history(ctx, archive);
  // Has to come before the width is worked out, because it gives the two buttons the labels their
  // size hints depend on.
  render_suggestion(ctx);
  // The inspector's width, or wider where the language's suggestion buttons need more side by side.
  const int buttons = suggest_add_->sizeHint().width() + inspector_px(l.gap_small) +
                      suggest_dismiss_->sizeHint().width() + 2 * inspector_px(l.gap) + 2 * pad;
  // The sum covers both buttons, the gap between them, and the padding of the suggestion and of
  // the panel on both sides. With buttons of 120 and 90, `gap_small` 8, `gap` 12 and `pad` 16 it
  // is 120 + 8 + 90 + 24 + 32 = 274, which wins over a layout width of 260.
  setFixedWidth(std::max(inspector_px(l.inspector - l.hairline), buttons));
}

void ArchiveInspector::render_tabs(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  tab_bar_->set_box(style::soft_box(ctx.look()));
  const int inset = inspector_px(l.gap_tiny);
  tab_bar_->layout()->setContentsMargins(inset, inset, inset, inset);
  tab_bar_->layout()->setSpacing(inset);
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    const bool current = ctx.model.section == i;
    const model::Ctl control(model::CtlKind::InspectorTab, i);
    tabs_[i]->setFixedHeight(inspector_px(l.control));
    tabs_[i]->set_style(ctx.look(), style::Button::Segment, style::Flags{current, kit::is_focused(ctx, control)});
    // The button sends the same index that `current` compares with `section`, so a press asks for
    // exactly this tab.
    tabs_[i]->set_message(model::Msg(model::msg::Section{static_cast<std::uint8_t>(i)}));
    tab_labels_[i]->render(ctx, ctx.tr().r(kTabKeys.at(i)), current ? p.ink : p.muted,
                           current ? ctx.font_medium : ctx.font_regular, l.text);
  }
}

void ArchiveInspector::render_state(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  state_->layout()->setSpacing(inspector_px(l.gap_mid));

  const HealthBadge health = health_badge(ctx, archive);
  badge_->set_box(style::pill(ctx.look(), health.colour, p.ground));
  badge_->setFixedSize(inspector_px(l.badge), inspector_px(l.badge));
  badge_icon_->render(ctx, health.icon.value_or(4), health.colour, l.icon);
  // Two steps up from the text is the row that holds the badge and the lines, as nested in the
  // constructor. Another widget put between them would make this set the spacing of the wrong
  // layout.
  health_text_->parentWidget()->parentWidget()->layout()->setSpacing(inspector_px(l.gap));
  kit::show_if(*health_text_, health.text.has_value());
  health_text_->render(ctx, health.text.value_or(""), health.colour, ctx.font_medium, l.text);
  const auto tested = tested_at(archive.health);
  kit::show_if(*checked_on_, tested.has_value());
  if (tested) {
    checked_on_->render(ctx, tr.r("ui.archive.checked_on", {{"date", local_date(ctx, *tested)}}), p.muted,
                        ctx.font_regular, l.text_small);
  }

  risks_->render(ctx, archive);

  // An archive without a `format` counts as `own`; only then does it get a label for the recovery
  // row and the test-again button.
  const bool own = !archive.format.has_value();
  std::string recovery = tr.r("ui.none");
  // Three outcomes: no `info` keeps the "none" text, a record gives its percentage, and `info`
  // without a record gives "no".
  if (archive.info) {
    const auto pct = recovery_percent(*archive.info);
    recovery = pct ? tr.r("ui.wizard.pct", {{"pct", std::to_string(*pct)}}) : tr.r("ui.no");
  }
  recovery_->render(ctx, recovery, p.ink, ctx.font_regular, l.text);
  size_->render(ctx, core_ops::util::human(archive.size, ctx.model.catalog), p.ink, ctx.font_regular, l.text);
  std::string hash;
  // An absent checksum means there is none to show, while a present but empty one means it is
  // still being loaded. Merging the two cases would lose that difference.
  if (!archive.checksum) {
    hash = tr.r("ui.none");
  } else if (archive.checksum->empty()) {
    hash = tr.r("ui.loading");
  } else {
    hash = short_hash(*archive.checksum, l.hash_chars);
  }
  sha256_->render(ctx, hash, p.ink, l.text_tiny);
  state_rows_->render(ctx, {own ? std::optional(tr.r("ui.advanced.recovery")) : std::nullopt,
                            tr.r("ui.advanced.size"), tr.r("ui.advanced.sha256")});

  kit::show_if(*check_again_, own);
  if (own) {
    check_again_->render(ctx, tr.r("ui.advanced.check_again"), model::Ctl(model::CtlKind::CheckAgain),
                         model::Msg(model::msg::Action{kTestAction}), kit::Tone::Secondary, kit::Size::Row,
                         kit::Width::fill());
  }
}

void ArchiveInspector::render_protection(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  protection_->layout()->setSpacing(inspector_px(l.gap_small));

  // `labels` and `values` are both indexed by `ProtectionRow`, and their size must match
  // `protection_values_`. A label left unset marks a row with nothing to show, and its value is
  // not rendered.
  std::vector<std::optional<std::string>> labels(protection_values_.size());
  std::array<std::string, 6> values;
  if (const auto& info = archive.info) {
    labels[Encrypted] = tr.r("ui.advanced.encrypted");
    values[Encrypted] = tr.r(info->encrypted ? "ui.yes" : "ui.no");
    labels[Mode] = tr.r("ui.advanced.mode");
    // The message key is put together from the mode's own text, so each mode needs a message named
    // "cli.mode_" plus that text.
    values[Mode] = tr.r("cli.mode_" + info->mode);
    labels[Volumes] = tr.r("ui.advanced.volumes");
    values[Volumes] = std::to_string(info->volumes);
    labels[Parity] = tr.r("cli.info_parity");
    values[Parity] = info->parity_text(ctx.model.registry.messages()).value_or(tr.r("ui.no"));
    if (info->creator) {
      labels[Creator] = tr.r("ui.advanced.creator");
      values[Creator] = *info->creator;
    }
  }
  // Independent of `info`: the saved-password row can appear even when the archive's details are
  // absent.
  if (archive.key_id) {
    labels[Saved] = tr.r("ui.keys.saved");
    values[Saved] = tr.r(ctx.model.keys.view.has(*archive.key_id) ? "ui.yes" : "ui.no");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (labels[i]) protection_values_[i]->render(ctx, values[i], p.ink, ctx.font_regular, l.text);
  }
  protection_rows_->render(ctx, labels);

  // The palette's availability, except that an action announced for later is left out here.
  const actions::Context now = ctx.model.context();
  const auto available = [&](actions::Action action) {
    return actions::availability(action, now, ctx.model.registry) == actions::Availability::Available;
  };
  const struct {
    kit::Button* button;
    actions::Action action;
    model::CtlKind control;
  } volume_actions[] = {{join_, actions::Action::JoinVolumes, model::CtlKind::JoinVolumes},
                        {resplit_, actions::Action::ResplitVolumes, model::CtlKind::ResplitVolumes}};
  // Each entry ties a button to its action and control, so another volume action needs just one
  // more entry. An unavailable one is hidden and skipped, not shown as disabled.
  for (const auto& shown : volume_actions) {
    const bool on = available(shown.action);
    kit::show_if(*shown.button, on);
    if (!on) continue;
    // `msg::Action` carries the action as a plain number, the enum's own value.
    const auto id = static_cast<std::uint8_t>(shown.action);
    shown.button->render(ctx, actions::label(shown.action, ctx.model.registry), model::Ctl(shown.control),
                         model::Msg(model::msg::Action{id}), kit::Tone::Secondary, kit::Size::Row, kit::Width::fill());
  }
}

void ArchiveInspector::render_history(const Ctx& ctx, const model::ArchiveView& archive) {
  const auto& l = ctx.layout;
  auto* column = static_cast<QVBoxLayout*>(history_->layout());
  column->setSpacing(inspector_px(l.gap_row));
  // These point into `ctx.model.history` and are used only within this call, so nothing has to
  // keep them valid afterwards.
  std::vector<const core_log::history::Item*> mine;
  // Converting a negative float to an unsigned type is undefined, hence the lower bound of 0. A
  // fraction is cut off: 5.9 allows 5 rows.
  const auto most = static_cast<std::size_t>(std::max(0.0F, l.list_rows));
  for (const auto& item : ctx.model.history) {
    // Checked before adding, so a limit of 0 yields no rows. The matches are taken in the order of
    // the model's history, and the walk stops once the limit is reached.
    if (mine.size() >= most) break;
    if (item.archive && same_path(*item.archive, archive.path)) mine.push_back(&item);
  }
  while (history_rows_.size() < mine.size()) {
    history_rows_.push_back(new InspectorHistoryRow);
    // `no_history_` is the last item of the column, so inserting at count - 1 puts the new row
    // just before it and after the earlier rows: index 0 for the first, 1 for the second.
    column->insertWidget(column->count() - 1, history_rows_.back());
  }
  for (std::size_t i = 0; i < history_rows_.size(); ++i) {
    kit::show_if(*history_rows_[i], i < mine.size());
    if (i < mine.size()) history_rows_[i]->render(ctx, *mine[i]);
  }
  kit::show_if(*no_history_, mine.empty());
  no_history_->render(ctx, ctx.tr().r("ui.history.none_here"), ctx.pal.muted, ctx.font_regular, l.text);
}

void ArchiveInspector::render_suggestion(const Ctx& ctx) {
  const bool shown = ctx.model.archive_suggestion();
  kit::show_if(*suggestion_, shown);
  // While hidden, the buttons keep the labels of their last drawing, and `render` still reads
  // their size hints for the panel's width.
  if (!shown) return;
  const auto& l = ctx.layout;
  const text::Tr tr = ctx.tr();
  suggestion_->set_box(style::soft_box(ctx.look()));
  const int pad = inspector_px(l.gap);
  suggestion_->layout()->setContentsMargins(pad, pad, pad, pad);
  suggestion_->layout()->setSpacing(inspector_px(l.gap_small));
  suggest_add_->parentWidget()->layout()->setSpacing(inspector_px(l.gap_small));
  suggestion_text_->render(ctx, tr.r("ui.advanced.suggest_password"), ctx.pal.ink, ctx.font_regular, l.text);
  let_wrap(*suggestion_text_);
  // Both buttons send `SuggestPassword`; the flag tells accepting (true) from declining (false).
  suggest_add_->render(ctx, tr.r("ui.add"), model::Ctl(model::CtlKind::SuggestAdd),
                       model::Msg(model::msg::SuggestPassword{true}), kit::Tone::Primary, kit::Size::Bar,
                       kit::Width::shrink());
  suggest_dismiss_->render(ctx, tr.r("ui.wizard.dont_suggest"), model::Ctl(model::CtlKind::SuggestDismiss),
                           model::Msg(model::msg::SuggestPassword{false}), kit::Tone::Quiet, kit::Size::Bar,
                           kit::Width::shrink());
}

ArchiveInspector* archive_inspector(const Ctx& ctx, Emit emit, const model::ArchiveView& archive, QWidget* parent) {
  // Owned by `parent` when one is given; with a null parent it belongs to the caller until it is
  // placed in another widget. It is rendered once before it is returned, so its texts and fixed
  // width are already set.
  auto* inspector = new ArchiveInspector(std::move(emit), parent);
  inspector->render(ctx, archive);
  return inspector;
}

}  // namespace app::ui
