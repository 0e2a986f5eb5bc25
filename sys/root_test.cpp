/*
 * Runs Root against a real temporary tree and checks two things: ordinary work inside the folder
 * succeeds, and nothing reaches the sibling folder beside it. The parameterized tests run once per
 * lookup; their fixture plants links that lead out, opens the root and records the outside, which
 * several tests compare again at the end. Escape attempts sit in one table with the error number
 * expected from each kind of lookup. The RootOpen tests cover how a root is opened: which lookup
 * it picks, folders with very long paths, and, in a forked child, a kernel that refuses openat2.
 */
#include "sys/root.hpp"

#include "sys/test_support.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace sys {
namespace {

namespace fs = std::filesystem;
using Resolver = Root::Resolver;

using testing::read_text;
using testing::write_text;

// Everything observable about a folder tree: names, kinds, permissions, times and contents.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // lstat describes a link itself, and the iterator does not descend into linked folders, so a
    // link is recorded as a link and its target is left out.
    struct stat st {};
    ::lstat(item.path().c_str(), &st);
    std::ostringstream line;
    // The mode holds the file kind as well as the permission bits, and the link count would reveal
    // a hard link made elsewhere to a file in here. A file of mode 0100644 holding "canary" reads
    // like "33188 1 1700000000.5 canary"; the nanoseconds are not padded, which is enough for
    // comparing.
    line << st.st_mode << ' ' << st.st_nlink << ' ' << st.st_mtim.tv_sec << '.'
         << st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) line << ' ' << read_text(item.path());
    seen[fs::relative(item.path(), folder).string()] = line.str();
  }
  return seen;
}

// A root folder with a sibling "outside" that nothing done through the root may touch.
class RootTest : public ::testing::TestWithParam<Resolver> {
 protected:
  void SetUp() override {
    fs::create_directory(outside());
    write_text(outside() / "canary", "canary");
    fs::create_directory(inside());
    fs::create_directory(inside() / "dir");
    write_text(inside() / "dir" / "file", "inside");
    fs::create_directory_symlink(outside(), inside() / "up_abs");
    fs::create_directory_symlink("../outside", inside() / "up_rel");
    // Followed from the root, this goes into dir, back to the root and only with the second ".."
    // above it, so judging the link by its first component would not find the escape.
    fs::create_directory_symlink("dir/../../outside", inside() / "up_rel_deep");
    fs::create_symlink(outside() / "canary", inside() / "swapped");
    ASSERT_EQ(::mkfifo((inside() / "fifo").c_str(), 0644), 0);
    // The lookup is forced rather than picked, so the Kernel runs fail on a machine without
    // openat2 instead of quietly testing the walk.
    auto opened = Root::open(inside(), GetParam());
    ASSERT_TRUE(opened) << opened.error().message();
    root_.emplace(std::move(*opened));
    // Taken last, once the outside is complete; anything that changes there afterwards shows up as
    // a difference.
    before_ = snapshot(outside());
  }

  [[nodiscard]] fs::path inside() const { return base_ / "root"; }
  [[nodiscard]] fs::path outside() const { return base_ / "outside"; }
  [[nodiscard]] const Root& root() const { return *root_; }

  // Declared first and so destroyed last: the root's descriptor is closed before the temporary
  // folder goes.
  testing::TempDir base_;
  // Optional because a Root has no public constructor; it is filled in SetUp from the result of
  // open.
  std::optional<Root> root_;
  std::map<std::string, std::string> before_;
};

struct EscapeCase {
  const char* what;
  std::function<IoResult<void>(const Root&)> attempt;
  // A link on the way out gives two errors: the kernel lookup follows it and reports leaving the
  // root (EXDEV), while both walking lookups refuse the link itself (ELOOP).
  int kernel_errno;
  int walk_errno;
};

// Gives every operation the one return type the table needs. The error passes through unchanged; a
// value, such as an opened descriptor, is dropped.
template <class T>
IoResult<void> discard(IoResult<T> result) {
  if (!result) return fail(result.error());
  return {};
}

const std::vector<EscapeCase>& escape_cases() {
  // The two numbers are equal where the lookup plays no part: the text check refuses ".." and
  // absolute paths, and the last component is judged by the final call. They differ where a link
  // stands before the last component: for "up_rel/new", parent_of has to open "up_rel" first, and
  // that is where it fails.
  static const std::vector<EscapeCase> cases = {
      {"create through ..", [](const Root& r) { return discard(r.create_file("../outside/new")); },
       EXDEV, EXDEV},
      {"create through .. below a folder",
       [](const Root& r) { return discard(r.create_file("dir/../../outside/new")); }, EXDEV, EXDEV},
      {"create at an absolute path",
       [](const Root& r) { return discard(r.create_file("/tmp/kx-escape")); }, EXDEV, EXDEV},
      {"create under an absolute link",
       [](const Root& r) { return discard(r.create_file("up_abs/new")); }, EXDEV, ELOOP},
      {"create under a relative link",
       [](const Root& r) { return discard(r.create_file("up_rel/new")); }, EXDEV, ELOOP},
      {"create under a link that climbs out later",
       [](const Root& r) { return discard(r.create_file("up_rel_deep/new")); }, EXDEV, ELOOP},
      {"create over a link at the final component",
       [](const Root& r) { return discard(r.create_file("swapped")); }, EEXIST, EEXIST},
      {"create over a FIFO", [](const Root& r) { return discard(r.create_file("fifo")); }, EEXIST,
       EEXIST},
      {"open a link at the final component",
       [](const Root& r) { return discard(r.open_existing("swapped")); }, ELOOP, ELOOP},
      {"open a FIFO", [](const Root& r) { return discard(r.open_existing("fifo")); }, EPERM, EPERM},
      {"open a link to a folder outside as a folder",
       [](const Root& r) { return discard(r.open_dir("up_abs")); }, ENOTDIR, ENOTDIR},
      {"open a FIFO as a folder", [](const Root& r) { return discard(r.open_dir("fifo")); }, ENOTDIR, ENOTDIR},
      {"open a folder under a link", [](const Root& r) { return discard(r.open_dir("up_rel/x")); }, EXDEV, ELOOP},
      {"open under a relative link",
       [](const Root& r) { return discard(r.open_existing("up_rel/canary")); }, EXDEV, ELOOP},
      {"stat under an absolute link",
       [](const Root& r) { return discard(r.stat("up_abs/canary")); }, EXDEV, ELOOP},
      {"make a folder under a link", [](const Root& r) { return r.make_dir("up_rel/made"); }, EXDEV,
       ELOOP},
      {"remove under a link", [](const Root& r) { return r.remove_file("up_abs/canary"); }, EXDEV,
       ELOOP},
      {"rename out through a link",
       [](const Root& r) { return r.rename("dir/file", r, "up_rel/moved"); }, EXDEV, ELOOP},
      {"rename in from outside",
       [](const Root& r) { return r.rename("up_rel/canary", r, "dir/taken"); }, EXDEV, ELOOP},
      {"hard link to a file outside",
       [](const Root& r) { return r.hard_link("up_abs/canary", "stolen"); }, EXDEV, ELOOP},
      {"hard link placed outside",
       [](const Root& r) { return r.hard_link("dir/file", "up_rel/planted"); }, EXDEV, ELOOP},
      {"symbolic link to an absolute target",
       [](const Root& r) { return r.symlink("/etc/passwd", "evil"); }, EXDEV, EXDEV},
      {"symbolic link placed outside",
       [](const Root& r) { return r.symlink("x", "up_rel/planted"); }, EXDEV, ELOOP},
      {"chmod of a link at the final component",
       [](const Root& r) { return r.set_mode("swapped", 0777); }, EOPNOTSUPP, EOPNOTSUPP},
      {"chmod under a link", [](const Root& r) { return r.set_mode("up_rel/canary", 0777); }, EXDEV,
       ELOOP},
      {"times under a link",
       [](const Root& r) { return r.set_times("up_abs/canary", {{}, Timestamp{1, 0}}); }, EXDEV,
       ELOOP},
      {"a folder root through a link", [](const Root& r) { return discard(r.folder("up_rel")); }, EXDEV, ELOOP},
      {"out of a folder root",
       [](const Root& r) {
         // "../evil" would land in the outer root, yet it is outside this one: a root made by
         // folder() confines to its own folder. If folder() itself failed, its error is passed on.
         auto sub = r.folder("dir");
         return sub ? discard(sub->create_file("../evil")) : discard(std::move(sub));
       },
       EXDEV, EXDEV},
  };
  return cases;
}

TEST_P(RootTest, EveryEscapeAttemptFailsAndLeavesTheOutsideAlone) {
  for (const auto& escape : escape_cases()) {
    SCOPED_TRACE(escape.what);
    const auto result = escape.attempt(root());
    ASSERT_FALSE(result);
    // Walk and Steps share a column: the walk by components turns its ENOTDIR for a link into the
    // ELOOP that the kernel gives when told to refuse links.
    const int expected = GetParam() == Resolver::Kernel ? escape.kernel_errno : escape.walk_errno;
    EXPECT_EQ(result.error().value(), expected) << result.error().message();
  }
  // Compared after the whole table, so an attempt that reported failure but still changed
  // something is caught too.
  EXPECT_EQ(snapshot(outside()), before_);
  EXPECT_FALSE(fs::exists(fs::path("/tmp/kx-escape")));
  // is_symlink looks at the name itself, so it would find the link whether or not its target
  // exists.
  EXPECT_FALSE(fs::is_symlink(inside() / "evil"));
}

TEST_P(RootTest, TimesOnALinkChangeTheLinkNotItsTarget) {
  ASSERT_TRUE(root().set_times("swapped", {Timestamp{1000, 5}, Timestamp{2000, 7}}));
  struct stat link {};
  ASSERT_EQ(::lstat((inside() / "swapped").c_str(), &link), 0);
  EXPECT_EQ(link.st_mtim.tv_sec, 2000);
  EXPECT_EQ(link.st_mtim.tv_nsec, 7);
  // The snapshot holds the modification time of the canary, so a call that followed the link would
  // show here.
  EXPECT_EQ(snapshot(outside()), before_);
}

TEST_P(RootTest, StatDescribesTheLinkItself) {
  auto status = root().stat("swapped");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->is_symlink());
  EXPECT_EQ(root().stat("missing").error(), std::errc::no_such_file_or_directory);
}

TEST_P(RootTest, OrdinaryWorkInsideSucceeds) {
  ASSERT_TRUE(root().make_dir("dir/sub"));
  auto file = root().create_file("dir/sub/new.txt");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(::write(file->get(), "data", 4), 4);
  file->reset();
  EXPECT_EQ(read_text(inside() / "dir/sub/new.txt"), "data");
  EXPECT_EQ(root().create_file("dir/sub/new.txt").error(), std::errc::file_exists);

  ASSERT_TRUE(root().hard_link("dir/sub/new.txt", "dir/linked"));
  EXPECT_EQ(fs::hard_link_count(inside() / "dir/linked"), 2u);
  // The target is relative to the folder holding the link, "dir", not to the root; it is stored as
  // given.
  ASSERT_TRUE(root().symlink("sub/new.txt", "dir/soft"));
  EXPECT_EQ(fs::read_symlink(inside() / "dir/soft"), "sub/new.txt");

  auto sub = root().folder("dir/sub");
  ASSERT_TRUE(sub) << sub.error().message();
  ASSERT_TRUE(sub->rename("new.txt", *sub, "renamed.txt"));
  EXPECT_EQ(sub->stat("renamed.txt")->size, 4u);
  // Source and target are resolved by different roots; the file returns to its first name, which
  // the later steps rely on.
  ASSERT_TRUE(sub->rename("renamed.txt", root(), "dir/sub/new.txt"));

  ASSERT_TRUE(root().rename("dir/linked", root(), "moved"));
  // A taken name is refused rather than replaced; the next line checks that the old contents
  // survived.
  EXPECT_EQ(root().rename("moved", root(), "dir/file").error(), std::errc::file_exists);
  EXPECT_EQ(read_text(inside() / "dir/file"), "inside");
  // A name without "/" has the root itself as its parent; the next call has to open a folder on
  // the way.
  EXPECT_TRUE(root().sync_parent("moved"));
  EXPECT_TRUE(root().sync_parent("dir/sub/new.txt"));

  auto opened = root().open_existing("dir/sub");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(root().open_dir("dir/sub"));
  EXPECT_EQ(root().open_dir("dir/file").error(), std::errc::not_a_directory);
  EXPECT_TRUE(root().remove_file("moved"));
  EXPECT_EQ(root().remove_file("dir/sub").error(), std::errc::is_a_directory);
  EXPECT_TRUE(root().remove_file("dir/soft"));
  // Neither removing the other hard link nor removing the symbolic link may touch this name. It
  // must go before remove_dir, which needs an empty folder.
  EXPECT_TRUE(fs::exists(inside() / "dir/sub/new.txt"));
  EXPECT_TRUE(root().remove_file("dir/sub/new.txt"));
  EXPECT_TRUE(root().remove_dir("dir/sub"));
  EXPECT_EQ(snapshot(outside()), before_);
}

TEST_P(RootTest, MalformedPathsAreRefusedBeforeTheKernelSeesThem) {
  // Neither "a" nor "b" exists, so a path that reached the kernel would give ENOENT instead. In
  // "dir/" the check goes on past the slash at 3, finds an empty component at 4 and refuses it,
  // although the folder exists.
  for (const char* rel : {"", "a//b", "./a", "a/.", "dir/"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(root().stat(rel).error(), std::errc::invalid_argument);
  }
  // The explicit length keeps the NUL inside the view; handed on as a C string, the path would
  // silently become "a".
  EXPECT_EQ(root().stat(std::string_view("a\0b", 3)).error(), std::errc::invalid_argument);
}

TEST_P(RootTest, LinksThatStayInsideDependOnTheLookup) {
  fs::create_directory_symlink("dir", inside() / "alias");
  auto status = root().stat("alias/file");
  if (GetParam() == Resolver::Kernel) {
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->is_regular());
  } else {
    // The walk cannot tell where a link leads without following it, so it follows none.
    EXPECT_EQ(status.error(), std::errc::too_many_symbolic_link_levels);
  }
}

TEST_P(RootTest, PathsLongerThanTheKernelLimitStillResolve) {
  // 40 levels of 200-byte names: about 8 KB, twice what one lookup may be handed.
  const std::string name(200, 'n');
  std::string rel;
  for (int level = 0; level < 40; ++level) {
    rel += (rel.empty() ? "" : "/") + name;
    ASSERT_TRUE(root().make_dir(rel)) << level;
  }
  ASSERT_GT(rel.size(), 4096U);
  // The parent path is 40 * 200 + 39 = 8039 bytes. With openat2 it is opened in four pieces of ten
  // names, 2009 bytes each, since an eleventh name would pass the 2048-byte piece limit; Steps
  // opens 40 folders one by one.
  auto file = root().create_file(rel + "/deep.txt");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(::write(file->get(), "deep", 4), 4);
  file->reset();
  auto status = root().stat(rel + "/deep.txt");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->size, 4U);
  // A link on the way out is still refused, however long the path before it.
  std::string climb;
  // The link stands 40 levels below the root: 40 steps up reach the root and the 41st leaves it.
  // The kernel lookup refuses earlier, when the link climbs above the start of its piece.
  for (int level = 0; level < 41; ++level) climb += "../";
  ASSERT_TRUE(root().symlink(climb + "outside", rel + "/out"));
  EXPECT_FALSE(root().create_file(rel + "/out/planted"));
  EXPECT_EQ(snapshot(outside()), before_);
  // Removal through std::filesystem would need the same long paths; the root does it.
  ASSERT_TRUE(root().remove_file(rel + "/out"));
  ASSERT_TRUE(root().remove_file(rel + "/deep.txt"));
  // Removes the deepest folder, then cuts the last name off the path; when no slash is left, the
  // topmost folder has just been removed.
  for (;;) {
    ASSERT_TRUE(root().remove_dir(rel));
    const auto slash = rel.rfind('/');
    if (slash == std::string::npos) break;
    rel.resize(slash);
  }
}

// Steps keeps the component walk tested even where openat2 works, since Walk then uses the kernel
// with links refused.
INSTANTIATE_TEST_SUITE_P(BothLookups, RootTest, ::testing::Values(Resolver::Kernel, Resolver::Walk, Resolver::Steps),
                         [](const ::testing::TestParamInfo<Resolver>& param_info) {
                           switch (param_info.param) {
                             case Resolver::Kernel: return std::string("Kernel");
                             case Resolver::Walk: return std::string("Walk");
                             case Resolver::Steps: return std::string("Steps");
                           }
                           return std::string("Unknown");
                         });

TEST(RootOpen, PrefersTheKernelLookupWhereItExists) {
  testing::TempDir dir;
  auto root = Root::open(dir.path());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->resolver(), Resolver::Kernel);
  EXPECT_EQ(Root::open(dir / "missing").error(), std::errc::no_such_file_or_directory);
}

// A folder whose path the kernel refuses whole opens all the same, links on the way followed as
// one lookup of the path would follow them.
TEST(RootOpen, FolderBelowAPathTooLongToNameWholeOpens) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  auto top = Root::open(dir / "real");
  ASSERT_TRUE(top);
  const std::string name(200, 'n');
  std::string rel;
  for (int level = 0; level < 30; ++level) {
    rel += (rel.empty() ? "" : "/") + name;
    ASSERT_TRUE(top->make_dir(rel)) << level;
  }
  // Goes through the link, while `top` was opened through the real folder. The relative part alone
  // is 30 * 200 + 29 = 6029 bytes, beyond PATH_MAX.
  const std::filesystem::path deep = dir / "link" / rel;
  ASSERT_GT(deep.native().size(), std::size_t{PATH_MAX});
  auto root = Root::open(deep);
  ASSERT_TRUE(root) << root.error().message();
  ASSERT_TRUE(root->make_dir("leaf"));
  // Finding the new folder through the other root proves that both paths reached the same place.
  EXPECT_TRUE(top->stat(rel + "/leaf"));
  EXPECT_EQ(Root::open(deep / "missing").error(), std::errc::no_such_file_or_directory);
  // Removal through std::filesystem would need the same long paths; rm takes any depth.
  EXPECT_TRUE(testing::command_output("rm -rf " + testing::shell_quote((dir / "real").string())).has_value());
}

// Makes openat2 answer ENOSYS in this process, as on kernels before 5.6 or under a sandbox.
bool refuse_openat2() {
  // System call numbers depend on the architecture, so that is tested first: x86-64 jumps over the
  // first ALLOW, anything else is allowed there. Then openat2 falls through to the ENOSYS answer,
  // and any other call jumps over it to the last ALLOW.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // The order matters: without no-new-privileges an unprivileged process may not install a filter.
  // An installed filter cannot be removed again, so this belongs in a child process.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(RootOpen, FallsBackToTheWalkWhereTheKernelLookupIsRefused) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "root");
  std::filesystem::create_directory_symlink("..", dir / "root" / "up");
  // Exit codes of the child: 0 as expected, 1..5 the step that went wrong.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit at each step, so it neither runs the rest of the test program
  // nor destroys its copy of `dir`, which the parent still needs.
  if (child == 0) {
    if (!refuse_openat2()) ::_exit(1);
    auto root = Root::open(dir / "root");
    if (!root) ::_exit(2);
    if (root->resolver() != Resolver::Walk) ::_exit(3);
    // "up" leads to the parent of the root, so a success here would have created the "escaped"
    // that the parent looks for at the end.
    if (root->create_file("up/escaped")) ::_exit(4);
    if (!root->make_dir("made") || !root->create_file("made/file")) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "root/made/file"));
  EXPECT_FALSE(std::filesystem::exists(dir / "escaped"));
}

}  // namespace
}  // namespace sys
