// The archive table: what each row shows, that only the rows in sight exist and are worked out,
// that rows are taken from the browser only when they change, and what presses send.
#include "app/shell/archive_panel.hpp"
#include "app/shell/archive_table.hpp"
#include "app/shell/inspector_view.hpp"
#include "app/shell/names.hpp"
#include "app/shell/test_support.hpp"
#include "core-ops/util.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <numeric>

namespace archive_table_test {

using app::model::Ctl;
using app::model::CtlKind;
namespace msg = app::model::msg;
namespace ui = app::ui;
using core_ops::ListEntry;

// One day in nanoseconds, the unit in which entries carry their times and `local_date` takes its
// first argument; offsets are in seconds.
constexpr std::int64_t kDay = 86'400'000'000'000;

// Replaces the whole archive in the scene's model, so node indices and browser references taken
// before a call belong to the old listing. Call it before building a `ShownTable`, whose
// constructor already renders the archive.
void simple(ui::testing::Scene& scene, const std::vector<ListEntry>& entries) {
  scene.model().state.view = "simple";
  scene.model().first_run = false;
  scene.model().archive = app::model::testing::listed_view("/home/u/a.kstx", entries);
}

// A table shown at a window's size.
struct ShownTable {
  // The size is set before the first render and the events are run after `show`, so that geometry,
  // scroll ranges and painted rows are settled when a test reads them. This first render is also
  // the one that takes the rows, which is why a fresh table counts one taking.
  explicit ShownTable(ui::testing::Scene& scene, bool simple_form = true) : table(scene.emit()), simple_(simple_form) {
    table.resize(900, 600);
    render(scene);
    table.show();
    settle();
  }
  // Reads the archive from the model on each call, so a test changes the model first and then
  // renders. The model must hold an archive, since it is dereferenced unchecked.
  void render(ui::testing::Scene& scene) { table.render(scene.ctx(), *scene.model().archive, simple_); }
  // Handling one event can post others, such as a layout pass that asks for a paint, so the queue
  // is run several times.
  static void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // The node shown at a row, by its path.
  ui::ArchiveTable table;
  bool simple_;
};

// Gives the index into the tree's nodes, not a table row. A missing path marks the test failed but
// still returns 0, so the test goes on with node 0 and later mismatches may only follow from that
// first failure. `FAIL()` cannot be used here because it returns without a value.
std::size_t node_named(const app::model::Model& model, std::string_view path) {
  const auto& nodes = model.archive->browser.tree().nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].path == path) return i;
  }
  ADD_FAILURE() << "no node " << path;
  return 0;
}

TEST(ArchiveTable, EachRowShowsItsNode) {
  ui::testing::Scene scene;
  // The fields are path, kind, size, stored size, modification time and the intact flag. No entry
  // names `docs`; its node comes from the path of `docs/bad.txt`. The sizes cover the bounds of
  // the ratio: 250 of 1000 saves 75%, while a stored size equal to the size, above it, or 0 shows
  // none.
  simple(scene, {{"docs/bad.txt", "file", 10, 5, std::nullopt, false},
                 {"quarter.bin", "file", 1000, 250, -1, true},
                 {"full.bin", "file", 1000, 1000, 0, true},
                 {"bigger.bin", "file", 1000, 1200, std::nullopt, true},
                 {"empty.bin", "file", 1000, 0, std::nullopt, true},
                 {"звіт.pdf.exe", "file", 2048, 1024, std::nullopt, true},
                 {"Photo.PNG", "file", 5, 5, std::nullopt, true},
                 {"old.zip", "file", 5, 5, 3 * kDay + 1, true},
                 {"README", "file", 5, 5, std::nullopt, true}});
  ShownTable shown(scene);
  const auto& messages = scene.model().registry.messages();
  const std::string none = messages.text("ui.none");
  struct Case {
    const char* path;
    std::string size;
    std::string stored;
    std::string modified;
    std::uint8_t icon;
    bool risky;
    bool damaged;
  };
  const Case cases[] = {
      {"docs", messages.count("ui.files", 1), none, "", 3, false, true},  // a damaged entry below
      {"docs/bad.txt", "10 B", "−50%", "", 4, false, true},
      {"quarter.bin", "1000 B", "−75%", "12/31/1969", 4, false, false},  // before 1970: the day before
      {"full.bin", "1000 B", none, "01/01/1970", 4, false, false},
      {"bigger.bin", "1000 B", none, "", 4, false, false},
      {"empty.bin", "1000 B", none, "", 4, false, false},
      {"звіт.pdf.exe", core_ops::util::human(2048, scene.model().catalog), "−50%", "", 4, true, false},
      {"Photo.PNG", "5 B", none, "", 5, false, false},
      {"old.zip", "5 B", none, "01/04/1970", 6, false, false},
      {"README", "5 B", none, "", 4, false, false},
  };
  // `cells` takes a node rather than a row, so a file inside `docs` can be checked without
  // entering that folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ui::RowCells cells = shown.table.cells(node_named(scene.model(), c.path));
    EXPECT_EQ(cells.size, c.size);
    EXPECT_EQ(cells.stored, c.stored);
    EXPECT_EQ(cells.modified, c.modified);
    EXPECT_EQ(cells.risky, c.risky);
    EXPECT_EQ(cells.damaged, c.damaged);
    // A risky row carries the warning icon 11 in place of its kind's icon, so the kind listed for
    // such a case is not compared.
    if (!c.risky) {
      EXPECT_EQ(cells.icon, c.icon);
    }
  }
}

// A name shows its bidirectional and control characters as the terminal does: an override
// never turns "invoice<RLO>gpj.exe" into "invoiceexe.jpg", a newline never starts a second line.
TEST(ArchiveTable, NamesShowTheirControlAndBidiCharacters) {
  ui::testing::Scene scene;
  simple(scene, {{"invoice\u202Egpj.exe", "file", 1, 1, std::nullopt, true},
                 {"d\u2067ir/two\nlines\t.txt", "file", 1, 1, std::nullopt, true}});
  ShownTable shown(scene);
  EXPECT_EQ(shown.table.cells(node_named(scene.model(), "invoice\u202Egpj.exe")).name, "invoice\\u{202e}gpj.exe");
  EXPECT_EQ(shown.table.cells(node_named(scene.model(), "d\u2067ir")).name, "d\\u{2067}ir");
  // While a search is on, the name cell holds the whole path, so this checks the escapes in the
  // folder part and the file part together; the slash between them stays as it is.
  scene.model().archive->browser.set_query("lines");
  shown.render(scene);
  EXPECT_EQ(shown.table.cells(node_named(scene.model(), "d\u2067ir/two\nlines\t.txt")).name,
            "d\\u{2067}ir/two\\nlines\\t.txt");
}

// A second archive with as many entries can get its tree where the first one's was freed; what
// the table, the footer and the inspector's risk box worked out belongs to the listing it was
// made for. The second listing is written over the first one's nodes, as a reused allocation
// would leave them.
TEST(ArchiveTable, WhatWasWorkedOutFollowsTheListingNotItsMemory) {
  ui::testing::Scene scene;
  simple(scene, {{"invoice.pdf.exe", "file", 100, 100, std::nullopt, true},
                 {"bad.txt", "file", 200, 200, std::nullopt, false}});
  auto& archive = *scene.model().archive;
  // Numbered before the first render, so the rows are taken under listing 1.
  archive.listing = 1;
  ShownTable shown(scene);
  QWidget holder;
  ui::StatusFooter footer(&holder);
  ui::RiskBox risks(&holder);
  footer.render(scene.ctx(), archive);
  risks.render(scene.ctx(), archive);
  const auto risky = node_named(scene.model(), "invoice.pdf.exe");
  const auto bad = node_named(scene.model(), "bad.txt");
  // These reads make sure the table has worked out and kept the first listing's answers; otherwise
  // nothing stale could show up after the rewrite.
  ASSERT_TRUE(shown.table.cells(risky).risky);
  ASSERT_TRUE(shown.table.cells(bad).damaged);
  ASSERT_FALSE(risks.isHidden());
  const QString first_totals = footer.totals();

  // The tree hands out its nodes as const. Writing through the cast changes elements in place and
  // never the vector's length, so the address, the node count and the indices `risky` and `bad`
  // all stay valid.
  auto& nodes = const_cast<std::vector<app::tree::Node>&>(archive.browser.tree().nodes());
  const void* memory = nodes.data();
  nodes[risky].name = nodes[risky].path = "invoice.pdf";
  nodes[bad].flag = true;
  // Takes the two files' sum from 300 to 105, so the footer's totals have to differ.
  nodes[bad].size = 5;
  nodes[0].flag = true;
  // With the nodes' address and count unchanged, this number is what tells the two listings apart.
  archive.listing = 2;
  ASSERT_EQ(nodes.data(), memory);
  shown.render(scene);
  footer.render(scene.ctx(), archive);
  risks.render(scene.ctx(), archive);
  EXPECT_FALSE(shown.table.cells(risky).risky);
  EXPECT_FALSE(shown.table.cells(bad).damaged);
  EXPECT_TRUE(risks.isHidden()) << "no name of the new listing is risky";
  EXPECT_NE(footer.totals(), first_totals) << "the totals of the new listing";
}

// One nanosecond before 1970 is second −1 and so 31 December 1969; cutting toward zero would give
// 1 January 1970. Exactly −1 day is the midnight that starts 31 December, and one nanosecond
// earlier falls on the 30th.
TEST(ArchiveTable, DatesCountDaysTowardMinusInfinity) {
  const std::pair<std::int64_t, ui::CivilDate> cases[] = {
      {0, {1970, 1, 1}},
      {-1, {1969, 12, 31}},
      {-kDay, {1969, 12, 31}},
      {-kDay - 1, {1969, 12, 30}},
      {kDay - 1, {1970, 1, 1}},
  };
  for (const auto& [t, date] : cases) {
    SCOPED_TRACE(t);
    EXPECT_EQ(ui::local_date(t, 0), date);
  }
  EXPECT_EQ(ui::local_date(0, -1), (ui::CivilDate{1969, 12, 31})) << "the offset moves the day";
  // The time is about 9.2 billion seconds, so adding either offset passes the 64-bit limit. Both
  // sums stop at the same maximum and must give the same date.
  EXPECT_EQ(ui::local_date(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()),
            ui::local_date(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 1))
      << "the sum saturates";
  EXPECT_EQ(ui::saved_percent(1000, 250), 75u);
  // (max − 1) × 100 stops at max, and max ÷ max is 1, where the exact ratio would round down to
  // 99.
  EXPECT_EQ(ui::saved_percent(UINT64_MAX, 1), UINT64_MAX / UINT64_MAX) << "the product saturates";
  EXPECT_EQ(ui::saved_percent(0, 0), std::nullopt);
}

TEST(ArchiveTable, SearchShowsPathsAndSpacesAreNoSearch) {
  ui::testing::Scene scene;
  simple(scene, {{"a/b/report.txt", "file", 1, 1, std::nullopt, true}});
  auto& browser = scene.model().archive->browser;
  ShownTable shown(scene);
  const std::size_t report = node_named(scene.model(), "a/b/report.txt");
  browser.set_query("   ");
  shown.render(scene);
  EXPECT_EQ(shown.table.cells(report).name, "report.txt");
  // Padding and capitals do not matter to the search. The empty notice checked below shows that
  // the query did find the file.
  browser.set_query(" REPORT ");
  shown.render(scene);
  EXPECT_EQ(shown.table.cells(report).name, "a/b/report.txt");
  EXPECT_EQ(shown.table.notice(), "");

  // Without rows: the folder's notice, or the search's.
  browser.set_query("nothing like it");
  shown.render(scene);
  EXPECT_EQ(shown.table.notice().toStdString(), scene.model().registry.messages().text("ui.archive.not_found"));
  scene.model().archive = app::model::testing::listed_view("/home/u/a.kstx", {});
  // The archive was just replaced, so its browser is reached through the model again, not through
  // the earlier reference. A blank query is no search, hence the empty folder's notice instead of
  // "not found".
  scene.model().archive->browser.set_query("  ");
  shown.render(scene);
  EXPECT_EQ(shown.table.notice().toStdString(), scene.model().registry.messages().text("ui.archive.empty"));
}

TEST(ArchiveTable, OnlyTheRowsInSightExistAndAreWorkedOut) {
  ui::testing::Scene scene;
  std::vector<ListEntry> entries;
  entries.reserve(100'000);
  for (int i = 0; i < 100'000; ++i) {
    // Six padded digits make the search below predictable: `f0999` matches `f099900` to `f099999`,
    // exactly 100 names.
    entries.push_back({fmt::format("f{:06}.txt", i), "file", 10, 5, std::nullopt, true});
  }
  simple(scene, entries);
  ShownTable shown(scene);
  const auto widgets_before = shown.table.findChildren<QWidget*>().size();
  EXPECT_LT(widgets_before, 60) << "no widget per row";
  EXPECT_EQ(shown.table.model().rowCount(), 100'000);
  auto* bar = shown.table.view().verticalScrollBar();
  bar->setValue(bar->maximum());
  // Paints the last rows at once. The count of classified rows then covers both ends of the list
  // and still stays below 100.
  shown.table.view().viewport()->repaint();
  ShownTable::settle();
  EXPECT_EQ(shown.table.findChildren<QWidget*>().size(), widgets_before);
  EXPECT_LT(shown.table.rows_classified(), 100u) << "risks and kinds only for painted rows";

  // A test's progress redraws without taking the rows again; a search takes them once.
  for (std::uint64_t done = 0; done < 5; ++done) {
    // The test's progress is no part of `RowsKey`, so these renders must leave the count at the
    // one taking from construction.
    scene.model().archive->health = app::model::health::Testing{done, 5};
    shown.render(scene);
  }
  EXPECT_EQ(shown.table.rows_taken(), 1u);
  scene.model().archive->browser.set_query("f0999");
  shown.render(scene);
  // Repeats the same query: only the first of the two renders may take the rows, bringing the
  // count to 2.
  shown.render(scene);
  EXPECT_EQ(shown.table.rows_taken(), 2u);
  EXPECT_EQ(shown.table.model().rowCount(), 100);
}

TEST(ArchiveTable, TheSelectionIsScrolledIntoViewWhenItMoves) {
  ui::testing::Scene scene;
  std::vector<ListEntry> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back({fmt::format("f{:04}", i), "file", 1, 1, std::nullopt, true});
  simple(scene, entries);
  ShownTable shown(scene);
  auto& browser = scene.model().archive->browser;
  browser.select_last();
  shown.render(scene);
  ShownTable::settle();
  auto& view = shown.table.view();
  const QRect last = view.visualRect(shown.table.model().index(999, 0));
  // `contains` asks for the whole cell, so a last row cut off at the bottom edge would fail.
  EXPECT_TRUE(view.viewport()->rect().contains(last)) << "the last row is in sight";
  // The user scrolls away; a render without a move leaves the scroll where it is.
  view.verticalScrollBar()->setValue(0);
  shown.render(scene);
  EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

TEST(ArchiveTable, PressSelectsDoubleClickEntersAndNoToolkitFocus) {
  ui::testing::Scene scene;
  simple(scene, {{"docs/a.txt", "file", 3, 2, std::nullopt, true}, {"b.txt", "file", 5, 4, std::nullopt, true}});
  ShownTable shown(scene);
  auto& view = shown.table.view();
  EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
  // Row 0 is the folder `docs` and row 1 is `b.txt`. `visualRect` answers in viewport coordinates,
  // so the mouse events go to the viewport.
  const QPoint second = view.visualRect(shown.table.model().index(1, 0)).center();
  const std::size_t b = node_named(scene.model(), "b.txt");
  scene.sent.clear();
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, second);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, second);
  // Press and release together send exactly one message.
  ASSERT_EQ(scene.sent.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<msg::Select>(scene.sent[0]));
  EXPECT_EQ(std::get<msg::Select>(scene.sent[0]).node, b);
  scene.sent.clear();
  QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, second);
  ASSERT_FALSE(scene.sent.empty());
  // Only the last message is checked, because a simulated double click includes ordinary presses
  // that may send selections first.
  ASSERT_TRUE(std::holds_alternative<msg::EnterRow>(scene.sent.back()));
  EXPECT_EQ(std::get<msg::EnterRow>(scene.sent.back()).node, b);
  // Below the last row nothing is sent.
  scene.sent.clear();
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(10, view.viewport()->height() - 2));
  EXPECT_TRUE(scene.sent.empty());

  // The card's ring follows the table's focus.
  const auto& l = scene.ctx().layout;
  EXPECT_EQ(shown.table.box().border.width, l.hairline);
  // The focus lives in the application's model, as the view refuses the toolkit's, so the ring
  // changes only with the next render.
  scene.model().focus = Ctl(CtlKind::Table);
  shown.render(scene);
  EXPECT_EQ(shown.table.box().border.width, l.focus_width);
  EXPECT_EQ(shown.table.box().border.colour, scene.ctx().pal.accent);
}

TEST(ArchiveTable, ColumnsTakeTheirPortions) {
  const std::uint16_t simple[] = {353, 183, 187, 219};
  // The portions add up to 942, so at this width each column gets exactly its portion.
  const auto widths = ui::column_widths(942, simple);
  EXPECT_EQ(widths, (std::vector<int>{353, 183, 187, 219}));
  // Here the shares are fractional, the first being 353 × 1001 ÷ 942, about 375.1, yet the widths
  // must still add up to 1001.
  const auto odd = ui::column_widths(1001, simple);
  EXPECT_EQ(std::accumulate(odd.begin(), odd.end(), 0), 1001) << "the last column takes what rounding leaves";
  EXPECT_TRUE(ui::column_widths(100, {}).empty());
}

}  // namespace archive_table_test
