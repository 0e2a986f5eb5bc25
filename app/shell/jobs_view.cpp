/*
 * Turns the jobs in the model into widgets: a status line and a percentage worked out from a job's
 * state, a row that draws them, a strip with one active job, and a section with all of them. The
 * widgets keep no job data; each render reads the model again and overwrites what a row showed
 * before, so rows can be reused for other jobs. Control goes the other way through the emit
 * callback: the buttons send messages carrying the job's id, and the screen changes only when the
 * model has changed and is rendered again.
 */
#include "app/shell/jobs_view.hpp"

#include "app/shell/names.hpp"

#include <QBoxLayout>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

namespace job_state = jobs::job_state;

// Layout measures are floats and Qt wants whole pixels; this rounds to the nearest, halves away
// from zero, so 7.5 becomes 8.
int job_px(float value) { return static_cast<int>(std::lround(value)); }

constexpr std::string_view kSeparator = " \xC2\xB7 ";  // a blank, U+00B7 MIDDLE DOT, a blank

std::string_view report_key(const core_ops::ReportStatus& status) {
  return std::visit(
      [](const auto& shown) -> std::string_view {
        using Status = std::decay_t<decltype(shown)>;
        if constexpr (std::is_same_v<Status, core_ops::status::Ok>) {
          return "ui.jobs.done";
        } else if constexpr (std::is_same_v<Status, core_ops::status::Partial>) {
          return "ui.jobs.partial";
        } else if constexpr (std::is_same_v<Status, core_ops::status::Cancelled>) {
          return "ui.jobs.cancelled";
        } else {
          // Whatever is not ok, partial or cancelled reads as failed, including a status type
          // added later.
          return "ui.jobs.failed";
        }
      },
      status);
}

}  // namespace

std::string_view job_status_key(const jobs::Job& job) {
  return std::visit(
      [](const auto& state) -> std::string_view {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, job_state::Queued>) {
          return "ui.jobs.queued";
        } else if constexpr (std::is_same_v<State, job_state::Running>) {
          return "ui.jobs.running";
        } else if constexpr (std::is_same_v<State, job_state::Paused>) {
          return "ui.jobs.paused";
        } else if constexpr (std::is_same_v<State, job_state::Done>) {
          // Done only means that the run ended. Whether it went well is in its report, so a
          // cancelled or failed run also passes through here.
          return report_key(state.report.status);
        } else {
          return "ui.jobs.failed";
        }
      },
      job.state);
}

bool job_open(const jobs::Job& job) {
  return std::holds_alternative<job_state::Queued>(job.state) || std::holds_alternative<job_state::Running>(job.state) ||
         std::holds_alternative<job_state::Paused>(job.state);
}

std::uint64_t whole_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // Exact in a wider type: done × 100 does not fit 64 bits for the largest counts.
  __extension__ typedef unsigned __int128 Wide;
  // The cap comes first, so a late event with 150 of 100 gives 100. The division rounds down: 199
  // of 200 is 99, and 100 appears only when everything is done.
  return static_cast<std::uint64_t>(static_cast<Wide>(std::min(done, total)) * 100 / total);
}

std::optional<std::uint64_t> job_percent(const jobs::Job& job) {
  // `whole_percent` would answer 0 here, which reads as "not started"; none lets the status line
  // leave the percentage out.
  if (job.total == 0) return std::nullopt;
  return whole_percent(job.done, job.total);
}

std::string job_status_line(const Ctx& ctx, const jobs::Job& job) {
  const text::Tr tr = ctx.tr();
  std::string line = tr.r(job_status_key(job));
  // An ended job may still carry its last step, item and counts; they are stale by then and stay
  // off the line.
  if (!job_open(job)) return line;
  if (const auto pct = job_percent(job)) {
    line += kSeparator;
    line += tr.r("ui.jobs.progress", {{"pct", std::to_string(*pct)}});
  }
  // The entry being written says more than the stage's name once the run has named one.
  if (job.item) {
    line += kSeparator;
    line += shown_name(*job.item);
  } else if (job.step) {
    line += kSeparator;
    line += *job.step;
  }
  return line;
}

// The result points into `model.jobs`, so use it at once and do not keep it across a change to
// that list. Queued jobs are passed over even when they come first.
const jobs::Job* strip_job(const model::Model& model) {
  if (model.advanced_view() && model.page == 1) return nullptr;
  const auto found = std::find_if(model.jobs.begin(), model.jobs.end(), [](const jobs::Job& job) {
    return std::holds_alternative<job_state::Running>(job.state) || std::holds_alternative<job_state::Paused>(job.state);
  });
  return found == model.jobs.end() ? nullptr : &*found;
}

// ---- one job

JobRow::JobRow(Emit emit, QWidget* parent)
    : BoxWidget(parent),
      title_(new kit::Text),
      status_(new kit::Text),
      bar_box_(new QWidget),
      bar_(new kit::ProgressBar),
      main_(new kit::Button(emit)),
      cancel_(new kit::Button(emit)) {
  // The children are created without a parent; adding them to a layout that sits on a widget makes
  // them that widget's children, which then deletes them.
  auto* row = kit::bare_row(*this);
  auto* left = new QWidget;
  auto* column = kit::bare_column(*left);
  column->addWidget(title_);
  column->addWidget(status_);
  row->addWidget(left, 0, Qt::AlignVCenter);
  row->addStretch(1);
  auto* right = new QWidget;
  auto* buttons = kit::bare_row(*right);
  // The bar sits in a box of its own so that its fixed width and its visibility can be set in one
  // place.
  kit::bare_column(*bar_box_)->addWidget(bar_, 0, Qt::AlignVCenter);
  buttons->addWidget(bar_box_, 0, Qt::AlignVCenter);
  buttons->addWidget(main_, 0, Qt::AlignVCenter);
  buttons->addWidget(cancel_, 0, Qt::AlignVCenter);
  row->addWidget(right, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Asks whether the box would show if the row did, so the answer is right even while the window is
// hidden.
bool JobRow::shows_bar() const { return bar_box_->isVisibleTo(this); }

void JobRow::render(const Ctx& ctx, const jobs::Job& job, bool framed) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  // The empty box matters too: it clears a frame left by an earlier render.
  set_box(framed ? style::surface_plain(ctx.look()) : style::Box{});
  layout()->setContentsMargins(job_px(l.pad), job_px(l.gap_small), job_px(l.pad), job_px(l.gap_small));
  // The title's parent is the left column and the main button's parent is the button row. Neither
  // is kept as a member, so moving either widget to another parent would change which spacing is
  // set here.
  title_->parentWidget()->layout()->setSpacing(job_px(l.xs));
  main_->parentWidget()->layout()->setSpacing(job_px(l.gap));

  title_->render(ctx, kit::job_title(ctx, job), p.ink, ctx.font_medium, l.text);
  status_->render(ctx, job_status_line(ctx, job), p.muted, ctx.font_regular, l.text_small);

  const model::Ctl main_control(model::CtlKind::JobMain, job.id);
  const model::Ctl cancel_control(model::CtlKind::JobCancel, job.id);
  // The names carry the job's id and are set on every render, because a row may show a different
  // job than last time.
  main_->setObjectName(object_name(main_control));
  cancel_->setObjectName(object_name(cancel_control));
  const bool open = job_open(job);
  kit::show_if(*bar_box_, open);
  kit::show_if(*cancel_, open);
  // An ended job has one action left, so the main button becomes the summary link and the rest,
  // which needs an open job, is skipped.
  if (!open) {
    main_->render(ctx, tr.r("ui.dialog.summary"), main_control, model::Msg(model::msg::ShowSummary{job.id}),
                  kit::Tone::Link, kit::Size::RowTight, kit::Width::shrink());
    return;
  }
  const bool paused = std::holds_alternative<job_state::Paused>(job.state);
  const bool queued = std::holds_alternative<job_state::Queued>(job.state);
  bar_box_->setFixedWidth(job_px(l.progress));
  // While the total is unknown the bar is empty, though the status line shows no percentage at
  // all.
  bar_->render(ctx, paused ? p.faint : p.accent, static_cast<double>(job_percent(job).value_or(0)));
  // Stays empty for a queued job, which leaves the button visible but disabled. Pausing and
  // resuming send the same message; only the label differs.
  std::optional<model::Msg> pause;
  if (!queued) pause = model::Msg(model::msg::PauseJob{job.id});
  main_->render(ctx, tr.r(paused ? "ui.jobs.resume" : "ui.jobs.pause"), main_control, std::move(pause),
                kit::Tone::Secondary, kit::Size::Back, kit::Width::shrink());
  cancel_->render(ctx, tr.r("ui.jobs.cancel"), cancel_control, model::Msg(model::msg::CancelJob{job.id}),
                  kit::Tone::Quiet, kit::Size::Bar, kit::Width::shrink());
}

// ---- the strip

JobStrip::JobStrip(Emit emit, QWidget* parent)
    : QWidget(parent), rule_(new kit::HRule), row_(new JobRow(std::move(emit))) {
  auto* column = kit::bare_column(*this);
  column->addWidget(rule_);
  column->addWidget(row_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void JobStrip::render(const Ctx& ctx) {
  const jobs::Job* job = strip_job(ctx.model);
  kit::show_if(*this, job != nullptr);
  // The row keeps its last contents while the strip is hidden and is rendered again before it is
  // next used.
  if (job == nullptr) return;
  rule_->render(ctx);
  row_->render(ctx, *job, true);
}

// ---- the jobs section

JobsSection::JobsSection(Emit emit, QWidget* parent)
    : QWidget(parent),
      emit_(std::move(emit)),
      empty_(new kit::Text),
      empty_box_(kit::centered(empty_, 0)),
      scroll_(new QScrollArea),
      list_(new QWidget) {
  auto* column = kit::bare_column(*this);
  column->addWidget(empty_box_);
  column->addWidget(scroll_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidget(list_);
  list_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* rows = kit::bare_column(*list_);
  // This stretch stays the last item of the layout; cards are inserted ahead of it.
  rows->addStretch(1);
}

void JobsSection::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& jobs = ctx.model.jobs;
  kit::show_if(*empty_box_, jobs.empty());
  kit::show_if(*scroll_, !jobs.empty());
  empty_->render(ctx, ctx.tr().r("ui.jobs.empty"), ctx.pal.muted, ctx.font_regular, l.text_large);
  apply_scroller(*scroll_, style::scroller(ctx.pal.line));

  auto* rows = static_cast<QVBoxLayout*>(list_->layout());
  rows->setContentsMargins(job_px(l.pad), job_px(l.pad), job_px(l.pad), job_px(l.pad));
  rows->setSpacing(job_px(l.gap_small));
  while (cards_.size() > jobs.size()) {
    // Deleting the card deletes the row inside it and takes the card out of the layout, so the
    // row's pointer is only dropped, never deleted.
    delete cards_.back();
    cards_.pop_back();
    rows_.pop_back();
  }
  while (cards_.size() < jobs.size()) {
    auto* card = new BoxWidget;
    auto* row = new JobRow(emit_);
    kit::bare_column(*card)->addWidget(row);
    // Before the stretch that keeps the cards at the top.
    rows->insertWidget(static_cast<int>(cards_.size()), card);
    cards_.push_back(card);
    rows_.push_back(row);
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    cards_[i]->set_box(style::card(ctx.look()));
    // The model appends new jobs at the end, so the index runs backwards: with three jobs, row 0
    // shows jobs[2]. Rows belong to positions and not to jobs, so a new job shifts every job down
    // by one row.
    rows_[i]->render(ctx, jobs[jobs.size() - 1 - i], false);
  }
}

JobRow* job_row(const Ctx& ctx, Emit emit, const jobs::Job& job, bool framed, QWidget* parent) {
  // With a null parent the caller owns the row until it is put into a layout or given a parent.
  auto* row = new JobRow(std::move(emit), parent);
  row->render(ctx, job, framed);
  return row;
}

JobsSection* jobs_section(const Ctx& ctx, Emit emit, QWidget* parent) {
  auto* section = new JobsSection(std::move(emit), parent);
  section->render(ctx);
  return section;
}

}  // namespace app::ui
