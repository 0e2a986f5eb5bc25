/*
 * Checks the exit codes against the registry's own defaults and the printed results against exact
 * text. Most printing tests go through printed, which wraps an output in a report and returns what
 * reached standard output. Sizes, labels and blanks are compared as whole strings, so a changed
 * message or column width fails here.
 */
#include "cli/result.hpp"

#include "cli/report_fixture.hpp"
#include "cli/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

using core_log::LogLevel;
using core_ops::FailKind;
using core_ops::Op;
using namespace cli::testing;
namespace output = core_ops::output;

// The report claims to be a listing whatever it carries, since print_result looks only at the
// output. What print_result answers is dropped, so failed writes are not covered by this helper.
std::string printed(const core_ops::Output& out, std::string_view lang = "en") {
  CapturedUi captured(lang);
  print_result(captured.ui, report(Op::List, out));
  return captured.out.text();
}

// Gives each status its own number, so two kinds that were mixed up cannot pass.
TEST(ExitCodes, EveryStatusAndFailKindHasItsCode) {
  const auto registry = registry_in("en");
  struct Case {
    core_ops::ReportStatus status;
    std::uint8_t code;
  };
  // The notice stays empty because only the kind takes part in choosing the code.
  auto failed = [](FailKind kind) { return core_ops::status::Failed{{}, kind}; };
  const std::vector<Case> cases = {
      {core_ops::status::Ok{}, 0},
      {core_ops::status::Partial{}, 1},
      {core_ops::status::Cancelled{}, 6},
      {failed(FailKind::Usage), 2},
      {failed(FailKind::Failed), 3},
      {failed(FailKind::WrongPassword), 4},
      {failed(FailKind::Damaged), 5},
      {failed(FailKind::NeedsNewer), 7},
      {failed(FailKind::NoSpace), 8},
      {failed(FailKind::NotSupported), 9},
      {failed(FailKind::Declined), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(exit_of(registry, report(Op::Test, output::None{}, c.status)), c.code);
    // A failed run and a refused plan of the same kind must end with the same code. The fallback
    // 99 is in no row, so returning it by mistake would be noticed.
    if (const auto* f = std::get_if<core_ops::status::Failed>(&c.status)) {
      const core_ops::plan::SpecIssue issue{core_ops::plan::IssueLevel::Block, f->kind, {}};
      EXPECT_EQ(issue_exit(&issue, 99, registry), c.code);
    }
  }
  // Without an issue the fallback comes back as it is, though 42 is no configured code.
  EXPECT_EQ(issue_exit(nullptr, 42, registry), 42);
}

TEST(ExitCodes, FailedPlanIsDecidedByItsFirstFatalIssue) {
  const auto registry = registry_in("en");
  using core_ops::plan::IssueLevel;
  const core_ops::plan::SpecIssue warn{IssueLevel::Warn, FailKind::NoSpace, {}};
  const core_ops::plan::SpecIssue confirm{IssueLevel::Confirm, FailKind::Declined, {}};
  const core_ops::plan::SpecIssue damaged{IssueLevel::Block, FailKind::Damaged, {}};
  const core_ops::plan::SpecIssue password{IssueLevel::Block, FailKind::WrongPassword, {}};
  // The warning would give 8 but does not stop a plan; of the two that do, damaged stands first,
  // so 5 wins over the 4 of the wrong password.
  EXPECT_EQ(plan_exit({warn, damaged, password}, registry), 5);
  // A confirmation is not fatal either: its kind would give 10, yet the plan ends with the general
  // 3.
  EXPECT_EQ(plan_exit({warn, confirm}, registry), 3);
  EXPECT_EQ(plan_exit({}, registry), 3);
}

TEST(PrintResult, ListMarksBadEntriesAndAlignsSizesByCharacters) {
  // The sizes sit around the unit steps: 1023 is still bytes, 1536 is one and a half times 1024,
  // and 5 shifted by 30 bits is 5.0 GB. The byte 0xff is not UTF-8 and must come out as the
  // replacement character, three bytes long.
  const auto list = output::List::of({{"small.txt", "file", 1023, 0, std::nullopt, true},
                                      {"bad.bin", "file", 1536, 0, std::nullopt, false},
                                      {"big\xff.iso", "file", 5ull << 30, 0, std::nullopt, true}});
  // A mark and a blank come first, then the size field: "1023 B" has six characters, so four
  // blanks fill it up to ten.
  EXPECT_EQ(printed(list),
            "      1023 B  small.txt\n"
            "!     1.5 KB  bad.bin\n"
            "      5.0 GB  big\xEF\xBF\xBD.iso\n");
  // Cyrillic units take two bytes a letter; the field still holds ten characters.
  EXPECT_EQ(printed(list, "uk"),
            "      1023 Б  small.txt\n"
            "!     1,5 КБ  bad.bin\n"
            "      5,0 ГБ  big\xEF\xBF\xBD.iso\n");
}

TEST(PrintResult, InfoRowsSayNoWithoutRecoveryOrParity) {
  core_ops::InfoOut info;
  info.mode = "normal";
  info.version = "1.0";
  info.volumes = 1;
  info.entries = 3;
  info.plain_bytes = 100;
  info.stored_bytes = 2048;
  info.physical_bytes = 4096;
  // No creator is set yet, so the last row is the one about recovery volumes.
  EXPECT_EQ(printed(output::Info{info}),
            "Mode: normal\nFormat version: 1.0\nEncrypted: no\nVolumes: 1\nEntries: 3\nSize: 100 B\n"
            "Compressed: 2.0 KB\nOn disk: 4.0 KB\nRecovery record: no\nRecovery volumes: no\n");
  // The same object is used again, so the counts and sizes set above stay and only the rows
  // touched from here on may change.
  info.mode = "hidden";
  info.encrypted = true;
  info.recovery_areas = 1;
  info.recovery_bytes = 512;
  // With this set, the parity row takes its wording from parity_text and no longer falls back to
  // no.
  info.redundant_volumes = true;
  info.parity_total = 2;
  info.creator = "kestrix 0.3.3";
  EXPECT_EQ(printed(output::Info{info}),
            "Mode: hidden\nFormat version: 1.0\nEncrypted: yes\nVolumes: 1\nEntries: 3\nSize: 100 B\n"
            "Compressed: 2.0 KB\nOn disk: 4.0 KB\nRecovery record: 512 B\n"
            "Recovery volumes: expected, but none found\nCreated with: kestrix 0.3.3\n");
}

TEST(PrintResult, EachOutputKindPrintsItsLines) {
  // In these states the third number is the damaged blocks and the fourth the repaired ones.
  const core_ops::RecoveryState clean{0, true, 0, 0, 0, false, 0, false};
  const core_ops::RecoveryState fixed{1, true, 4, 4, 0, false, 0, false};
  struct Case {
    const char* name;
    core_ops::Output out;
    std::string lines;
  };
  // In the row "repaired" the clean state adds nothing and the fixed one counts twice, 4 + 4 = 8.
  // With no damage and no rebuilt volumes, only the line of repaired blocks is left. A partly
  // mended archive shows both numbers, 5 and 2, since they are summed apart.
  const std::vector<Case> cases = {
      {"none", output::None{}, ""},
      {"created", output::Created{{"/d/a.001.kstx", "/d/a.002.kstx"}, 2, 10, {}},
       "Created: /d/a.001.kstx\nCreated: /d/a.002.kstx\n"},
      {"extracted", output::Extracted{"/out/a", false, std::nullopt}, "Extracted to: /out/a\n"},
      {"tested", output::Tested{7, 1, {}}, "Tested: 7, with errors: 1\n"},
      {"repaired nothing", output::Repaired{{clean}, 0}, "Blocks repaired: 0\n"},
      {"repaired", output::Repaired{{clean, fixed, fixed}, 2}, "Volumes rebuilt: 2\nDamaged blocks: 8\nBlocks repaired: 8\n"},
      {"damage found, some of it mended", output::Repaired{{core_ops::RecoveryState{0, true, 5, 2, 512, false, 1, false}}, 0},
       "Damaged blocks: 5\nBlocks repaired: 2\n"},
      {"undone", output::Undone{3, 1, 2}, "Restored: 3, removed: 1, kept: 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed(c.out), c.lines);
  }
}

TEST(PrintResult, SuggestionGoesToStandardErrorAndJsonPrintsNothing) {
  // Two suggestions, so that the test can tell the first one from all of them.
  output::Created created{{"/d/a.kstx"}, 1, 10,
                          {notice(LogLevel::Info, "s.one", "first"), notice(LogLevel::Info, "s.two", "second")}};
  CapturedUi text;
  print_result(text.ui, report(Op::Create, created));
  EXPECT_EQ(text.out.text(), "Created: /d/a.kstx\n");
  EXPECT_EQ(text.err.text(), "first\n");
  // The same report under --json: the suggestion must be missing from standard error too, not just
  // the path from standard output.
  CapturedUi json("en", true);
  print_result(json.ui, report(Op::Create, created));
  EXPECT_EQ(json.out.text(), "");
  EXPECT_EQ(json.err.text(), "");
}

}  // namespace
}  // namespace cli
