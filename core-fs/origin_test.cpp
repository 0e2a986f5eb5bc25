/*
 * Checks on real files that an archive's origin mark is read, copied, replaced or left alone as
 * the policy says, and that failures name the step and the file. The fixture opens a Root on a
 * temporary directory, and the tests mark files through mark_file or through meta::apply_meta.
 * Marks are read back with getfattr_value rather than read_origin, so a mistake in the reader
 * cannot hide one in the marking. The last two tests need root, one to become another user and one
 * to mount a filesystem, and skip without it.
 */
#include "core-fs/origin.hpp"

#include "core-fs/meta.hpp"
#include "core-fs/platform_test_support.hpp"
#include "sys/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace core_fs {
namespace {

namespace fs = std::filesystem;
using testing::getfattr_value;
using testing::rel;

// Takes exactly the characters of the text, with no terminating NUL, since marks are compared byte
// for byte.
sys::Bytes origin_bytes(std::string_view text) { return sys::Bytes(text.begin(), text.end()); }

OriginPolicy default_origin_policy() {
  return OriginPolicy::from_settings(testing::default_origin_settings());
}

// Lives at namespace scope because a case table below keeps c_str() pointers into it.
const std::string kUrl = "https://downloads.example/archive.kstx";

class OriginTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests may
  // dereference root_ without checking it.
  void SetUp() override {
    if (!sys::testing::have_tool("getfattr"))
      GTEST_SKIP() << "getfattr (package attr) is not installed";
    auto opened = sys::Root::open(dir_.path());
    ASSERT_TRUE(opened);
    root_.emplace(std::move(*opened));
  }

  // A failed assertion leaves only this helper; the calling test carries on after it.
  void make_file(const std::string& name) {
    auto file = root_->create_file(name);
    ASSERT_TRUE(file) << file.error().message();
  }

  sys::testing::TempDir dir_;
  // Empty until SetUp has opened the directory. Declared after dir_, so it is destroyed before the
  // directory is.
  std::optional<sys::Root> root_;
};

TEST_F(OriginTest, TheMarkIsTheFreedesktopAttributeNotASetting) {
  EXPECT_EQ(default_origin_policy().quarantine_xattr, "user.xdg.origin.url");
}

TEST_F(OriginTest, ReadingTheArchiveMarkNeverFails) {
  make_file("marked");
  // The mark is set by the setfattr tool, not by sys::set_xattr, so reading is tested against a
  // value written outside this code.
  ASSERT_EQ(::system(("setfattr -n user.xdg.origin.url -v " + sys::testing::shell_quote(kUrl) +
                      " " + sys::testing::shell_quote((dir_ / "marked").string()))
                         .c_str()),
            0);
  make_file("plain");
  ::symlink((dir_ / "marked").c_str(), (dir_ / "link").c_str());
  struct Case {
    const char* name;
    std::optional<sys::Bytes> expected;
  };
  const Case cases[] = {{"marked", origin_bytes(kUrl)},
                        {"plain", std::nullopt},
                        {"missing", std::nullopt},
                        // The link's own attributes count, never its target's.
                        {"link", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Origin origin = origin::read_origin(dir_ / c.name, default_origin_policy());
    EXPECT_EQ(origin.quarantine, c.expected);
    // read_origin fills in only the quarantine value, whatever the file carries.
    EXPECT_FALSE(origin.zone);
  }
}

TEST_F(OriginTest, MarkingCopiesTheValueOrLeavesTheFileAlone) {
  struct Case {
    const char* name;
    bool propagate;
    std::optional<std::string> archive_mark;
    const char* before;  // the file's own mark before marking, if any
    // What getfattr_value should give afterwards; "<absent>" means the file has no such attribute.
    const char* after;
  };
  const Case cases[] = {
      {"copied", true, kUrl, nullptr, kUrl.c_str()},
      {"replaced", true, kUrl, "https://elsewhere.example/", kUrl.c_str()},
      {"switched_off", false, kUrl, nullptr, "<absent>"},
      {"unmarked_archive", true, std::nullopt, "https://kept.example/", "https://kept.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_file(c.name);
    if (c.before) {
      // A read-only descriptor is enough: for user attributes Linux checks write permission on the
      // file itself, not the mode it was opened with.
      sys::UniqueFd fd(::open((dir_ / c.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(sys::set_xattr(fd.get(), "user.xdg.origin.url", origin_bytes(c.before)));
    }
    auto policy = default_origin_policy();
    policy.propagate = c.propagate;
    Origin origin;
    if (c.archive_mark) origin.quarantine = origin_bytes(*c.archive_mark);
    ASSERT_TRUE(origin::mark_file(*root_, rel(c.name), origin, policy));
    EXPECT_EQ(getfattr_value(dir_ / c.name, "user.xdg.origin.url"), c.after);
  }
}

TEST_F(OriginTest, MarkingAVanishedFileNamesItsRelativePath) {
  // The parent exists and only "b" is missing, so the ENOENT comes from mark_file's open step,
  // before any attribute is written.
  fs::create_directory(dir_ / "a");
  Origin origin;
  origin.quarantine = origin_bytes(kUrl);
  auto marked = origin::mark_file(*root_, rel("a/b"), origin, default_origin_policy());
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().display(),
            "open «a/b»: " + sys::testing::system_text(ENOENT));
}

TEST_F(OriginTest, AReadOnlyFileExtractedWithoutPrivilegesKeepsTheMark) {
  if (::geteuid() != 0) GTEST_SKIP() << "dropping to nobody needs root";
  fs::create_directory(dir_ / "out");
  // The child creates its files as nobody, so it must own "out" and be able to pass through the
  // temporary directory above it.
  ASSERT_EQ(::chown((dir_ / "out").c_str(), testing::kNobody, testing::kNogroup), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);

  const OriginPolicy policy = default_origin_policy();
  Origin origin;
  origin.quarantine = origin_bytes(kUrl);
  FileMeta recorded;
  recorded.mode = S_IFREG | 0444;
  // In nanoseconds: 1.6e18 ns is the 1'600'000'000 s expected in st_mtim below.
  recorded.mtime = 1'600'000'000'000'000'000;
  const MetaPolicy meta_policy = MetaPolicy::from_settings(testing::default_meta_settings());

  // Exit codes of the child: 0 all well, 1..9 a step failed, 20 the old order marked the file.
  const int status = testing::run_as_nobody([&]() -> int {
    // Nothing is asserted inside the lambda; each step has its own return code, so the status the
    // parent checks tells which one failed.
    auto root = sys::Root::open(dir_ / "out");
    if (!root) return 1;
    for (const char* name : {"fixed", "marked_late"}) {
      auto file = root->create_file(name);
      if (!file || ::write(file->get(), "payload", 7) != 7) return 2;
    }
    // Extraction's way: mark and attributes on the open file, the read-only mode after them.
    if (!meta::apply_meta(*root, rel("fixed"), recorded, meta_policy, OriginMark{origin, policy})
             .empty())
      return 3;
    // Marking after the mode is restored is refused to an unprivileged owner.
    if (!meta::apply_meta(*root, rel("marked_late"), recorded, meta_policy).empty()) return 4;
    // The file is 0444 by now, and writing a user attribute needs write permission, which even the
    // owner lacks here. Root would get past that check, hence the child.
    auto late = origin::mark_file(*root, rel("marked_late"), origin, policy);
    if (late) return 20;
    if (late.error().error != std::errc::permission_denied) return 5;
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(getfattr_value(dir_ / "out/fixed", "user.xdg.origin.url"), kUrl);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "out/fixed").c_str(), &st), 0);
  // The mask drops the file type bits. Seeing 0444 together with the mark shows that the mark did
  // not cost the file its recorded mode.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_uid, testing::kNobody);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(getfattr_value(dir_ / "out/marked_late", "user.xdg.origin.url"), "<absent>");
}

// ramfs stores no user attributes, so the mark fails with EOPNOTSUPP while the file itself can be
// created as usual.
TEST_F(OriginTest, AFailedMarkDuringRestoreIsAWarningOfTheOriginStep) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting ramfs needs root";
  const auto mount_point = dir_ / "ramfs";
  testing::ScratchMount ramfs(mount_point, "ramfs");
  if (!ramfs.mounted()) GTEST_SKIP() << "ramfs cannot be mounted here";
  // Opened after the mount, so that "f" is created on ramfs and not in the directory underneath
  // it.
  auto root = sys::Root::open(mount_point);
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->create_file("f"));
  Origin origin;
  origin.quarantine = origin_bytes(kUrl);
  const auto policy = default_origin_policy();
  FileMeta recorded;
  recorded.mode = S_IFREG | 0600;
  const auto warnings =
      meta::apply_meta(*root, rel("f"), recorded,
                       MetaPolicy::from_settings(testing::default_meta_settings()),
                       OriginMark{origin, policy});
  // Exactly one warning: the failed mark is reported, and the other restore steps add none of
  // their own.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].step, MetaStep::Origin);
  EXPECT_EQ(warnings[0].text,
            "quarantine «f»: " + sys::testing::system_text(EOPNOTSUPP));
}

}  // namespace
}  // namespace core_fs
