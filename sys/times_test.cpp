/*
 * Sets times through a raw descriptor and through Root, then reads them back by two routes: the
 * external stat tool and the library's own status. Agreement with stat shows that the setter and
 * the reader don't merely share a mistake.
 */
#include "sys/times.hpp"

#include "sys/root.hpp"
#include "sys/test_support.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <fstream>

namespace sys {
namespace {

// `stat` of coreutils is the oracle: modification and access time with nanoseconds.
std::string stat_times(const std::filesystem::path& path) {
  // Modification time is printed first, the reverse of the field order in TimesToSet, so expected
  // strings below look swapped.
  auto out = testing::command_output("stat -c '%.9Y %.9X' " + testing::shell_quote(path.string()));
  return out.value_or("stat failed");
}

TEST(Times, SetThroughADescriptorKeepNanosecondsAndOmitWhatIsLeftOut) {
  testing::TempDir dir;
  const auto path = dir / "f";
  std::ofstream(path) << "x";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);

  ASSERT_TRUE(set_times(fd.get(), {Timestamp{981173106, 123456789}, Timestamp{1700000000, 1}}));
  EXPECT_EQ(stat_times(path), "1700000000.000000001 981173106.123456789\n");

  // Only the modification time is given, so the access time from the first call must still show.
  ASSERT_TRUE(set_times(fd.get(), {std::nullopt, Timestamp{5, 999999999}}));
  EXPECT_EQ(stat_times(path), "5.999999999 981173106.123456789\n");

  auto status = status_of(path);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mtime, (Timestamp{5, 999999999}));
}

TEST(Times, PreEpochTimesRoundTripThroughTheStatus) {
  testing::TempDir dir;
  auto root = Root::open(dir.path());
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->create_file("old"));
  // One day before the epoch: nanoseconds count forward from the negative second, so this is 500
  // ns after -86400.
  ASSERT_TRUE(root->set_times("old", {std::nullopt, Timestamp{-86400, 500}}));
  auto status = root->stat("old");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->mtime, (Timestamp{-86400, 500}));
}

}  // namespace
}  // namespace sys
