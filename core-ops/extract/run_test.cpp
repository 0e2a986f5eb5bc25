#include "core-ops/extract/run.hpp"

#include "core-format/archive_fixture.hpp"
#include "core-ops/create/test_support.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/test_support.hpp"
#include "sys/root.hpp"
#include "sys/xattr.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace core_ops::extract {
namespace {

namespace fs = std::filesystem;
namespace ix = core_format::index;
using core_format::fixture::ByteVec;
using core_format::fixture::RawEntry;
using core_fs::OnCollision;
using core_ops::testing::TempDir;
using ix::EntryKind;
using sys::testing::command_output;
using sys::testing::have_tool;
using sys::testing::shell_quote;

ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }

RawEntry file(std::string name, std::string_view data, ix::EntryId parent = 0) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.parent = parent;
  entry.data = bytes_of(data);
  return entry;
}
RawEntry dir(std::string name, ix::EntryId parent = 0) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.parent = parent;
  entry.kind = EntryKind::Dir;
  return entry;
}
RawEntry symlink(std::string name, std::string target, ix::EntryId parent = 0) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.parent = parent;
  entry.kind = EntryKind::Symlink;
  entry.link = ix::SymlinkTarget{std::move(target)};
  return entry;
}
RawEntry hardlink(std::string name, ix::EntryId target, ix::EntryId parent = 0) {
  RawEntry entry;
  entry.name = std::move(name);
  entry.parent = parent;
  entry.kind = EntryKind::Hardlink;
  entry.link = ix::HardlinkTarget{target};
  return entry;
}

// Answers collision questions from a script and counts them; keeps progress.
class ScriptedSink final : public EventSink {
 public:
  std::vector<CollisionAnswer> answers;
  std::vector<std::pair<std::string, bool>> asked;
  std::function<void(std::uint64_t done)> on_progress;

  void event(const Event& event) override {
    if (const auto* progress = std::get_if<event::Progress>(&event)) {
      if (on_progress) on_progress(progress->done);
    }
  }
  CollisionAnswer ask_collision(std::string_view path, bool folder) override {
    asked.emplace_back(std::string(path), folder);
    if (answers.empty()) return CollisionAnswer{false, CollisionChoice::Skip};
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

using Notes = std::vector<std::pair<std::string, std::string>>;  // (key, entry)

Notes notes_of(const Report& report) {
  Notes notes;
  for (const auto& notice : report.notices) notes.emplace_back(notice.msg_id, notice.entry.value_or(""));
  return notes;
}

// Everything observable about a tree: kinds, modes, sizes, link targets, contents.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  if (!fs::exists(folder)) return seen;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    ::lstat(item.path().c_str(), &st);
    std::string line = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec);
    if (S_ISREG(st.st_mode)) line += " " + core_ops::testing::read_file(item.path());
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(item.path()).string();
    seen[fs::relative(item.path(), folder).string()] = line;
  }
  return seen;
}

// Every case runs with one writer and with eight: the results must not depend on how many.
class ExtractWorld : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    // The tables are parsed once per program; every case starts from a copy, on the one machine
    // they measure, put back as roomy_machine() makes it.
    static const auto loaded = [] {
      auto machine = create::testing::roomy_machine();
      auto registry = create::testing::env_on(machine).registry;
      return std::make_pair(std::move(machine), std::move(registry));
    }();
    machine_ = loaded.first;
    *machine_ = *create::testing::roomy_machine();
    env_ = create::testing::env_of(loaded.second);
    env_->log_root = base() / "logs";
    env_->undo_dir = base() / "undo";
    fs::create_directories(base() / "canary" / "inner");
    core_ops::testing::write_file(base() / "canary" / "inner" / "keep.txt", "canary");
    canary_ = snapshot(base() / "canary");
  }
  void TearDown() override {
    EXPECT_EQ(snapshot(base() / "canary"), canary_) << "the canary beside the target changed";
  }

  [[nodiscard]] fs::path base() const { return temp_.path(); }
  [[nodiscard]] fs::path target() const { return base() / "out"; }
  Env& env() { return *env_; }

  fs::path own_archive(const std::vector<RawEntry>& entries, const std::string& name = "a.kstx",
                       core_format::fixture::Options options = {}) {
    core_format::fixture::Builder builder(std::move(options));
    auto built = builder.build_raw(entries);
    const auto& bytes = built.volumes.at(0);
    const fs::path path = base() / name;
    core_ops::testing::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return path;
  }

  // Flips a byte in the middle of the second stored chunk of the entry `name`.
  static void flip_in_second_chunk(const fs::path& archive, const std::string& name) {
    const std::string text = core_ops::testing::read_file(archive);
    ByteVec bytes(text.begin(), text.end());
    const core_format::fixture::PasswordUnlocker unlocker("");
    auto reader = core_format::ArchiveReader::open(core_format::fixture::sources_of({bytes}), unlocker,
                                                   registry::Registry::fixed());
    ASSERT_TRUE(reader) << reader.error().display();
    const auto& entries = reader->index().entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const ix::Entry& e) { return e.name == name; });
    ASSERT_NE(found, entries.end());
    ASSERT_GE(found->chunks.size(), 2U);
    const std::uint64_t at = found->data_off + found->chunks[0].stored_len + found->chunks[1].stored_len / 2;
    bytes.at(static_cast<std::size_t>(at)) ^= 0x01;
    core_ops::testing::write_file(archive, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  OpSpec request(const fs::path& archive) const {
    OpSpec spec;
    spec.op = Op::Extract;
    spec.what.sources = {archive};
    spec.deliver.target = target();
    spec.deliver.overwrite = OnCollision::Ask;
    spec.how.meta.unix_mode = true;
    spec.how.meta.xattr = true;
    return spec;
  }

  Report extract(OpSpec spec, EventSink& sink, RunOptions options = {}, CancelToken cancel = {}) {
    options.writers = GetParam();
    plan::Dispatch dispatch = plan::Dispatch::built_in();
    dispatch.runner = [options](const OpSpec& s, plan::PlanKind& kind, const Env& e, RunCtx& ctx) {
      return run(s, std::move(*std::get<plan::kind::Extract>(kind).plan), e, ctx, options);
    };
    auto planned = plan::plan(std::move(spec), env(), std::move(dispatch));
    if (!planned) {
      ADD_FAILURE() << "planning failed: " << planned.error().front().notice.text;
      return Report{};
    }
    if (planned->needs_confirmation()) planned->confirm();
    return plan::run(std::move(*planned), sink, std::move(cancel));
  }
  Report extract(const fs::path& archive, RunOptions options = {}) {
    ScriptedSink sink;
    return extract(request(archive), sink, std::move(options));
  }

  // Every symbolic link under the target resolves inside it, apart from `planted` ones the
  // test put there itself.
  void expect_links_inside(const std::string& planted = "") {
    if (!have_tool("/usr/bin/python3")) return;
    const auto escaped = command_output(
        "/usr/bin/python3 -c " +
        shell_quote("import os,sys\n"
                    "root=os.path.realpath(sys.argv[1])\n"
                    "for d,ds,fs in os.walk(sys.argv[1]):\n"
                    "  for n in ds+fs:\n"
                    "    p=os.path.join(d,n)\n"
                    "    if os.path.islink(p):\n"
                    "      r=os.path.realpath(p)\n"
                    "      if p!=sys.argv[2] and r!=root and not r.startswith(root+os.sep): print(p)\n") +
        " " + shell_quote(target().string()) + " " + shell_quote(planted.empty() ? "" : (target() / planted).string()));
    ASSERT_TRUE(escaped);
    EXPECT_EQ(*escaped, "") << "links that lead out of the target";
  }

  TempDir temp_;
  std::shared_ptr<registry::testing::FakeMachine> machine_;
  std::optional<Env> env_;
  std::map<std::string, std::string> canary_;
};

// ---------------------------------------------------------------------------------------------
// Round trip

std::string mtree_of(const fs::path& folder) {
  auto out = command_output("cd " + shell_quote(folder.string()) +
                            " && bsdtar --format=mtree --options=mtree:sha256 -cf - . 2>&1");
  return out.value_or("<bsdtar failed>");
}
std::string xattrs_of(const fs::path& folder) {
  auto out = command_output("cd " + shell_quote(folder.string()) + " && getfattr -R -h -d -m user. . 2>&1");
  return out.value_or("<getfattr failed>");
}

TEST_P(ExtractWorld, RoundTripKeepsContentsModesTimesAndAttributes) {
  if (!have_tool("bsdtar") || !have_tool("getfattr")) GTEST_SKIP() << "bsdtar or getfattr is not installed";
  const fs::path source = base() / "src";
  fs::create_directories(source / "docs" / "deep" / "er");
  fs::create_directories(source / "docs" / "side");
  core_ops::testing::write_file(source / "top.txt", "top level");
  core_ops::testing::write_file(source / "docs" / "side" / "kept.txt", "beside deep");
  core_ops::testing::write_file(source / "docs" / "a.txt", std::string(70000, 'a'));
  core_ops::testing::write_file(source / "docs" / "deep" / "er" / "empty", "");
  core_ops::testing::write_file(source / "docs" / "deep" / "script.sh", "#!/bin/sh\n");
  fs::permissions(source / "docs" / "deep" / "script.sh", fs::perms(0750));
  fs::permissions(source / "docs" / "a.txt", fs::perms(0640));
  fs::permissions(source / "docs" / "deep" / "er", fs::perms(0700));
  fs::permissions(source / "docs" / "side", fs::perms(0750));
  const bool xattrs = ::setxattr((source / "top.txt").c_str(), "user.note", "hello", 5, 0) == 0;
  if (!xattrs) GTEST_SKIP() << "this file system keeps no user attributes";
  ASSERT_EQ(::setxattr((source / "docs").c_str(), "user.folder", "yes", 3, 0), 0);
  // Times last, deepest first, so making the tree does not move them again.
  for (const char* rel : {"docs/deep/er/empty", "docs/deep/er", "docs/deep/script.sh", "docs/deep", "docs/side/kept.txt",
                          "docs/side", "docs/a.txt", "top.txt", "docs"}) {
    const struct timespec times[2] = {{1600000000, 0}, {1600000000 + static_cast<long>(std::string_view(rel).size()), 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source / rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  machine_->fs_types[source.string()] = "ext4";
  machine_->fs_types[target().string()] = "ext4";
  machine_->fs_types[base().string()] = "ext4";
  auto create = create::testing::create_spec({source / "top.txt", source / "docs"});
  create.deliver.target = base() / "packed.kstx";
  create.how.meta.unix_mode = true;
  create.how.meta.xattr = true;
  ScriptedSink sink;
  auto planned = plan::plan(create, env());
  ASSERT_TRUE(planned) << planned.error().front().notice.text;
  if (planned->needs_confirmation()) planned->confirm();
  const auto created = plan::run(std::move(*planned), sink, CancelToken{});
  ASSERT_TRUE(created.ok()) << notes_of(created).size();

  const auto report = extract(base() / "packed.kstx");
  EXPECT_TRUE(report.ok()) << (report.notices.empty() ? "" : report.notices.front().text);
  // The two top folders are no entries of the archive: only their times may differ.
  for (const auto& top : {source, target()}) {
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, top.c_str(), times, 0), 0);
    fs::permissions(top, fs::perms(0755));
  }
  EXPECT_EQ(mtree_of(target()), mtree_of(source));
  EXPECT_EQ(xattrs_of(target()), xattrs_of(source));
}

// A file whose mode the umask leaves whole is made with it at once; where the umask takes bits
// away, the mode is still set in full afterwards. A read-only file is made writable first, so that
// its attributes can be set through it.
TEST_P(ExtractWorld, EachFileGetsItsOwnModeWhateverTheUmask) {
  const std::vector<std::uint32_t> modes = {0100644, 0100755, 0100600, 0100777, 0100640, 0100444, 0100555};
  const auto octal = [](std::uint32_t mode) {
    char text[8] = {};
    std::snprintf(text, sizeof text, "%o", mode & 0777U);
    return std::string(text);
  };
  std::vector<RawEntry> entries;
  for (const auto mode : modes) {
    entries.push_back(file(octal(mode), "data"));
    entries.back().mode = mode;
  }
  const auto archive = own_archive(entries);
  for (const mode_t umask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE("umask " + octal(umask));
    fs::remove_all(target());
    const mode_t before = ::umask(umask);
    const auto report = extract(archive);
    ::umask(before);
    EXPECT_TRUE(report.ok()) << (report.notices.empty() ? "" : report.notices.front().text);
    for (const auto mode : modes) {
      struct stat st {};
      const auto place = target() / octal(mode);
      ASSERT_EQ(::stat(place.c_str(), &st), 0) << place;
      EXPECT_EQ(st.st_mode & 07777, mode & 0777) << place;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile archives

struct HostileCase {
  std::string label;
  std::vector<RawEntry> entries;
  Notes notes;                          // exactly these notices, in order
  std::vector<std::string> present;     // paths under the target afterwards
  std::vector<std::string> absent;      // paths that must not exist (nor any link there)
  // Prepares the target; gives the name of a link it planted there, if any.
  std::function<std::string(const fs::path& target)> before;
};

std::vector<RawEntry> nested(std::size_t depth) {
  std::vector<RawEntry> entries;
  for (std::size_t i = 0; i < depth; ++i) entries.push_back(dir("d", i));
  entries.push_back(file("leaf", "x", depth));
  return entries;
}

TEST_P(ExtractWorld, HostileEntriesAreRefusedAndNothingLeavesTheTarget) {
  RawEntry setuid = file("tool", "#!/bin/sh\n");
  setuid.mode = 0104755;
  const std::string long300(300, 'n');
  const std::string long1025(1025, 'n');
  const std::string deep_path = [] {
    std::string path;
    for (int i = 0; i < 512; ++i) path += "d/";
    return path + "d";
  }();
  const std::vector<HostileCase> cases = {
      {"dot dot", {file("..", "x"), file("ok", "y")}, {{"error.entry_damaged", ".."}}, {"ok"}, {}, {}},
      {"absolute name", {file("/etc/evil", "x")}, {{"error.entry_damaged", "/etc/evil"}}, {}, {"etc"}, {}},
      {"slash in a component", {dir("a"), file("b/c", "x", 1)}, {{"error.entry_damaged", "a/b/c"}}, {"a"}, {"a/b"}, {}},
      // The index cannot even hold such a name: the entry has none to show.
      {"nul in a name", {file(std::string("a\0b", 3), "x")}, {{"error.entry_damaged", ""}}, {}, {"a"}, {}},
      // Only "/" separates here: the backslashes are part of one name inside the target.
      {"backslashes", {file("..\\..\\evil", "x")}, {}, {"..\\..\\evil"}, {}, {}},
      // The index refuses what lies deeper than its limit.
      {"depth 513",
       nested(513),
       {{"error.entry_damaged", deep_path}, {"error.entry_damaged", deep_path + "/leaf"}},
       {},
       {},
       {}},
      {"a 1025-byte name", {file(long1025, "x")}, {{"error.entry_damaged", long1025}}, {}, {long1025}, {}},
      {"a 300-byte name", {file(long300, "x")}, {{"error.target_unavailable", long300}}, {}, {}, {}},
      {"absolute link", {symlink("abs", "/etc/passwd")}, {{"warn.link_skipped", "abs"}}, {}, {"abs"}, {}},
      {"escaping link", {dir("sub"), symlink("up", "../../outside", 1)}, {{"warn.link_skipped", "sub/up"}}, {"sub"}, {"sub/up"}, {}},
      {"chained links",
       {dir("d"), symlink("up", "..", 1), symlink("chain", "d/up/../..")},
       {{"warn.link_skipped", "chain"}},
       {"d", "d/up"},
       {"chain"},
       {}},
      // The index already refuses a child of a link: links are made last, so a file placed at
      // the link's name first keeps it.
      {"a link then a file through it",
       {dir("sub"), symlink("l", "sub"), file("x", "through", 2), file("l", "plain")},
       {{"error.entry_damaged", "l/x"}, {"warn.exists_skipped", "l"}},
       {"l"},
       {"sub/x"},
       {}},
      {"a hard link to a folder", {dir("d"), hardlink("h", 1)}, {{"error.entry_damaged", "h"}}, {"d"}, {"h"}, {}},
      {"a hard link to a damaged entry",
       {file("..", "x"), hardlink("h", 1)},
       {{"error.entry_damaged", ".."}, {"error.entry_damaged", "h"}},
       {},
       {"h"},
       {}},
      {"a hard link to a file the run skipped",
       {file("taken", "new"), hardlink("h", 1)},
       {{"warn.exists_skipped", "taken"}, {"warn.link_skipped", "h"}},
       {"taken"},
       {"h"},
       [](const fs::path& target) {
         core_ops::testing::write_file(target / "taken", "old");
         return std::string();
       }},
      {"setuid", {setuid}, {}, {"tool"}, {}, {}},
      {"a FIFO at the place",
       {file("pipe", "data")},
       {{"warn.exists_skipped", "pipe"}},
       {"pipe"},
       {},
       [](const fs::path& target) {
         EXPECT_EQ(::mkfifo((target / "pipe").c_str(), 0644), 0);
         return std::string();
       }},
      {"a symbolic link folder in the target",
       {dir("shared"), file("planted", "x", 1)},
       {{"warn.exists_skipped", "shared"}},
       {"shared"},
       {"../canary/inner/planted"},
       [](const fs::path& target) {
         fs::create_directory_symlink("../canary/inner", target / "shared");
         return std::string("shared");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    fs::create_directories(target());
    const std::string planted = c.before ? c.before(target()) : std::string();
    ScriptedSink sink;
    auto spec = request(own_archive(c.entries));
    spec.deliver.overwrite = OnCollision::Skip;
    const auto report = extract(spec, sink);
    EXPECT_EQ(notes_of(report), c.notes);
    for (const auto& rel : c.present) EXPECT_TRUE(fs::exists(fs::symlink_status(target() / rel))) << rel;
    for (const auto& rel : c.absent) {
      std::error_code error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(target() / rel, error))) << rel;
    }
    expect_links_inside(planted);
  }
  // The setuid bit is never restored.
  fs::remove_all(target());
  (void)extract(own_archive({setuid}));
  struct stat st {};
  ASSERT_EQ(::stat((target() / "tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
}

// ---------------------------------------------------------------------------------------------
// Links and swapped folders

TEST_P(ExtractWorld, TheLinkStepRefusesAPlacedFolderSwappedForALink) {
  const auto archive = own_archive({dir("d"), file("f", "data", 1), symlink("l", "f", 1), hardlink("h", 2, 1)});
  RunOptions options;
  options.seams.before_links = [this] {
    // Another process swaps the folder for a link that stays inside: the kernel would follow it.
    fs::rename(target() / "d", target() / "moved");
    fs::create_directory_symlink("moved", target() / "d");
  };
  const auto report = extract(archive, options);
  EXPECT_EQ(notes_of(report), (Notes{{"warn.link_skipped", "d/h"}, {"warn.link_skipped", "d/l"}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "moved" / "l")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "moved" / "h")));
}

TEST_P(ExtractWorld, APathLongerThanTheKernelLimitExtracts) {
  // 512 levels deep: the entry at the bottom sits at the depth limit, about 5 KB of path.
  std::vector<RawEntry> entries;
  for (std::size_t i = 0; i < 511; ++i) entries.push_back(dir("dd" + std::string(i % 10 == 0 ? 8 : 7, 'x'), i));
  entries.push_back(file("leaf.txt", "deep data", 511));
  const auto report = extract(own_archive(entries));
  EXPECT_TRUE(report.ok()) << (report.notices.empty() ? "" : report.notices.front().text);
  std::string rel;
  for (std::size_t i = 0; i < 511; ++i) rel += entries[i].name + "/";
  rel += "leaf.txt";
  ASSERT_GT(target().string().size() + rel.size(), 4096U);
  auto root = sys::Root::open(target());
  ASSERT_TRUE(root);
  auto status = root->stat(rel);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->size, 9U);
  // Remove it here: the scratch folder's own clean-up walks with full paths.
  ASSERT_EQ(std::system(("cd " + shell_quote(target().string()) + " && rm -rf -- *").c_str()), 0);
}

// ---------------------------------------------------------------------------------------------
// Collisions

struct CollisionCase {
  std::string label;
  OnCollision policy;
  std::vector<CollisionAnswer> answers;
  std::optional<std::uint64_t> stash_max;
  std::size_t questions;
  Notes notes;
  std::map<std::string, std::string> files;  // afterwards, in the target
  std::size_t stashed;                        // files in the journal's stash
};

TEST_P(ExtractWorld, CollisionsFollowThePolicyOrTheAnswer) {
  const std::vector<CollisionCase> cases = {
      {"overwrite for all asks once",
       OnCollision::Ask,
       {{true, CollisionChoice::Overwrite}},
       std::nullopt,
       1,
       {{"warn.exists_skipped", "folder"}},
       {{"a.txt", "new a"}, {"b.txt", "new b"}},
       2},
      {"overwrite once asks again",
       OnCollision::Ask,
       {{false, CollisionChoice::Overwrite}, {false, CollisionChoice::Skip}, {false, CollisionChoice::Skip}},
       std::nullopt,
       3,
       {{"warn.exists_skipped", "b.txt"}, {"warn.exists_skipped", "folder"}},
       {{"a.txt", "new a"}, {"b.txt", "old b"}},
       1},
      {"newer keeps a file of the same time",
       OnCollision::Newer,
       {},
       std::nullopt,
       0,
       {{"warn.exists_newer", "a.txt"}, {"warn.exists_newer", "b.txt"}, {"warn.exists_skipped", "folder"}},
       {{"a.txt", "old a"}, {"b.txt", "old b"}},
       0},
      {"rename",
       OnCollision::Rename,
       {},
       std::nullopt,
       0,
       {{"warn.renamed", "a.txt"}, {"warn.renamed", "b.txt"}, {"warn.renamed", "folder"}},
       {{"a.txt", "old a"}, {"a (1).txt", "new a"}, {"b.txt", "old b"}, {"b (1).txt", "new b"}, {"folder (1)", "new f"}},
       0},
      {"over the stash limit the old file is deleted",
       OnCollision::Ask,
       {{true, CollisionChoice::Overwrite}},
       5,
       1,
       {{"warn.exists_skipped", "folder"}},
       {{"a.txt", "new a"}, {"b.txt", "new b"}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    fs::remove_all(base() / "undo");
    fs::create_directories(target() / "folder");
    const std::int64_t when = 1'600'000'000'000'000'000;
    for (const auto& [name, text] : {std::pair{"a.txt", "old a"}, std::pair{"b.txt", "old b"}}) {
      core_ops::testing::write_file(target() / name, text);
      const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (target() / name).c_str(), times, 0), 0);
    }
    std::vector<RawEntry> entries = {file("a.txt", "new a"), file("b.txt", "new b"), file("folder", "new f")};
    for (auto& entry : entries) entry.mtime = when;
    ScriptedSink sink;
    sink.answers = c.answers;
    auto spec = request(own_archive(entries));
    spec.deliver.overwrite = c.policy;
    RunOptions options;
    if (c.stash_max) {
      // Room for "old a" (5 bytes) exactly, not for "old b" as well.
      options.begin_journal = [limit = *c.stash_max](const Env& e, std::string_view name) {
        auto settings = undo::settings_of(e);
        settings.stash_max = limit;
        return undo::Journal::begin(*e.undo_dir, settings, name, 0);
      };
    }
    const auto report = extract(spec, sink, options);
    EXPECT_EQ(sink.asked.size(), c.questions);
    Notes keys_only;
    for (const auto& note : notes_of(report)) keys_only.push_back(note);
    EXPECT_EQ(keys_only, c.notes);
    for (const auto& [name, text] : c.files) EXPECT_EQ(core_ops::testing::read_file(target() / name), text) << name;
    std::size_t stashed = 0;
    for (const auto& item : fs::recursive_directory_iterator(base() / "undo")) {
      if (item.path().parent_path().filename() == "stash") ++stashed;
    }
    EXPECT_EQ(stashed, c.stashed);
  }
}

// The path a note names is the whole one, also where the listing goes back and forth between
// folders and their parents.
TEST_P(ExtractWorld, NotesNameTheWholePathWhereTheListingChangesFolders) {
  const std::vector<RawEntry> entries = {dir("a"),          dir("b", 1),        file("x", "1", 2),
                                         file("x", "2", 1), file("x", "3", 2),  file("x", "4", 1),
                                         file("x", "5", 0), file("x", "6", 2)};
  auto spec = request(own_archive(entries));
  spec.deliver.overwrite = OnCollision::Rename;
  ScriptedSink sink;
  const auto report = extract(spec, sink);
  EXPECT_EQ(notes_of(report), (Notes{{"warn.renamed", "a/b/x"}, {"warn.renamed", "a/x"}, {"warn.renamed", "a/b/x"}}));
  EXPECT_EQ(core_ops::testing::read_file(target() / "a" / "b" / "x (2)"), "6");
  EXPECT_EQ(core_ops::testing::read_file(target() / "x"), "5");
}

// In a folder the run made, a name is looked up only once it comes again: a repeated name, one
// a rename chose and a link after a file of its name still collide.
TEST_P(ExtractWorld, NamesThatComeAgainInAFolderTheRunMadeStillCollide) {
  const std::vector<RawEntry> entries = {dir("made"),
                                         file("a.txt", "first", 1),
                                         file("a.txt", "second", 1),
                                         file("a (1).txt", "third", 1),
                                         dir("sub", 1),
                                         file("sub", "fourth", 1),
                                         symlink("a.txt", "sub", 1)};
  auto spec = request(own_archive(entries));
  spec.deliver.overwrite = OnCollision::Rename;
  ScriptedSink sink;
  const auto report = extract(spec, sink);
  Notes keys_only;
  for (const auto& note : notes_of(report)) keys_only.push_back(note);
  EXPECT_EQ(keys_only, (Notes{{"warn.renamed", "made/a.txt"},
                              {"warn.renamed", "made/a (1).txt"},
                              {"warn.renamed", "made/sub"},
                              {"warn.exists_skipped", "made/a.txt"}}));
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(target() / "made")) {
    if (item.is_regular_file()) files[item.path().filename()] = core_ops::testing::read_file(item.path());
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{
                       {"a.txt", "first"}, {"a (1).txt", "second"}, {"a (1) (1).txt", "third"}, {"sub (1)", "fourth"}}));
  EXPECT_TRUE(fs::is_directory(target() / "made" / "sub"));
}

// ---------------------------------------------------------------------------------------------
// Stash across file systems

TEST_P(ExtractWorld, StashOnAnotherFileSystemCopiesAndNeverFollowsALink) {
  if (!fs::is_directory("/dev/shm") || !have_tool("b3sum")) GTEST_SKIP() << "no tmpfs at /dev/shm or no b3sum";
  const TempDir in_memory("/dev/shm");
  const fs::path& shm = in_memory.path();
  env().undo_dir = shm / "undo";
  fs::create_directories(target());
  core_ops::testing::write_file(target() / "old.bin", std::string(3000, 'o'));
  fs::permissions(target() / "old.bin", fs::perms(0640));
  const auto sum_before = command_output("b3sum --no-names " + shell_quote((target() / "old.bin").string()));
  fs::create_symlink("../canary/inner/keep.txt", target() / "link.txt");

  ScriptedSink sink;
  sink.answers = {{true, CollisionChoice::Overwrite}};
  const auto report = extract(request(own_archive({file("old.bin", "new"), file("link.txt", "new link")})), sink);
  ASSERT_EQ(notes_of(report), (Notes{{"error.target_unavailable", "link.txt"}}));
  EXPECT_EQ(core_ops::testing::read_file(target() / "old.bin"), "new");
  EXPECT_TRUE(fs::is_symlink(target() / "link.txt"));

  std::vector<fs::path> stashed;
  for (const auto& item : fs::recursive_directory_iterator(shm / "undo")) {
    if (item.is_regular_file() && item.path().parent_path().filename() == "stash") stashed.push_back(item.path());
  }
  ASSERT_EQ(stashed.size(), 1U);
  EXPECT_EQ(command_output("b3sum --no-names " + shell_quote(stashed[0].string())), sum_before);
  EXPECT_EQ(fs::status(stashed[0]).permissions(), fs::perms(0640));
}

// ---------------------------------------------------------------------------------------------
// Foreign archives

// Delivers the listed files' data, or only the first `deliver` of them; then the positions in
// `unasked`, as a reader that ignores what it was asked for would.
class DeliveringReader final : public foreign::ForeignReader {
 public:
  std::vector<foreign::ForeignItem> listing;
  std::map<std::size_t, std::string> data;
  std::size_t deliver = SIZE_MAX;
  std::vector<std::size_t> unasked;
  // Positions whose data ends in a failed read the reader can explain.
  std::map<std::size_t, foreign::StreamFault> faults;

  foreign::Result<std::vector<foreign::ForeignItem>> list(const fs::path&, std::string_view,
                                                          const core_crypto::Password*) const override {
    return listing;
  }
  foreign::Result<std::uint64_t> read(const fs::path&, std::string_view, const core_crypto::Password*, std::size_t,
                                      foreign::ByteSink&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  foreign::Result<void> extract(const fs::path&, std::string_view, const core_crypto::Password*,
                                std::span<const std::size_t> wanted, std::uint64_t,
                                const foreign::Consumer& consumer) const override {
    std::vector<std::size_t> positions(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min(deliver, wanted.size())));
    positions.insert(positions.end(), unasked.begin(), unasked.end());
    for (const std::size_t position : positions) {
      const auto fault = faults.find(position);
      Stream stream(data.at(position),
                    fault == faults.end() ? std::nullopt : std::optional<foreign::StreamFault>(fault->second));
      if (auto consumed = consumer(position, stream); !consumed) return sys::fail(foreign::ForeignError::read("stop"));
    }
    return {};
  }
  bool can_create() const override { return false; }
  foreign::Result<foreign::CreateOutcome> create(const foreign::ForeignCreate&, std::span<const foreign::ForeignNewEntry>,
                                                 const foreign::CreateSources&, foreign::Output&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }

 private:
  class Stream final : public foreign::ReadStream {
   public:
    Stream(std::string text, std::optional<foreign::StreamFault> fault)
        : text_(std::move(text)), fault_(std::move(fault)) {}
    sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
      if (at_ == text_.size() && fault_) return sys::fail(std::make_error_code(std::errc::io_error));
      const std::size_t n = std::min(out.size(), text_.size() - at_);
      std::copy_n(text_.data() + at_, n, reinterpret_cast<char*>(out.data()));
      at_ += n;
      return n;
    }

    [[nodiscard]] std::optional<foreign::StreamFault> fault() const override { return fault_; }

   private:
    std::string text_;
    std::optional<foreign::StreamFault> fault_;
    std::size_t at_ = 0;
  };
};

fs::path zip_like(const fs::path& path) {
  std::string bytes(64, '\0');
  bytes.replace(0, 4, "PK\x03\x04");
  core_ops::testing::write_file(path, bytes);
  return path;
}

foreign::ForeignItem foreign_file(std::string path, std::uint64_t size) {
  return foreign::ForeignItem{std::nullopt, std::move(path), size, std::nullopt, false, false};
}

TEST_P(ExtractWorld, AForeignReaderThatStopsEarlyLeavesAnErrorPerMissingFile) {
  auto reader = std::make_shared<DeliveringReader>();
  reader->listing = {foreign_file("one.txt", 3), foreign_file("dir/two.txt", 3), foreign_file("three.txt", 5),
                     foreign_file("dir/four.txt", 4)};
  reader->data = {{0, "one"}, {1, "two"}, {2, "three"}, {3, "four"}};
  reader->deliver = 1;
  env_.emplace(Env::with_foreign(*env_, reader));
  const auto report = extract(zip_like(base() / "a.zip"));
  EXPECT_EQ(notes_of(report), (Notes{{"error.foreign_read", "dir/two.txt"},
                                     {"error.foreign_read", "three.txt"},
                                     {"error.foreign_read", "dir/four.txt"}}));
  EXPECT_EQ(core_ops::testing::read_file(target() / "one.txt"), "one");
  EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
}

// The folders are made when the first file arrives, or once the reader is done when none does:
// a reader that ends before its first file still leaves every folder, listed or implied.
TEST_P(ExtractWorld, AForeignArchivesFoldersAreMadeThoughNoFileArrives) {
  auto reader = std::make_shared<DeliveringReader>();
  reader->listing = {foreign::ForeignItem{std::nullopt, "empty", 0, std::nullopt, true, false},
                     foreign_file("outer/inner/f.txt", 1)};
  reader->data = {{1, "f"}};
  reader->deliver = 0;
  env_.emplace(Env::with_foreign(*env_, reader));
  const auto report = extract(zip_like(base() / "a.zip"));
  EXPECT_EQ(notes_of(report), (Notes{{"error.foreign_read", "outer/inner/f.txt"}}));
  EXPECT_TRUE(fs::is_directory(target() / "empty"));
  EXPECT_TRUE(fs::is_directory(target() / "outer" / "inner"));
  EXPECT_FALSE(fs::exists(target() / "outer" / "inner" / "f.txt"));
}

TEST_P(ExtractWorld, AForeignEntryCutShortIsAnErrorByNameAndLeavesNoFile) {
  auto reader = std::make_shared<DeliveringReader>();
  reader->listing = {foreign_file("whole.txt", 5), foreign_file("dir/cut.bin", 141)};
  reader->data = {{0, "whole"}, {1, "only a part"}};
  reader->faults = {{1, foreign::StreamFault{"error.entry_damaged", "вміст коротший за заявлений розмір"}}};
  env_.emplace(Env::with_foreign(*env_, reader));
  const auto report = extract(zip_like(base() / "a.zip"));
  EXPECT_EQ(notes_of(report), (Notes{{"error.entry_damaged", "dir/cut.bin"}}));
  ASSERT_EQ(report.notices.size(), 1u);
  EXPECT_NE(report.notices.front().text.find("dir/cut.bin"), std::string::npos) << report.notices.front().text;
  EXPECT_EQ(core_ops::testing::read_file(target() / "whole.txt"), "whole");
  EXPECT_FALSE(fs::exists(target() / "dir" / "cut.bin"));
  EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
}

// An entry whose data do not match their digest is checked wherever it is read: by the writer
// itself for data of one piece; for data of several (the fixture's pieces are 64 KiB), the
// stored digest by the reader and the plain one, and the decoding, by the writer that decodes
// them, also for raw data whose stored digest is their plain one. Either way it is an error by
// its name and leaves no file, while the files around it arrive.
TEST_P(ExtractWorld, OwnDataThatFailTheirDigestAreAnErrorByNameAndLeaveNoFile) {
  enum class Damage { PlainDigest, StoredDigest, StoredByte };
  std::mt19937 noise_source(11);
  ByteVec noise(200000);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(noise_source());
  const struct {
    const char* name;
    ByteVec data;
    Damage damage;
  } cases[] = {
      {"empty", {}, Damage::PlainDigest},
      {"one piece", core_format::fixture::content(5000, 7), Damage::PlainDigest},
      {"several pieces", core_format::fixture::content(200000, 7), Damage::PlainDigest},
      {"several pieces, stored digest", core_format::fixture::content(200000, 7), Damage::StoredDigest},
      {"several pieces, a byte of the second", core_format::fixture::content(200000, 7), Damage::StoredByte},
      {"several raw pieces, plain digest", noise, Damage::PlainDigest},
      {"several raw pieces, stored digest", noise, Damage::StoredDigest},
      {"several raw pieces, a byte of the second", noise, Damage::StoredByte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target());
    core_format::fixture::Options options;
    options.edit_entries = [&c](std::vector<ix::Entry>& entries) {
      for (auto& entry : entries) {
        if (entry.name != "bad.bin") continue;
        if (c.damage == Damage::PlainDigest && entry.plain_hash) (*entry.plain_hash)[0] ^= 0x01;
        if (c.damage == Damage::StoredDigest && entry.stored_hash) (*entry.stored_hash)[0] ^= 0x01;
      }
    };
    RawEntry bad = file("bad.bin", "", 1);
    bad.data = c.data;
    const auto archive = own_archive({dir("d"), file("before.txt", "before", 1), bad, file("after.txt", "after", 1)},
                                     "a.kstx", options);
    if (c.damage == Damage::StoredByte) flip_in_second_chunk(archive, "bad.bin");
    const auto report = extract(archive);
    EXPECT_EQ(notes_of(report), (Notes{{"error.entry_damaged", "d/bad.bin"}}));
    EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
    EXPECT_EQ(core_ops::testing::names_in(target() / "d"), (std::vector<std::string>{"after.txt", "before.txt"}));
    EXPECT_EQ(core_ops::testing::read_file(target() / "d" / "after.txt"), "after");
  }
}

// The reader's pieces are sized from the listing: files at and around every piece boundary, and
// files larger than listed or of a size not listed, still arrive whole.
TEST_P(ExtractWorld, ForeignFilesArriveWholeWhateverTheirListedSize) {
  struct SizeCase {
    std::size_t actual;
    std::uint64_t listed;
  };
  const std::vector<SizeCase> cases = {{0, 0},           {1, 1},           {4095, 4095},       {4096, 4096},
                                       {4097, 4097},     {262143, 262143}, {262144, 262144},   {262145, 262145},
                                       {700000, 700000}, {300000, 0},      {9000, 100},        {70000, 4096}};
  auto reader = std::make_shared<DeliveringReader>();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string bytes(cases[i].actual, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>('a' + (k * 7 + i) % 26);
    reader->listing.push_back(foreign_file("f" + std::to_string(i), cases[i].listed));
    reader->data[i] = std::move(bytes);
  }
  env_.emplace(Env::with_foreign(*env_, reader));
  const auto report = extract(zip_like(base() / "a.zip"));
  // The stand-in archive is tiny, so the ratio warning is expected; nothing else is.
  EXPECT_EQ(notes_of(report), (Notes{{"warn.bomb_ratio", ""}}));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto written = core_ops::testing::read_file(target() / ("f" + std::to_string(i)));
    EXPECT_TRUE(written == reader->data[i]) << written.size() << " bytes written; actual " << cases[i].actual << ", listed " << cases[i].listed;
  }
}

foreign::ForeignItem foreign_dir(std::string path) {
  return foreign::ForeignItem{std::nullopt, std::move(path), 0, std::nullopt, true, false};
}
// An item the reader itself refuses to hand out, as it marks links and special files.
foreign::ForeignItem foreign_flagged(std::string path, std::string key) {
  return foreign::ForeignItem{std::nullopt, std::move(path), 0, std::move(key), false, false};
}

struct ForeignHostileCase {
  std::string label;
  std::vector<foreign::ForeignItem> listing;
  Notes notes;                                 // exactly these notices, in order
  std::map<std::string, std::string> written;  // files under the target afterwards, with their data
  std::vector<std::string> present;            // paths under the target afterwards, of any kind
  std::vector<std::string> absent;             // paths that must not exist (nor any link there)
  // Prepares the target; gives the name of a link it planted there, if any.
  std::function<std::string(const fs::path& target)> before = {};
  OnCollision policy = OnCollision::Skip;      // Ask: answered with overwrite for all
  std::vector<std::size_t> unasked = {};       // listing positions the reader delivers unasked
};

// The foreign reader is trusted with nothing: names it hands over unflagged are checked by the
// run itself, and links it lists are never made.
TEST_P(ExtractWorld, HostileForeignItemsAreRefusedAndNothingLeavesTheTarget) {
  const std::string long300(300, 'n');
  const std::string long300_dir(300, 'm');
  const std::string long1025(1025, 'n');
  std::string deep_folder = "d";
  for (int i = 1; i < 513; ++i) deep_folder += "/d";
  const auto link_item = [](std::string path) { return foreign_flagged(std::move(path), "warn.link_skipped"); };
  const auto plant_link_to_canary = [](std::string name) {
    return [name](const fs::path& target) {
      fs::create_directory_symlink("../canary/inner", target / name);
      return name;
    };
  };
  const auto plant_fifo = [](const fs::path& target) {
    EXPECT_EQ(::mkfifo((target / "pipe").c_str(), 0644), 0);
    return std::string();
  };
  const std::vector<ForeignHostileCase> cases = {
      {"dot and dot dot",
       {foreign_file("../evil", 1), foreign_file("./x", 1), foreign_file("ok", 1)},
       {{"warn.path_unsafe", ".."}, {"warn.path_unsafe", "."}},
       {{"ok", "ok"}},
       {},
       {"../evil", "x"}},
      {"an unsafe path the reader flagged",
       {foreign_flagged("../../flagged", "warn.path_unsafe")},
       {{"warn.path_unsafe", "../../flagged"}},
       {},
       {},
       {"../flagged", "flagged"}},
      // The leading empty name is refused, so nothing below it is looked at.
      {"absolute name", {foreign_file("/etc/evil", 1)}, {{"warn.path_unsafe", ""}}, {}, {}, {"etc", "evil"}},
      {"an empty component", {foreign_file("a//b", 1)}, {{"warn.path_unsafe", "a/"}}, {}, {"a"}, {"a/b", "b"}},
      {"nul in a name",
       {foreign_file(std::string("a\0b", 3), 1)},
       {{"warn.name_control_chars", std::string("a\0b", 3)}, {"warn.path_unsafe", std::string("a\0b", 3)}},
       {},
       {},
       {"a"}},
      // Only "/" separates here: the backslashes are part of one name inside the target.
      {"backslashes", {foreign_file("..\\..\\evil", 1)}, {}, {{"..\\..\\evil", "..\\..\\evil"}}, {}, {"../evil"}},
      {"depth 513", {foreign_file(deep_folder + "/leaf", 1)}, {{"warn.path_unsafe", deep_folder}}, {}, {"d/d/d"}, {}},
      {"a 1025-byte name", {foreign_file(long1025, 1)}, {{"warn.path_unsafe", long1025}}, {}, {}, {long1025}},
      // Within the names' limit, beyond the system's: an error of the entry, for a file or a folder.
      {"a 300-byte name",
       {foreign_file(long300, 1), foreign_file(long300_dir + "/x", 1), foreign_file("ok", 1)},
       {{"error.target_unavailable", long300_dir}, {"error.target_unavailable", long300}},
       {{"ok", "ok"}},
       {},
       {}},
      {"absolute, escaping and chained links",
       {link_item("abs"), foreign_dir("sub"), link_item("sub/up"), link_item("chain"), foreign_file("sub/f", 1)},
       {{"warn.link_skipped", "abs"}, {"warn.link_skipped", "sub/up"}, {"warn.link_skipped", "chain"}},
       {{"sub/f", "sub/f"}},
       {},
       {"abs", "sub/up", "chain"}},
      // No link is made, so the file lands in a real folder of the link's name.
      {"a link then a file through it",
       {link_item("l"), foreign_file("l/x", 1)},
       {{"warn.link_skipped", "l"}},
       {{"l/x", "l/x"}},
       {},
       {}},
      // Its data are ignored: a flagged item has no entry to write.
      {"a link item the reader delivers anyway",
       {link_item("l"), foreign_file("f", 1)},
       {{"warn.link_skipped", "l"}},
       {{"f", "f"}},
       {},
       {"l"},
       {},
       OnCollision::Skip,
       {0}},
      // A folder's position, and a file delivered a second time: only the one asked delivery counts.
      {"a folder and a second copy the reader delivers unasked",
       {foreign_dir("d"), foreign_file("f", 1)},
       {},
       {{"f", "f"}},
       {"d"},
       {},
       {},
       OnCollision::Skip,
       {0, 1}},
      {"hard links to a folder and to a refused item",
       {foreign_dir("d"), link_item("h"), foreign_file("../x", 1), link_item("h2")},
       {{"warn.link_skipped", "h"}, {"warn.link_skipped", "h2"}, {"warn.path_unsafe", ".."}},
       {},
       {"d"},
       {"h", "h2", "../x"}},
      {"special items the reader flagged",
       {foreign_flagged("fifo", "warn.path_unsafe"), foreign_flagged("dev/null", "warn.path_unsafe")},
       {{"warn.path_unsafe", "fifo"}, {"warn.path_unsafe", "dev/null"}},
       {},
       {},
       {"fifo", "dev"}},
      {"a FIFO at the place", {foreign_file("pipe", 1)}, {{"warn.exists_skipped", "pipe"}}, {}, {"pipe"}, {}, plant_fifo},
      // Replacing moves the FIFO aside without opening it.
      {"a FIFO at the place, overwritten",
       {foreign_file("pipe", 1)},
       {},
       {{"pipe", "pipe"}},
       {},
       {},
       plant_fifo,
       OnCollision::Ask},
      {"a symbolic link folder in the target",
       {foreign_dir("shared"), foreign_file("shared/planted", 1)},
       {{"warn.exists_skipped", "shared"}},
       {},
       {"shared"},
       {"../canary/inner/planted"},
       plant_link_to_canary("shared")},
      {"a symbolic link in the target where a folder is implied",
       {foreign_file("shared/planted", 1)},
       {{"warn.exists_skipped", "shared"}},
       {},
       {"shared"},
       {"../canary/inner/planted"},
       plant_link_to_canary("shared")},
      {"a symbolic link at a file's place, overwritten",
       {foreign_file("inner", 1)},
       {},
       {{"inner", "inner"}},
       {},
       {},
       plant_link_to_canary("inner"),
       OnCollision::Ask},
  };
  auto reader = std::make_shared<DeliveringReader>();
  env_.emplace(Env::with_foreign(*env_, reader));
  const auto archive = zip_like(base() / "a.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    fs::create_directories(target());
    const std::string planted = c.before ? c.before(target()) : std::string();
    reader->listing = c.listing;
    reader->unasked = c.unasked;
    reader->data.clear();
    // Each file's data is its own path, so a file written at the wrong place shows.
    for (std::size_t i = 0; i < c.listing.size(); ++i) reader->data[i] = c.listing[i].path;
    ScriptedSink sink;
    sink.answers = {{true, CollisionChoice::Overwrite}};
    auto spec = request(archive);
    spec.deliver.overwrite = c.policy;
    const auto report = extract(spec, sink);
    EXPECT_EQ(notes_of(report), c.notes);
    for (const auto& [rel, data] : c.written) {
      // Read only a plain file: opening a FIFO left at the place would never return.
      const bool plain = fs::is_regular_file(fs::symlink_status(target() / rel));
      EXPECT_TRUE(plain) << rel;
      if (plain) {
        EXPECT_EQ(core_ops::testing::read_file(target() / rel), data) << rel;
      }
    }
    for (const auto& rel : c.present) EXPECT_TRUE(fs::exists(fs::symlink_status(target() / rel))) << rel;
    for (const auto& rel : c.absent) {
      std::error_code error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(target() / rel, error))) << rel;
    }
    // A foreign run makes no link at all, and gives no file a set-id or sticky bit.
    for (const auto& item : fs::recursive_directory_iterator(target())) {
      struct stat st {};
      ASSERT_EQ(::lstat(item.path().c_str(), &st), 0);
      if (S_ISLNK(st.st_mode)) {
        EXPECT_EQ(item.path(), target() / planted) << "a link was made";
      }
      EXPECT_EQ(st.st_mode & 07000, 0U) << item.path();
    }
    EXPECT_EQ(snapshot(base() / "canary"), canary_) << "the canary beside the target changed";
    expect_links_inside(planted);
  }
}

// ---------------------------------------------------------------------------------------------
// Flatten

TEST_P(ExtractWorld, FlattenPutsEveryFileInTheTargetAndMakesNoFolder) {
  auto spec = request(own_archive({dir("a"), dir("b", 1), file("x.txt", "x", 2), file("y.txt", "y", 1),
                                   file("z.txt", "z")}));
  spec.deliver.flatten = true;
  ScriptedSink sink;
  fs::create_directories(target());
  const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, target().c_str(), times, 0), 0);
  const auto report = extract(spec, sink);
  EXPECT_TRUE(report.ok());
  EXPECT_EQ(core_ops::testing::names_in(target()), (std::vector<std::string>{"x.txt", "y.txt", "z.txt"}));
}

// ---------------------------------------------------------------------------------------------
// Cancel, undo

TEST_P(ExtractWorld, CancelInMidFileLeavesNoFileNoLinksAndRestoresFolderTimes) {
  RawEntry folder = dir("d");
  folder.mtime = 1'500'000'000'000'000'000;
  const auto archive = own_archive({folder, file("first.txt", "first", 1),
                                    file("big.bin", std::string(300000, 'b'), 1), symlink("l", "first.txt", 1)});
  ScriptedSink sink;
  CancelToken cancel;
  sink.on_progress = [&](std::uint64_t done) {
    if (done > 100000) cancel.cancel();
  };
  const auto report = extract(request(archive), sink, {}, cancel);
  EXPECT_TRUE(std::holds_alternative<status::Cancelled>(report.status));
  EXPECT_EQ(notes_of(report), Notes{});
  EXPECT_EQ(core_ops::testing::names_in(target() / "d"), (std::vector<std::string>{"first.txt"}));
  struct stat st {};
  ASSERT_EQ(::stat((target() / "d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
}

// Files of several chunks are read on while the chunks of the ones before are still written;
// a cancel in the middle of one still leaves whole files of a prefix of the listing only.
TEST_P(ExtractWorld, CancelAmongBigFilesLeavesWholeFilesOfAPrefixOfTheListing) {
  const std::vector<std::string> names = {"big1.bin", "big2.bin", "big3.bin", "small.txt"};
  std::vector<RawEntry> entries = {dir("d")};
  for (std::size_t i = 0; i < 3; ++i) {
    RawEntry big = file(names[i], "", 1);
    big.data = core_format::fixture::content(300000, static_cast<std::uint32_t>(i + 1));
    entries.push_back(big);
  }
  entries.push_back(file(names[3], "small", 1));
  const auto archive = own_archive(entries);
  ScriptedSink sink;
  CancelToken cancel;
  sink.on_progress = [&](std::uint64_t done) {
    if (done > 400000) cancel.cancel();
  };
  const auto report = extract(request(archive), sink, {}, cancel);
  EXPECT_TRUE(std::holds_alternative<status::Cancelled>(report.status));
  EXPECT_EQ(notes_of(report), Notes{});
  const auto left = core_ops::testing::names_in(target() / "d");
  ASSERT_LE(left.size(), 1U) << ::testing::PrintToString(left);
  if (!left.empty()) {
    EXPECT_EQ(left.front(), "big1.bin");
    EXPECT_EQ(core_ops::testing::read_file(target() / "d" / "big1.bin").size(), 300000U);
  }
}

// Data that does not compress: its chunks are stored as they are, and a file of them is fed to
// its writer chunk by chunk like a compressed one, with the run going on to the next big file
// meanwhile.
core_format::fixture::ByteVec incompressible(std::size_t size, std::uint64_t seed) {
  std::independent_bits_engine<std::mt19937_64, 8, std::uint16_t> bytes{std::mt19937_64(seed)};
  core_format::fixture::ByteVec out(size);
  std::generate(out.begin(), out.end(), [&] { return static_cast<std::uint8_t>(bytes()); });
  return out;
}

TEST_P(ExtractWorld, FilesOfChunksStoredAsTheyAreAreAllWritten) {
  std::vector<RawEntry> entries = {dir("d")};
  std::vector<core_format::fixture::ByteVec> contents;
  for (std::uint64_t i = 0; i < 12; ++i) {
    RawEntry big = file("raw" + std::to_string(i) + ".bin", "", 1);
    big.data = incompressible(600000, i);
    contents.push_back(big.data);
    entries.push_back(std::move(big));
    entries.push_back(file("small" + std::to_string(i) + ".txt", "small", 1));
  }
  const auto archive = own_archive(entries);
  ScriptedSink sink;
  const auto report = extract(request(archive), sink);
  EXPECT_TRUE(report.ok()) << ::testing::PrintToString(notes_of(report));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string written = core_ops::testing::read_file(target() / "d" / ("raw" + std::to_string(i) + ".bin"));
    EXPECT_TRUE(written == std::string(contents[i].begin(), contents[i].end())) << i;
  }
}

TEST_P(ExtractWorld, AFullDiskEndsTheRunAsNoSpaceAndLeavesNoPartialFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directories(target());
  if (::mount("tmpfs", target().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{target()};

  // Planning sees a roomy machine; the disk itself has room for the first file and not the
  // second, and the third is never tried. With several writers the failure may stop the run
  // before the first file's writer begins: what is left is a prefix of the listing, whole.
  const auto archive = own_archive({file("small.txt", "small"), file("big.bin", std::string(200000, 'b')),
                                    file("later.txt", "later")});
  auto spec = request(archive);
  spec.deliver.smart = false;
  ScriptedSink sink;
  const auto report = extract(spec, sink);
  const auto* failed = std::get_if<status::Failed>(&report.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->kind, FailKind::NoSpace);
  EXPECT_EQ(failed->notice.msg_id, "error.no_space_reserve");
  EXPECT_EQ(notes_of(report), Notes{});
  const auto left = core_ops::testing::names_in(target());
  EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"small.txt"}) << ::testing::PrintToString(left);
  if (!left.empty()) {
    EXPECT_EQ(core_ops::testing::read_file(target() / "small.txt"), "small");
  }
}

TEST_P(ExtractWorld, UndoBringsBackTheOverwrittenOriginals) {
  if (!have_tool("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  fs::create_directories(target() / "sub");
  core_ops::testing::write_file(target() / "a.txt", "original a");
  core_ops::testing::write_file(target() / "sub" / "b.txt", std::string(5000, 'b'));
  const auto sums = [&] {
    return command_output("cd " + shell_quote(target().string()) + " && b3sum a.txt sub/b.txt");
  };
  const auto before = sums();
  ScriptedSink sink;
  sink.answers = {{true, CollisionChoice::Overwrite}};
  const auto report =
      extract(request(own_archive({file("a.txt", "new a"), dir("sub"), file("b.txt", "new b", 2), file("c.txt", "c")})),
              sink);
  ASSERT_TRUE(report.ok());
  ASSERT_NE(sums(), before);

  OpSpec undo_spec;
  undo_spec.op = Op::Undo;
  auto planned = plan::plan(undo_spec, env());
  ASSERT_TRUE(planned);
  const auto undone = plan::run(std::move(*planned), sink, CancelToken{});
  EXPECT_TRUE(undone.ok()) << (undone.notices.empty() ? "" : undone.notices.front().text);
  EXPECT_EQ(sums(), before);
  EXPECT_FALSE(fs::exists(target() / "c.txt"));
}

TEST_P(ExtractWorld, UndoLeavesAFileAnotherProcessPutAtThePlace) {
  fs::create_directories(target());
  RunOptions options;
  // Between the decision (nothing there) and the creation, someone else's file appears.
  options.begin_journal = [this](const Env& e, std::string_view name) {
    undo::Seams seams;
    seams.at_point = [this](undo::Point point, std::uint64_t seq) {
      if (point == undo::Point::AfterLine && seq == 1 && !fs::exists(target() / "race.txt"))
        core_ops::testing::write_file(target() / "race.txt", "theirs");
    };
    return undo::Journal::begin(*e.undo_dir, undo::settings_of(e), name, 0, seams);
  };
  const auto report = extract(own_archive({file("race.txt", "ours")}), options);
  ASSERT_EQ(notes_of(report), (Notes{{"error.target_unavailable", "race.txt"}}));
  EXPECT_EQ(core_ops::testing::read_file(target() / "race.txt"), "theirs");

  OpSpec undo_spec;
  undo_spec.op = Op::Undo;
  auto planned = plan::plan(undo_spec, env());
  ASSERT_TRUE(planned);
  ScriptedSink sink;
  (void)plan::run(std::move(*planned), sink, CancelToken{});
  EXPECT_EQ(core_ops::testing::read_file(target() / "race.txt"), "theirs");
}

// A journal that counts its flushes of the device into `flushes`.
decltype(RunOptions::begin_journal) journal_counting_flushes(std::shared_ptr<std::atomic<int>> flushes) {
  return [flushes = std::move(flushes)](const Env& e, std::string_view name) {
    undo::Seams seams;
    seams.sync = [flushes](int fd) {
      ++*flushes;
      return ::fdatasync(fd) == 0 ? std::error_code{} : std::error_code(errno, std::generic_category());
    };
    return undo::Journal::begin(*e.undo_dir, undo::settings_of(e), name, 0, seams);
  };
}

// A file system held in memory loses the run's new files at a restart of the system by itself:
// the journal's lines about them must reach the journal file before each step that relies on
// them (a killed run is still undone), but cost it no flush of its own.
TEST_P(ExtractWorld, NewFilesInMemoryCostTheJournalNoFlushAndAreStillUndone) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const TempDir in_memory("/dev/shm");
  const fs::path& shm = in_memory.path();
  auto flushes = std::make_shared<std::atomic<int>>(0);
  RunOptions options;
  options.begin_journal = journal_counting_flushes(flushes);
  const auto flushes_of = [&](const std::vector<RawEntry>& entries, const std::string& name) {
    *flushes = 0;
    auto spec = request(own_archive(entries, name));
    spec.deliver.target = shm;
    ScriptedSink sink;
    const auto report = extract(spec, sink, options);
    EXPECT_TRUE(report.ok()) << name;
    return flushes->load();
  };
  const int none = flushes_of({}, "empty.kstx");
  const int three = flushes_of({file("a", "1"), file("b", "22"), file("c", "333")}, "three.kstx");
  EXPECT_EQ(three, none) << "flushes of the journal for three new files in memory";
  EXPECT_EQ(core_ops::testing::names_in(shm), (std::vector<std::string>{"a", "b", "c"}));

  OpSpec undo_spec;
  undo_spec.op = Op::Undo;
  auto planned = plan::plan(undo_spec, env());
  ASSERT_TRUE(planned);
  ScriptedSink sink;
  (void)plan::run(std::move(*planned), sink, CancelToken{});
  EXPECT_EQ(core_ops::testing::names_in(shm), std::vector<std::string>{});
}

// Undo of a new folder or link is its removal: their lines need to be in the journal file before
// each is made, and on the device before anything is placed in the folder, which a file's own
// flushed line sees to. A tree of many folders and links must not pay two flushes for each; the
// run's end puts the last of their lines on the device with one.
TEST_P(ExtractWorld, NewFoldersAndLinksShareTheJournalsFlushesAndAreStillUndone) {
  auto flushes = std::make_shared<std::atomic<int>>(0);
  RunOptions options;
  options.begin_journal = journal_counting_flushes(flushes);
  const auto flushes_of = [&](const std::vector<RawEntry>& entries, const std::string& name) {
    fs::remove_all(target());
    fs::remove_all(base() / "undo");
    *flushes = 0;
    ScriptedSink sink;
    const auto report = extract(request(own_archive(entries, name)), sink, options);
    EXPECT_TRUE(report.ok()) << name;
    return flushes->load();
  };
  std::vector<RawEntry> tree;
  for (int d = 0; d < 6; ++d) {
    const auto folder = static_cast<ix::EntryId>(tree.size() + 1);
    tree.push_back(dir("d" + std::to_string(d)));
    tree.push_back(dir("inner", folder));
    tree.push_back(symlink("up", "../inner", static_cast<ix::EntryId>(tree.size())));
    tree.push_back(symlink("link", "inner", folder));
  }
  const int none = flushes_of({file("x", "x")}, "one.kstx");
  const int with_tree = flushes_of([&] {
    auto entries = tree;
    entries.push_back(file("x", "x"));
    return entries;
  }(), "tree.kstx");
  EXPECT_LE(with_tree - none, 1) << "flushes of the journal for 12 new folders and 12 links";
  ASSERT_TRUE(fs::is_symlink(target() / "d5" / "link"));
  ASSERT_TRUE(fs::is_symlink(target() / "d5" / "inner" / "up"));

  OpSpec undo_spec;
  undo_spec.op = Op::Undo;
  auto planned = plan::plan(undo_spec, env());
  ASSERT_TRUE(planned);
  ScriptedSink sink;
  const auto undone = plan::run(std::move(*planned), sink, CancelToken{});
  EXPECT_TRUE(undone.ok()) << (undone.notices.empty() ? "" : undone.notices.front().text);
  // The target folder too: the run made it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target())));
}

// ---------------------------------------------------------------------------------------------
// Origin mark on a read-only file

TEST_P(ExtractWorld, AReadOnlyFileKeepsItsOriginMark) {
  fs::create_directories(base() / "open");
  fs::permissions(base() / "open", fs::perms::all);
  RawEntry read_only = file("ro.txt", "read only");
  read_only.mode = 0100444;
  const auto archive = own_archive({read_only});
  fs::permissions(archive, fs::perms(0644));
  if (::setxattr(archive.c_str(), sys::kOriginXattr.data(), "https://example.test/a", 22, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user attributes";
  machine_->fs_types[(base() / "open").string()] = "ext4";
  auto spec = request(archive);
  spec.deliver.target = base() / "open" / "out";
  core_ops::testing::as_unprivileged(base(), [&] {
    ScriptedSink sink;
    const auto report = extract(spec, sink);
    EXPECT_TRUE(report.ok()) << (report.notices.empty() ? "" : report.notices.front().text);
    char value[64] = {};
    const ssize_t got =
        ::getxattr((base() / "open" / "out" / "ro.txt").c_str(), sys::kOriginXattr.data(), value, sizeof value);
    EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), "https://example.test/a");
    struct stat st {};
    ::stat((base() / "open" / "out" / "ro.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0444U);
  });
}

// ---------------------------------------------------------------------------------------------
// Flushes

// Flushes counted by the call that made them: fsync (files and folders), syncfs (a batch of
// files) and fdatasync (the journal's lines); and the calls that name a new file, under its
// temporary name or its own.
struct Traced {
  std::size_t files = 0;
  std::size_t batches = 0;
  std::size_t lines = 0;
  std::size_t temporary_named = 0;
  std::size_t last_named = 0;  // "c", the last file of the three
};

TEST_P(ExtractWorld, EachNewFileIsFlushedOnceNamedOnlyToMakeAndPlaceItAndItsLinesShareFlushes) {
  if (const char* traced = std::getenv("KX_EXTRACT_TRACED")) {
    // The traced run: one or three new files.
    std::vector<RawEntry> entries = {file("a", "1")};
    if (std::string_view(traced) == "3") {
      entries.push_back(file("b", "22"));
      entries.push_back(file("c", "333"));
    }
    EXPECT_TRUE(extract(own_archive(entries)).ok());
    return;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const auto trace = [&](const std::string& files) -> std::optional<Traced> {
    const auto lines = core_ops::testing::traced_opens(name, "KX_EXTRACT_TRACED", files, base() / ("trace" + files),
                                                       "%file,fsync,fdatasync,syncfs");
    if (!lines) return std::nullopt;
    Traced count;
    for (const auto& line : *lines) {
      // With several threads a call is traced in two lines, "<unfinished ...>" with its
      // arguments and "resumed" with its result.
      if (line.find(".tmp\"") != std::string::npos) ++count.temporary_named;
      // The fixture's clean-up removes the file at the end.
      if (line.find("\"c\"") != std::string::npos && line.find("unlinkat") == std::string::npos) ++count.last_named;
      if (line.find("unfinished") != std::string::npos || line.find("= 0") == std::string::npos) continue;
      if (line.find("fdatasync") != std::string::npos) ++count.lines;
      else if (line.find("syncfs") != std::string::npos) ++count.batches;
      else if (line.find("fsync") != std::string::npos) ++count.files;
    }
    return count;
  };
  const auto one = trace("1");
  const auto three = trace("3");
  if (!one || !three) GTEST_SKIP() << "strace is not installed or cannot trace here";
  const auto said = std::to_string(one->files) + "+" + std::to_string(one->batches) + "+" +
                    std::to_string(one->lines) + " flushes for one file, " + std::to_string(three->files) + "+" +
                    std::to_string(three->batches) + "+" + std::to_string(three->lines) + " for three";
  const auto more = [](std::size_t from, std::size_t to) { return static_cast<long>(to) - static_cast<long>(from); };
  // Two more files: each flushed once, by itself or with the files of its batch in one flush of
  // the file system, never more; their intent and done lines are each durable before the step
  // that needs them, at one flush per line at most, and lines written together share them.
  EXPECT_LE(more(one->files + one->batches, three->files + three->batches), 2) << said;
  if (three->batches == 0) {
    EXPECT_EQ(more(one->files, three->files), 2) << said;
  }
  EXPECT_LE(more(one->lines, three->lines), 2 * 2) << said;
  // Once made, a file is reached through its descriptor: its temporary name is given only to
  // make it and to rename it, and its own name only to look whether the place is free and to
  // rename it there.
  EXPECT_EQ(three->temporary_named - one->temporary_named, 2U * 2U);
  EXPECT_EQ(three->last_named, 2U);
}

INSTANTIATE_TEST_SUITE_P(Writers, ExtractWorld, ::testing::Values(std::size_t{1}, std::size_t{8}),
                         [](const auto& param_info) { return "w" + std::to_string(param_info.param); });

}  // namespace
}  // namespace core_ops::extract
