#include "sys/whole_file.hpp"

#include "sys/test_support.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace sys {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_plain(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(WholeFile, ReadsEveryByteOrTheSystemError) {
  testing::TempDir dir;
  std::string bytes(40000, 'x');
  bytes[0] = '\0';
  bytes.back() = '\xFF';
  write_plain(dir / "data", bytes);
  fs::create_directory(dir / "folder");
  const auto read = read_whole_file(dir / "data");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(read_whole_file(dir / "folder").error(), std::errc::is_a_directory);
  EXPECT_EQ(read_whole_file(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST(AtomicFile, TemporaryNameSitsBesideTheFile) {
  const struct {
    const char* path;
    const char* temporary;
  } cases[] = {
      {"/cfg/profiles.toml", "/cfg/profiles.tmp"},
      {"/cfg/index", "/cfg/index.tmp"},
      {"archive.tar.gz", "archive.tar.tmp"},
      // Its own temporary would be removed as stale before the new text is safe.
      {"/cfg/notes.tmp", "/cfg/notes.tmp.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(temporary_path(c.path), fs::path(c.temporary));
  }
}

TEST(AtomicFile, WritesIntoNewPrivateFoldersAndReplacesWhole) {
  testing::TempDir dir;
  const auto path = dir / "a/b/profiles.toml";
  ASSERT_TRUE(write_atomic(path, "first version, longer than the second\n"));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);

  ASSERT_TRUE(write_atomic(path, "second\n"));
  EXPECT_EQ(read_all(path), "second\n");
  EXPECT_FALSE(fs::exists(dir / "a/b/profiles.tmp"));
}

TEST(AtomicFile, StaleTemporaryIsReplacedAndNeverWrittenThrough) {
  testing::TempDir dir;
  write_plain(dir / "victim", "untouched");
  // A link planted at the temporary name must not redirect the write.
  fs::create_symlink(dir / "victim", dir / "settings.tmp");
  ASSERT_TRUE(write_atomic(dir / "settings.toml", "fresh"));
  EXPECT_EQ(read_all(dir / "victim"), "untouched");
  EXPECT_EQ(read_all(dir / "settings.toml"), "fresh");
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

TEST(AtomicFile, FailuresKeepTheOldFileAndNameTheCause) {
  testing::TempDir dir;
  const auto path = dir / "profiles.toml";
  write_plain(path, "old");

  auto renamed = write_atomic(path, "new", failing_rename);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), std::errc::cross_device_link);
  EXPECT_EQ(read_all(path), "old");

  write_plain(dir / "plain", "a file, not a folder");
  auto blocked = write_atomic(dir / "plain/profiles.toml", "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
  EXPECT_EQ(read_all(dir / "plain"), "a file, not a folder");
}

}  // namespace
}  // namespace sys
