/*
 * Builds and redraws the dialog that tells how a job is going or how it ended. The constructor
 * creates the widgets once; each render looks the job up again through the model's summary id,
 * then fills, shows or hides those widgets in place. The job's state picks the layout: a finished
 * job goes through render_report, an open one shows its job row, and one that failed before its
 * run reuses the status line and the failure lines. Since the widgets outlive a change of job or
 * state, each path has to hide what another may have left visible.
 */
#include "app/shell/summary_view.hpp"

#include "app/shell/names.hpp"
#include "sys/utf8.hpp"

#include <QBoxLayout>

#include <algorithm>
#include <cmath>

namespace app::ui {

namespace {

// Rounds to the nearest pixel, halves away from zero: 7.5 gives 8, where a plain cast would give
// 7.
int summary_px(float value) { return static_cast<int>(std::lround(value)); }

// One text per notice, in the same order. Levels are ignored, so a caller that wants some left out
// filters first.
std::vector<std::string> texts_of(const std::vector<core_ops::Notice>& notices) {
  std::vector<std::string> texts;
  texts.reserve(notices.size());
  for (const auto& notice : notices) texts.push_back(shown_name(notice.text));  // names inside, as the terminal shows them
  return texts;
}

// The status line's key and colour of a report.
struct StatusLook {
  // A view, not a copy: it must point at text that outlives the record. status_look returns string
  // literals, which do.
  std::string_view key;
  Rgba colour;
};
// The last line catches whatever is not named above it, so a newly added kind of status would read
// as failed until it gets its own line here.
StatusLook status_look(const Pal& p, const core_ops::ReportStatus& status) {
  if (std::holds_alternative<core_ops::status::Ok>(status)) return {"summary.done", p.success};
  if (std::holds_alternative<core_ops::status::Partial>(status)) return {"ui.jobs.partial", p.warn_ink};
  if (std::holds_alternative<core_ops::status::Cancelled>(status)) return {"ui.jobs.cancelled", p.muted};
  return {"summary.failed", p.danger};
}

}  // namespace

// Null when no summary is asked for, and also when its id matches no job in the list. Otherwise
// the pointer leads into the model's own list, so use it within the current render and do not keep
// it.
const jobs::Job* summary_job(const model::Model& model) {
  if (!model.summary) return nullptr;
  const auto found =
      std::find_if(model.jobs.begin(), model.jobs.end(), [&](const jobs::Job& job) { return job.id == *model.summary; });
  return found == model.jobs.end() ? nullptr : &*found;
}

// ---- the warning box

NoticeBox::NoticeBox(QWidget* parent) : BoxWidget(parent), area_(new QScrollArea), lines_(new TextLines) {
  kit::bare_column(*this)->addWidget(area_);
  area_->setFrameShape(QFrame::NoFrame);
  // The lines take the width of the area instead of their own preferred width, which matters
  // because there is no horizontal bar to reach the rest.
  area_->setWidgetResizable(true);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The viewport would otherwise paint its own background over the colour of the warning box.
  area_->viewport()->setAutoFillBackground(false);
  // The area takes ownership of the lines. This call also switches their background fill on, so
  // switching it off has to come after it.
  area_->setWidget(lines_);
  // The area gives its content a filled background; the lines lie on the warning box.
  lines_->setAutoFillBackground(false);
}

void NoticeBox::render(const Ctx& ctx, const std::vector<std::string>& lines) {
  const auto& l = ctx.layout;
  set_box(style::warning_box(ctx.look()));
  layout()->setContentsMargins(summary_px(l.gap), summary_px(l.gap), summary_px(l.gap), summary_px(l.gap));
  lines_->render(ctx, lines, ctx.pal.ink, ctx.font_regular, l.text_small, l.xs);
  // The height is fixed however many lines there are, and longer lists scroll. A row of 20 with
  // `notice_rows` at 4 would give 80 pixels.
  area_->setFixedHeight(summary_px(l.row * l.notice_rows));
  apply_scroller(*area_, style::scroller(ctx.pal.border));
}

// ---- the dialog

SummaryView::SummaryView(Emit emit, QWidget* parent)
    : DialogView(std::move(emit), parent),
      header_(new DialogHeader(this->emitter())),
      status_(new kit::Text),
      failure_(new TextLines),
      outcome_(new TextLines),
      counts_row_(new QWidget),
      note_box_(new BoxWidget),
      note_(new TextLines),
      log_(new kit::Text),
      row_(new JobRow(this->emitter())),
      notices_(new NoticeBox),
      buttons_(new ButtonRow(this->emitter(), 2)) {
  // The order of these calls is the order on the screen, from top to bottom. Parts that are hidden
  // later keep their place in it.
  column().addWidget(header_);
  header_->close().setObjectName(object_name(model::Ctl(model::CtlKind::SummaryClose)));
  column().addWidget(status_);
  column().addWidget(failure_);
  column().addWidget(outcome_);
  auto* counts = kit::bare_row(*counts_row_);
  // Four labels for the four counts of render_report, which indexes this list with the same
  // number; change both together.
  for (int i = 0; i < 4; ++i) {
    counts_.push_back(new kit::Text);
    counts->addWidget(counts_.back());
  }
  counts->addStretch(1);
  column().addWidget(counts_row_);
  kit::bare_column(*note_box_)->addWidget(note_);
  column().addWidget(note_box_);
  column().addWidget(log_);
  column().addWidget(row_);
  column().addWidget(notices_);
  column().addWidget(buttons_);
  // Index 0 is the folder button and index 1 the close button; render relies on the same
  // positions.
  buttons_->button(0).setObjectName(object_name(model::Ctl(model::CtlKind::SummaryFolder)));
  buttons_->button(1).setObjectName(object_name(model::Ctl(model::CtlKind::SummaryClose)));
}

// An empty list only hides the box. Its old lines stay inside unseen and are replaced before it is
// shown again.
void SummaryView::render_notices(const Ctx& ctx, const std::vector<core_ops::Notice>& notices) {
  kit::show_if(*notices_, !notices.empty());
  if (!notices.empty()) notices_->render(ctx, texts_of(notices));
}

// Decides the visibility of each optional part from the report itself, because the last render may
// have shown another job. The status line and the job row are switched by render before this call.
void SummaryView::render_report(const Ctx& ctx, const core_ops::Report& report) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const text::Tr tr = ctx.tr();
  const StatusLook look = status_look(p, report.status);
  status_->render(ctx, tr.r(look.key), look.colour, ctx.font_strong, l.text_large);

  // Holds one line or none: only a Failed status carries a notice of its own. The list form is
  // what the failure lines take.
  std::vector<std::string> fatal;
  if (const auto* failed = std::get_if<core_ops::status::Failed>(&report.status)) fatal.push_back(shown_name(failed->notice.text));
  kit::show_if(*failure_, !fatal.empty());
  failure_->render(ctx, fatal, p.ink, ctx.font_regular, l.text, l.gap_small);

  // Filled by the kind of output: created paths or a single sentence for the others. Only Created
  // has suggestions for `note`; an output of no listed kind leaves both empty and both widgets
  // hidden.
  std::vector<std::string> outcome;
  std::vector<std::string> note;
  if (const auto* created = std::get_if<core_ops::output::Created>(&report.output)) {
    // A path keeps its own direction inside a right-to-left page.
    for (const auto& path : created->paths) {
      outcome.push_back(ctx.rtl() ? text::isolate(shown_path(path)) : shown_path(path));
    }
    note = texts_of(created->suggestions);
  } else if (const auto* extracted = std::get_if<core_ops::output::Extracted>(&report.output)) {
    outcome.push_back(tr.r("ops.extract_done", {{"path", shown_path(extracted->root)}}));
  } else if (const auto* undone = std::get_if<core_ops::output::Undone>(&report.output)) {
    outcome.push_back(tr.r("cli.undone", {{"restored", undone->restored},
                                          {"removed", undone->removed},
                                          {"kept", undone->kept}}));
  }
  kit::show_if(*outcome_, !outcome.empty());
  outcome_->render(ctx, outcome, p.ink, ctx.font_regular, l.text, l.gap_small);

  // Must be said although it is constant: render hides this row for a job that is not done, and
  // nothing else brings it back.
  kit::show_if(*counts_row_, true);
  counts_row_->layout()->setSpacing(summary_px(l.pad));
  const auto& summary = report.summary;
  const std::array<std::pair<std::string_view, std::uint64_t>, 4> counts = {{{"summary.processed", summary.processed},
                                                                            {"summary.skipped", summary.skipped},
                                                                            {"summary.errors", summary.errors},
                                                                            {"summary.warnings", summary.warnings}}};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    counts_[i]->render(ctx, tr.r(counts[i].first, {{"count", counts[i].second}}), p.muted, ctx.font_regular,
                       l.text_small);
  }

  kit::show_if(*note_box_, !note.empty());
  if (!note.empty()) {
    note_box_->set_box(style::ground_box(ctx.look()));
    const int gap = summary_px(l.gap);
    note_box_->layout()->setContentsMargins(gap, gap, gap, gap);
    note_->render(ctx, note, p.ink, ctx.font_regular, l.text, l.xs);
  }

  kit::show_if(*log_, report.log_path().has_value());
  if (report.log_path()) {
    log_->render(ctx, tr.r("ui.dialog.log", {{"path", shown_path(*report.log_path())}}), p.muted, ctx.font_regular,
                 l.text_tiny);
  }

  // Info notices are dropped here: of three notices with one at Info, two reach the box. Open and
  // failed jobs pass their notices on unfiltered.
  std::vector<core_ops::Notice> warnings;
  std::copy_if(report.notices.begin(), report.notices.end(), std::back_inserter(warnings),
               [](const core_ops::Notice& notice) { return notice.level != core_log::LogLevel::Info; });
  render_notices(ctx, warnings);
}

// Without a job the widgets keep their last contents and only the placing at the end runs.
void SummaryView::render(const Ctx& ctx) {
  const auto& l = ctx.layout;
  const auto& p = ctx.pal;
  const jobs::Job* job = summary_job(ctx.model);
  if (job != nullptr) {
    const text::Tr tr = ctx.tr();
    header_->render(ctx, kit::job_title(ctx, *job),
                    Close{model::Ctl(model::CtlKind::SummaryClose), model::Msg(model::msg::CloseSummary{})});
    const auto* done = std::get_if<jobs::job_state::Done>(&job->state);
    const bool live = job_open(*job);
    // The report's parts; the failed-before-run layout reuses the status line and the failure.
    for (QWidget* part : std::initializer_list<QWidget*>{outcome_, counts_row_, note_box_, log_}) {
      // Hides only. For a finished job render_report chooses what to show, so nothing is switched
      // on here.
      if (done == nullptr) kit::show_if(*part, false);
    }
    kit::show_if(*status_, !live);
    kit::show_if(*row_, live);
    if (done != nullptr) {
      render_report(ctx, done->report);
    } else if (live) {
      // The failure lines may still be visible from a failed job shown earlier.
      kit::show_if(*failure_, false);
      row_->render(ctx, *job, false);
      render_notices(ctx, job->notices);
    } else {
      // Throws if the state is anything but Failed, so job_open has to answer true for each state
      // other than Done and Failed.
      const auto& failed = std::get<jobs::job_state::Failed>(job->state);
      status_->render(ctx, tr.r("summary.failed"), p.danger, ctx.font_strong, l.text_large);
      kit::show_if(*failure_, !failed.notices.empty());
      failure_->render(ctx, texts_of(failed.notices), p.ink, ctx.font_regular, l.text, l.gap_small);
      // Two separate lists: the notices of the failure itself went to the failure lines above,
      // those collected by the job go to the warning box.
      render_notices(ctx, job->notices);
    }

    buttons_->layout()->setSpacing(summary_px(l.gap_small));
    // Without a folder the button is hidden, not removed, so close stays at index 1.
    const bool folder = ctx.model.summary_folder().has_value();
    kit::show_if(buttons_->button(0), folder);
    if (folder) {
      buttons_->button(0).render(ctx, tr.r("ui.dialog.open_folder"), model::Ctl(model::CtlKind::SummaryFolder),
                                 model::Msg(model::msg::OpenFolder{}), kit::Tone::Secondary, kit::Size::Back,
                                 kit::Width::shrink());
    }
    buttons_->button(1).render(ctx, tr.r("ui.close"), model::Ctl(model::CtlKind::SummaryClose),
                               model::Msg(model::msg::CloseSummary{}), kit::Tone::Primary, kit::Size::Back,
                               kit::Width::shrink());
  }
  // Runs with or without a job; the false it passes when there is none is how the dialog learns
  // that it has nothing to show.
  place(ctx, job != nullptr, l.content, l.pad, l.gap);
}

}  // namespace app::ui
