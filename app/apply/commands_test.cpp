/*
 * Checks the name and command helpers mostly by tables of rows, using made-up environments and a
 * fresh LogCapture where a log is needed. Failures are judged both by the returned value and by
 * the records left in the log. The run_command rows start real processes, mainly through /bin/sh,
 * while the refused folder comes from an injected mkdir.
 */
#include "app/apply/commands.hpp"

#include <gtest/gtest.h>

#include "app/apply/test_support.hpp"
#include "app/update/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app::apply::Fail;
using app::apply::testing::refuse_mkdir;
using app::update::testing::LogCapture;
using app::update::testing::Record;
using app::update::testing::registry_from;
using app::update::testing::replaced;

using registry::testing::env_of;

TEST(ApplyNames, WorkNamesAndSiblings) {
  EXPECT_EQ(app::apply::with_pid("plan-{pid}.json", 812), "plan-812.json");
  // Both {pid} places are filled, while {name} is left for sibling to expand.
  EXPECT_EQ(app::apply::with_pid("{pid}{name}-{pid}", 7), "7{name}-7");
  EXPECT_EQ(app::apply::with_pid("{PID}", 7), "{PID}");

  const auto env = env_of({{"TAG", "t"}});
  struct Row {
    const char* path;
    const char* name_template;
    std::optional<fs::path> sibling;
  };
  // An unset variable and a path without a file name both give none, not a half-filled name.
  const std::vector<Row> rows{
      {"/Applications/Kestrix.app", ".{name}.update", "/Applications/.Kestrix.app.update"},
      {"/opt/k/kestrix", ".{name}.backup", "/opt/k/.kestrix.backup"},
      {"/opt/k/kestrix", "{name}-{env:TAG}", "/opt/k/kestrix-t"},
      {"/opt/k/kestrix", "{name}-{env:UNSET}", std::nullopt},
      {"/opt/k/", ".{name}.backup", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " " + row.name_template);
    EXPECT_EQ(app::apply::sibling(row.path, row.name_template, env), row.sibling);
  }
}

TEST(ApplyNames, RelaunchCommand) {
  const std::string defaults = registry::testing::defaults_text();
  struct Row {
    const char* name;
    std::string defaults;
    std::vector<std::string> command;
    std::vector<std::string> ids;
  };
  // The rows below swap this line of the default text for their own, so it must match that text
  // exactly. It has no linux entry, so on Linux the first row falls back to the path alone.
  const std::string table = R"(relaunch = { macos = ["/usr/bin/open", "{app}"] })";
  const std::vector<Row> rows{
      {"no entry of this system: the path alone", defaults, {"/p/kestrix-app"}, {}},
      {"an entry", replaced(defaults, table, R"(relaunch = { linux = ["/usr/bin/env", "A={env:HOME}", "{app}"] })"),
       {"/usr/bin/env", "A=/home/k", "/p/kestrix-app"}, {}},
      {"an unset variable", replaced(defaults, table, R"(relaunch = { linux = ["{env:NOPE}"] })"), {},
       {"update.command_failed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    const auto command =
        app::apply::app_command(registry_from(row.defaults), "/p/kestrix-app", env_of({{"HOME", "/home/k"}}), log.log());
    // A failed command compares as an empty list, so the ids in the next check are what show the
    // failure.
    EXPECT_EQ(command.value_or(std::vector<std::string>{}), row.command);
    EXPECT_EQ(log.ids(), row.ids);
    if (!row.ids.empty()) {
      // The expansion's own error text ends up in the record's raw field.
      EXPECT_EQ(log.records()[0].raw, "немає змінної NOPE");
    }
  }
}

TEST(ApplyRunCommand, OutputRecordsAndEndings) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> out;  // none: it fails
    std::vector<Record> records;
  };
  // In the third row the tool writes to the error stream first, yet "out" leads the record, since
  // the two streams are collected apart and joined afterwards. The white-space row gets its output
  // back uncut although nothing is logged.
  const std::vector<Row> rows{
      {"nothing to run", {}, "", {}},
      {"white space only: no raw record", {"/bin/sh", "-c", "printf ' \\n\\t'; printf '\\n' >&2"}, " \n\t", {}},
      {"both streams, output first, trailing space cut", {"/bin/sh", "-c", "echo err >&2; echo out"}, "out\n",
       {{"info", "", "", "out\nerr"}}},
      {"an exit status", {"/bin/sh", "-c", "echo no; exit 3"}, std::nullopt,
       {{"info", "", "", "no"}, {"error", "update.command_failed", "", "exit status: 3"}}},
      {"a signal", {"/bin/sh", "-c", "kill -9 $$"}, std::nullopt,
       {{"error", "update.command_failed", "", "signal: 9"}}},
      {"no such program", {"/nonexistent/tool", "-x"}, std::nullopt,
       {{"error", "update.command_failed", "", std::nullopt}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    const auto out = app::apply::run_command(row.args, log.log());
    EXPECT_EQ(out.has_value(), row.out.has_value());
    if (out && row.out) {
      EXPECT_EQ(*out, *row.out);
    }
    if (!out) {
      EXPECT_EQ(out.error(), Fail::Apply);
    }
    // Raw records carry no message id: read them from the whole file.
    const std::string text = log.text();
    const auto records = log.records();
    std::size_t errors = 0;
    for (const Record& want : row.records) {
      if (want.msg_id.empty()) {
        // The text is compared in its JSON form, quotes included, so a trailing newline left in
        // the record would make the search fail.
        EXPECT_NE(text.find(nlohmann::json(*want.raw).dump()), std::string::npos) << text;
        continue;
      }
      ASSERT_LT(errors, records.size());
      EXPECT_EQ(records[errors].msg_id, want.msg_id);
      if (want.raw) {
        EXPECT_EQ(records[errors].raw, want.raw);
      }
      ++errors;
    }
    EXPECT_EQ(records.size(), errors);
    // This check finds its row by the start of its name, so renaming that row would drop the check
    // without a failure.
    if (std::string_view(row.name).starts_with("white")) {
      EXPECT_EQ(text.find("\"raw\""), std::string::npos) << text;
    }
  }
}

TEST(ApplyCanWrite, AProbeThatCannotBeMadeIsNo) {
  sys::testing::TempDir dir;
  const fs::path probe = dir / ".kestrix.update";
  // A plain file in the probe's place must be cleared before the folder can be made.
  sys::testing::write_text(probe, "leftover");
  {
    LogCapture log;
    EXPECT_TRUE(app::apply::can_write(probe, log.log()));
    EXPECT_FALSE(fs::exists(probe));
    EXPECT_TRUE(log.ids().empty());
  }
  LogCapture log;
  // The injected mkdir fails even for root, and the null rename stands for the system's call.
  EXPECT_FALSE(app::apply::can_write(probe, log.log(), {.rename = nullptr, .mkdir = &refuse_mkdir}));
  EXPECT_EQ(log.ids(), std::vector<std::string>{"update.not_writable"});
  EXPECT_NE(log.text().find("create_dir"), std::string::npos);
  EXPECT_NE(log.text().find(sys::testing::system_text(EACCES)), std::string::npos);
}

}  // namespace
