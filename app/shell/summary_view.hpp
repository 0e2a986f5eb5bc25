#pragma once
// The jobs summary: one job's title, how it ended, what it produced, its counts, its log and its
// warnings, with the buttons to open the destination folder and to close. A job still queued or
// running shows its live row instead and switches to the report as soon as it arrives.

#include "app/shell/dialogs_view.hpp"
#include "app/shell/jobs_view.hpp"

#include <QScrollArea>

#include <string>
#include <vector>

namespace app::ui {

// The shown job of the model's summary; none when no summary is open or its job is gone.
[[nodiscard]] const jobs::Job* summary_job(const model::Model& model);

// The warning box: one text per notice in a scroll area of `row` × `notice_rows`.
class NoticeBox : public BoxWidget {
 public:
  explicit NoticeBox(QWidget* parent = nullptr);
  void render(const Ctx& ctx, const std::vector<std::string>& lines);
  [[nodiscard]] TextLines& lines() { return *lines_; }

 private:
  QScrollArea* area_;
  TextLines* lines_;
};

class SummaryView : public DialogView {
 public:
  explicit SummaryView(Emit emit, QWidget* parent = nullptr);
  void render(const Ctx& ctx);

  [[nodiscard]] kit::Text& status() { return *status_; }
  [[nodiscard]] TextLines& failure() { return *failure_; }
  [[nodiscard]] TextLines& outcome() { return *outcome_; }
  [[nodiscard]] std::vector<kit::Text*> counts() const { return counts_; }
  [[nodiscard]] BoxWidget& note_box() { return *note_box_; }
  [[nodiscard]] TextLines& note() { return *note_; }
  [[nodiscard]] ButtonRow& buttons() { return *buttons_; }
  [[nodiscard]] kit::Text& log() { return *log_; }
  [[nodiscard]] NoticeBox& notices() { return *notices_; }
  // A running job's row, unframed inside the dialog.
  [[nodiscard]] JobRow& row() { return *row_; }

 private:
  void render_report(const Ctx& ctx, const core_ops::Report& report);
  // The warning box over the notices given, hidden without any.
  void render_notices(const Ctx& ctx, const std::vector<core_ops::Notice>& notices);

  DialogHeader* header_;
  kit::Text* status_;
  TextLines* failure_;
  TextLines* outcome_;
  QWidget* counts_row_;
  std::vector<kit::Text*> counts_;
  BoxWidget* note_box_;
  TextLines* note_;
  kit::Text* log_;
  JobRow* row_;
  NoticeBox* notices_;
  ButtonRow* buttons_;
};

}  // namespace app::ui
