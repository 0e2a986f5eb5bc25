/*
 * Runs capture and restore against real files and compares the outcome with what the stat and
 * getfattr tools report, so the code is not judged by its own reading. The fixture gives each test
 * a source and a target folder, the latter opened as a sys::Root. Tests then capture from the
 * source, or build a FileMeta by hand, apply it under the target and check both the warnings and
 * the state on disk. Cases that need root or special file systems skip themselves where these are
 * lacking. The time conversions are tested apart, without the fixture.
 */
#include "core-fs/meta.hpp"

#include "core-fs/platform_test_support.hpp"
#include "sys/status.hpp"
#include "sys/times.hpp"
#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

namespace core_fs {
namespace {

namespace fs = std::filesystem;
using sys::testing::command_output;
using sys::testing::shell_quote;
using sys::testing::system_text;
using testing::rel;

sys::Bytes bytes(std::string_view text) { return sys::Bytes(text.begin(), text.end()); }

MetaPolicy default_meta_policy() { return MetaPolicy::from_settings(testing::default_meta_settings()); }

// A read-only descriptor is enough, as the system checks write permission on the file itself, and
// it is the only kind a folder can give. A failed ASSERT leaves just this helper, not the calling
// test.
void set_attr(const fs::path& path, const std::string& name, const sys::Bytes& value) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(sys::set_xattr(fd.get(), name, value)) << name;
}

// The access time comes first, as in the braces below; swapping the two would still compile.
void set_file_times(const fs::path& path, sys::Timestamp atime, sys::Timestamp mtime) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(sys::set_times(fd.get(), {atime, mtime}));
}

// The oracles: coreutils' stat for permissions and times, getfattr for attributes.
std::string stat_of(const fs::path& path) {
  // Prints octal permissions, then modification and access time with nine decimals, such as "640
  // 1700000000.999999999 981173106.123456789". A failed command gives "?", which matches no
  // expected text.
  return command_output("stat -c '%a %.9Y %.9X' " + shell_quote(path.string())).value_or("?");
}

std::string attrs_of(const fs::path& path) {
  // The pattern "-" asks for attributes of every namespace, not just user.*, and hex keeps binary
  // values comparable.
  auto dump = command_output("getfattr --absolute-names -m - -e hex -d " +
                             shell_quote(path.string()) + " 2>/dev/null");
  if (!dump) return "?";
  // The first line names the file, which differs between source and copy.
  return dump->substr(std::min(dump->find('\n') + 1, dump->size()));
}

class MetaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp before root_ is filled, and the test body is then not run, so root()
    // is not reached while empty.
    if (!sys::testing::have_tool("getfattr"))
      GTEST_SKIP() << "getfattr (package attr) is not installed";
    fs::create_directory(source());
    fs::create_directory(target());
    auto opened = sys::Root::open(target());
    ASSERT_TRUE(opened);
    root_.emplace(std::move(*opened));
  }

  [[nodiscard]] fs::path source() const { return dir_ / "source"; }
  [[nodiscard]] fs::path target() const { return dir_ / "target"; }
  [[nodiscard]] const sys::Root& root() const { return *root_; }

  void make_file(const fs::path& path, const std::string& text = "data") {
    // The temporary stream closes at the end of the statement, so this write cannot disturb times
    // set afterwards.
    std::ofstream(path, std::ios::binary) << text;
  }

  // Declared before root_, so the open root is released before the folder object is destroyed.
  sys::testing::TempDir dir_;
  std::optional<sys::Root> root_;
};

TEST_F(MetaTest, TimesModeAndUserAttributesRoundTrip) {
  struct Case {
    const char* name;
    bool folder;
    mode_t mode;
    const char* shown;  // what stat shows after restoring through the default mask
  };
  // 0444 shows that attributes are written before the mode takes write permission away. 04755 and
  // 02750 show the mask dropping the special bits, for a file and for a folder.
  const Case cases[] = {{"plain", false, 0640, "640"},    {"read_only", false, 0444, "444"},
                        {"setuid", false, 04755, "755"},  {"private", false, 0700, "700"},
                        {"folder", true, 02750, "750"},   {"open_folder", true, 0777, "777"}};
  auto policy = default_meta_policy();
  // Switched on so that both times make the round trip.
  policy.atime = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto original = source() / c.name;
    if (c.folder) {
      fs::create_directory(original);
    } else {
      make_file(original);
    }
    // Set before the chmod below, since the 0444 case would refuse attributes to an unprivileged
    // user.
    set_attr(original, "user.text", bytes("hello"));
    set_attr(original, "user.binary", sys::Bytes{0x00, 0xff, 0x00});
    ASSERT_EQ(::chmod(original.c_str(), c.mode), 0);
    // A part of 999999999 would expose any rounding up to the next second.
    set_file_times(original, {981173106, 123456789}, {1700000000, 999999999});

    auto captured = meta::read_meta(original, policy);
    ASSERT_TRUE(captured) << captured.error().display();
    EXPECT_TRUE(captured->warnings.empty());
    EXPECT_EQ(captured->meta.mtime, 1700000000999999999);
    EXPECT_EQ(captured->meta.atime, 981173106123456789);
    // Capture keeps the type bits; they are removed only on restoring.
    EXPECT_EQ(captured->meta.mode, (c.folder ? S_IFDIR : S_IFREG) | c.mode);

    if (c.folder) {
      ASSERT_TRUE(root().make_dir(c.name));
    } else {
      ASSERT_TRUE(root().create_file(c.name));
    }
    EXPECT_TRUE(meta::apply_meta(root(), rel(c.name), captured->meta, policy).empty());
    EXPECT_EQ(stat_of(target() / c.name),
              std::string(c.shown) + " 1700000000.999999999 981173106.123456789\n");
    EXPECT_EQ(attrs_of(target() / c.name), attrs_of(original));
    // Without this, two dumps that were both empty or both "?" would also count as equal.
    EXPECT_NE(attrs_of(original).find("user.binary=0x00ff00"), std::string::npos);
  }
}

TEST_F(MetaTest, CaptureStopsWhereTheAttributesPassTheCap) {
  const auto path = source() / "f";
  make_file(path);
  set_attr(path, "user.first", bytes("1234"));   // 10 + 4 bytes
  set_attr(path, "user.second", bytes("5678"));  // 11 + 4 bytes
  // The listing order is up to the file system, so the expected sizes follow the order actually
  // found.
  const auto order = sys::list_xattrs(path).value();
  ASSERT_EQ(order.size(), 2u);
  const std::uint64_t first_size = order[0].size() + 4;
  const std::uint64_t both_size = first_size + order[1].size() + 4;

  struct Case {
    std::uint64_t cap;
    std::size_t kept;
    bool warned;
  };
  // The four caps sit on each side of both limits. With user.first listed first they are 29, 28,
  // 14 and 13: everything fits, one byte short of both, only the first fits, and nothing fits.
  for (const Case c : {Case{both_size, 2, false}, Case{both_size - 1, 1, true},
                       Case{first_size, 1, true}, Case{first_size - 1, 0, true}}) {
    SCOPED_TRACE(c.cap);
    auto policy = default_meta_policy();
    policy.xattr_max = c.cap;
    // The cap never makes the capture fail; it only shortens the list and adds one warning.
    auto captured = meta::read_meta(path, policy);
    ASSERT_TRUE(captured);
    ASSERT_EQ(captured->meta.xattrs.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(captured->meta.xattrs[0].name, order[0]);
    }
    if (!c.warned) {
      EXPECT_TRUE(captured->warnings.empty());
      continue;
    }
    ASSERT_EQ(captured->warnings.size(), 1u);
    EXPECT_EQ(captured->warnings[0].step, MetaStep::Xattrs);
    EXPECT_EQ(captured->warnings[0].path, path.string());
    EXPECT_EQ(captured->warnings[0].text,
              "xattr понад " + std::to_string(c.cap) + " Б — решту пропущено");
  }
}

// A file already open is captured through its descriptor exactly as by its name: the same
// status, the same attributes (an empty value and none at all included), errors naming the path.
TEST_F(MetaTest, AnOpenFileIsCapturedAsByItsName) {
  const auto path = source() / "f";
  make_file(path);
  set_attr(path, "user.a", bytes("1"));
  set_attr(path, "user.empty", bytes(""));
  const auto bare = source() / "bare";
  make_file(bare);
  auto policy = default_meta_policy();
  policy.btime = true;
  for (const auto& file : {path, bare}) {
    SCOPED_TRACE(file.string());
    sys::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const auto by_name = meta::read_meta(file, policy);
    const auto by_fd = meta::read_meta_of(fd.get(), file, policy);
    // Both must hold a value before the comparisons below dereference them.
    ASSERT_TRUE(by_name && by_fd);
    EXPECT_EQ(by_fd->meta.xattrs, by_name->meta.xattrs);
    EXPECT_EQ(by_fd->meta.mode, by_name->meta.mode);
    EXPECT_EQ(by_fd->meta.mtime, by_name->meta.mtime);
    EXPECT_EQ(by_fd->meta.btime, by_name->meta.btime);
    EXPECT_TRUE(by_fd->warnings.empty());
  }
  // Makes sure the two ways did not agree merely by both finding nothing.
  EXPECT_EQ(meta::read_meta(path, policy)->meta.xattrs.size(), 2u);
  EXPECT_TRUE(meta::read_meta(bare, policy)->meta.xattrs.empty());
  // No file is open as -1, so the status read fails with EBADF; the message still carries the path
  // given for display.
  const auto closed = meta::read_meta_of(-1, path, policy);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().display(), "stat «" + path.string() + "»: " + system_text(EBADF));
}

TEST_F(MetaTest, OnlyAttributesOfTheChosenPrefixesAreCaptured) {
  const auto path = source() / "f";
  make_file(path);
  {
    // The inner block closes this descriptor before set_attr opens the file again.
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!sys::set_xattr(fd.get(), "trusted.secret", bytes("s")))
      GTEST_SKIP() << "trusted.* attributes need CAP_SYS_ADMIN";
  }
  set_attr(path, "user.kept", bytes("k"));
  auto captured = meta::read_meta(path, default_meta_policy());
  ASSERT_TRUE(captured);
  // The default prefixes leave trusted.secret out, and that is no reason for a warning.
  ASSERT_EQ(captured->meta.xattrs.size(), 1u);
  EXPECT_EQ(captured->meta.xattrs[0], (meta::Xattr{"user.kept", bytes("k")}));

  auto everything = default_meta_policy();
  // With no prefixes left every name is selected, so both attributes appear.
  everything.xattr_prefixes.clear();
  EXPECT_EQ(meta::read_meta(path, everything)->meta.xattrs.size(), 2u);
}

TEST_F(MetaTest, ArchivesCannotRestorePrivilegedAttributesOrTheOriginMark) {
  ASSERT_TRUE(root().create_file("f"));
  FileMeta recorded;
  // A file capability that would make the file run with every privilege.
  recorded.xattrs = {{"security.capability", sys::Bytes{0x01, 0x00, 0x00, 0x02, 0xff, 0xff, 0xff,
                                                        0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
                     {"trusted.overlay.opaque", bytes("y")},
                     {"system.posix_acl_access", sys::Bytes{0x02, 0, 0, 0}},
                     {"user.xdg.origin.url", bytes("https://forged.example/")},
                     {"user.kept", bytes("k")}};
  // The second round empties the prefix list, proving that the refusal does not depend on the
  // prefixes.
  for (const bool all_prefixes : {false, true}) {
    SCOPED_TRACE(all_prefixes);
    auto policy = default_meta_policy();
    if (all_prefixes) policy.xattr_prefixes.clear();
    // Refused names are dropped silently, so even this archive gives no warnings.
    EXPECT_TRUE(meta::apply_meta(root(), rel("f"), recorded, policy).empty());
    // 0x6b is the letter k; getfattr closes its dump with a blank line, hence the second line
    // break.
    EXPECT_EQ(attrs_of(target() / "f"), "user.kept=0x6b\n\n");
  }
}

TEST_F(MetaTest, FailingAttributesShareOneWarning) {
  ASSERT_TRUE(root().create_file("f"));
  // Too long for the kernel, and not valid UTF-8: the warning shows U+FFFD for the bad byte.
  const std::string long_name = "user.\xff" + std::string(300, 'n');
  FileMeta recorded;
  // The name has 306 bytes where Linux allows 255, and the last value 70000 where it allows 65536.
  // The good attribute stands between the two, so it is written only if the first failure does not
  // end the loop.
  recorded.xattrs = {{long_name, bytes("v")},
                     {"user.fine", bytes("ok")},
                     {"user.huge", sys::Bytes(70000, 0x41)}};
  const auto warnings = meta::apply_meta(root(), rel("f"), recorded, default_meta_policy());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].step, MetaStep::Xattrs);
  EXPECT_EQ(warnings[0].path, "f");
  // Failures appear in recorded order, each with its own reason, parted by "; ".
  EXPECT_EQ(warnings[0].text, "user.\uFFFD" + std::string(300, 'n') + ": " +
                                  system_text(ERANGE) + "; user.huge: " + system_text(E2BIG));
  EXPECT_EQ(testing::getfattr_value(target() / "f", "user.fine"), "ok");
}

TEST_F(MetaTest, ASymbolicLinkGetsOnlyItsOwnTimes) {
  make_file(target() / "aim");
  ASSERT_EQ(::chmod((target() / "aim").c_str(), 0644), 0);
  const std::string aim_before = stat_of(target() / "aim");
  fs::create_directory(target() / "d");
  // The target comes first and is read from d, the link's own folder, so it leads to the file next
  // to d.
  ASSERT_TRUE(root().symlink("../aim", "d/link"));

  FileMeta recorded;
  // Makes 1000 seconds and 123 nanoseconds.
  recorded.mtime = 1000000000123;
  // The mode and the attribute are there as bait: had a step followed the link, they would show up
  // on aim.
  recorded.mode = S_IFLNK | 0600;
  recorded.xattrs = {{"user.x", bytes("x")}};
  EXPECT_TRUE(meta::apply_meta(root(), rel("d/link"), recorded, default_meta_policy()).empty());

  struct stat link {};
  // lstat reads the link itself, where stat would report aim.
  ASSERT_EQ(::lstat((target() / "d/link").c_str(), &link), 0);
  EXPECT_EQ(link.st_mtim.tv_sec, 1000);
  EXPECT_EQ(link.st_mtim.tv_nsec, 123);
  EXPECT_EQ(stat_of(target() / "aim"), aim_before);
  EXPECT_EQ(attrs_of(target() / "aim"), "");
}

TEST_F(MetaTest, BirthTimeCannotBeSetAndFoldersDoNotAsk) {
  ASSERT_TRUE(root().create_file("file"));
  ASSERT_TRUE(root().make_dir("folder"));
  auto policy = default_meta_policy();
  policy.btime = true;
  FileMeta recorded;
  // Both items get the same record, so the missing warning for the folder comes from its kind
  // alone.
  recorded.btime = 1000;
  recorded.mtime = 2000;

  const auto file_warnings = meta::apply_meta(root(), rel("file"), recorded, policy);
  ASSERT_EQ(file_warnings.size(), 1u);
  EXPECT_EQ(file_warnings[0],
            (FsWarning{"file", "не підтримано на цій платформі: час створення", MetaStep::Times}));
  EXPECT_TRUE(meta::apply_meta(root(), rel("folder"), recorded, policy).empty());
  // The step that failed did not stop the times after it.
  EXPECT_EQ(sys::status_of(target() / "file")->mtime, (sys::Timestamp{0, 2000}));
}

TEST_F(MetaTest, TimesBefore1970AreNotAppliedButOtherStepsRun) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> mtime;
    std::optional<std::int64_t> atime;
  };
  const Case cases[] = {{"old_mtime", -1, std::nullopt},
                        // Even with the access-time switch off, a negative access time blocks.
                        {"old_atime", 5'000'000'000, -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(root().create_file(c.name));
    // Known times of 7 seconds reveal any change, whichever of the two would be touched.
    set_file_times(target() / c.name, {7, 0}, {7, 0});
    FileMeta recorded;
    recorded.mtime = c.mtime;
    recorded.atime = c.atime;
    recorded.mode = S_IFREG | 0600;
    const auto warnings = meta::apply_meta(root(), rel(c.name), recorded, default_meta_policy());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              (FsWarning{c.name, "час до 1970 року не застосовується", MetaStep::Times}));
    // The mode was applied while both times stayed at 7. In the second case even the valid
    // modification time of 5 seconds was held back by the negative access time.
    EXPECT_EQ(stat_of(target() / c.name), "600 7.000000000 7.000000000\n");
  }
}

TEST_F(MetaTest, AVanishedItemGivesOneWarningAndNothingElse) {
  FileMeta recorded;
  recorded.mtime = 1;
  recorded.mode = S_IFREG | 0600;
  recorded.xattrs = {{"user.x", bytes("x")}};
  // The folder "gone" does not exist either. Three kinds of metadata are recorded, yet the failed
  // lookup ends the run before the attribute and mode steps could add warnings of their own.
  const auto warnings = meta::apply_meta(root(), rel("gone/file"), recorded, default_meta_policy());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].step, MetaStep::Times);
  EXPECT_EQ(warnings[0].path, "gone/file");
  EXPECT_EQ(warnings[0].text, system_text(ENOENT));
}

TEST_F(MetaTest, AnAclFromAnotherPlatformIsReportedNotApplied) {
  ASSERT_TRUE(root().create_file("f"));
  FileMeta recorded;
  recorded.acl =
      AclText{"!#acl 1\nuser:FFFFEEEE-DDDD-CCCC-BBBB-AAAA000000C8:alice:200:allow:read\n", 1};
  auto policy = default_meta_policy();
  // With the switch off, a recorded ACL is ignored without a word.
  EXPECT_TRUE(meta::apply_meta(root(), rel("f"), recorded, policy).empty());
  policy.acl = true;
  const auto warnings = meta::apply_meta(root(), rel("f"), recorded, policy);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], (FsWarning{"f", "ACL іншої платформи", MetaStep::Acl}));
  // Capture on this platform never records an ACL, whatever the switch says.
  EXPECT_FALSE(meta::read_meta(target() / "f", policy)->meta.acl);
}

TEST_F(MetaTest, AFileSystemWithoutAttributesWarnsOncePerFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting ramfs needs root";
  const auto mount_point = dir_ / "ramfs";
  testing::ScratchMount ramfs(mount_point, "ramfs");
  if (!ramfs.mounted()) GTEST_SKIP() << "ramfs cannot be mounted here";
  // Declared after ramfs and so released before it: an open folder would keep the mount busy.
  auto opened = sys::Root::open(mount_point);
  ASSERT_TRUE(opened);

  FileMeta recorded;
  recorded.mtime = 3'000'000'005;
  recorded.mode = S_IFREG | 0640;
  // Three attributes fail on each file, yet they must share one warning.
  recorded.xattrs = {{"user.a", bytes("1")}, {"user.b", bytes("2")}, {"user.c", bytes("3")}};
  const char* names[] = {"one", "two", "three"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(opened->create_file(name));
    const auto warnings = meta::apply_meta(*opened, rel(name), recorded, default_meta_policy());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].step, MetaStep::Xattrs);
    EXPECT_NE(warnings[0].text.find("user.a: "), std::string::npos);
    // The first 15 characters hold the mode and modification time; the access time was not
    // recorded and is cut off. They show that the failed attributes stopped neither later step.
    EXPECT_EQ(stat_of(mount_point / name).substr(0, 15), "640 3.000000005");
  }
}

TEST_F(MetaTest, AFolderThatCannotBeOpenedStillGetsItsModeAndTimes) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to nobody needs root";
  ASSERT_EQ(::chown(target().c_str(), testing::kNobody, testing::kNogroup), 0);
  // Lets the other user pass through the outer folder to reach the target.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  FileMeta recorded;
  recorded.mode = S_IFDIR | 0750;
  recorded.mtime = 4'000'000'000;
  recorded.xattrs = {{"user.a", bytes("1")}};
  const auto policy = default_meta_policy();

  // Exit codes of the child: 0 as expected, 1..3 a step went wrong.
  const int status = testing::run_as_nobody([&]() -> int {
    auto root = sys::Root::open(target());
    if (!root || !root->make_dir("locked")) return 1;
    // A merged folder its owner may enter and write to, but not list.
    if (::chmod((target() / "locked").c_str(), 0333) != 0) return 2;
    const auto warnings = meta::apply_meta(*root, rel("locked"), recorded, policy);
    const FsWarning expected{"locked", system_text(EACCES),
                             MetaStep::Xattrs};
    // The attribute needs an open file and gives the one warning. The mode step meets the same
    // failed open but falls back to the name, so it must not add a second.
    return warnings == std::vector<FsWarning>{expected} ? 0 : 3;
  });
  ASSERT_EQ(status, 0);
  // Checked by the parent, which can read the folder whatever its mode. The 16 characters cover
  // the mode and modification time.
  EXPECT_EQ(stat_of(target() / "locked").substr(0, 16), "750 4.000000000 ");
}

TEST_F(MetaTest, CaptureFailsOnlyWhenTheStatusCannotBeRead) {
  const auto missing = source() / "missing";
  auto captured = meta::read_meta(missing, default_meta_policy());
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error().display(),
            "stat «" + missing.string() + "»: " +
                system_text(ENOENT));
  // The length of 4 keeps the NUL and the "b" after it in the string.
  const fs::path with_nul(source().string() + std::string("/a\0b", 4));
  EXPECT_FALSE(meta::read_meta(with_nul, default_meta_policy()));
}

TEST(MetaTimes, NanosecondCountsConvertBothWaysAndRefuseWhatDoesNotFit) {
  struct Case {
    sys::Timestamp time;
    std::optional<std::int64_t> nanos;
  };
  // The pair -2 and 500000000 stands for one and a half seconds before 1970. The next three cases
  // meet the 64-bit limits: the largest value, one nanosecond beyond it, and the smallest value.
  // The last case overflows already when its seconds are multiplied.
  const Case cases[] = {
      {{0, 0}, 0},
      {{1, 5}, 1'000'000'005},
      {{-1, 999'999'999}, -1},
      {{-2, 500'000'000}, -1'500'000'000},
      {{9'223'372'036, 854'775'807}, INT64_MAX},
      {{9'223'372'036, 854'775'808}, std::nullopt},
      {{-9'223'372'037, 145'224'192}, INT64_MIN},
      {{INT64_MAX / 2, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.sec);
    EXPECT_EQ(meta::to_nanos(c.time), c.nanos);
    // Only a time that fits has a count to convert back, and it must return the very same pair.
    if (c.nanos) {
      EXPECT_EQ(meta::from_nanos(*c.nanos), c.time);
    }
  }
}

}  // namespace
}  // namespace core_fs
