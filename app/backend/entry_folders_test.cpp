#include "app/backend/entry_folders.hpp"

#include "app/backend/test_support.hpp"
#include "core-ops/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace app::backend {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;

TEST(BackendEntryFolders, OnlyFoldersOfDeadProcessesAndOfThisIdAreSwept) {
  sys::testing::TempDir dir;
  const auto preview = dir / "preview";
  for (const char* name : {"100-0", "100-7", "200-1", "300-2", "notes", "100-x", "-1", "0-1", "100-", "x-1"})
    fs::create_directories(preview / name);
  core_ops::testing::write_file(preview / "400-0", "a file of a dead process's name");
  // 100 is this process (an earlier one of the same id left its folders), 200 runs, 300 and 400 died.
  EXPECT_TRUE(sweep_dead_folders(preview, 100, [](std::int64_t pid) { return pid == 100 || pid == 200; }).empty());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(preview)) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"200-1", "notes", "100-x", "-1", "0-1", "100-", "x-1"}));

  remove_own_folders(preview, 200);
  EXPECT_FALSE(fs::exists(preview / "200-1"));
  EXPECT_TRUE(fs::exists(preview / "notes"));
}

TEST(BackendEntryFolders, EntryFoldersAndWhatIsExtractedIntoThemArePrivate) {
  sys::testing::TempDir dir;
  const auto preview = dir / "data" / "preview";
  fs::create_directories(preview);
  fs::permissions(preview, fs::perms(0755));
  const auto folder = preview / entry_folder_name(4711, 3);
  EXPECT_EQ(folder.filename(), "4711-3");
  // A stale folder of that name goes first.
  fs::create_directories(folder / "old");
  ASSERT_TRUE(make_entry_folder(folder));
  EXPECT_EQ(mode_of(preview), 0700U);
  EXPECT_EQ(mode_of(folder), 0700U);
  EXPECT_TRUE(fs::is_empty(folder));

  fs::create_directories(folder / "docs");
  core_ops::testing::write_file(folder / "docs" / "readme.txt", "x");
  ASSERT_EQ(::chmod((folder / "docs" / "readme.txt").c_str(), 0755), 0);
  core_ops::testing::write_file(dir / "outside", "x");
  ASSERT_EQ(::chmod((dir / "outside").c_str(), 0644), 0);
  fs::create_symlink(dir / "outside", folder / "docs" / "link");
  make_private(folder);
  EXPECT_EQ(mode_of(folder / "docs"), 0700U);
  EXPECT_EQ(mode_of(folder / "docs" / "readme.txt"), 0600U);
  EXPECT_EQ(mode_of(dir / "outside"), 0644U);  // a link is never followed

  // Something else than a folder at the preview folder's place is refused.
  const auto blocked = dir / "file-preview";
  core_ops::testing::write_file(blocked, "");
  EXPECT_FALSE(make_entry_folder(blocked / "1-0"));
}


// An opened copy that the user edited and saved where it lies is never cleared: not with the
// next archive, not at quit, not by the next start's sweep. The first clearing that can tell the
// window names it; later ones leave it without a word. An unchanged copy goes as before.
TEST(BackendEntryFolders, AnOpenedCopyThatChangedIsKeptAndNamedOnce) {
  struct Case {
    const char* name;
    void (*edit)(const fs::path& copy);
    bool kept;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, false},
      {"saved with new content", [](const fs::path& copy) {
         fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
         core_ops::testing::write_file(copy, "edited, longer than before");
       }, true},
      {"same size, later time", [](const fs::path& copy) {
         fs::last_write_time(copy, fs::last_write_time(copy) + std::chrono::seconds(5));
       }, true},
      {"replaced by an editor's rename", [](const fs::path& copy) {
         core_ops::testing::write_file(copy.parent_path() / "tmp", "replaced content");
         fs::rename(copy.parent_path() / "tmp", copy);
       }, true},
      {"deleted by the user", [](const fs::path& copy) { fs::remove(copy); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys::testing::TempDir dir;
    const auto preview = dir / "preview";
    const auto folder = preview / entry_folder_name(4711, 0);
    ASSERT_TRUE(make_entry_folder(folder));
    const auto copy = folder / "report.txt";
    core_ops::testing::write_file(copy, "text");
    make_private(folder);
    hand_over(copy);
    EXPECT_EQ(mode_of(copy), 0400U) << "an editor warns before saving into the preview folder";
    c.edit(copy);

    // At quit nothing can be shown: the copy stays unmarked for the next start.
    remove_own_folders(preview, 4711);
    EXPECT_EQ(fs::exists(folder), c.kept);
    // The next start (4711 no longer runs) names it and keeps it for good.
    const auto named = sweep_dead_folders(preview, 1, [](std::int64_t) { return false; });
    EXPECT_EQ(named, c.kept ? std::vector<fs::path>{copy} : std::vector<fs::path>{});
    EXPECT_TRUE(clear_preview(preview).empty()) << "named once";
    EXPECT_EQ(fs::exists(copy), c.kept);
  }
}

TEST(BackendEntryFolders, ClearingThePreviewFolderNamesEachChangedCopy) {
  sys::testing::TempDir dir;
  const auto preview = dir / "preview";
  std::vector<fs::path> copies;
  for (std::uint64_t n = 0; n < 3; ++n) {
    const auto folder = preview / entry_folder_name(4711, n);
    ASSERT_TRUE(make_entry_folder(folder));
    copies.push_back(folder / ("doc" + std::to_string(n) + ".txt"));
    core_ops::testing::write_file(copies.back(), "text");
    if (n != 1) hand_over(copies.back());  // 1 was only previewed
  }
  core_ops::testing::write_file(preview / "stray", "x");
  fs::permissions(copies[2], fs::perms::owner_write, fs::perm_options::add);
  core_ops::testing::write_file(copies[2], "changed");
  EXPECT_EQ(clear_preview(preview), std::vector<fs::path>{copies[2]});
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(preview)) left.insert(entry.path().filename());
  EXPECT_EQ(left, std::set<std::string>{"4711-2"});
  EXPECT_EQ(sys::testing::read_text(copies[2]), "changed");
}

}  // namespace
}  // namespace app::backend
