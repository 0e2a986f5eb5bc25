/*
 * Builds the widgets of the advanced view and redraws them from the model: a render pass takes a
 * Ctx and pushes texts, sizes, colours and visibility into widgets that stay in place between
 * passes. AdvancedView sets the sidebar, a rule and one page per section side by side, shows the
 * page the model names and runs that page's draw function. Clicks travel the other way, as
 * messages through the Emit handed down from the view to its buttons. The archive panel and its
 * inspector are made late, in the first render that has an archive.
 */
#include "app/shell/advanced_view.hpp"

#include "app/shell/archive_panel.hpp"
#include "app/shell/history_view.hpp"
#include "app/shell/inspector_view.hpp"
#include "app/shell/jobs_view.hpp"
#include "app/shell/keys_view.hpp"
#include "app/shell/names.hpp"
#include "app/shell/profiles_view.hpp"

#include <QBoxLayout>
#include <QGridLayout>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

// Layout measures are floats while Qt takes whole pixels; this rounds to the nearest one, halves
// away from zero: 12.4 gives 12 and 12.5 gives 13.
int advanced_px(float value) { return static_cast<int>(std::lround(value)); }

// The label of each section in sidebar order, and the title of the sections with a header.
constexpr std::array<std::string_view, kSectionCount> kSectionKeys = {
    "ui.advanced.archives", "ui.advanced.jobs", "ui.advanced.history", "ui.advanced.profiles", "ui.advanced.keys"};

// Ids carried by msg::Action for the two buttons of the empty archives section. They have to equal
// the ids the model answers when the same controls are activated from the keyboard.
constexpr std::uint8_t kOpenArchive = 4;
constexpr std::uint8_t kPickFiles = 5;

}  // namespace

std::size_t unfinished_jobs(const model::Model& model) {
  return static_cast<std::size_t>(std::count_if(model.jobs.begin(), model.jobs.end(), job_open));
}

// ---- sidebar

SectionButton::SectionButton(Emit emit, QWidget* parent)
    : ui::Button(std::move(emit), parent), label_(new kit::Text), badge_(new BoxWidget), badge_text_(new kit::Text) {
  auto* row = kit::bare_row(*this);
  row->addWidget(label_);
  // Takes up the spare width, which keeps the label at the leading edge and the badge at the
  // trailing one.
  row->addStretch(1);
  row->addWidget(badge_);
  kit::bare_row(*badge_)->addWidget(badge_text_);
  badge_->hide();
  // Inside a button a label paints in the button's text role: the count keeps its own colour.
  badge_text_->setForegroundRole(QPalette::WindowText);
}

// `section` does three jobs here: it is compared with the model's page, picks the label from
// kSectionKeys, and is the page the button asks for when clicked. A number past the last section
// makes at() throw.
void SectionButton::render(const Ctx& ctx, std::uint8_t section) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const bool current = ctx.model.page == section;
  const model::Ctl control(model::CtlKind::Section, section);
  setObjectName(object_name(control));
  setFixedHeight(advanced_px(l.target));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout()->setContentsMargins(advanced_px(l.gap), 0, advanced_px(l.gap), 0);
  layout()->setSpacing(advanced_px(l.gap_small));
  label_->render(ctx, ctx.tr().r(kSectionKeys.at(section)), p.ink, current ? ctx.font_medium : ctx.font_regular,
                 l.text);
  set_style(ctx.look(), style::Button::Ghost, style::Flags{current, kit::is_focused(ctx, control)});
  set_message(model::Msg(model::msg::Page{section}));

  // Section 1 is jobs; the others get zero, which hides their badge. One queued, one running and
  // one paused job beside finished and failed ones give 3.
  const std::size_t count = section == 1 ? unfinished_jobs(ctx.model) : 0;
  kit::show_if(*badge_, count > 0);
  if (count == 0) return;
  badge_->set_box(style::pill(ctx.look(), p.on_accent, p.accent));
  badge_->setFixedHeight(advanced_px(l.count));
  // As wide as it is high at the least, so a single digit sits in a round badge and a longer
  // number stretches it.
  badge_->setMinimumWidth(advanced_px(l.count));
  badge_->layout()->setContentsMargins(advanced_px(l.pill_x), 0, advanced_px(l.pill_x), 0);
  badge_text_->render(ctx, std::to_string(count), p.on_accent, ctx.font_medium, l.text_tiny);
  badge_text_->setAlignment(Qt::AlignCenter);
}

Sidebar::Sidebar(Emit emit, QWidget* parent) : BoxWidget(parent) {
  auto* column = kit::bare_column(*this);
  // The index in buttons_ is the section number that render passes on. The buttons are made
  // without a parent; adding them to the column hands them to the sidebar.
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i] = new SectionButton(emit);
    column->addWidget(buttons_[i]);
  }
  column->addStretch(1);
}

void Sidebar::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  set_box(style::surface_plain(ctx.look()));
  // The sidebar's width, or wider where a section's name is longer in the language.
  setMinimumWidth(advanced_px(l.sidebar - l.hairline));
  setMaximumWidth(QWIDGETSIZE_MAX);
  // Under the Minimum policy the size hint is a floor, so a long label widens the sidebar. Spare
  // width goes to the page beside it, which has the stretch.
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  const int pad = advanced_px(l.gap);
  layout()->setContentsMargins(pad, pad, pad, pad);
  layout()->setSpacing(advanced_px(l.xs));
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->render(ctx, static_cast<std::uint8_t>(i));
}

// ---- shared pieces

SectionHeader::SectionHeader(std::vector<QWidget*> extras, QWidget* parent) : QWidget(parent), title_(new kit::Text) {
  auto* row = kit::bare_row(*this);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  for (QWidget* extra : extras) row->addWidget(extra, 0, Qt::AlignVCenter);
  // This stretch must stay the last item of the row, because add() counts on it.
  row->addStretch(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SectionHeader::add(QWidget* element) {
  auto* row = static_cast<QHBoxLayout*>(layout());
  // Inserts just before the closing stretch: with a title, one extra and the stretch the count is
  // 3, so the new element goes in at index 2.
  row->insertWidget(row->count() - 1, element, 0, Qt::AlignVCenter);
}

void SectionHeader::render(const Ctx& ctx, std::uint8_t section) {
  layout()->setSpacing(advanced_px(ctx.layout.gap));
  // Sections 0 and 1 have no header, so the number is held within 2 to 4: 0 would give the history
  // title and 9 the title of section 4.
  title_->render(ctx, ctx.tr().r(kSectionKeys.at(std::clamp<std::size_t>(section, 2, kSectionCount - 1))), ctx.pal.ink,
                 ctx.font_strong, ctx.layout.heading);
}

PropertyRows::PropertyRows(std::vector<QWidget*> values, QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(1, 1);
  for (QWidget* value : values) add(value);
}

std::size_t PropertyRows::add(QWidget* value) {
  auto* grid = static_cast<QGridLayout*>(layout());
  // The count before the push is the new row's index, and it is the same in the grid, in labels_
  // and in boxes_. Render and shown() rely on the three staying in step.
  const int row = static_cast<int>(labels_.size());
  auto* label = new kit::Text;
  // The value sits in a box of one text line, centred in its height.
  auto* box = new QWidget;
  auto* inside = kit::bare_row(*box);
  inside->addWidget(value, 1, Qt::AlignLeft | Qt::AlignVCenter);
  // Aligned to the top, so the first line of a wrapped label stays level with its value.
  grid->addWidget(label, row, 0, Qt::AlignTop);
  grid->addWidget(box, row, 1);
  labels_.push_back(label);
  boxes_.push_back(box);
  return labels_.size() - 1;
}

// Labels are matched to rows by position. A row past the end of `labels` is hidden like one with
// an empty optional, and labels beyond the last row are ignored.
void PropertyRows::render(const Ctx& ctx, const std::vector<std::optional<std::string>>& labels) {
  const auto& l = ctx.layout;
  auto* grid = static_cast<QGridLayout*>(layout());
  grid->setHorizontalSpacing(advanced_px(l.gap));
  grid->setVerticalSpacing(advanced_px(l.gap_row));
  // Rounded up so that the line is not cut: a text size of 13 gives 16.9, hence 17 pixels.
  const int line = static_cast<int>(std::ceil(l.text * 1.3F));
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    const bool shown = i < labels.size() && labels[i].has_value();
    kit::show_if(*labels_[i], shown);
    kit::show_if(*boxes_[i], shown);
    if (!shown) continue;
    labels_[i]->render(ctx, *labels[i], ctx.pal.muted, ctx.font_regular, l.text);
    // A long label (a narrow inspector, a long language) wraps rather than running under its value.
    labels_[i]->setWordWrap(true);
    // Opens the height range again, so that the label can grow with the lines it wraps to.
    labels_[i]->setMinimumHeight(0);
    labels_[i]->setMaximumHeight(QWIDGETSIZE_MAX);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Setting a policy replaces the label's whole policy, so this flag has to be part of it;
    // without it the grid would not ask how high the label is at its actual width.
    policy.setHeightForWidth(true);
    labels_[i]->setSizePolicy(policy);
    boxes_[i]->setFixedHeight(line);
  }
}

// Asks for visibility relative to this widget, so a row counts as shown even while its page or the
// window is hidden. An index out of range answers false.
bool PropertyRows::shown(std::size_t row) const { return row < labels_.size() && labels_[row]->isVisibleTo(this); }

// ---- archives section

ArchivesSection::ArchivesSection(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(std::move(emit)),
      empty_(new QWidget),
      empty_text_(new kit::Text),
      open_(new kit::Button(emit_)),
      pick_(new kit::Button(emit_)) {
  // emit_ is declared ahead of the buttons in the class, so it is already filled when they are
  // made with it. The row starts with the empty state alone; render appends the rest.
  auto* row = kit::bare_row(*this);
  auto* outer = kit::bare_column(*empty_);
  outer->addStretch(1);
  outer->addWidget(empty_text_, 0, Qt::AlignHCenter);
  auto* buttons = new QWidget;
  auto* buttons_row = kit::bare_row(*buttons);
  buttons_row->addWidget(open_);
  buttons_row->addWidget(pick_);
  outer->addWidget(buttons, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  row->addWidget(empty_, 1);
  // Named here so that the names exist even if the first render already has an archive and skips
  // drawing these buttons.
  open_->setObjectName(object_name(model::Ctl(model::CtlKind::OpenArchive)));
  pick_->setObjectName(object_name(model::Ctl(model::CtlKind::PickFiles)));
}

void ArchivesSection::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& archive = ctx.model.archive;
  kit::show_if(*empty_, !archive.has_value());
  if (!archive) {
    const text::Tr tr = ctx.tr();
    empty_->layout()->setSpacing(advanced_px(l.gap_mid));
    empty_text_->render(ctx, tr.r("ui.advanced.no_archive"), ctx.pal.muted, ctx.font_regular, l.text_large);
    // The parent is the unnamed widget that holds the two buttons, reached this way because no
    // member keeps it.
    open_->parentWidget()->layout()->setSpacing(advanced_px(l.gap));
    open_->render(ctx, tr.r("ui.act.open_archive"), model::Ctl(model::CtlKind::OpenArchive),
                  model::Msg(model::msg::Action{kOpenArchive}), kit::Tone::Primary, kit::Size::Back,
                  kit::Width::shrink());
    pick_->render(ctx, tr.r("ui.act.pick_files"), model::Ctl(model::CtlKind::PickFiles),
                  model::Msg(model::msg::Action{kPickFiles}), kit::Tone::Secondary, kit::Size::Back,
                  kit::Width::shrink());
  }
  // Runs once: the panel, rule and inspector stay after the archive closes, hidden, and serve the
  // next one.
  if (archive && panel_ == nullptr) {
    // Made when the first archive opens: a window that never opens one never builds them.
    auto* row = static_cast<QHBoxLayout*>(layout());
    panel_ = new ArchivePanel(emit_);
    rule_ = new kit::VRule;
    inspector_ = new ArchiveInspector(emit_);
    // Hidden until listed: a widget the layout takes in unhidden would show itself later.
    rule_->hide();
    inspector_->hide();
    row->addWidget(panel_, 1);
    row->addWidget(rule_);
    row->addWidget(inspector_);
  }
  // No archive has been open so far, so there is nothing further to show or draw.
  if (panel_ == nullptr) return;
  kit::show_if(*panel_, archive.has_value());
  // The archive is tested first, since its status can be read only when there is one. While it is
  // loading or has failed, the panel stands alone.
  const bool listed = archive && std::holds_alternative<model::archive_status::Listed>(archive->status);
  kit::show_if(*rule_, listed);
  kit::show_if(*inspector_, listed);
  if (archive) panel_->render(ctx, *archive);
  if (listed) {
    rule_->render(ctx);
    inspector_->render(ctx, *archive);
  }
}

// ---- the whole area

AdvancedView::AdvancedView(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(std::move(emit)),
      sidebar_(new Sidebar(emit_)),
      rule_(new kit::VRule),
      archives_(new ArchivesSection(emit_)),
      jobs_(new JobsSection(emit_)) {
  auto* row = kit::bare_row(*this);
  row->addWidget(sidebar_);
  row->addWidget(rule_);
  // plug() files the section's draw function in draw_ and hands back the body, so the index given
  // to it must match the slot in pages_.
  pages_[0] = plug(0, archives_);
  pages_[1] = plug(1, jobs_);
  for (std::uint8_t section = 2; section < kSectionCount; ++section) pages_[section] = section_page(section);
  for (QWidget* page : pages_) {
    row->addWidget(page, 1);
    // All pages start hidden; render then shows the current one.
    page->hide();
  }
}

// Each call makes a new body and overwrites the section's draw function, so it is meant to run
// once per section, as the constructor does.
QWidget* AdvancedView::section_page(std::uint8_t section) {
  switch (section) {
    case 2:
      return plug_padded(2, new HistorySection(emit_));
    case 3:
      return plug_padded(3, new ProfilesSection(emit_));
    case 4:
      return plug_padded(4, new KeysSection(emit_));
    default:
      // Reached for a number outside 2 to 4, which the constructor's loop does not produce with
      // five sections. Such a page would have no draw function, a case render checks for.
      return new QWidget;
  }
}

void AdvancedView::render(const Ctx& ctx) {
  // A page number past the end falls back to the last section: 9 shows section 4.
  const std::size_t current = std::min<std::size_t>(ctx.model.page, kSectionCount - 1);
  sidebar_->render(ctx);
  rule_->render(ctx);
  for (std::size_t i = 0; i < pages_.size(); ++i) kit::show_if(*pages_[i], i == current);
  // Hidden pages are not drawn and keep their last content, so a section is brought up to date by
  // the render that shows it.
  if (draw_[current]) draw_[current](ctx);
}

AdvancedView* advanced_view(const Ctx& ctx, Emit emit, QWidget* parent) {
  auto* view = new AdvancedView(std::move(emit), parent);
  // Drawn once before it is returned, so the caller gets a view that already matches the model.
  view->render(ctx);
  return view;
}

SectionHeader* section_header(const Ctx& ctx, std::uint8_t section, std::vector<QWidget*> extras, QWidget* parent) {
  auto* header = new SectionHeader(std::move(extras), parent);
  header->render(ctx, section);
  return header;
}

PropertyRows* property_rows(const Ctx& ctx, std::vector<std::pair<std::optional<std::string>, QWidget*>> rows,
                            QWidget* parent) {
  auto* list = new PropertyRows({}, parent);
  std::vector<std::optional<std::string>> labels;
  for (auto& [label, value] : rows) {
    // A row without a label is added too: its value gets an owner and the indices of rows and
    // labels stay equal, while render hides it.
    list->add(value);
    labels.push_back(std::move(label));
  }
  list->render(ctx, labels);
  return list;
}

}  // namespace app::ui
