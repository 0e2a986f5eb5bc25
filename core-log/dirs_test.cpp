/*
 * Runs pruning on real temporary trees, folder creation against real permission bits, and the log
 * root lookup with made-up environments. Ages are counted back from a fixed day, and day_before
 * turns them into the folder names that prune parses. The prune tests check both result lists, so
 * an unexpected removal or error shows up even where the other list is the point.
 */
#include "core-log/dirs.hpp"

#include "core-log/test_support.hpp"
#include "core-log/time.hpp"
#include "sys/test_support.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

namespace core_log {
namespace {

namespace fs = std::filesystem;

// A fixed day keeps the ages independent of the clock.
const std::int64_t kToday = *time::parse_day("2024-06-15");

// Day numbers count from 1970-01-01, so multiplying by 86,400 gives seconds. An age of 1 names
// 2024-06-14, and an age of -3 names 2024-06-18.
std::string day_before(std::int64_t days) {
  return time::day_name(Instant(std::chrono::seconds((kToday - days) * 86'400)));
}

// The nested file means that removal has to be recursive; a plain rmdir would fail.
void make_day_folder(const fs::path& root, const std::string& name) {
  fs::create_directories(root / name / "inner");
  std::ofstream(root / name / "inner" / "a.jsonl") << "x\n";
}

// The ages sit on both sides of each limit: a retention of 90 keeps 89 and 90 but removes 91. The
// age of -3 shows that a future day is kept.
TEST(Prune, RemovesOnlyFoldersOlderThanTheRetention) {
  struct Case {
    std::uint32_t retention;
    std::vector<std::int64_t> ages;  // days before today
    std::vector<std::int64_t> removed;
  };
  const Case cases[] = {
      {90, {0, 1, 89, 90, 91, 400, -3}, {91, 400}},
      {1, {0, 1, 2}, {2}},
      {0, {0, 1, 90, 91, kToday}, {}},  // 0 keeps everything, even 1970-01-01
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retention);
    sys::testing::TempDir root;
    for (const std::int64_t age : c.ages) make_day_folder(root.path(), day_before(age));
    const dirs::Pruned pruned = dirs::prune(root.path(), c.retention, kToday);
    EXPECT_TRUE(pruned.errors.empty());
    std::vector<fs::path> expected;
    for (const std::int64_t age : c.removed) expected.push_back(root.path() / day_before(age));
    std::vector<fs::path> removed = pruned.removed;
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(removed.begin(), removed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const std::int64_t age : c.ages) {
      // Checks the disk as well, not just what prune reports.
      const bool gone = std::find(c.removed.begin(), c.removed.end(), age) != c.removed.end();
      EXPECT_EQ(fs::exists(root.path() / day_before(age)), !gone) << day_before(age);
    }
  }
}

TEST(Prune, LeavesEverythingThatIsNotADayFolderAlone) {
  sys::testing::TempDir root;
  std::ofstream(root / "2020-01-01");  // a file with a day name
  fs::create_directory(root / "target");
  // The target is a real directory, so a type check that followed links would take this entry for
  // a day folder.
  fs::create_directory_symlink(root / "target", root / "2020-01-02");
  // Two names carry extra text around a date, one is a day that does not exist, and one has a
  // single-digit month.
  for (const char* name : {"logs-2020-01-01", "2020-01-01.bak", "2020-02-30", "2020-1-01"}) {
    make_day_folder(root.path(), name);
  }
  // Any of the 2020 entries would be long expired if it were taken for a day folder.
  const dirs::Pruned pruned = dirs::prune(root.path(), 1, kToday);
  EXPECT_TRUE(pruned.removed.empty());
  EXPECT_TRUE(pruned.errors.empty());
  for (const char* name : {"2020-01-01", "2020-01-02", "target", "logs-2020-01-01",
                           "2020-01-01.bak", "2020-02-30", "2020-1-01"}) {
    // Asks about the link itself rather than its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / name))) << name;
  }
}

TEST(Prune, MissingRootIsNoProblem) {
  sys::testing::TempDir root;
  const dirs::Pruned pruned = dirs::prune(root / "absent", 90, kToday);
  EXPECT_TRUE(pruned.removed.empty());
  EXPECT_TRUE(pruned.errors.empty());
}

TEST(Prune, ReportsARootItCannotList) {
  sys::testing::TempDir root;
  // A regular file in place of the root makes the listing fail with ENOTDIR, which, unlike a
  // missing root, is reported.
  std::ofstream(root / "file");
  const dirs::Pruned pruned = dirs::prune(root / "file", 90, kToday);
  EXPECT_TRUE(pruned.removed.empty());
  ASSERT_EQ(pruned.errors.size(), 1u);
  EXPECT_EQ(pruned.errors[0], (root / "file").string() + ": " + sys::testing::system_text(ENOTDIR));
}

TEST(Prune, ReportsAFolderItCannotRemove) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores the permission bits this test relies on";
  sys::testing::TempDir root;
  const std::string old_day = day_before(100);
  make_day_folder(root.path(), old_day);
  // Without write permission the folder can still be listed, but "inner" cannot be unlinked from
  // it, so remove_all fails.
  fs::permissions(root / old_day, fs::perms::owner_read | fs::perms::owner_exec);
  const dirs::Pruned pruned = dirs::prune(root.path(), 90, kToday);
  EXPECT_TRUE(pruned.removed.empty());
  ASSERT_EQ(pruned.errors.size(), 1u);
  // Only the path prefix is compared, leaving the system's wording open.
  EXPECT_EQ(pruned.errors[0].rfind((root / old_day).string() + ": ", 0), 0u) << pruned.errors[0];
}

TEST(LogFolders, AreCreatedPrivateWithTheirParents) {
  sys::testing::TempDir root;
  ::umask(022);
  const fs::path folder = root / "state/kestrix/logs/2024-03-05";
  ASSERT_FALSE(dirs::create_folders(folder));
  // Walks up from the day folder, so each of the four created levels is checked.
  for (fs::path p = folder; p != root.path(); p = p.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Under umask 022 a folder made with mode 0777 would end up as 0755, so 0700 shows that the
    // mode was set on creation.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
  }
  EXPECT_FALSE(dirs::create_folders(folder));  // already there
  std::ofstream(root / "file");
  // The recursion reaches "file", finds that it is no directory, and stops before any mkdir.
  EXPECT_EQ(dirs::create_folders(root / "file/sub"), std::errc::not_a_directory);
}

TEST(LogRoot, AsksTheLogBaseForTheLogFolder) {
  LogConfig config = testing::config();
  EXPECT_EQ(dirs::log_root(config, testing::no_env()), std::nullopt);
  config.log_base = [](std::string_view name, const registry::EnvLookup& env)
      -> std::optional<fs::path> {
    const auto home = env("HOME");
    if (!home) return std::nullopt;
    return fs::path(*home) / ".local/state/Kestrix" / name;
  };
  // A base is now set but finds no HOME, and its empty answer is passed through.
  EXPECT_EQ(dirs::log_root(config, testing::no_env()), std::nullopt);
  const registry::EnvLookup home = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/u";
    return std::nullopt;
  };
  EXPECT_EQ(dirs::log_root(config, home), fs::path("/home/u/.local/state/Kestrix/logs"));
}

}  // namespace
}  // namespace core_log
