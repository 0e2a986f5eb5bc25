#include "sys/sync.hpp"

#include "sys/test_support.hpp"
#include "sys/unique_fd.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

namespace sys {
namespace {

TEST(Sync, FlushesFilesAndFoldersAndReportsFailures) {
  testing::TempDir dir;
  UniqueFd file(::open((dir / "journal").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
  EXPECT_TRUE(sync_file(file.get()));
  EXPECT_TRUE(sync_data(file.get()));
  EXPECT_TRUE(sync_dir(dir.path()));
  EXPECT_TRUE(sync_file_system(file.get()));

  // A failed flush must never look like a finished one.
  EXPECT_EQ(sync_file(-1).error(), std::errc::bad_file_descriptor);
  EXPECT_EQ(sync_data(-1).error(), std::errc::bad_file_descriptor);
  EXPECT_EQ(sync_dir(dir / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(sync_file_system(-1).error(), std::errc::bad_file_descriptor);
}

TEST(Sync, TrustsAFlushOfTheFileSystemOnlyWhereItReachesTheDevice) {
  // tmpfs keeps its files in memory, so its flush is complete; proc's says nothing of a device.
  UniqueFd in_memory(::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (in_memory) {
    EXPECT_TRUE(file_system_sync_reaches_device(in_memory.get()));
  }
  UniqueFd proc(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(proc);
  EXPECT_FALSE(file_system_sync_reaches_device(proc.get()));
  EXPECT_FALSE(file_system_sync_reaches_device(-1));
}

TEST(Sync, TellsAFileSystemHeldInMemoryFromOthers) {
  UniqueFd in_memory(::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (in_memory) {
    EXPECT_TRUE(file_system_in_memory(in_memory.get()));
  }
  // proc holds nothing at all, and a descriptor that is not open tells nothing.
  UniqueFd proc(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(proc);
  EXPECT_FALSE(file_system_in_memory(proc.get()));
  EXPECT_FALSE(file_system_in_memory(-1));
}

TEST(UniqueFd, ClosesExactlyOnceAndMovesOwnership) {
  testing::TempDir dir;
  const int raw = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is the point
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace sys
