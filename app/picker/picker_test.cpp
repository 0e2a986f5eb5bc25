/*
 * Checks the picker at two levels. The listing tests read real temporary folders through the
 * system probe, where links, ill-formed names and system errors occur, and use a fake probe where
 * the order of equal names has to be known. The mode tests replay short lists of clicks on a fake
 * tree and compare the result, selection, folder and cursor at the end. The last tests cover the
 * limits: the root folder, and a cursor index past the rows.
 */
#include "app/picker/picker.hpp"

#include "app/probe/fake.hpp"
#include "app/probe/system.hpp"
#include "registry/registry.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using app::picker::Item;
using app::picker::Mode;
using app::picker::Picked;
using app::picker::Picker;

std::vector<std::string> names_of(const std::vector<Item>& rows) {
  std::vector<std::string> names;
  for (const Item& row : rows) names.push_back(row.name);
  return names;
}

// Built on first use and kept for the whole run, so the returned reference stays valid for every
// test.
const app::probe::System& system_probe() {
  static const app::probe::System probe(registry::Registry::fixed());
  return probe;
}

// ---- listing a real folder

TEST(AppPickerReadDir, ListsARealFolderFoldersFirstByFoldedName) {
  const sys::testing::TempDir dir;
  sys::testing::write_text(dir / "b", "bb");
  sys::testing::write_text(dir / ".hidden", "h");
  fs::create_directory(dir / "A");
  sys::testing::write_text(dir / "a", "a");
  fs::create_directory(dir / "B");
  fs::create_symlink("A", dir / "link-to-A");
  fs::create_symlink("nowhere", dir / "dangling");
  // A lone 0xFF byte is not valid UTF-8, so the shown name and the name in the path differ.
  sys::testing::write_text(dir / "\xFF", "x");

  const auto rows = app::picker::read_dir(system_probe(), dir.path());
  ASSERT_TRUE(rows) << rows.error();
  // The folders sort by the keys "a", "b" and "link-to-a", then the files by "a", "b" and U+FFFD,
  // whose first byte 0xEF puts it last. The hidden file and the dangling link give no row.
  EXPECT_EQ(names_of(*rows), (std::vector<std::string>{"A", "B", "link-to-A", "a", "b", "\xEF\xBF\xBD"}));
  EXPECT_EQ((*rows)[2], (Item{"link-to-A", dir / "link-to-A", 0, true}));
  EXPECT_EQ((*rows)[4], (Item{"b", dir / "b", 2, false}));
  // The path keeps the raw byte; one built from the shown name would not open the file.
  EXPECT_EQ((*rows)[5].path, dir / "\xFF");

  const auto missing = app::picker::read_dir(system_probe(), dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), sys::testing::system_text(ENOENT));
}

TEST(AppPickerReadDir, OpensALinkToAFolderAndKeepsTheLastListingWhenAFolderFails) {
  const sys::testing::TempDir dir;
  fs::create_directory(dir / "inner");
  sys::testing::write_text(dir / "inner" / "deep.txt", "d");
  fs::create_symlink("inner", dir / "shortcut");
  sys::testing::write_text(dir / "file.txt", "f");

  Picker picker = Picker::create(system_probe(), Mode::Files, dir.path());
  ASSERT_EQ(names_of(picker.items()), (std::vector<std::string>{"inner", "shortcut", "file.txt"}));
  // Selects file.txt in the outer folder; the loop below relies on it still being selected after
  // the move into the link.
  picker.toggle(2);
  EXPECT_FALSE(picker.activate(system_probe(), 1));  // the link opens like the folder it names
  EXPECT_EQ(picker.folder(), dir / "shortcut");
  EXPECT_EQ(names_of(picker.items()), std::vector<std::string>{"deep.txt"});

  // A missing folder and a file: the error shows, everything else stays.
  const auto rows = picker.items();
  // The two paths fail in different ways, so the second pass also shows that a new error replaces
  // the one before.
  for (const fs::path& bad : {dir / "missing", dir / "file.txt"}) {
    SCOPED_TRACE(bad.string());
    // The first click selects deep.txt and the second unselects it, which leaves the cursor on row
    // 0 and file.txt as the only selected path.
    picker.toggle(0);
    picker.toggle(0);
    picker.open(system_probe(), bad);
    ASSERT_TRUE(picker.error().has_value());
    EXPECT_EQ(*picker.error(), sys::testing::system_text(bad == dir / "missing" ? ENOENT : ENOTDIR));
    EXPECT_EQ(picker.folder(), dir / "shortcut");
    EXPECT_EQ(picker.items(), rows);
    EXPECT_EQ(picker.cursor(), 0u);
    EXPECT_EQ(picker.finish(), (Picked{dir / "file.txt"}));
  }
  // The parent is that of the link's own path, and the successful open clears the error left by
  // the loop.
  picker.up(system_probe());
  EXPECT_EQ(picker.folder(), dir.path());
  EXPECT_EQ(picker.error(), std::nullopt);

  // With no earlier listing to fall back on, the picker keeps the requested path, has no rows, and
  // so has nothing to choose.
  const Picker fresh = Picker::create(system_probe(), Mode::Archive, dir / "missing");
  EXPECT_TRUE(fresh.items().empty());
  EXPECT_TRUE(fresh.error().has_value());
  EXPECT_EQ(fresh.folder(), dir / "missing");
  EXPECT_EQ(fresh.finish(), std::nullopt);
}

TEST(AppPickerReadDir, SortsByFullyLowerCasedBytesAndKeepsTheOrderOfEqualNames) {
  app::probe::Fake probe;
  probe.add_folder("/f");
  // Names that fold alike are added in an order that differs from their byte order: "x" comes
  // before "X" although 0x78 is above 0x58. An unstable sort, or a tie broken by the raw name,
  // could then be noticed.
  for (const char* name : {"b", "Ab", "x", "a", "ǅ", "X", "ǆ", "Ǆ", "Σ", "ς", "A", "ab", "é", "Z"}) {
    probe.add_file(fs::path("/f") / name);
  }
  // Added last and with a late name, yet expected first, because the folder flag is compared
  // before the keys.
  probe.add_folder("/f/zz");
  const auto rows = app::picker::read_dir(probe, "/f");
  ASSERT_TRUE(rows);
  // "a" and "A" fold alike and keep their order; "a" before "ab"; "z" (0x7A) before "é" (0xC3)
  // before "ǆ" (0xC7 0x86) before "ς" (0xCF 0x82) before "σ" (0xCF 0x83).
  EXPECT_EQ(names_of(*rows), (std::vector<std::string>{"zz", "a", "A", "Ab", "ab", "b", "x", "X", "Z", "é", "ǅ", "ǆ",
                                                       "Ǆ", "ς", "Σ"}));
}

// ---- the five modes

struct Action {
  // `index` is read for Toggle and Activate only, and `folder` for Open only, so the other kinds
  // leave them at their defaults.
  enum Kind { Toggle, Activate, Finish, Up, Open } kind;
  std::size_t index = 0;
  const char* folder = "";
};

// One script of actions and the state expected after its last one; `selection` is listed in the
// order of the picker's set.
struct ModeCase {
  const char* what;
  Mode mode;
  std::vector<Action> actions;
  std::optional<Picked> result;  // of the last action
  std::vector<fs::path> selection;
  fs::path folder;
  std::size_t cursor;
};

TEST(AppPicker, ClicksDoubleClicksAndChooseInEveryMode) {
  app::probe::Fake probe;
  probe.add_file("/home/docs/report.pdf", 1000);
  probe.add_file("/home/docs/notes.txt", 10);
  probe.add_folder("/home/pics");
  probe.add_file("/home/a.txt", 3);
  probe.add_file("/home/b.kstx", 100);
  // Rows of /home: docs, pics, a.txt, b.kstx (Folder mode: docs, pics); of /home/docs: notes.txt, report.pdf.
  using A = Action;
  const fs::path home = "/home";
  // In the case that spans folders, Activate 0 opens docs, Toggle 0 selects notes.txt, Up returns
  // to /home with the cursor on 0, and Toggle 3 selects b.kstx. Finish then gives both paths in
  // set order, not click order, so b.kstx comes first.
  const ModeCase cases[] = {
      {"files: a folder is selected like a file", Mode::Files, {{A::Toggle, 0}, {A::Finish}},
       Picked{"/home/docs"}, {"/home/docs"}, home, 0},
      {"files: a second click unselects", Mode::Files, {{A::Toggle, 2}, {A::Toggle, 3}, {A::Toggle, 2}, {A::Finish}},
       Picked{"/home/b.kstx"}, {"/home/b.kstx"}, home, 2},
      {"files: double click opens a folder", Mode::Files, {{A::Toggle, 2}, {A::Activate, 0}},
       std::nullopt, {"/home/a.txt"}, "/home/docs", 0},
      {"files: the selection spans folders", Mode::Files,
       {{A::Activate, 0}, {A::Toggle, 0}, {A::Up}, {A::Toggle, 3}, {A::Finish}},
       Picked{"/home/b.kstx", "/home/docs/notes.txt"}, {"/home/b.kstx", "/home/docs/notes.txt"}, home, 3},
      {"add files: choose at once gives the first row, a folder", Mode::AddFiles, {{A::Finish}},
       Picked{"/home/docs"}, {}, home, 0},
      {"add files: double click on a file adds it and finishes", Mode::AddFiles,
       {{A::Toggle, 3}, {A::Activate, 2}}, Picked{"/home/a.txt", "/home/b.kstx"}, {"/home/a.txt", "/home/b.kstx"},
       home, 2},
      {"add files: nothing to choose in an empty folder", Mode::AddFiles, {{A::Open, 0, "/home/pics"}, {A::Finish}},
       std::nullopt, {}, "/home/pics", 0},
      {"archive: a folder only moves the cursor", Mode::Archive, {{A::Toggle, 0}, {A::Finish}},
       std::nullopt, {}, home, 0},
      {"archive: a click replaces the file", Mode::Archive, {{A::Toggle, 2}, {A::Toggle, 3}, {A::Finish}},
       Picked{"/home/b.kstx"}, {"/home/b.kstx"}, home, 3},
      {"archive: a double click finishes with its own file", Mode::Archive, {{A::Toggle, 2}, {A::Activate, 3}},
       Picked{"/home/b.kstx"}, {"/home/a.txt"}, home, 3},
      {"extract: choose gives the file at the cursor", Mode::Extract, {{A::Activate, 0}, {A::Finish}},
       Picked{"/home/docs/notes.txt"}, {}, "/home/docs", 0},
      {"extract: the folder at the cursor cannot be chosen", Mode::Extract, {{A::Activate, 1}, {A::Up}, {A::Finish}},
       std::nullopt, {}, home, 0},
      {"folder: choose gives the shown folder", Mode::Folder, {{A::Toggle, 0}, {A::Finish}},
       Picked{"/home"}, {}, home, 0},
      {"folder: files are not rows", Mode::Folder, {{A::Toggle, 2}, {A::Activate, 2}},
       std::nullopt, {}, home, 0},
      {"folder: an empty folder can be chosen", Mode::Folder, {{A::Activate, 1}, {A::Finish}},
       Picked{"/home/pics"}, {}, "/home/pics", 0},
      {"files: an index past the rows changes nothing", Mode::Files, {{A::Toggle, 1}, {A::Toggle, 9}, {A::Activate, 9}},
       std::nullopt, {"/home/pics"}, home, 1},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new picker, so no selection or cursor carries over, while the fake tree is
    // shared and not changed.
    Picker picker = Picker::create(probe, c.mode, home);
    std::optional<Picked> result;
    for (const Action& action : c.actions) {
      // Without this, paths returned by an earlier action could pass for the result of a later
      // Toggle, Up or Open, which return nothing.
      result.reset();
      switch (action.kind) {
        case A::Toggle: picker.toggle(action.index); break;
        case A::Activate: result = picker.activate(probe, action.index); break;
        case A::Finish: result = picker.finish(); break;
        case A::Up: picker.up(probe); break;
        case A::Open: picker.open(probe, action.folder); break;
      }
    }
    EXPECT_EQ(result, c.result);
    // Copied into a vector so that the order of the set is compared as well as its contents.
    EXPECT_EQ(std::vector<fs::path>(picker.selection().begin(), picker.selection().end()), c.selection);
    EXPECT_EQ(picker.folder(), c.folder);
    EXPECT_EQ(picker.cursor(), c.cursor);
    EXPECT_EQ(picker.error(), std::nullopt);
    // Checked on the rows left at the end, so it also covers a folder opened by the script, not
    // just the first listing.
    if (c.mode == Mode::Folder) {
      for (const Item& row : picker.items()) EXPECT_TRUE(row.folder) << row.name;
    }
  }
}

TEST(AppPicker, UpStopsAtTheRoot) {
  app::probe::Fake probe;
  probe.add_folder("/home/user");
  // The trailing slash must not count as a level of its own: one step up has to give /home, not
  // /home/user again.
  Picker picker = Picker::create(probe, Mode::Files, "/home/user/");
  picker.up(probe);
  EXPECT_EQ(picker.folder(), "/home");
  picker.up(probe);
  EXPECT_EQ(picker.folder(), "/");
  // Only /home/user was added, yet the root lists one row, so the fake supplies the folders in
  // between.
  EXPECT_EQ(app::picker::read_dir(probe, "/")->size(), 1u);
  // The root has no parent, so no open takes place and the rows, folder and error stay as they
  // are.
  picker.up(probe);
  EXPECT_EQ(picker.folder(), "/");
  EXPECT_EQ(picker.error(), std::nullopt);
  EXPECT_EQ(names_of(picker.items()), std::vector<std::string>{"home"});
}

}  // namespace

namespace {

TEST(AppPicker, PointMovesTheCursorWithinTheRowsAndSelectsNothing) {
  app::probe::Fake probe;
  probe.add_folder("/home/u/a");
  probe.add_folder("/home/u/b");
  probe.add_folder("/empty");
  Picker picker = Picker::create(probe, Mode::Files, "/home/u");
  picker.point(1);
  EXPECT_EQ(picker.cursor(), 1u);
  // With two rows the index becomes min(7, 1) = 1.
  picker.point(7);
  EXPECT_EQ(picker.cursor(), 1u);  // the last row
  picker.point(0);
  EXPECT_EQ(picker.cursor(), 0u);
  EXPECT_TRUE(picker.selection().empty());
  picker.open(probe, "/empty");
  // Without rows, the size minus one would wrap round to a huge number, so point() has to take its
  // separate branch for 0.
  picker.point(3);
  EXPECT_EQ(picker.cursor(), 0u);
}

}  // namespace
