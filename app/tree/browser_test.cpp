/*
 * Checks how a Browser over one small fixed tree starts, moves its selection, keeps its back and
 * forward history, searches, and treats a folder the tree does not have. The table-driven tests
 * give each case a fresh browser, run its steps and then compare what it shows, so cases cannot
 * affect one another. Node indices are turned into paths before comparing, which keeps the
 * expectations independent of how the tree numbers its nodes.
 */
#include "app/tree/browser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using app::Tree;
using app::tree::Browser;
using app::tree::FolderPath;
using core_ops::ListEntry;

ListEntry listed_file(std::string path) { return ListEntry{std::move(path), "file", 1, 1, std::nullopt, true}; }
ListEntry listed_dir(std::string path) { return ListEntry{std::move(path), "dir", 0, 0, std::nullopt, true}; }

// Root rows in order: docs/, empty/, music/, "Report card.txt", top.txt.
Browser sample_browser() {
  // The order here differs from the display order: top.txt is listed first but shown last, so the
  // row expectations rely on the sort in Tree::build. The folders docs and music exist only as
  // parts of file paths, while empty holds no file and needs a row of its own.
  const std::vector<ListEntry> listing = {
      listed_file("top.txt"),          listed_file("docs/Reports/2023/q1.txt"), listed_file("docs/Reports/summary.PDF"),
      listed_file("docs/readme.md"),   listed_file("music/a.mp3"),              listed_file("Report card.txt"),
      listed_dir("empty"),
  };
  return Browser(Tree::build(listing));
}

std::optional<std::string> selected_path(const Browser& browser) {
  // No selection stays distinct from a selected root, whose path is an empty string.
  if (!browser.selection()) return std::nullopt;
  return browser.tree().node(*browser.selection()).path;
}

std::vector<std::string> row_paths(const Browser& browser) {
  std::vector<std::string> out;
  for (const auto node : browser.rows()) out.push_back(browser.tree().node(node).path);
  return out;
}

std::size_t node_at(const Browser& browser, const std::string& path) {
  const auto& nodes = browser.tree().nodes();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].path == path) return i;
  }
  // Records a failure without leaving the function, which has to return a value. The 0 that
  // follows is the root, a valid index, so the caller can run on in a test already marked as
  // failed.
  ADD_FAILURE() << "no node " << path;
  return 0;
}

TEST(AppTreeBrowser, StartsAtTheRootWithItsFirstRowSelected) {
  const Browser browser = sample_browser();
  EXPECT_EQ(row_paths(browser), (std::vector<std::string>{"docs", "empty", "music", "Report card.txt", "top.txt"}));
  EXPECT_EQ(selected_path(browser), "docs");
  EXPECT_TRUE(browser.current().empty());

  const Browser empty;
  EXPECT_TRUE(empty.rows().empty());
  EXPECT_EQ(empty.selection(), std::nullopt);
}

TEST(AppTreeBrowser, MovesAndHistoryFollowTheRules) {
  // The history sizes default to 0, so a case that leaves them out still asserts that both
  // histories are empty.
  struct Case {
    const char* name;
    std::function<void(Browser&)> steps;
    FolderPath current;
    std::optional<std::string> selected;
    std::size_t back = 0;
    std::size_t forward = 0;
  };
  // The longest steps possible either way. With five rows they must end at row 4 or row 0.
  constexpr auto kFar = std::numeric_limits<std::int64_t>::max();
  constexpr auto kFarBack = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {"down from no selection selects the first row",
       [](Browser& b) {
         // Clears the initial selection of docs. The step of 3 is then not counted from any row:
         // the result is row 0, not music or "Report card.txt".
         b.select(std::nullopt);
         b.move_selection(3);
       },
       {}, "docs"},
      {"up from the first row keeps it", [](Browser& b) { b.move_selection(-1); }, {}, "docs"},
      {"down from the last row keeps it",
       [](Browser& b) {
         b.select_last();
         b.move_selection(1);
       },
       {}, "top.txt"},
      {"a far step stops at the last row", [](Browser& b) { b.move_selection(kFar); }, {}, "top.txt"},
      {"a far step back stops at the first row",
       [](Browser& b) {
         b.select_last();
         b.move_selection(kFarBack);
       },
       {}, "docs"},
      {"a selection outside the rows moves to the first row",
       [](Browser& b) {
         // The node is in the tree but not among the root's rows, so there is no row to count from
         // and the step of 2 lands on the first row, not the third.
         b.select(node_at(b, "docs/readme.md"));
         b.move_selection(2);
       },
       {}, "docs"},
      {"no rows clear the selection",
       [](Browser& b) {
         b.go_to({"empty"});
         b.select(node_at(b, "top.txt"));
         b.move_selection(1);
       },
       {"empty"}, std::nullopt, 1},
      {"an index past the tree selects nothing", [](Browser& b) { b.select(1000); }, {}, std::nullopt},
      {"going down into a folder selects nothing", [](Browser& b) { b.go_to({"docs"}); }, {"docs"}, std::nullopt, 1},
      {"up from three levels selects the folder left",
       [](Browser& b) {
         // A jump over three levels is one history entry, and up() adds the second.
         b.go_to({"docs", "Reports", "2023"});
         b.up();
       },
       {"docs", "Reports"}, "docs/Reports/2023", 2},
      {"up at the root does nothing", [](Browser& b) { b.up(); }, {}, "docs"},
      {"back after going up returns deeper and selects nothing",
       [](Browser& b) {
         // The back history grows to root, then root and docs/Reports. back() takes docs/Reports
         // off it and puts docs on the forward history, which leaves one entry on each side.
         b.go_to({"docs", "Reports"});
         b.up();
         b.back();
       },
       {"docs", "Reports"}, std::nullopt, 1, 1},
      {"forward then returns up and selects the child on the path",
       [](Browser& b) {
         b.go_to({"docs", "Reports"});
         b.up();
         b.back();
         // Moves docs from the forward history to the current folder and docs/Reports back to the
         // other side, giving 2 and 0. The folder just left lies below docs, so it becomes the
         // selection.
         b.forward();
       },
       {"docs"}, "docs/Reports", 2, 0},
      {"the folder shown keeps both histories",
       [](Browser& b) {
         b.go_to({"docs"});
         b.back();
         // The root is already shown after back(), so this adds no entry and docs stays reachable
         // by forward().
         b.go_to({});
       },
       {}, "docs", 0, 1},
      {"a new folder drops the forward history",
       [](Browser& b) {
         b.go_to({"docs"});
         b.back();
         b.go_to({"music"});
       },
       {"music"}, std::nullopt, 1, 0},
      {"a crumb past the depth changes nothing",
       [](Browser& b) {
         b.go_to({"docs", "Reports"});
         b.crumb(5);
       },
       {"docs", "Reports"}, std::nullopt, 1},
      {"crumb 0 returns to the root and selects the way back",
       [](Browser& b) {
         b.go_to({"docs", "Reports"});
         // Leaving docs/Reports for the root selects docs, the root's own child on that path, not
         // Reports, which is no row there.
         b.crumb(0);
       },
       {}, "docs", 2},
      {"back with no history does nothing", [](Browser& b) { b.back(); }, {}, "docs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Browser browser = sample_browser();
    c.steps(browser);
    EXPECT_EQ(browser.current(), c.current);
    EXPECT_EQ(selected_path(browser), c.selected);
    EXPECT_EQ(browser.back_history().size(), c.back);
    EXPECT_EQ(browser.forward_history().size(), c.forward);
  }
}

TEST(AppTreeBrowser, SearchShowsHitsFromTheWholeTree) {
  struct Case {
    const char* name;
    // Without a value the browser keeps its initial selection of docs, which is no hit for any
    // query used here.
    std::optional<std::string> selected_before;
    std::string query;
    std::vector<std::string> rows;
    std::optional<std::string> selected;
  };
  const std::vector<std::string> root_rows = {"docs", "empty", "music", "Report card.txt", "top.txt"};
  const Case cases[] = {
      {"a word in capitals with spaces finds folders and files at any depth", std::nullopt, "  REPORT ",
       {"docs/Reports", "Report card.txt"}, "docs/Reports"},
      {"a hit that was selected stays selected", "Report card.txt", "report", {"docs/Reports", "Report card.txt"},
       "Report card.txt"},
      {"a selection that is no hit gives way to the first hit", "top.txt", "report",
       {"docs/Reports", "Report card.txt"}, "docs/Reports"},
      {"only spaces show the folder", "top.txt", "   ", root_rows, "top.txt"},
      {"no hit selects nothing", "top.txt", "zzz", {}, std::nullopt},
      {"the search reaches below the shown folder", std::nullopt, ".pdf", {"docs/Reports/summary.PDF"},
       "docs/Reports/summary.PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Browser browser = sample_browser();
    // The selection has to be made before the query, since the cases check what set_query does
    // with an existing one.
    if (c.selected_before) browser.select(node_at(browser, *c.selected_before));
    browser.set_query(c.query);
    EXPECT_EQ(row_paths(browser), c.rows);
    EXPECT_EQ(selected_path(browser), c.selected);
  }

  Browser browser = sample_browser();
  browser.set_query("report");
  // Entering a folder ends the search: the query is empty again and the rows are the folder's own
  // children, not the hits.
  browser.go_to({"docs"});
  EXPECT_EQ(browser.query(), "");
  EXPECT_EQ(row_paths(browser), (std::vector<std::string>{"docs/Reports", "docs/readme.md"}));
}

TEST(AppTreeBrowser, AFolderMissingFromTheTreeShowsTheRoot) {
  Browser browser = sample_browser();
  // The rows fall back to those of the root, but unlike at the start none of them is selected.
  browser.go_to({"nowhere"});
  EXPECT_EQ(row_paths(browser), (std::vector<std::string>{"docs", "empty", "music", "Report card.txt", "top.txt"}));
  EXPECT_EQ(browser.selection(), std::nullopt);
}

}  // namespace
