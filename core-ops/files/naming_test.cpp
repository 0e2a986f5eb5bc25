/*
 * Checks how an archive path is turned into hidden temporary names and final names, and how
 * volumes behave as real files under those names. The tests on disk share a fixture with a scratch
 * folder, a hand-set clock and a log configuration. Each opens a log, makes a `Created` record
 * from it and gives that record to `FileVolumes` together with a naming, so that new volumes are
 * noted there. Data lands under the temporary names, and no test here renames a file to its final
 * one. A test therefore ends either by removing its files and calling `committed()`, or by
 * dropping everything to see the hidden files go.
 */
#include "core-ops/files/naming.hpp"
#include "core-ops/files/volumes.hpp"

#include "core-log/test_support.hpp"
#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>


#include <string>
#include <vector>

namespace core_ops::files {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::TempDir;

using core_ops::testing::english_registry;

// One path with the stem and folder expected of it; `dir` is empty when the path has no folder
// part.
struct StemCase {
  std::string path;
  std::string stem;
  std::string dir;
};

TEST(VolumeNaming, StemsAndFolders) {
  const std::vector<StemCase> cases{
      {"/data/photos.kstx", "photos", "/data"},
      {"backup", "backup", ""},
      {"/data/.kstx", ".kstx", "/data"},          // the suffix alone is a name, not an extension
      {"a.b.kstx", "a.b", ""},
      {"photos.KSTX", "photos.KSTX", ""},         // bytewise
      {"/data/bad\xff.kstx", "bad\xEF\xBF\xBD", "/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto naming = VolumeNaming::with_ext(c.path, "kstx", "ID");
    EXPECT_EQ(naming.stem, c.stem);
    EXPECT_EQ(naming.dir, fs::path(c.dir));
    // The path is kept byte for byte even where the stem is not: the lone \xff stays here, while
    // the stem shows it as the three bytes of U+FFFD.
    EXPECT_EQ(naming.archive_path, fs::path(c.path));
    EXPECT_FALSE(naming.numbered);
    EXPECT_FALSE(naming.always_numbered);
  }
}

TEST(VolumeNaming, TemporaryAndFinalNames) {
  const std::string id = "20240305T070801456Z-812-0";
  auto naming = VolumeNaming::with_ext("/data/photos.kstx", "kstx", id);
  // Without `numbered` the index plays no part: volume 2 would get the archive's own name.
  EXPECT_EQ(naming.final_path(2, english_registry()), fs::path("/data/photos.kstx"));
  naming.numbered = true;
  const std::vector<std::pair<std::string, std::string>> names{
      {"/data/.photos." + id + ".0.kstx", "/data/photos.001.kstx"},
      {"/data/.photos." + id + ".1.kstx", "/data/photos.002.kstx"},
      {"/data/.photos." + id + ".2.kstx", "/data/photos.003.kstx"},
  };
  // Temporary names carry the index counted from 0, final names a three-digit number counted from
  // 1, so index 0 pairs ".0." with ".001.".
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(naming.temp_path(i), fs::path(names[i].first));
    EXPECT_EQ(naming.final_path(i, english_registry()), fs::path(names[i].second));
  }
  EXPECT_EQ(naming.temp_extra("p", 3), fs::path("/data/.photos." + id + ".p3.tmp"));
  // The temporary name has its index even though `numbered` is false, and a path without a folder
  // gives a bare relative name.
  EXPECT_EQ(VolumeNaming::with_ext("photos", "zip", "T").temp_path(0), fs::path(".photos.T.0.zip"));
}

class FileVolumesTest : public ::testing::Test {
 protected:
  // Logs go to their own folder, so the listings of "out" hold nothing but volumes.
  std::shared_ptr<core_log::OpLog> open_log() {
    return core_log::OpLog::open_at(process, config, dir / "logs", "create", "Kestrix 0.3.3",
                                    core_log::testing::at(2026, 3, 5, 7, 8, 1));
  }
  // Hidden files are listed too, which the tests need because temporary names start with a dot.
  // Sorting is needed since directory iteration has no fixed order.
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first and so destroyed last: the folder outlives the other members.
  TempDir dir;
  // Has to stand before `process`, whose initializer uses it.
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>();
  core_log::LogProcess process{clock, 812, core_log::testing::no_env()};
  core_log::LogConfig config = core_log::testing::config("en");
};

// Only a view: the text must outlive the span, as the literals and named strings passed here do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST_F(FileVolumesTest, CreatesListsAndWritesByPosition) {
  auto log = open_log();
  auto created = Created::make(*log);
  fs::create_directories(dir / "out");
  auto naming = VolumeNaming::with_ext(dir / "out" / "photos.kstx", "kstx", "op");
  naming.numbered = true;
  FileVolumes volumes(naming, english_registry(), created);
  auto first = volumes.create(0);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->len(), 0U);
  ASSERT_TRUE((*first)->append(bytes_of("hello ")));
  ASSERT_TRUE((*first)->append(bytes_of("world")));
  // Replaces one byte in place without changing the length: the 11 bytes "hello world" become
  // "Jello world".
  ASSERT_TRUE((*first)->write_at(0, bytes_of("J")));
  ASSERT_TRUE((*first)->flush());
  EXPECT_EQ((*first)->len(), 11U);
  std::array<std::uint8_t, 5> five{};
  ASSERT_TRUE((*first)->read_at(6, five));
  EXPECT_EQ(std::string(five.begin(), five.end()), "world");
  // Five bytes from offset 8 would end at 13, past the length of 11, so the read fails as a whole
  // instead of returning three bytes.
  auto short_read = (*first)->read_at(8, five);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error().kind(), core_format::IoError::Kind::UnexpectedEof);

  // The first handle is still open here; the second one takes its length from what is already in
  // the file.
  auto again = volumes.reopen(0);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->len(), 11U);
  // Volume 1 was not created yet, and reopening must not create it.
  auto missing = volumes.reopen(1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);

  // A leftover of an earlier run with the same id is never written over, nor listed.
  core_ops::testing::write_file(naming.temp_path(1), "left over");
  auto taken = volumes.create(1);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code(), std::errc::file_exists);
  EXPECT_EQ(core_ops::testing::read_file(naming.temp_path(1)), "left over");

  // The refused volume 1 is missing from the record, which pairs each temporary path with the
  // final name it is meant for.
  EXPECT_EQ(created->paths(), (std::vector<VolumePaths>{{naming.temp_path(0), dir / "out" / "photos.001.kstx"}}));
  EXPECT_EQ(core_ops::testing::read_file(naming.temp_path(0)), "Jello world");
  fs::remove(naming.temp_path(1));
  // The breakdown test below leaves this call out and finds its volumes removed.
  created->committed();
}

// Small appends are gathered and written in pieces on the volume's own thread, yet nothing but
// the file on disk can tell: the length, reads, positional writes and a flush all see every
// byte appended, a long append among them; and a volume dropped unflushed still gets what was
// gathered.
TEST_F(FileVolumesTest, GathersSmallAppendsUnseen) {
  auto log = open_log();
  auto created = Created::make(*log);
  fs::create_directories(dir / "out");
  auto naming = VolumeNaming::with_ext(dir / "out" / "photos.kstx", "kstx", "op");
  FileVolumes volumes(naming, english_registry(), created);
  const fs::path path = naming.temp_path(0);
  {
    auto volume = volumes.create(0);
    ASSERT_TRUE(volume);
    std::string expected;
    // Ten pieces of 8 bytes and ninety of 9 make 890 bytes in all.
    for (int i = 0; i < 100; ++i) {
      const std::string piece = "piece " + std::to_string(i) + ";";
      ASSERT_TRUE((*volume)->append(bytes_of(piece)));
      expected += piece;
    }
    // Asks the file system, not the volume, and does so before the flush: a file shorter than 890
    // bytes proves that some appends are still held in memory.
    EXPECT_LT(fs::file_size(path), expected.size()) << "small appends are not written one by one";
    EXPECT_EQ((*volume)->len(), expected.size());
    std::array<std::uint8_t, 8> eight{};
    ASSERT_TRUE((*volume)->read_at(expected.size() - 8, eight));
    EXPECT_EQ(std::string(eight.begin(), eight.end()), expected.substr(expected.size() - 8));

    ASSERT_TRUE((*volume)->append(bytes_of("tail")));
    // `expected` does not include "tail" yet, so its size is the offset of the "t" and one more
    // hits the "a". The write lands in bytes appended just before, and must not be undone when
    // those reach the disk.
    ASSERT_TRUE((*volume)->write_at(expected.size() + 1, bytes_of("A")));
    expected += "tAil";
    const std::string long_piece(3 << 20, 'L');
    ASSERT_TRUE((*volume)->append(bytes_of(long_piece)));
    expected += long_piece;
    EXPECT_EQ((*volume)->len(), expected.size()) << "a long append is handed over whole";
    // A small append right after the 3 MiB one: the comparison after the flush fails if the two
    // reach the file in the wrong order.
    ASSERT_TRUE((*volume)->append(bytes_of("end")));
    expected += "end";
    EXPECT_EQ((*volume)->len(), expected.size());
    ASSERT_TRUE((*volume)->flush());
    EXPECT_EQ(core_ops::testing::read_file(path), expected);

    ASSERT_TRUE((*volume)->append(bytes_of(" after the flush")));
    expected += " after the flush";
    // Resets the pointer held in the result, which destroys the volume with 16 bytes not flushed.
    // The file is read on the next line, so the writing must be finished when this returns.
    volume->reset();
    EXPECT_EQ(core_ops::testing::read_file(path), expected) << "dropped with bytes gathered";
  }
  fs::remove(path);
  created->committed();
}

// A piece the disk refuses is not lost quietly while the caller goes on appending: the full
// disk's own error comes back from a later append or the flush, and from every call after it,
// so the run can tell a full disk from other failures and never takes the volume as complete.
TEST(FileVolume, ReportsAPieceTheDiskRefused) {
  // This Linux device opens normally but answers writes with "no space left", so a full disk can
  // be tested without filling one.
  sys::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full) GTEST_SKIP() << "/dev/full is not available";
  FileVolume volume(std::move(full), 0);
  const std::vector<std::uint8_t> piece(std::size_t{1} << 19, 0x5A);
  bool refused = false;
  // Up to 64 pieces of 512 KiB, stopping at the first refusal. Whether an append fails at all is
  // not asserted, since the error may first show in the flush.
  for (int i = 0; i < 64 && !refused; ++i) refused = !volume.append(piece);
  auto flushed = volume.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().code(), std::errc::no_space_on_device);
  auto again = volume.write_at(0, piece);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), std::errc::no_space_on_device);
}

// A run that breaks down after its writer made two volumes leaves nothing hidden behind.
TEST_F(FileVolumesTest, BreakdownLeavesNoDotFile) {
  auto log = open_log();
  fs::create_directories(dir / "out");
  {
    // Declared before the volumes, so this reference is dropped after them when the scope ends;
    // the log stands outside the scope and outlives both.
    auto created = Created::make(*log);
    auto naming = VolumeNaming::with_ext(dir / "out" / "photos.kstx", "kstx", "op");
    naming.numbered = true;
    auto volumes = std::make_unique<FileVolumes>(naming, english_registry(), created);
    auto first = volumes->create(0);
    auto second = volumes->create(1);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE((*second)->append(bytes_of("data")));
    // Shows that both hidden files were really there, without which the empty folder below would
    // prove nothing.
    EXPECT_EQ(names_in(dir / "out").size(), 2U);
  }
  EXPECT_TRUE(names_in(dir / "out").empty());
  // A second look from outside the program, left out when the command gives no output to compare.
  const auto listing = sys::testing::command_output("ls -a " + sys::testing::shell_quote((dir / "out").string()));
  if (listing) {
    EXPECT_EQ(*listing, ".\n..\n");
  }
}

}  // namespace
}  // namespace core_ops::files
