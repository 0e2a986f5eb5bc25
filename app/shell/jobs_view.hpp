#pragma once
// Jobs as the window shows them: one row per job (title, status line, and either the progress
// bar with pause and cancel or, once the job has ended, the summary link), the strip under the
// main window's body with the first job that runs or is paused, and the jobs section of the
// advanced view listing every job, newest first.

#include "app/shell/kit.hpp"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QScrollArea;

namespace app::ui {

// The key of a job's status: queued, running, paused, or by its report once it has ended
// (done, partial, failed, cancelled); a job whose planning failed reads as failed.
[[nodiscard]] std::string_view job_status_key(const jobs::Job& job);
// Whether the job is still waiting or working (queued, running or paused).
[[nodiscard]] bool job_open(const jobs::Job& job);
// min(100, done × 100 / total) in whole percent, exact for any 64-bit counts; 0 for a total of 0.
[[nodiscard]] std::uint64_t whole_percent(std::uint64_t done, std::uint64_t total);
// min(done, total) × 100 / total in whole percent; none while the total is unknown (0).
[[nodiscard]] std::optional<std::uint64_t> job_percent(const jobs::Job& job);
// The status line: the status, and while the job is open its percentage when the total is
// known and its step when it has one, joined by " · ".
[[nodiscard]] std::string job_status_line(const Ctx& ctx, const jobs::Job& job);
// The job the strip under the body shows: the first one that runs or is paused; none on the
// advanced view's jobs page, which lists them all.
[[nodiscard]] const jobs::Job* strip_job(const model::Model& model);

// One job. Framed, it wears the plain surface; otherwise its caller frames it.
class JobRow : public BoxWidget {
 public:
  explicit JobRow(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx, const jobs::Job& job, bool framed);

  [[nodiscard]] kit::Text& title() { return *title_; }
  [[nodiscard]] kit::Text& status() { return *status_; }
  [[nodiscard]] kit::ProgressBar& bar() { return *bar_; }
  // Pause or resume while the job is open, the summary link once it has ended.
  [[nodiscard]] kit::Button& main() { return *main_; }
  [[nodiscard]] kit::Button& cancel() { return *cancel_; }
  // Whether the progress bar is part of the row now.
  [[nodiscard]] bool shows_bar() const;

 private:
  kit::Text* title_;
  kit::Text* status_;
  QWidget* bar_box_;
  kit::ProgressBar* bar_;
  kit::Button* main_;
  kit::Button* cancel_;
};

// The strip under the main window's body: a rule and the row of `strip_job`, framed; nothing
// without such a job.
class JobStrip : public QWidget {
 public:
  explicit JobStrip(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  [[nodiscard]] JobRow& row() { return *row_; }

 private:
  kit::HRule* rule_;
  JobRow* row_;
};

// The advanced view's jobs section: every job from the newest to the oldest, each row in a card,
// in a scroll area; "no jobs" centred when there are none.
class JobsSection : public QWidget {
 public:
  explicit JobsSection(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);
  // The rows in the order shown.
  [[nodiscard]] const std::vector<JobRow*>& rows() const { return rows_; }
  [[nodiscard]] kit::Text& empty() { return *empty_; }

 private:
  Emit emit_;
  kit::Text* empty_;
  QWidget* empty_box_;
  QScrollArea* scroll_;
  QWidget* list_;
  std::vector<BoxWidget*> cards_;
  std::vector<JobRow*> rows_;
};

// The view-kit forms.
[[nodiscard]] JobRow* job_row(const Ctx& ctx, Emit emit, const jobs::Job& job, bool framed, QWidget* parent = nullptr);
[[nodiscard]] JobsSection* jobs_section(const Ctx& ctx, Emit emit, QWidget* parent = nullptr);

}  // namespace app::ui
