/*
 * Checks that a move carries a file's content to a free name and refuses a taken one, leaving both
 * files unchanged. The first test stays inside one temporary folder. The fixture adds a folder
 * under /dev/shm, so its tests move between two devices, and they are skipped when both paths
 * share one.
 */
#include "sys/move.hpp"

#include "sys/test_support.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace sys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::read_text;
using testing::write_text;

TEST(MoveFile, RenamesAndNeverReplaces) {
  TempDir dir;
  write_text(dir / "a", "first");
  write_text(dir / "b", "second");
  auto refused = move_file(dir / "a", dir / "b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read_text(dir / "a"), "first");
  EXPECT_EQ(read_text(dir / "b"), "second");
  ASSERT_TRUE(move_file(dir / "a", dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(read_text(dir / "c"), "first");
  auto missing = rename_noreplace(dir / "a", dir / "d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// /dev/shm is a tmpfs of its own on these machines: the move turns into a copy.
class MoveAcross : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat here {}, there {};
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
      GTEST_SKIP() << "no second file system beside the test folder";
    fs::create_directories(shm);
  }
  void TearDown() override {
    // Teardown runs after a skip too, when shm was never created; remove_all then finds nothing to
    // remove.
    std::error_code ignored;
    fs::remove_all(shm, ignored);
  }
  TempDir dir;
  // Built from dir, so dir must stay declared above it.
  fs::path shm = fs::path("/dev/shm") / dir.path().filename();
};

TEST_F(MoveAcross, CopiesContentAndBitsThenRemovesTheSource) {
  write_text(shm / "f", "across devices");
  // Under a umask of 022 a file created with 0666 gets 0644, so 0640 on the target shows the bits
  // were copied.
  fs::permissions(shm / "f", fs::perms(0640));
  ASSERT_TRUE(move_file(shm / "f", dir / "f"));
  EXPECT_FALSE(fs::exists(shm / "f"));
  EXPECT_EQ(read_text(dir / "f"), "across devices");
  EXPECT_EQ(fs::status(dir / "f").permissions(), fs::perms(0640));
}

TEST_F(MoveAcross, TakenTargetAndLinksAreRefusedWithoutChange) {
  write_text(shm / "f", "source");
  write_text(dir / "f", "taken");
  auto taken = move_file(shm / "f", dir / "f");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), std::errc::file_exists);
  EXPECT_EQ(read_text(shm / "f"), "source");
  EXPECT_EQ(read_text(dir / "f"), "taken");
  fs::create_symlink(shm / "f", shm / "link");
  auto link = move_file(shm / "link", dir / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), std::errc::cross_device_link);
  // symlink_status does not follow links, so even a dangling link left at the target would be
  // seen.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
}

}  // namespace
}  // namespace sys
