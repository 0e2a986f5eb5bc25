/*
 * Checks how a finished run's report becomes an optional failure, and when two controls count as
 * equal. The report cases share one builder and vary only the status and log path. The control
 * cases compare values directly, so they need no setup.
 */
#include "app/model/vocabulary.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace {

using app::model::Ctl;
using app::model::CtlKind;
using app::model::Failure;
using app::model::Field;

core_ops::Report report_with(core_ops::ReportStatus status, std::optional<std::filesystem::path> log) {
  core_ops::Report report;
  report.op = core_ops::Op::Extract;
  report.status = std::move(status);
  report.summary.log_path = std::move(log);
  return report;
}

TEST(AppModelFailure, FromReportKeepsOnlyAFailedRunsFatalNotice) {
  core_ops::Notice fatal;
  fatal.level = core_log::LogLevel::Fatal;
  fatal.msg_id = "error.wrong_password";
  fatal.text = "Wrong password";
  const auto failed =
      Failure::from_report(report_with(core_ops::status::Failed{fatal, core_ops::FailKind::WrongPassword},
                                       std::filesystem::path("/logs/2024-01-01/extract.jsonl")));
  // ASSERT ends the test here on an empty result, before the dereference below.
  ASSERT_TRUE(failed.has_value());
  // The message comes from the notice's text, not from its msg_id.
  EXPECT_EQ(*failed, (Failure{"Wrong password", std::filesystem::path("/logs/2024-01-01/extract.jsonl"),
                              core_ops::FailKind::WrongPassword}));

  const auto without_log =
      Failure::from_report(report_with(core_ops::status::Failed{fatal, core_ops::FailKind::Damaged}, std::nullopt));
  ASSERT_TRUE(without_log.has_value());
  // A missing log still yields a failure, with its log left empty.
  EXPECT_EQ(without_log->log, std::nullopt);
  EXPECT_EQ(without_log->kind, core_ops::FailKind::Damaged);

  const std::pair<const char*, core_ops::ReportStatus> others[] = {
      {"ok", core_ops::status::Ok{}},
      {"partial", core_ops::status::Partial{}},
      {"cancelled", core_ops::status::Cancelled{}},
  };
  for (const auto& [name, status] : others) {
    SCOPED_TRACE(name);
    // A log path is supplied here too, so the empty result can only come from the status.
    EXPECT_EQ(Failure::from_report(report_with(status, std::filesystem::path("/logs/x.jsonl"))), std::nullopt);
  }
}

TEST(AppModelCtl, PayloadCountsOnlyForKindsThatCarryOne) {
  // A stray payload on a kind without one does not make two controls differ.
  EXPECT_EQ(Ctl(CtlKind::NewsClose, 7), Ctl(CtlKind::NewsClose));
  // The 7 passed in reads back as 0.
  EXPECT_EQ(Ctl(CtlKind::NewsClose, 7).payload(), 0u);
  EXPECT_NE(Ctl(CtlKind::JobMain, 1), Ctl(CtlKind::JobMain, 2));
  EXPECT_NE(Ctl(CtlKind::JobMain, 1), Ctl(CtlKind::JobCancel, 1));
  // An input control carries its field's number as payload: Master is 6, so renumbering Field
  // breaks this line.
  EXPECT_EQ(Ctl::input(Field::Master), Ctl(CtlKind::Input, 6));
  EXPECT_NE(Ctl::input(Field::Master), Ctl::input(Field::MasterRepeat));
  EXPECT_EQ(Ctl(CtlKind::Action, 12).payload(), 12u);
}

}  // namespace
