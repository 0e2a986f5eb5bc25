/*
 * Checks whole-file reading and atomic replacement against real files, each test in its own
 * temporary folder. The write tests look at three things afterwards: the content, the error, and
 * the list of names left in the folder, which shows whether a temporary stayed behind.
 * `write_atomic` is mostly read back through plain streams, so those checks do not lean on
 * `read_whole_file`; the concurrent test uses both together.
 */
#include "sys/whole_file.hpp"

#include "sys/test_support.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type bits: a regular file's 0100600 becomes 0600.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Stands in for `std::rename`. It must set errno itself, because `write_atomic` builds its error
// from errno right after a non-zero return.
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(WholeFile, ReadsEveryByteOrTheSystemError) {
  testing::TempDir dir;
  // Larger than the 16384-byte buffer of `read_limited`, so the text has to be joined from at
  // least three pieces (16384 + 16384 + 7232). The NUL at the front and the 0xFF at the end show
  // that no byte value ends the read early.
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

TEST(WholeFile, OnlyARegularFileWithinTheLimitIsRead) {
  testing::TempDir dir;
  write_plain(dir / "ten", "0123456789");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "ten", dir / "link");
  struct Row {
    fs::path path;
    std::uint64_t max;
    std::error_code error;  // none: read
  };
  // The limit is inclusive: ten bytes pass with 10 and fail with 9. The kind of place is checked
  // before its size, so the devices and the FIFO give `not_regular_file()` and not a size error.
  const std::vector<Row> rows{
      {dir / "ten", 10, {}},
      {dir / "link", 10, {}},
      {dir / "ten", 9, std::make_error_code(std::errc::file_too_large)},
      // Neither would end: a FIFO without a writer blocks, a device gives bytes for ever.
      {dir / "fifo", 10, not_regular_file()},
      {"/dev/zero", 10, not_regular_file()},
      {"/dev/null", 10, not_regular_file()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string() + " " + std::to_string(row.max));
    const auto read = read_whole_file(row.path, row.max);
    if (!row.error) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, "0123456789");
      continue;
    }
    ASSERT_FALSE(read);
    // Comparing error codes compares the category as well as the number. That matters here, since
    // `not_regular_file()` has value 1, which in the system's category means EPERM.
    EXPECT_EQ(read.error(), row.error) << read.error().message();
  }
  EXPECT_EQ(not_regular_file().message(), "not a regular file");
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, TemporaryNameIsTheWritersOwnBesideTheFile) {
  // Long enough to be cut. With the longest process id the temporary name is 1 + 211 + 1 + 20 + 1
  // + 16 + 4 = 254 bytes, just inside the limit of 255. That id is spelled as a subtraction below
  // because 9223372036854775808 does not fit a signed 64-bit literal before the minus is applied.
  const std::string long_name(250, 'n');
  const struct {
    fs::path path;
    std::int64_t pid;
    std::uint64_t nonce;
    fs::path temporary;
  } cases[] = {
      {"/cfg/app.toml", 4711, 0xdeadbeef, "/cfg/.app.toml.4711.00000000deadbeef.tmp"},
      {"/cfg/app.toml", 4712, 0xdeadbeef, "/cfg/.app.toml.4712.00000000deadbeef.tmp"},
      {"index", 1, ~std::uint64_t{0}, ".index.1.ffffffffffffffff.tmp"},
      {"/cfg/notes.tmp", 7, 0, "/cfg/.notes.tmp.7.0000000000000000.tmp"},
      // Cut so the temporary stays a valid name; the pid and nonce keep it unique.
      {"/cfg/" + long_name, -9223372036854775807 - 1, 1,
       "/cfg/." + long_name.substr(0, 211) + ".-9223372036854775808.0000000000000001.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto temporary = temporary_path(c.path, c.pid, c.nonce);
    EXPECT_EQ(temporary, c.temporary);
    EXPECT_LE(temporary.filename().string().size(), 255u);
  }
}

TEST(AtomicFile, WritesIntoNewPrivateFoldersAndReplacesWhole) {
  testing::TempDir dir;
  const auto path = dir / "a/b/profiles.toml";
  ASSERT_TRUE(write_atomic(path, "first version, longer than the second\n"));
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);

  // The second text is shorter than the first, so writing over the old bytes in place would leave
  // the tail of the first one behind.
  ASSERT_TRUE(write_atomic(path, "second\n"));
  EXPECT_EQ(read_all(path), "second\n");
  EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string>{"profiles.toml"});
}

TEST(AtomicFile, OtherWritersTemporariesAndPlantedLinksAreLeftAlone) {
  testing::TempDir dir;
  write_plain(dir / "victim", "untouched");
  // A link at the name a fixed temporary would have must not redirect the write, and another
  // writer's temporary, perhaps half-written right now, is not ours to remove or reuse.
  fs::create_symlink(dir / "victim", dir / "settings.tmp");
  // Process id 1 and nonce 0 give a well-formed temporary name for the same target, so a cleanup
  // that matched on the pattern alone would delete it.
  const auto other = temporary_path(dir / "settings.toml", 1, 0);
  write_plain(other, "another writer's half");
  ASSERT_TRUE(write_atomic(dir / "settings.toml", "fresh"));
  EXPECT_EQ(read_all(dir / "victim"), "untouched");
  EXPECT_EQ(read_all(dir / "settings.toml"), "fresh");
  EXPECT_EQ(read_all(other), "another writer's half");
  // The leading dot sorts before the letters, which puts the other writer's temporary first.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{other.filename().string(), "settings.tmp",
                                                            "settings.toml", "victim"}));
}

TEST(AtomicFile, FailuresKeepTheOldFileNameTheCauseAndRemoveTheTemporary) {
  testing::TempDir dir;
  const auto path = dir / "profiles.toml";
  write_plain(path, "old");

  // By the time the rename fails, the temporary has been written, flushed and closed, so this
  // covers the latest failure that still leaves the old file in place. The error is taken before
  // the `Temporary` destructor unlinks the file, so the unlink cannot replace EXDEV.
  auto renamed = write_atomic(path, "new", failing_rename);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), std::errc::cross_device_link);
  EXPECT_EQ(read_all(path), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"profiles.toml"});

  // A folder standing at the file's name cannot be replaced by a file.
  fs::create_directories(dir / "taken.toml/inner");
  // No rename function is passed, so the system's own rename refuses to put a file over a folder.
  auto over_folder = write_atomic(dir / "taken.toml", "new");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error(), std::errc::is_a_directory);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"profiles.toml", "taken.toml"}));

  write_plain(dir / "plain", "a file, not a folder");
  // `create_folders` only asks whether the parent exists, and "plain" does, so it succeeds.
  // ENOTDIR comes from opening the temporary beneath it, and since that is not EEXIST no other
  // nonce is tried.
  auto blocked = write_atomic(dir / "plain/profiles.toml", "new");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
  EXPECT_EQ(read_all(dir / "plain"), "a file, not a folder");
}

// Two writers replacing one file at once: every read finds one writer's whole text, and no
// temporary is left. With one shared temporary name, one writer would remove or rename the
// other's half-written file.
TEST(AtomicFile, ConcurrentWritersNeverExposeAPartialFile) {
  testing::TempDir dir;
  const auto path = dir / "app.toml";
  // The texts differ in both letter and length, so a cut or mixed file equals neither of them.
  const std::string texts[2] = {std::string(3000, 'a') + "\n", std::string(5000, 'b') + "\n"};
  // The file must exist before the threads start; otherwise an early read could fail with a
  // missing file and be counted as torn.
  ASSERT_TRUE(write_atomic(path, texts[0]));
  // Set to 2 before either thread starts, so the read loop cannot end because a writer has not
  // begun yet.
  std::atomic<int> running{2};
  std::atomic<int> failures{0};
  auto writer = [&](const std::string& text) {
    for (int i = 0; i < 100; ++i)
      if (!write_atomic(path, text)) ++failures;
    --running;
  };
  std::thread first(writer, texts[0]);
  std::thread second(writer, texts[1]);
  int reads = 0;
  int torn = 0;
  while (running.load() > 0) {
    const auto text = read_whole_file(path);
    ++reads;
    // A failed read counts as torn too: the name must lead to a complete file at every moment,
    // also during a rename.
    if (!text || (*text != texts[0] && *text != texts[1])) ++torn;
  }
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"app.toml"});
}

}  // namespace
}  // namespace sys
