/*
 * Builds a tree from a hand-made listing, scans it for risky names and compares the paths and
 * warning keys that come back.
 */
#include "app/services/risk_rows.hpp"

#include <gtest/gtest.h>

namespace {

core_ops::ListEntry row(std::string path, std::string kind = "file") {
  return core_ops::ListEntry{std::move(path), std::move(kind), 1, 1, std::nullopt, true};
}

TEST(AppServicesRiskRows, FilesWithRiskyNamesInNodeOrder) {
  const auto registry = registry::Registry::fixed();
  const std::vector<core_ops::ListEntry> rows = {
      row("docs/invoice.pdf.exe"),
      row("invoice.pdf.exe", "dir"),  // a folder of that name is no risk
      row("safe/report.pdf"),
      row("tools/setup.exe"),
      row("docs/\u202Etxt.exe"),
  };
  const auto tree = app::Tree::build(rows);
  const auto found = app::ui::risk_rows(tree.nodes(), registry);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (app::ui::RiskRow{"docs/invoice.pdf.exe", {"warn.name_executable", "warn.name_double_ext"}}));
  // One extension gives the executable warning alone; the invoice above also has the inner .pdf
  // and so gets two keys, compared in order.
  EXPECT_EQ(found[1], (app::ui::RiskRow{"tools/setup.exe", {"warn.name_executable"}}));
  EXPECT_EQ(found[2].path, "docs/\u202Etxt.exe");
  // Looks for this one key among those found, so further warnings about the same name do not fail
  // the test.
  EXPECT_NE(std::find(found[2].keys.begin(), found[2].keys.end(), "warn.name_control_chars"), found[2].keys.end());

  EXPECT_TRUE(app::ui::risk_rows({}, registry).empty());
}

}  // namespace
