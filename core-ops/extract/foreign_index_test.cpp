#include "core-ops/extract/foreign_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace core_ops::extract::foreign_index_test {
namespace {

using core_format::index::EntryKind;
using foreign::ForeignItem;

ForeignItem file(std::string path, std::uint64_t size = 3, std::optional<std::int64_t> mtime = 5) {
  return ForeignItem{mtime, std::move(path), size, std::nullopt, false, false};
}
ForeignItem dir(std::string path, std::optional<std::int64_t> mtime = std::nullopt) {
  return ForeignItem{mtime, std::move(path), 0, std::nullopt, true, false};
}
ForeignItem skipped(std::string path, std::string key) {
  return ForeignItem{9, std::move(path), 0, std::move(key), false, false};
}

// What a test expects of one entry.
struct Want {
  EntryId id;
  EntryId parent;
  EntryKind kind;
  std::string name;
  std::string path;
  std::uint64_t size;
  std::optional<std::int64_t> mtime;
};

TEST(ForeignIndexBuild, ListingsBecomeEntriesWithParentsPathsAndPositions) {
  constexpr std::int64_t t = 1'700'000'000'000'000'000;
  const auto D = EntryKind::Dir;
  const auto F = EntryKind::File;
  const struct {
    const char* name;
    std::vector<ForeignItem> listing;
    std::vector<Want> entries;
    std::map<std::size_t, std::size_t> positions;
  } cases[] = {
      // The folder item comes after a file that already implied it: no time, same entry.
      {"file_then_its_folder",
       {file("a/b/c.txt", 7, 11), dir("a/b", t)},
       {{1, 0, D, "a", "a", 0, std::nullopt}, {2, 1, D, "b", "a/b", 0, std::nullopt},
        {3, 2, F, "c.txt", "a/b/c.txt", 7, 11}},
       {{0, 2}, {1, 1}}},
      {"folder_with_time_then_file",
       {dir("a", t), file("a/x.txt", 4, 12)},
       {{1, 0, D, "a", "a", 0, t}, {2, 1, F, "x.txt", "a/x.txt", 4, 12}},
       {{0, 0}, {1, 1}}},
      // A skipped link names a folder path; the file below it still makes its own folders.
      {"skipped_link_above_a_file",
       {skipped("l", "warn.link_skipped"), file("l/f.txt", 2, 13), skipped("dev", "warn.path_unsafe")},
       {{1, 0, D, "l", "l", 0, std::nullopt}, {2, 1, F, "f.txt", "l/f.txt", 2, 13}},
       {{1, 1}}},
      {"duplicate_paths",
       {file("same.txt", 1, 1), file("same.txt", 2, 2)},
       {{1, 0, F, "same.txt", "same.txt", 1, 1}, {2, 0, F, "same.txt", "same.txt", 2, 2}},
       {{0, 0}, {1, 1}}},
      {"empty_component",
       {file("a//b", 6, 14)},
       {{1, 0, D, "a", "a", 0, std::nullopt}, {2, 1, D, "", "a/", 0, std::nullopt}, {3, 2, F, "b", "a//b", 6, 14}},
       {{0, 2}}},
      // The first file's id is smaller than its folder's, yet the folders come first.
      {"later_folders_take_later_ids",
       {file("top.txt", 1, 1), file("x/y/z.txt", 2, 2), dir("x")},
       {{2, 0, D, "x", "x", 0, std::nullopt}, {3, 2, D, "y", "x/y", 0, std::nullopt},
        {1, 0, F, "top.txt", "top.txt", 1, 1}, {4, 3, F, "z.txt", "x/y/z.txt", 2, 2}},
       {{0, 2}, {1, 3}, {2, 0}}},
      // The archive's own "./" is the target folder: no entry, and its files stay at the top
      // (the reader hands their paths over normalised).
      {"root_folder_item",
       {dir("./", t), file("a.txt", 1, 1), dir(".", t)},
       {{1, 0, F, "a.txt", "a.txt", 1, 1}},
       {{1, 0}}},
      // Files one after another in one folder share its entry; a top-level file after a file
      // under an empty first name, or a folder whose name starts like the last one's, does not.
      {"files_in_a_row",
       {file("/x"), file("y"), file("a/b"), file("a/c"), file("ab/d"), file("a/e")},
       {{1, 0, D, "", "", 0, std::nullopt}, {4, 0, D, "a", "a", 0, std::nullopt},
        {7, 0, D, "ab", "ab", 0, std::nullopt}, {2, 1, F, "x", "/x", 3, 5}, {3, 0, F, "y", "y", 3, 5},
        {5, 4, F, "b", "a/b", 3, 5}, {6, 4, F, "c", "a/c", 3, 5}, {8, 7, F, "d", "ab/d", 3, 5},
        {9, 4, F, "e", "a/e", 3, 5}},
       {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}, {5, 8}}},
      {"empty_listing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto built = ForeignIndex::build(c.listing);
    const auto& index = built.index;
    ASSERT_EQ(index.entries.size(), c.entries.size());
    ASSERT_EQ(index.paths.size(), c.entries.size());
    ASSERT_EQ(built.records.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& e = index.entries[i];
      const auto& w = c.entries[i];
      EXPECT_EQ(e.entry_id, w.id);
      EXPECT_EQ(e.parent_id, w.parent);
      EXPECT_EQ(e.kind, w.kind);
      EXPECT_EQ(e.name, w.name);
      EXPECT_EQ(e.size, w.size);
      EXPECT_EQ(e.mtime, w.mtime);
      EXPECT_EQ(index.paths[i], w.path);
      EXPECT_FALSE(e.fault.any());
      EXPECT_FALSE(e.link || e.plain_hash || e.codec || e.raw_name);
      EXPECT_EQ(built.records[i], (EntryBrief{w.name, w.path, w.id, w.parent, w.size, w.kind == F, true}));
    }
    const std::map<std::size_t, std::size_t> positions(index.positions.begin(), index.positions.end());
    EXPECT_EQ(positions, c.positions);
  }
}

TEST(ForeignIndexBuild, FolderPathAndIdPositionsAgree) {
  const std::vector<ForeignItem> listing = {dir("a"), file("a/b/c"), dir("a/b"), file("d")};
  const auto built = ForeignIndex::build(listing);
  const auto by_id = positions_by_id(built.index.entries, 0);
  for (const auto& [listed, position] : built.index.positions) {
    SCOPED_TRACE(listed);
    EXPECT_EQ(built.index.paths.at(position), listing.at(listed).path);
    EXPECT_EQ(by_id.at(built.index.entries.at(position).entry_id), position);
  }
}

TEST(PositionsById, CountFromTheFirstPositionAndLaterIdsWin) {
  std::vector<core_format::index::Entry> entries(3);
  entries[0].entry_id = 4;
  entries[1].entry_id = 9;
  entries[2].entry_id = 4;
  const auto positions = positions_by_id(entries, 10);
  EXPECT_EQ(positions.size(), 2U);
  EXPECT_EQ(positions.at(4), 12U);
  EXPECT_EQ(positions.at(9), 11U);

  const std::vector<EntryBrief> records = {{"a", "a", 1, 0, 0, false, true}, {"b", "a/b", 2, 1, 0, true, true},
                                           {"b", "b", 2, 0, 0, true, true}};
  const auto parents = pair_map(records);
  EXPECT_EQ(parents.size(), 2U);
  EXPECT_EQ(parents.at(2), 0U);
}

}  // namespace
}  // namespace core_ops::extract::foreign_index_test
