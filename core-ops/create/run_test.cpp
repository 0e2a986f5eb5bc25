/*
 * Drives the creation of archives from a spec to the final report and compares the result with
 * what lies on disk. The fixture plans a spec, swaps in a runner that hands the plan to
 * create::run together with the test's seams, confirms where asked, and lets the test change the
 * sources before the run starts. Archives are then opened again and read entry by entry, so the
 * checks rest on stored bytes and not only on the report. The failure tests look at the folder
 * instead: hidden temporary names must be gone and an older set must be untouched. The last tests
 * cover error keys and log records.
 */
#include "core-ops/create/run.hpp"

#include "core-ops/create/test_support.hpp"
#include "core-ops/open.hpp"
#include "core-ops/plan.hpp"
#include "core-ops/recovery/progress.hpp"
#include "sys/xattr.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core_ops::create {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::names_in;
using core_ops::testing::raw_records;
using core_ops::testing::read_file;
using core_ops::testing::TempDir;
using core_ops::testing::write_file;
using sys::testing::shell_quote;
using testing::created_of;
using testing::failed_key;
using testing::random_bytes;
using testing::create_spec;
using testing::env_on;
using testing::roomy_machine;
using core_fs::OnCollision;

class NullSink final : public EventSink {
 public:
  void event(const Event&) override {}
};

// Gathers what the reader writes for an entry. Pieces are appended, so each entry needs a fresh
// object, or its bytes would follow those of the one before.
class Collect final : public core_format::reader::ByteWriter {
 public:
  core_format::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // The length is passed along, so zero bytes inside the data are kept.
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {};
  }
  std::string data;
};

// The contents of an archive: every entry by its path inside the archive, files with their
// bytes, other kinds with their kind's number in brackets.
std::map<std::string, std::string> read_back(const fs::path& archive, const Env& env) {
  // Failures are thrown because gtest's ASSERT macros need a function returning void. The path of
  // a set's first volume is enough: callers pass photos.001.kstx and get files of the whole set.
  auto opened = open::open_archive(archive, Protect{}, env, false, recovery::RecProgress(CancelToken()));
  if (!opened) throw std::runtime_error("the archive does not open: " + opened.error().detail);
  std::map<std::string, std::string> out;
  const auto& index = opened->reader.index();
  for (const auto& entry : index.entries) {
    std::string name;
    const auto parts = index.path(entry.entry_id);
    // The slash goes only before later parts: "photos" and "p2.jpg" give "photos/p2.jpg".
    for (const auto part : *parts) name += (name.empty() ? "" : "/") + std::string(part);
    if (entry.kind != core_format::index::EntryKind::File) {
      // Folders are kept in the map too, so a test that compares the names must expect them.
      out[name] = "[" + std::to_string(static_cast<int>(entry.kind)) + "]";
      continue;
    }
    Collect collect;
    if (!opened->reader.read_entry(entry.entry_id, collect)) throw std::runtime_error("entry unreadable: " + name);
    out[name] = collect.data;
  }
  return out;
}

std::vector<std::string> dot_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& name : names_in(folder))
    if (name.starts_with(".")) out.push_back(name);
  return out;
}

// Drops every event; sets the cancel flag once bytes were read, when given one.
class CancellingSink final : public EventSink {
 public:
  void event(const Event& event) override {
    // Null for events of another type, which are dropped. A progress event with nothing done yet
    // does not cancel, so the stop falls inside the reading and not before it.
    const auto* progress = std::get_if<event::Progress>(&event);
    if (cancel_on_progress && progress != nullptr && progress->done > 0) cancel_on_progress->cancel();
  }
  std::optional<CancelToken> cancel_on_progress;
};

// Holds a temporary folder with three photos, and the environment, sink and operation id that a
// run uses. Tests adjust env and sink before they call create().
class CreateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The undo folder lies inside the temporary one, so it shows up in listings once a commit has
    // been made, and its absence shows that none was.
    env.undo_dir = dir / "undo";
    fs::create_directories(photos);
    // Three times 6000 random bytes, each file from its own seed (10, 11, 12). Random data hardly
    // shrinks, so about 18000 bytes remain, more than two volumes of 8192 can hold.
    for (int i = 0; i < 3; ++i) write_file(photos / ("p" + std::to_string(i) + ".jpg"), random_bytes(6000, 10u + static_cast<unsigned>(i)));
  }

  // Plans `spec`, confirms it, calls `between` and runs it with `seams`.
  Report create(OpSpec spec, const RunSeams& seams = {}, CancelToken cancel = {},
                const std::function<void()>& between = {}) {
    auto dispatch = plan::Dispatch::built_in();
    // The only way the seams reach create::run; the rest of the dispatch stays built in. They are
    // captured by value, and the plan is moved out of its kind, so a planned operation can run
    // only once.
    dispatch.runner = [seams](const OpSpec& s, plan::PlanKind& kind, const Env& e, RunCtx& ctx) {
      return create::run(s, std::move(*std::get<plan::kind::Create>(kind).plan), e, ctx, seams);
    };
    auto planned = plan::plan(std::move(spec), env, std::move(dispatch));
    // Thrown, not asserted, since this function returns a report. The first problem's key is
    // enough to tell what went wrong.
    if (!planned) throw std::runtime_error("not planned: " + planned.error().front().notice.msg_id);
    // Read before the plan is moved into the run; tests need the id to foretell the temporary
    // names.
    op_id = planned->log->op_id();
    if (planned->needs_confirmation()) planned->confirm();
    // The scan is over by now, so whatever this changes on disk is news to the run.
    if (between) between();
    return plan::run(std::move(*planned), sink, std::move(cancel));
  }

  // The photos in three volumes of 8 KiB.
  OpSpec photos_spec(std::uint32_t parity) const {
    auto spec = create_spec({photos});
    // The volume number is put before the suffix: photos.kstx becomes photos.001.kstx,
    // photos.002.kstx and so on.
    spec.deliver.target = dir / "photos.kstx";
    spec.deliver.volume = VolumeChoice::size(8192);
    spec.deliver.parity = parity;
    return spec;
  }

  // Declared first because photos is built from it and members are initialised in this order; it
  // is also destroyed last.
  TempDir dir;
  fs::path photos = dir / "photos";
  Env env = env_on(roomy_machine());
  CancellingSink sink;
  // Set by create() to the id of the latest planned operation; empty before the first call.
  std::string op_id;
};

TEST_F(CreateRun, VolumesAndParityTakeTheirNamesOnlyAtTheCommit) {
  std::vector<std::string> during;
  RunSeams seams;
  // At this point volumes and parity are written but nothing has its final name yet.
  seams.before_commit = [&] { during = dot_files(dir.path()); };
  const auto report = create(photos_spec(2), seams);
  ASSERT_TRUE(report.ok()) << failed_key(report);
  // Temporary names count from 0 and final names from 1: volume .0.kstx ends as photos.001.kstx,
  // parity .p0.tmp as photos.001.kstr.
  EXPECT_EQ(during, (std::vector<std::string>{"." + std::string("photos.") + op_id + ".0.kstx",
                                              ".photos." + op_id + ".1.kstx", ".photos." + op_id + ".2.kstx",
                                              ".photos." + op_id + ".p0.tmp", ".photos." + op_id + ".p1.tmp"}));
  const auto& created = created_of(report);
  // Parity files are not counted as volumes, though the paths list them after the volumes: three
  // and two make five paths.
  EXPECT_EQ(created.volumes, 3u);
  EXPECT_EQ(created.paths, (std::vector<fs::path>{dir / "photos.001.kstx", dir / "photos.002.kstx",
                                                  dir / "photos.003.kstx", dir / "photos.001.kstr",
                                                  dir / "photos.002.kstr"}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"photos", "photos.001.kstr", "photos.001.kstx",
                                                     "photos.002.kstr", "photos.002.kstx", "photos.003.kstx",
                                                     "undo"}));
  const auto contents = read_back(dir / "photos.001.kstx", env);
  EXPECT_EQ(contents.at("photos/p2.jpg"), read_file(photos / "p2.jpg"));
}

TEST_F(CreateRun, ASplitOfOneVolumeEndsUnderThePlainName) {
  auto spec = photos_spec(0);
  // Replaces the 8192 bytes from photos_spec. Everything now fits into one volume, so the name
  // carries no number even though a split was asked for.
  spec.deliver.volume = VolumeChoice::preset("cd");
  const auto report = create(spec);
  ASSERT_TRUE(report.ok()) << failed_key(report);
  EXPECT_EQ(created_of(report).paths, std::vector<fs::path>{dir / "photos.kstx"});
  EXPECT_EQ(created_of(report).volumes, 1u);
}

// The old set lies in the folder being packed; none of its files goes into the new archive.
TEST_F(CreateRun, RecreatingInItsOwnFolderPacksNoOldVolume) {
  auto spec = photos_spec(1);
  // The target has no suffix here, yet the volumes still come out as photos.001.kstx and onwards.
  spec.deliver.target = photos / "photos";
  ASSERT_TRUE(create(spec).ok());
  const auto old_names = names_in(photos);
  // Makes sure the old volumes really lie in the source folder; without them the second run would
  // prove nothing.
  ASSERT_EQ(std::count_if(old_names.begin(), old_names.end(), [](const std::string& n) { return n.ends_with(".kstx"); }), 3);

  const auto report = create(spec);
  ASSERT_TRUE(report.ok()) << failed_key(report);
  const auto contents = read_back(photos / "photos.001.kstx", env);
  std::vector<std::string> names;
  for (const auto& [name, data] : contents) names.push_back(name);
  // The exact list, sorted by the map, rules out the old parity file as well as the old volumes.
  // The folder itself is an entry, hence the bare "photos".
  EXPECT_EQ(names, (std::vector<std::string>{"photos", "photos/p0.jpg", "photos/p1.jpg", "photos/p2.jpg"}));
}

TEST_F(CreateRun, RoundTripKeepsContentModeTimesAndAttributes) {
  const fs::path src = dir / "src";
  fs::create_directories(src / "docs");
  // A long run of one letter followed by random bytes puts data that shrinks well and data that
  // does not into the same file.
  write_file(src / "docs/report.txt", std::string(50000, 'r') + random_bytes(3000, 7));
  write_file(src / "empty", "");
  write_file(src / "tool.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(src / "tool.sh", fs::perms(0750));
  // Some file systems refuse user attributes. The flag then stays false and the attribute check is
  // left out, while the rest of the test still counts.
  bool xattrs = false;
  if (const sys::UniqueFd file(::open((src / "docs/report.txt").c_str(), O_RDWR | O_CLOEXEC)); file)
    xattrs = sys::set_xattr(file.get(), "user.note", sys::Bytes{'o', 'k'}).has_value();
  auto spec = create_spec({src});
  spec.how.meta.unix_mode = true;
  spec.how.meta.xattr = true;
  const auto report = create(spec);
  ASSERT_TRUE(report.ok()) << failed_key(report);

  auto opened = open::open_archive(dir / "src.kstx", Protect{}, env, false, recovery::RecProgress(CancelToken()));
  ASSERT_TRUE(opened);
  const auto& index = opened->reader.index();
  std::size_t files = 0;
  for (const auto& entry : index.entries) {
    if (entry.kind != core_format::index::EntryKind::File) continue;
    std::string name;
    const auto parts = index.path(entry.entry_id);
    for (const auto part : *parts) name += "/" + std::string(part);
    SCOPED_TRACE(name);
    // Each part was given a leading slash, so the first character is cut off:
    // "/src/docs/report.txt" is looked up as src/docs/report.txt below the temporary folder.
    const fs::path source = dir / name.substr(1);
    Collect collect;
    ASSERT_TRUE(opened->reader.read_entry(entry.entry_id, collect));
    EXPECT_EQ(collect.data, read_file(source));
    ++files;
    // A second opinion from an outside tool, where installed. The names are left out of its output
    // because the two paths differ, and out.bin lies outside src.
    if (sys::testing::have_tool("b3sum")) {
      write_file(dir / "out.bin", collect.data);
      const auto ours = sys::testing::command_output("b3sum --no-names " + shell_quote((dir / "out.bin").string()));
      const auto theirs = sys::testing::command_output("b3sum --no-names " + shell_quote(source.string()));
      EXPECT_EQ(ours, theirs);
      fs::remove(dir / "out.bin");
    }
    const auto stat_line = sys::testing::command_output("stat -c '%a %Y' " + shell_quote(source.string()));
    ASSERT_TRUE(stat_line && entry.unix_mode && entry.mtime);
    // Built to match the output of stat, newline included. The mask drops the file type bits, so
    // 0100750 prints as 750; the stored time is in nanoseconds and stat gives whole seconds.
    const std::string ours = fmt::format("{:o} {}\n", *entry.unix_mode & 07777, *entry.mtime / 1'000'000'000);
    EXPECT_EQ(ours, *stat_line);
    if (xattrs && sys::testing::have_tool("getfattr")) {
      std::string ours_attrs;
      for (const auto& x : entry.xattrs)
        ours_attrs += std::string(x.name.begin(), x.name.end()) + "=\"" + std::string(x.value.begin(), x.value.end()) + "\"\n";
      // The greps remove the "# file" heading and the blank line, leaving name="value" lines. A
      // file without attributes must give an empty string on both sides.
      auto theirs_attrs = sys::testing::command_output("getfattr -d --absolute-names " + shell_quote(source.string()) +
                                                       " 2>/dev/null | grep -v '^#' | grep -v '^$'");
      EXPECT_EQ(ours_attrs, theirs_attrs.value_or(""));
    }
  }
  // Guards against a loop that passed because it found no files.
  EXPECT_EQ(files, 3u);
}

// Between planning and the run a file becomes a link to a secret and a folder a link to
// another folder: the names the scan saw must not carry what the links reach.
void swap_and_create(CreateRun& test, const fs::path& dir, const std::function<Report(OpSpec, std::function<void()>)>& create) {
  const fs::path src = dir / "src";
  fs::create_directories(src / "sub");
  fs::create_directories(dir / "other");
  write_file(src / "innocent.txt", "harmless");
  write_file(src / "sub/x.txt", "inside");
  write_file(src / "kept.txt", "kept");
  write_file(dir / "secret.txt", "SECRET");
  // Has the same name as the file in sub, so src/sub/x.txt still resolves after the swap, but to
  // this content.
  write_file(dir / "other/x.txt", "OTHER");
  auto spec = create_spec({src});
  // The swap runs between planning and the run, after the scan has recorded a plain file and a
  // real folder.
  const auto report = create(spec, [&] {
    fs::remove(src / "innocent.txt");
    fs::create_symlink(dir / "secret.txt", src / "innocent.txt");
    fs::remove_all(src / "sub");
    fs::create_directory_symlink(dir / "other", src / "sub");
  });
  (void)test;
  // The run goes on without the swapped sources and reports that it is incomplete.
  EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
}

TEST_F(CreateRun, SourcesSwappedForLinksAreNotPacked) {
  swap_and_create(*this, dir.path(), [&](OpSpec spec, std::function<void()> between) {
    return create(std::move(spec), {}, {}, between);
  });
  const auto contents = read_back(dir / "src.kstx", env);
  // The markers are searched for in the data of every entry, whatever its name, so content stored
  // under an unexpected path is found too.
  for (const auto& [name, data] : contents) {
    EXPECT_EQ(data.find("SECRET"), std::string::npos) << name;
    EXPECT_EQ(data.find("OTHER"), std::string::npos) << name;
  }
  EXPECT_EQ(contents.at("src/kept.txt"), "kept");
  EXPECT_EQ(contents.count("src/innocent.txt"), 0u);
  EXPECT_EQ(contents.count("src/sub/x.txt"), 0u);
}

TEST_F(CreateRun, EverySourceIsOpenedWithoutFollowingLinks) {
  // This test starts itself again under strace. With the variable set it is the traced child,
  // which only does the work; the parent judges the trace.
  if (std::getenv("KX_CREATE_SWAP_TRACED") != nullptr) {
    swap_and_create(*this, dir.path(), [&](OpSpec spec, std::function<void()> between) {
      return create(std::move(spec), {}, {}, between);
    });
    return;
  }
  // The first argument must stay equal to this test's full name, or the child would not run this
  // body.
  const auto lines = core_ops::testing::traced_opens("CreateRun.EverySourceIsOpenedWithoutFollowingLinks",
                                                     "KX_CREATE_SWAP_TRACED", "1", dir / "trace.txt");
  if (!lines) GTEST_SKIP() << "strace is missing or cannot trace here";
  std::size_t sources = 0;
  for (const auto& line : *lines) {
    if (line.find("/src/") == std::string::npos || line.find("O_DIRECTORY") != std::string::npos) continue;
    // Only opens for reading content count. Write-only opens lack O_RDONLY, and O_PATH gives a
    // descriptor that cannot read.
    if (line.find("O_RDONLY") == std::string::npos || line.find("O_PATH") != std::string::npos) continue;
    ++sources;
    EXPECT_NE(line.find("O_NOFOLLOW"), std::string::npos) << line;
  }
  // The source tree holds three files; without this floor a trace with no matching line would
  // pass.
  EXPECT_GE(sources, 3u);
  fs::remove(dir / "trace.txt");
}

TEST_F(CreateRun, CancelledBeforeTheFirstItemLeavesNothing) {
  CancelToken cancel;
  cancel.cancel();
  const auto report = create(photos_spec(1), {}, cancel);
  EXPECT_TRUE(std::holds_alternative<status::Cancelled>(report.status));
  EXPECT_TRUE(std::holds_alternative<output::None>(report.output));
  EXPECT_EQ(dot_files(dir.path()), std::vector<std::string>{});
  // Not even the undo folder appears, since the run ends before any commit.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"photos"}));
}

// A stop inside a file surfaces as the source's error: the log keeps one "cancel" record, with
// that error's text.
TEST_F(CreateRun, CancelledInsideAFileLeavesOneCancelRecordAndNothingElse) {
  env.log_root = dir / "logs";
  write_file(photos / "big.bin", random_bytes(3 << 20, 5));  // read in several pieces
  CancelToken cancel;
  // The sink and the run get copies of one token, and the test depends on them sharing the flag:
  // the sink sets it, the run sees it.
  sink.cancel_on_progress = cancel;
  auto spec = create_spec({photos});
  spec.deliver.target = dir / "photos.kstx";
  const auto report = create(spec, {}, cancel);
  EXPECT_TRUE(std::holds_alternative<status::Cancelled>(report.status));
  EXPECT_EQ(dot_files(dir.path()), std::vector<std::string>{});
  // The dot in the prefix spares the source folder "photos". An exact listing would not do here,
  // as the logs folder is present too.
  for (const auto& name : names_in(dir.path())) EXPECT_FALSE(name.starts_with("photos.")) << name;
  ASSERT_TRUE(report.log_path());
  const auto cancels = raw_records(*report.log_path(), "cancel");
  ASSERT_EQ(cancels.size(), 1U);
  EXPECT_NE(cancels[0].find("cancel"), std::string::npos) << cancels[0];
}

TEST_F(CreateRun, AFileDeletedAfterPlanningIsAnEntryErrorAndItsLinkIsSkipped) {
  // Two names for one file. Deleting p0.jpg leaves z-link.jpg readable on disk, but it was planned
  // as a link to an entry that now never gets stored.
  fs::create_hard_link(photos / "p0.jpg", photos / "z-link.jpg");
  const auto report = create(photos_spec(0), {}, {}, [&] { fs::remove(photos / "p0.jpg"); });
  EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
  std::vector<std::string> keys;
  for (const auto& notice : report.notices)
    if (notice.level != core_log::LogLevel::Info) keys.push_back(notice.msg_id + " " + notice.entry.value_or(""));
  // Only the deleted file raises a notice above Info; the link is left out without one of its own.
  EXPECT_EQ(keys, std::vector<std::string>{"error.target_unavailable photos/p0.jpg"});
  const auto contents = read_back(dir / "photos.001.kstx", env);
  EXPECT_EQ(contents.count("photos/p0.jpg"), 0u);
  EXPECT_EQ(contents.count("photos/z-link.jpg"), 0u);
  // The deleted file and its link: 1 + 1.
  EXPECT_EQ(report.summary.skipped, 2u);
}

// A failure of the parity build and a breakdown in the middle of the run: the archive to be
// replaced stays as it was and no temporary file is left.
TEST_F(CreateRun, FailuresLeaveTheOldArchiveAndNoTemporaryFile) {
  write_file(dir / "photos.001.kstx", "old one");
  write_file(dir / "photos.002.kstx", "old two");
  const auto before = core_ops::testing::contents_of(dir.path());
  const struct {
    const char* name;
    std::function<void(RunSeams&)> seam;
    const char* key;
  } cases[] = {
      {"parity build fails",
       [](RunSeams& s) {
         s.build_parity = [](const std::vector<fs::path>&, const std::vector<fs::path>& parity, const Env&,
                             const core_recovery::Progress&) -> sys::Result<void, OpError> {
           // Leaves a half-written parity file behind before failing, so the cleanup has something
           // to remove. The spec asks for one parity file, so index 0 exists.
           write_file(parity.at(0), "half");
           return sys::fail(OpError::create(FailKind::Failed, "error.recovery_io", "injected"));
         };
       },
       "error.recovery_io"},
      {"breakdown after an item", [](RunSeams& s) { s.after_item = [](std::size_t item) { if (item == 2) throw std::runtime_error("x"); }; },
       "ops.internal"},
      {"breakdown after the parity build",
       [](RunSeams& s) { s.before_commit = [] { throw std::runtime_error("x"); }; }, "ops.internal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case; otherwise the failing parity build of the first would also end the
    // later ones and hide what they test.
    RunSeams seams;
    c.seam(seams);
    const auto report = create(photos_spec(1), seams);
    EXPECT_EQ(failed_key(report), c.key);
    EXPECT_EQ(dot_files(dir.path()), std::vector<std::string>{});
    // Since the folder must equal its first state after each case, the next one starts from the
    // same old set.
    EXPECT_EQ(core_ops::testing::contents_of(dir.path()), before);
  }
}

TEST(CreateErrors, TargetUnavailableNamesThePathInTheDetail) {
  const auto error = OpError::target_unavailable("/x/a.kstx", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(error.kind, FailKind::Failed);
  EXPECT_EQ(error.msg_id, "error.target_unavailable");
  ASSERT_EQ(error.args.size(), 1u);
  EXPECT_EQ(error.args[0].name, "path");
  EXPECT_EQ(error.args[0].text, "/x/a.kstx");
  // The system's message is computed, not spelled out, because its wording depends on the
  // platform.
  EXPECT_EQ(error.detail, "/x/a.kstx: " + std::make_error_code(std::errc::permission_denied).message());
}

TEST(CreateErrors, WriteErrorKeys) {
  using core_codec::CodecError;
  using core_format::WriteError;
  // Codec errors do not share one key: an unknown codec, a registry mismatch, a chunk size out of
  // range and a chunk too large each lead to a different message.
  const struct {
    WriteError error;
    const char* key;
  } cases[] = {
      {WriteError::volume(core_format::IoError::other("x")), "error.target_unavailable"},
      {WriteError::codec(CodecError::unknown_codec(9)), "error.entry_unsupported"},
      {WriteError::codec(CodecError::registry_mismatch("x")), "error.settings_invalid"},
      {WriteError::codec(CodecError::chunk_size_out_of_range(40, 16, 26)), "error.damaged"},
      {WriteError::codec(CodecError::chunk_too_large(9, 8)), "error.entry_damaged"},
      {WriteError::settings("x"), "error.settings_invalid"},
      {WriteError::limit("entries", 9, 8), "error.settings_invalid"},
      {WriteError::recovery("x"), "error.target_unavailable"},
      {WriteError::poisoned(), "error.target_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(write_error_key(c.error), c.key);
    const auto reported = write_error(c.error, "/x/photos.kstx");
    EXPECT_EQ(reported.msg_id, c.key);
    // Checks that the arguments fill the message's placeholders in the languages it exists in, so
    // a key that names a place must come with its path.
    EXPECT_EQ(core_ops::testing::languages_left_unfilled(reported.msg_id, reported.args), std::vector<std::string>{});
  }
}

TEST_F(CreateRun, TheLogRecordsTheArchive) {
  if (!sys::testing::have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  env.log_root = dir / "logs";
  const auto report = create(photos_spec(0));
  ASSERT_TRUE(report.ok());
  ASSERT_TRUE(report.log_path());
  // Records without a msg_id are dropped first, because startswith fails on null. The lines keep
  // the log's order, so the comparison also proves that the start comes before the end and that
  // each is logged once.
  const auto records = sys::testing::command_output(
      "jq -r 'select(.msg_id != null and (.msg_id | startswith(\"ops.archive_\"))) | [.msg_id, .step] | join(\" \")' " +
      shell_quote(report.log_path()->string()));
  EXPECT_EQ(records, "ops.archive_started run\nops.archive_done deliver\n");
}

}  // namespace
}  // namespace core_ops::create
