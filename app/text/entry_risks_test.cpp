#include "app/text/entry_risks.hpp"

#include "core-fs/settings.hpp"
#include "registry/registry.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppTextEntryRisks, KeysInTheOrderFoundAndNoneForAHarmlessName) {
  const auto registry = registry::Registry::fixed();
  const core_fs::risks::RiskChecker checker(core_fs::FsSettings::from_registry(registry));

  // The path names the row; only the name is checked, so a risky folder above is no risk.
  EXPECT_EQ(app::text::entry_risks("invoice.pdf.exe", "a.exe/invoice.pdf.exe", checker),
            (app::text::EntryRisks{"a.exe/invoice.pdf.exe", {"warn.name_executable", "warn.name_double_ext"}}));
  EXPECT_EQ(app::text::entry_risks("report .pdf", "report .pdf", checker),
            (app::text::EntryRisks{"report .pdf", {"warn.name_space_before_ext"}}));
  EXPECT_EQ(app::text::entry_risks("report.pdf", "setup.exe/report.pdf", checker), std::nullopt);
}

}  // namespace
