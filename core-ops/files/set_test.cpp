/*
 * Checks the search for a volume set and the reading and writing of several files as one, using
 * small real files in temporary folders. The search cases are a table: each creates some files,
 * asks from one name and compares the whole ordered list. The `MultiFile` tests choose file
 * lengths so that requests cross a border and an empty part, then read the files back one by one
 * to see where the bytes went.
 */
#include "core-ops/files/set.hpp"

#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core_ops::files {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::TempDir;
using core_ops::testing::write_file;

using core_ops::testing::english_registry;

// `present` are the files to create, `given` the name asked for and `found` the expected answer,
// all relative to the case's folder. `name` is more than a label: one case is recognised by it
// below.
struct DiscoverCase {
  std::string name;
  std::vector<std::string> present;
  std::string given;
  std::vector<std::string> found;
};

TEST(Discover, FindsTheSetFromAnyMember) {
  const std::vector<std::string> three{"photos.001.kstx", "photos.002.kstx", "photos.003.kstx"};
  // The "two digits" case asks for a file that is not created and still gets it back, since a name
  // that does not fit the pattern is returned without a look at the disk.
  const std::vector<DiscoverCase> cases{
      {"all three from the second", three, "photos.002.kstx", three},
      {"a gap ends the list", {"photos.001.kstx", "photos.003.kstx"}, "photos.003.kstx", {"photos.001.kstx"}},
      {"first missing", {"photos.002.kstx", "photos.003.kstx"}, "photos.002.kstx", {"photos.002.kstx"}},
      {"two digits", three, "photos.02.kstx", {"photos.02.kstx"}},
      {"no dot before the number", {"001.kstx"}, "001.kstx", {"001.kstx"}},
      {"empty base", {".001.kstx"}, ".001.kstx", {".001.kstx"}},
      {"other extension", {"photos.zip"}, "photos.zip", {"photos.zip"}},
      {"plain name", {"photos.kstx"}, "photos.kstx", {"photos.kstx"}},
      {"a folder is no volume", {"photos.001.kstx"}, "photos.001.kstx", {"photos.001.kstx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& name : c.present) write_file(dir / name, "v");
    // The table can only describe files, so the folder standing in the place of volume 2 is made
    // here; the search must stop at it.
    if (c.name == "a folder is no volume") {
      fs::create_directory(dir / "photos.002.kstx");
    }
    std::vector<fs::path> expected;
    for (const auto& name : c.found) expected.push_back(dir / name);
    EXPECT_EQ(discover(dir / c.given, english_registry()), expected);
  }
  // A link to a volume counts as the volume.
  TempDir dir;
  write_file(dir / "photos.001.kstx", "v");
  write_file(dir / "elsewhere", "v");
  fs::create_symlink(dir / "elsewhere", dir / "photos.002.kstx");
  EXPECT_EQ(discover(dir / "photos.001.kstx", english_registry()).size(), 2U);
  // Even an empty path gives a list of one, so callers can count on a first element.
  EXPECT_EQ(discover("", english_registry()), std::vector<fs::path>{fs::path()});
}

TEST(MultiFile, ReadsAndWritesAcrossParts) {
  TempDir dir;
  write_file(dir / "a", "0123456789");
  // The empty file shares the start 10 with the one after it and must be passed over by every
  // transfer.
  write_file(dir / "b", "");
  write_file(dir / "c", "ABCDE");
  const std::vector<fs::path> paths{dir / "a", dir / "b", dir / "c"};
  auto set = MultiFile::open(paths, true);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->total(), 15U);
  ASSERT_EQ(set->parts().size(), 3U);
  EXPECT_EQ(set->parts()[2].start, 10U);

  std::array<std::uint8_t, 6> six{};
  // Bytes 8 to 13 take "89" from the first file and "ABCD" from the third.
  ASSERT_TRUE(set->read_at(8, six));
  EXPECT_EQ(std::string(six.begin(), six.end()), "89ABCD");

  std::array<std::uint8_t, 1> one{};
  // Offset 15 is the end of the set: one byte there is too many, while the empty read below
  // succeeds.
  auto past = set->read_at(15, one);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, core_recovery::IoErrorKind::UnexpectedEof);
  // The largest offset plus one wraps to 0, which a plain comparison with the total would let
  // through.
  EXPECT_FALSE(set->read_at(std::numeric_limits<std::uint64_t>::max(), one));
  ASSERT_TRUE(set->read_at(15, std::span<std::uint8_t>()));

  const std::string patch = "xyz";
  // From offset 9 the "x" replaces the last byte of the first file, and "yz" the first two of the
  // third.
  ASSERT_TRUE(set->write_at(9, std::span(reinterpret_cast<const std::uint8_t*>(patch.data()), patch.size())));
  EXPECT_EQ(core_ops::testing::read_file(dir / "a"), "012345678x");
  EXPECT_EQ(core_ops::testing::read_file(dir / "c"), "yzCDE");
  // Two bytes from 14 would end at 16 of 15. The byte that would still fit is not written either,
  // so the "E" stays.
  auto beyond = set->write_at(14, std::span(reinterpret_cast<const std::uint8_t*>(patch.data()), 2));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(core_ops::testing::read_file(dir / "c"), "yzCDE");

  auto read_only = MultiFile::open(paths, false);
  ASSERT_TRUE(read_only);
  // The range is valid here; the write fails because the files were opened for reading only.
  EXPECT_FALSE(read_only->write_at(0, std::span(reinterpret_cast<const std::uint8_t*>(patch.data()), 1)));
  auto missing = MultiFile::open({dir / "a", dir / "none"}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir / "none"));
  // No paths at all is a valid set of length 0, not an error.
  auto empty = MultiFile::open({}, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total(), 0U);
}

TEST(MultiFile, TotalLenAndOpenSet) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  write_file(dir / "twenty", std::string(20, 'x'));
  // The missing file adds nothing: 10 + 0 + 20.
  EXPECT_EQ(total_len({dir / "ten", dir / "missing", dir / "twenty"}), 30U);
  auto readers = open_set({dir / "ten", dir / "twenty"});
  ASSERT_TRUE(readers);
  ASSERT_EQ(readers->size(), 2U);
  EXPECT_EQ((*readers)[1]->len(), 20U);
  std::array<std::uint8_t, 3> three{};
  ASSERT_TRUE((*readers)[0]->read_at(7, three));
  EXPECT_EQ(std::string(three.begin(), three.end()), "789");
  // One path that cannot be opened fails the whole call, and the system's own error code is kept.
  auto failed = open_set({dir / "ten", dir / "missing"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace core_ops::files
