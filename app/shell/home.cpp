/*
 * Builds and redraws the main window's base layer from the model. Constructors only arrange the
 * widgets; texts, sizes, colours and messages are set in render, which can run any number of times
 * on the same widgets and must therefore overwrite what an earlier model left. HomeView first
 * decides which body is visible, the welcome page, the archive panel or the advanced view, and
 * then draws the parts that depend on that choice. Clicks change nothing here: they send a message
 * through Emit, and the result comes back as the model of a later render.
 */
#include "app/shell/home.hpp"

#include "app/actions/actions.hpp"
#include "app/shell/advanced_view.hpp"
#include "app/shell/keys.hpp"
#include "app/shell/names.hpp"
#include "core-ops/util.hpp"

#include <QBoxLayout>

#include <cmath>

namespace app::ui {

namespace {

// Rounds to the nearest pixel, halves away from zero. Lengths that belong together are added
// before the call, so that they are rounded once: 1.4 + 1.4 gives 3, while rounding each first
// would give 2.
int px(float value) { return static_cast<int>(std::lround(value)); }

// The name goes through shown_path, so control and bidi characters come out as visible escapes: a
// line break in a file name is shown as \n and does not split the row.
std::string file_name(const std::filesystem::path& path) { return shown_path(path.filename()); }

// The actions of the top bar in the order shown, with their ids.
struct TopAction {
  std::string_view key;
  // The number that actions::from_id resolves and that msg::Action carries. It is not the position
  // in the bar.
  std::uint8_t id;
};
// Position and id differ: extract is second with id 2, and send is third with id 1. Code that
// means one certain action must compare the id, never the loop index. The length must match
// TopBar's array of buttons, because the constructor and render walk both with one index.
constexpr std::array<TopAction, 4> kTopActions{{
    {"ui.act.compress", 0},
    {"ui.act.extract", 2},
    {"ui.act.send", 1},
    {"ui.act.test", 3},
}};

}  // namespace

// The test for an empty order must come first, because front() on an empty list is undefined. With
// the order "simple", "advanced" a stored "simple" gives true; a stored name that is not the first
// entry gives false, even one that the order does not hold.
bool simple_view(const model::Model& model) {
  const auto& order = model.registry.defaults().app.view.order;
  return !order.empty() && order.front() == model.state.view;
}

// Takes the first byte of the configured key, or 'k' when none is set. The step through unsigned
// char keeps a byte above 0x7F from being sign-extended: 0xD0 stays 0xD0 and does not fill the
// upper bits, where it would run into the Command flag.
model::Msg commands_message(const model::Model& model) {
  const std::string& key = model.registry.defaults().app.keys.palette;
  const auto c = key.empty() ? std::uint64_t{'k'} : static_cast<std::uint64_t>(static_cast<unsigned char>(key[0]));
  return model::Msg(model::msg::Key{c | keys::kCommand});
}

// ---- top bar

TopBar::TopBar(Emit emit, QWidget* parent)
    : BoxWidget(parent),
      mark_(new kit::Icon),
      title_(new kit::Text),
      commands_(new ui::Button(emit)),
      commands_icon_(new kit::Icon),
      commands_text_(new kit::Text),
      commands_key_(new kit::Mono) {
  // The widgets are made without a parent. Adding them to a layout that sits on a widget gives
  // them one, and with it the owner that deletes them.
  auto* row = kit::bare_row(*this);
  // The mark and the title share a widget of their own, as the action buttons do below, so that
  // the space between them can differ from the bar's spacing. That widget is not kept as a member,
  // so render reaches its layout through mark_->parentWidget().
  auto* brand = new QWidget;
  auto* brand_row = kit::bare_row(*brand);
  brand_row->addWidget(mark_);
  brand_row->addWidget(title_);
  row->addWidget(brand);
  auto* actions = new QWidget;
  auto* actions_row = kit::bare_row(*actions);
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    actions_[i] = new kit::Button(emit);
    actions_[i]->setObjectName(object_name(model::Ctl(model::CtlKind::Action, kTopActions[i].id)));
    actions_row->addWidget(actions_[i]);
  }
  row->addWidget(actions);
  row->addStretch(1);
  auto* inside = kit::bare_row(*commands_);
  inside->addWidget(commands_icon_);
  inside->addWidget(commands_text_);
  inside->addStretch(1);
  inside->addWidget(commands_key_);
  commands_->setObjectName(object_name(model::Ctl(model::CtlKind::Commands)));
  row->addWidget(commands_);
}

void TopBar::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  set_box(style::surface_plain(ctx.look()));
  auto* row = static_cast<QHBoxLayout*>(layout());
  row->setContentsMargins(px(l.pad), px(l.gap), px(l.pad), px(l.gap));
  row->setSpacing(px(l.gap));

  mark_->render(ctx, 0, std::nullopt, l.logo);
  title_->render(ctx, tr.r("app.title"), p.ink, ctx.font_strong, l.text_large);
  mark_->parentWidget()->layout()->setSpacing(px(l.gap_compact));

  // The archive is tested before its status is read, since it may be absent. An archive that is
  // loading, locked or failed does not count as listed, nor does any archive in the advanced view.
  const bool listed = simple_view(ctx.model) && ctx.model.archive &&
                      std::holds_alternative<model::archive_status::Listed>(ctx.model.archive->status);
  actions_[0]->parentWidget()->layout()->setSpacing(px(l.gap_tiny));
  const actions::Context now = ctx.model.context();
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    const std::uint8_t id = kTopActions[i].id;
    const bool primary = id == 2 && listed;
    // A button stays in its place; one that cannot run on this archive is disabled and says why.
    const auto action = actions::from_id(id);
    // An id that from_id does not know counts as an action that cannot run. The message then stays
    // empty, and a button without a message is disabled and sends nothing.
    const bool runs = action && actions::availability(*action, now, ctx.model.registry) == actions::Availability::Available;
    std::optional<model::Msg> message;
    if (runs) message = model::Msg(model::msg::Action{id});
    actions_[i]->render(ctx, tr.r(kTopActions[i].key), model::Ctl(model::CtlKind::Action, id), std::move(message),
                        primary ? kit::Tone::Primary : kit::Tone::Plain,
                        primary ? kit::Size::BarWide : kit::Size::Bar, kit::Width::shrink());
    // Stays empty when the action can run, when no archive is open or when its format is not
    // known. An empty text also clears the tip that an earlier archive left on the button.
    QString reason;
    if (!runs && ctx.model.archive && ctx.model.archive->format) {
      reason = QString::fromStdString(tr.r("ops.foreign_unavailable", {{"format", *ctx.model.archive->format}}));
    }
    // Qt sends a change event for every setToolTip, even with the same text, so the tip is set
    // only when it differs.
    if (actions_[i]->toolTip() != reason) actions_[i]->setToolTip(reason);
  }

  const model::Ctl commands(model::CtlKind::Commands);
  // As wide as the search width, or as its text and key need in a language that says it longer.
  commands_->setFixedHeight(px(l.control));
  commands_->setMinimumWidth(px(l.search));
  commands_->setMaximumWidth(QWIDGETSIZE_MAX);
  // With the Minimum policy the size hint is the least width the layout gives, so a longer label
  // widens the button instead of being cut.
  commands_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  commands_->layout()->setContentsMargins(px(l.hairline + l.gap), 0, px(l.hairline + l.gap), 0);
  commands_->layout()->setSpacing(px(l.gap_compact));
  // The focus ring follows the model's focus, not Qt's: these buttons take no keyboard focus from
  // the toolkit.
  commands_->set_style(ctx.look(), style::Button::Field, style::Flags{kit::is_focused(ctx, commands)});
  commands_->set_message(commands_message(ctx.model));
  commands_icon_->render(ctx, 1, p.muted, l.icon_small);
  commands_text_->render(ctx, tr.r("ui.home.search_commands"), p.muted, ctx.font_regular, l.text);
  commands_key_->render(ctx, tr.shortcut(ctx.model.registry.defaults().app.keys.palette), p.muted, l.text_tiny);
}

// ---- recent rows

RecentRow::RecentRow(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent), name_(new kit::Text), size_(new kit::Text) {
  auto* row = kit::bare_row(*this);
  row->addWidget(name_);
  row->addStretch(1);
  row->addWidget(size_);
}

// A row is a slot, not tied to one archive. The index sets its object name, its focus identity and
// its message together, so a widget reused for another entry must get all three anew. The message
// carries only the index, so it has to match the position in the model's recent list.
void RecentRow::render(const Ctx& ctx, std::size_t index, std::string_view name, std::string_view size) {
  const auto& l = ctx.layout;
  const model::Ctl control(model::CtlKind::Recent, index);
  setObjectName(object_name(control));
  setFixedHeight(px(l.target));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout()->setContentsMargins(px(l.gap), 0, px(l.gap), 0);
  layout()->setSpacing(px(l.gap));
  name_->render(ctx, name, ctx.pal.ink, ctx.font_regular, l.text);
  size_->render(ctx, size, ctx.pal.muted, ctx.font_regular, l.text_small);
  set_style(ctx.look(), style::Button::Surface, style::Flags{kit::is_focused(ctx, control)});
  set_message(model::Msg(model::msg::OpenRecent{index}));
}

// ---- drop zone

DropZone::DropZone(Emit emit, QWidget* parent)
    : BoxWidget(parent),
      frame_(new DashedFrame(this)),
      icon_(new kit::Icon),
      title_(new kit::Text),
      hint_(new kit::Text),
      gap_(new QWidget),
      pick_(new kit::Button(emit)),
      open_(new kit::Button(emit)) {
  // The dashed frame is a direct child and stays out of this layout, because it lies over the
  // whole tile. Its size therefore comes from resizeEvent.
  auto* column = kit::bare_column(*this);
  column->addWidget(icon_, 0, Qt::AlignHCenter);
  column->addWidget(title_, 0, Qt::AlignHCenter);
  column->addWidget(hint_, 0, Qt::AlignHCenter);
  column->addWidget(gap_);
  auto* buttons = new QWidget;
  auto* row = kit::bare_row(*buttons);
  row->addWidget(pick_);
  row->addWidget(open_);
  column->addWidget(buttons, 0, Qt::AlignHCenter);
  pick_->setObjectName(object_name(model::Ctl(model::CtlKind::PickFiles)));
  open_->setObjectName(object_name(model::Ctl(model::CtlKind::OpenArchive)));
}

void DropZone::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  const bool hover = ctx.model.hover;
  set_box(style::tile(ctx.look(), hover));
  auto* column = static_cast<QVBoxLayout*>(layout());
  // The border width is added to the padding because the frame is drawn inside the tile's own
  // area. Without it the content would stand closer to the dashes by that width.
  column->setContentsMargins(px(l.drop_border + l.pad_large), px(l.drop_border + l.pad_huge),
                             px(l.drop_border + l.pad_large), px(l.drop_border + l.pad_huge));
  column->setSpacing(px(l.gap_mid));
  icon_->render(ctx, 2, p.muted, l.drop_icon);
  title_->render(ctx, tr.r(hover ? "ui.home.drop_active" : "ui.home.drop_title"), p.ink, ctx.font_strong, l.title);
  hint_->render(ctx, tr.r("ui.home.drop_hint"), p.muted, ctx.font_regular, l.text_large);
  // The column's spacing stands on both sides of the gap: it adds only what is left.
  gap_->setFixedHeight(std::max(0, px(l.gap_compact) - px(l.gap_mid)));
  pick_->parentWidget()->layout()->setSpacing(px(l.gap));
  pick_->render(ctx, tr.r("ui.act.pick_files"), model::Ctl(model::CtlKind::PickFiles),
                model::Msg(model::msg::Action{5}), kit::Tone::Primary, kit::Size::Large, kit::Width::shrink());
  open_->render(ctx, tr.r("ui.act.open_archive"), model::Ctl(model::CtlKind::OpenArchive),
                model::Msg(model::msg::Action{4}), kit::Tone::Secondary, kit::Size::Large, kit::Width::shrink());
  frame_->render(hover ? p.accent : p.border, l.radius_dialog, l.drop_border, l.dash);
  // The frame was the first child made, so the widgets added after it would otherwise be stacked
  // above it.
  frame_->raise();
}

void DropZone::resizeEvent(QResizeEvent* event) {
  BoxWidget::resizeEvent(event);
  frame_->setGeometry(rect());
}

// ---- welcome page

WelcomePage::WelcomePage(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(std::move(emit)),
      column_(new QWidget),
      drop_(new DropZone(emit_)),
      error_box_(new BoxWidget),
      error_(new kit::Text),
      recent_box_(new QWidget),
      recent_heading_(new kit::Text) {
  // The page centres a column of at most the content width both ways.
  auto* outer = kit::bare_column(*this);
  outer->addStretch(1);
  auto* middle = new QHBoxLayout;
  middle->addStretch(1);
  // The weights 1, 1000 and 1 give the column nearly all the width: at 1002 pixels it gets 1000.
  // Once it reaches the maximum width set in render, the two stretches share the rest and centre
  // it.
  middle->addWidget(column_, 1000);
  middle->addStretch(1);
  outer->addLayout(middle);
  outer->addStretch(1);

  auto* column = kit::bare_column(*column_);
  column->addWidget(drop_);
  column->addWidget(error_box_);
  kit::bare_row(*error_box_)->addWidget(error_);
  error_->setWordWrap(true);
  column->addWidget(recent_box_);
  kit::bare_column(*recent_box_)->addWidget(recent_heading_);
  error_box_->hide();
  recent_box_->hide();
}

// Asks the disk about each path only when the list or the language changes, so a file that changes
// in between keeps the size shown. The language is part of the test because the size is written
// with the catalogue's words.
void WelcomePage::refresh_recent(const Ctx& ctx) {
  const auto& recent = ctx.model.state.recent;
  const std::string language = ctx.model.registry.messages().language_name();
  if (recent == recent_paths_ && language == recent_language_) return;
  recent_paths_ = recent;
  recent_language_ = language;
  recent_shown_.clear();
  for (const std::string& path : recent) {
    std::string size;
    // A path that is gone or is not a regular file keeps its row, with an empty size. Leaving it
    // out would shift the later rows away from their index in the model's list.
    if (const auto stat = ctx.model.probe().stat(path); stat && stat->regular) {
      size = core_ops::util::human(stat->size, ctx.model.catalog);
    }
    recent_shown_.emplace_back(file_name(path), std::move(size));
  }
}

void WelcomePage::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  auto* outer = static_cast<QVBoxLayout*>(layout());
  outer->setContentsMargins(px(l.pad), px(l.pad_page), px(l.pad), px(l.pad_page));
  column_->setMaximumWidth(px(l.content));
  column_->layout()->setSpacing(px(l.gap_section));

  drop_->render(ctx);

  const auto& open_error = ctx.model.open_error;
  kit::show_if(*error_box_, open_error.has_value());
  if (open_error) {
    error_box_->set_box(style::warning_box(ctx.look()));
    error_box_->layout()->setContentsMargins(px(l.gap), px(l.gap), px(l.gap), px(l.gap));
    error_->render(ctx, *open_error, p.warn_ink, ctx.font_regular, l.text);
    // The two calls together lift any fixed height, so that the wrapped text can take the lines it
    // needs. Their order matters: setFixedHeight also raises the minimum, which the second call
    // brings back to 0.
    error_->setFixedHeight(QWIDGETSIZE_MAX);
    error_->setMinimumHeight(0);
  }

  refresh_recent(ctx);
  kit::show_if(*recent_box_, !recent_shown_.empty());
  auto* recent_column = static_cast<QVBoxLayout*>(recent_box_->layout());
  recent_column->setSpacing(px(l.xs));
  recent_heading_->render(ctx, ctx.tr().r("ui.home.recent"), p.muted, ctx.font_medium, l.text_small);
  // The heading stands gap_compact above the rows, which stand xs apart.
  recent_column->setContentsMargins(0, 0, 0, 0);
  // Existing rows are kept and only the difference is deleted or made: going from three archives
  // to one deletes two rows, and the one left gets its new name below. Deleting a widget also
  // takes it out of its layout.
  while (rows_.size() > recent_shown_.size()) {
    delete rows_.back();
    rows_.pop_back();
  }
  while (rows_.size() < recent_shown_.size()) {
    rows_.push_back(new RecentRow(emit_));
    recent_column->addWidget(rows_.back());
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    rows_[i]->render(ctx, i, recent_shown_[i].first, recent_shown_[i].second);
  }
  if (!rows_.empty()) {
    recent_column->setStretch(0, 0);
    recent_heading_->setContentsMargins(0, 0, 0, std::max(0, px(l.gap_compact) - px(l.xs)));
    // The fixed height holds a line of text and the margin below it. With text_small 12,
    // gap_compact 8 and xs 2, the line takes ceil(15.6) = 16 and the margin 6, together 22.
    recent_heading_->setFixedHeight(static_cast<int>(std::ceil(l.text_small * 1.3F)) +
                                    std::max(0, px(l.gap_compact) - px(l.xs)));
  }
  // Comes last, because it measures the texts and heights set above. A resize without a render
  // calls it too.
  fit_recent();
}

void WelcomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit_recent();
}

// A short window drops the oldest recent archives, then the list, rather than squeezing every
// row and the drop zone's buttons into the height left.
void WelcomePage::fit_recent() {
  if (rows_.empty()) return;
  const QMargins margins = layout()->contentsMargins();
  const int spacing = column_->layout()->spacing();
  int room = height() - margins.top() - margins.bottom() - drop_->sizeHint().height();
  // Asks whether the box would show within this page. Plain isVisible would be false as long as
  // the page itself is not on the screen, and the box's height would be left out.
  if (error_box_->isVisibleTo(this)) room -= spacing + error_box_->sizeHint().height();
  room -= spacing + recent_heading_->sizeHint().height();
  const int row_spacing = recent_box_->layout()->spacing();
  std::size_t fitting = 0;
  // Each row costs its height and one spacing. With 100 left, rows of 32 and a spacing of 4, the
  // rest goes 64, 28, -8, so two rows fit. A rest of exactly 0 still fits.
  for (auto* row : rows_) {
    room -= row_spacing + row->sizeHint().height();
    if (room < 0) break;
    ++fitting;
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) kit::show_if(*rows_[i], i < fitting);
  // When no row fits, the whole box goes, so that the heading does not stand alone.
  kit::show_if(*recent_box_, fitting > 0);
}

// ---- the base layer

HomeView::HomeView(Emit emit, QWidget* parent)
    : QWidget(parent),
      top_bar_(new TopBar(emit)),
      rule_(new kit::HRule),
      notice_box_(new BoxWidget),
      notice_(new kit::Text),
      welcome_(new WelcomePage(emit)),
      job_strip_(new JobStrip(emit)),
      banner_(new UpdateBanner(emit)),
      emit_(std::move(emit)) {
  // Members are initialised in the order the class declares them, and emit_ comes after the
  // children that copy emit, so the move happens last. WelcomePage does the reverse: it declares
  // emit_ first and hands that to its drop zone. Reordering the members of either class could pass
  // on an emptied callback.
  auto* column = kit::bare_column(*this);
  column->addWidget(top_bar_);
  column->addWidget(rule_);
  column->addWidget(notice_box_);
  kit::bare_row(*notice_box_)->addWidget(notice_);
  notice_->setWordWrap(true);
  notice_->setObjectName("notice");
  notice_box_->hide();
  column->addWidget(welcome_, 1);
  column->addWidget(job_strip_);
  column->addWidget(banner_);
}

// The order is needed: render_archive settles whether the welcome page is visible, and both the
// welcome page's own drawing and render_notice ask for that afterwards. A page that is not shown
// is skipped and catches up in the render that shows it again.
void HomeView::render(const Ctx& ctx) {
  top_bar_->render(ctx);
  rule_->render(ctx);
  render_archive(ctx);
  render_advanced(ctx);
  if (welcome_->isVisibleTo(this)) welcome_->render(ctx);
  render_notice(ctx);
  job_strip_->render(ctx);
  banner_->render(ctx);
}

void HomeView::render_notice(const Ctx& ctx) {
  const auto& text = ctx.model.open_error;
  const bool shown = text.has_value() && !welcome_->isVisibleTo(this);
  kit::show_if(*notice_box_, shown);
  if (!shown) return;
  const auto& l = ctx.layout;
  notice_box_->set_box(style::warning_box(ctx.look()));
  notice_box_->layout()->setContentsMargins(px(l.gap), px(l.gap), px(l.gap), px(l.gap));
  notice_->render(ctx, *text, ctx.pal.warn_ink, ctx.font_regular, l.text);
  notice_->setFixedHeight(QWIDGETSIZE_MAX);
  notice_->setMinimumHeight(0);
}

void HomeView::render_archive(const Ctx& ctx) {
  const auto& archive = ctx.model.archive;
  const bool open = archive.has_value() && simple_view(ctx.model);
  if (open && archive_ == nullptr) {
    // Made when the first archive opens: a window that never opens one never builds them.
    auto* column = static_cast<QVBoxLayout*>(layout());
    archive_ = new ArchivePanel(emit_);
    footer_rule_ = new kit::HRule;
    footer_ = new StatusFooter;
    // Positions are looked up from the neighbours, because the advanced view may already have been
    // inserted after the welcome page. On a fresh column the welcome page is at 3, so the panel
    // goes to 4, the rule to 5 and the footer to 6, ahead of the job strip.
    column->insertWidget(column->indexOf(welcome_) + 1, archive_, 1);
    column->insertWidget(column->indexOf(archive_) + 1, footer_rule_);
    column->insertWidget(column->indexOf(footer_rule_) + 1, footer_);
  }
  kit::show_if(*welcome_, !open && simple_view(ctx.model));
  if (archive_ == nullptr) return;
  kit::show_if(*archive_, open);
  if (open) archive_->render(ctx, *archive);
  // open is tested first, because it is what guarantees that archive holds a value to read the
  // status from.
  const bool footer = open && std::holds_alternative<model::archive_status::Listed>(archive->status);
  kit::show_if(*footer_rule_, footer);
  kit::show_if(*footer_, footer);
  if (footer) {
    footer_rule_->render(ctx);
    footer_->render(ctx, *archive);
  }
}

void HomeView::render_advanced(const Ctx& ctx) {
  const bool advanced = !simple_view(ctx.model);
  if (advanced && advanced_ == nullptr) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    advanced_ = new AdvancedView(emit_);
    column->insertWidget(column->indexOf(welcome_) + 1, advanced_, 1);
  }
  // Until the advanced view is shown for the first time there is nothing to hide. Later it is kept
  // and only hidden while the simple view is on.
  if (advanced_ == nullptr) return;
  kit::show_if(*advanced_, advanced);
  if (advanced) advanced_->render(ctx);
}

HomeView* home_view(const Ctx& ctx, Emit emit, QWidget* parent) {
  auto* view = new HomeView(std::move(emit), parent);
  view->render(ctx);
  return view;
}

}  // namespace app::ui
