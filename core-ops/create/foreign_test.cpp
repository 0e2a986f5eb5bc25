#include "core-ops/create/foreign.hpp"

#include "core-ops/create/run.hpp"
#include "core-ops/create/test_support.hpp"
#include "core-ops/plan.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace core_ops::create {
namespace {

namespace fs = std::filesystem;
using core_ops::testing::names_in;
using core_ops::testing::read_file;
using core_ops::testing::TempDir;
using core_ops::testing::write_file;
using nlohmann::json;
using sys::testing::command_output;
using sys::testing::have_tool;
using sys::testing::shell_quote;
using testing::create_spec;
using testing::created_of;
using testing::failed_key;
using testing::random_bytes;
using testing::env_on;
using testing::roomy_machine;

// The words end up in the manifest and in the expected tables below. Whatever is neither a folder
// nor a file is reported as a symlink, so a new entry kind would need a branch of its own here.
std::string kind_name(const foreign::ForeignNewEntry& entry) {
  if (std::holds_alternative<foreign::ForeignNewEntry::Dir>(entry.kind)) return "dir";
  if (std::holds_alternative<foreign::ForeignNewEntry::File>(entry.kind)) return "file";
  return "symlink";
}

// A foreign writer of its own small format: a head patched at the end, then the content of
// every file in entry order. Everything it was handed goes into a JSON manifest. It opens and
// reads the sources on a thread of its own, as the real writer may.
class FakeWriter final : public foreign::ForeignReader {
 public:
  // Has the same four bytes of length as the "FAKE" it replaces, so the patch overwrites the
  // placeholder exactly and moves nothing after it.
  static constexpr std::string_view kFinalHead = "PTCH";

  fs::path manifest;
  // Handed back unchanged as part of a successful outcome; the writer itself skips nothing because
  // of them.
  std::vector<foreign::CreateFailure> failures;
  std::optional<foreign::ForeignError> error;  // given after the whole archive was written
  // Holds a copy of the token the test gives to the run. Cancelling the copy cancels the run,
  // which is how a test stops it from inside the writer.
  std::optional<CancelToken> cancel_after_first_read;
  // Makes create throw instead of returning an error, once the manifest is saved.
  bool breakdown = false;
  // Mutable because create is const; it lets a test prove that the writer was never reached.
  mutable int calls = 0;

  // The reading half of the interface is refused throughout, as these tests exercise creation
  // alone.
  foreign::Result<std::vector<foreign::ForeignItem>> list(const fs::path&, std::string_view,
                                                          const core_crypto::Password*) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  foreign::Result<std::uint64_t> read(const fs::path&, std::string_view, const core_crypto::Password*, std::size_t,
                                      foreign::ByteSink&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  foreign::Result<void> extract(const fs::path&, std::string_view, const core_crypto::Password*,
                                std::span<const std::size_t>, std::uint64_t, const foreign::Consumer&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  [[nodiscard]] bool can_create() const override { return true; }

  foreign::Result<foreign::CreateOutcome> create(const foreign::ForeignCreate& settings,
                                                 std::span<const foreign::ForeignNewEntry> entries,
                                                 const foreign::CreateSources& sources,
                                                 foreign::Output& output) const override {
    ++calls;
    json record;
    // The descriptor's link under /proc names the file as it is called at this moment. Reading it
    // here, before the commit renames the file, is what lets a test see the hidden name.
    if (const auto* file = dynamic_cast<const TempOutput*>(&output)) {
      record["output"] = fs::read_symlink("/proc/self/fd/" + std::to_string(file->fd())).string();
    }
    // Unset options are stored as JSON null, so the manifest tells "not given" from a value of
    // zero.
    record["level"] = settings.level ? json(*settings.level) : json();
    record["method"] = settings.method ? json(*settings.method) : json();
    record["total"] = settings.total;
    // Only the length is recorded, so the password itself does not reach the manifest.
    record["password_len"] = settings.password ? settings.password->bytes().size() : 0;
    record["entries"] = json::array();
    for (const auto& entry : entries) {
      json one{{"path", entry.path}, {"kind", kind_name(entry)}, {"mode", entry.mode},
               {"mtime", entry.mtime ? json(*entry.mtime) : json()}};
      if (const auto* link = std::get_if<foreign::ForeignNewEntry::Symlink>(&entry.kind)) one["target"] = link->target;
      record["entries"].push_back(std::move(one));
    }

    // The worker alone touches these two, and the record, until the join below; that is why no
    // lock guards them. Anything that reads them earlier would race.
    std::optional<foreign::ForeignError> failed;
    std::uint64_t written = 0;
    std::thread worker([&] {
      // Appends bytes and advances the counter, which therefore doubles as the offset of the next
      // byte while writing is sequential. A refused write sets the error and returns false, and
      // each caller then leaves the thread.
      auto put = [&](std::string_view bytes) {
        auto done = output.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!done) failed = foreign::ForeignError::read(done.error().message());
        written += bytes.size();
        return done.has_value();
      };
      // The head takes eight bytes: the four-byte placeholder and four zero bytes. The zeros are
      // built as a string because a literal holding them would end at the first one when turned
      // into a string view.
      if (!put(std::string("FAKE") + std::string(4, '\0'))) return;
      record["data"] = json::object();
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // Folders and links carry no data and get no record, so the indexes under "data" can have
        // gaps.
        if (!std::holds_alternative<foreign::ForeignNewEntry::File>(entries[i].kind)) continue;
        // A source that does not open is noted in the manifest and passed over; the archive is
        // still finished. The tests with vanished or swapped files rely on this to see a
        // successful run.
        auto opened = sources.open(i);
        if (!opened) {
          record["data"][std::to_string(i)] = {{"error", opened.error().message()}};
          continue;
        }
        const std::uint64_t offset = written;
        std::uint64_t got = 0;
        // Smaller than the fixture's 6000-byte files on purpose of the cancel test: each of them
        // takes at least two reads, so a cancel after the first one still finds data to be read.
        std::uint8_t buffer[4096];
        for (;;) {
          auto n = opened->data->read(buffer);
          // Unlike a failed open, a failed read ends the whole archive. A cancelled run arrives
          // here, as its next source read fails.
          if (!n) {
            failed = foreign::ForeignError::read(n.error().message());
            return;
          }
          if (*n == 0) break;
          if (!put(std::string_view(reinterpret_cast<const char*>(buffer), *n))) return;
          got += *n;
          // The bytes just read are already written when the token is set. The cancelled callback
          // is then asked from this thread, as a real writer may do.
          if (cancel_after_first_read) {
            cancel_after_first_read->cancel();
            record["cancelled_seen"] = settings.cancelled();
          }
        }
        record["data"][std::to_string(i)] = {{"offset", offset}, {"size", opened->size}, {"read", got}};
      }
      if (!put("END!")) return;
      // The head is only known at the end: go back and patch it, then carry on after the end.
      auto patched = output.seek(0);
      // Written straight to the output and not through put: these bytes replace old ones, and
      // counting them would make both the end position and the reported size four too large.
      if (patched) patched = output.write(std::span(reinterpret_cast<const std::uint8_t*>(kFinalHead.data()), 4));
      // Goes back to the end, which is the byte count; with three 6000-byte files that is 8 +
      // 18000 + 4 = 18012.
      if (patched) patched = output.seek(written);
      if (patched) patched = output.flush();
      if (!patched) failed = foreign::ForeignError::read(patched.error().message());
    });
    // After the join the record, the counter and the error can be read from this thread.
    worker.join();
    // Saved before any failure is raised, so tests of cancelled and failed runs can still look at
    // it.
    std::ofstream(manifest) << record.dump();
    // Thrown on the calling thread, where the run can catch it; an exception leaving the worker's
    // function would terminate the process.
    if (breakdown) throw std::runtime_error("the writer broke down");
    // A failure met while writing takes precedence over the one a test asked for.
    if (failed) return sys::fail(*failed);
    if (error) return sys::fail(*error);
    return foreign::CreateOutcome{failures, "fake zip, deflate", written};
  }
};

// Keeps every progress event with the thread that sent it.
class ThreadSink final : public EventSink {
 public:
  void event(const Event& event) override {
    if (const auto* progress = std::get_if<event::Progress>(&event)) {
      // Progress comes both from the run's thread and from the thread reading the sources, so both
      // fields are changed under the lock. The tests read them after the run has returned.
      std::lock_guard lock(mutex);
      senders.insert(std::this_thread::get_id());
      last_done = progress->done;
    }
  }
  std::mutex mutex;
  std::set<std::thread::id> senders;
  std::uint64_t last_done = 0;
};

// Gives each test a folder with three photos, an environment whose foreign writer is the fake one,
// and an undo folder. A test adjusts the environment or the writer first, then calls create, and
// afterwards inspects the report, the manifest and the disk.
class ForeignCreateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    writer->manifest = dir / "manifest.json";
    env = Env::with_foreign(std::move(env), writer);
    env.undo_dir = dir / "undo";
    fs::create_directories(photos);
    // Each file gets a seed of its own, 10 to 12, so their contents differ and a mix-up between
    // them shows. Together they hold 18000 bytes, the total the tests expect.
    for (int i = 0; i < 3; ++i)
      write_file(photos / ("p" + std::to_string(i) + ".jpg"), random_bytes(6000, 10u + static_cast<unsigned>(i)));
  }

  // Plans `spec`, confirms it, calls `between` and runs it.
  Report create(OpSpec spec, CancelToken cancel = {}, const std::function<void()>& between = {},
                const RunSeams& seams = {}) {
    auto dispatch = plan::Dispatch::built_in();
    // The built-in runner is replaced by one that passes the seams on. It moves the plan out of
    // its holder, so a planned operation can be run once.
    dispatch.runner = [seams](const OpSpec& s, plan::PlanKind& kind, const Env& e, RunCtx& ctx) {
      return create::run(s, std::move(*std::get<plan::kind::Create>(kind).plan), e, ctx, seams);
    };
    auto planned = plan::plan(std::move(spec), env, std::move(dispatch));
    if (!planned) throw std::runtime_error("not planned: " + planned.error().front().notice.msg_id);
    // Taken before the plan is moved into the run, and before `between` is called, so that
    // callback can already work out the name of the temporary file.
    op_id = planned->log->op_id();
    if (planned->needs_confirmation()) planned->confirm();
    // The sources are scanned and the plan is fixed by now, but nothing has been written; a change
    // made here is one the run has to discover by itself.
    if (between) between();
    return plan::run(std::move(*planned), sink, std::move(cancel));
  }

  OpSpec zip_spec(const std::vector<fs::path>& sources, const std::string& name) const {
    auto spec = create_spec(sources);
    spec.how.format = "zip";
    spec.deliver.target = dir / name;
    return spec;
  }

  [[nodiscard]] json manifest() const { return json::parse(read_file(writer->manifest)); }

  // The result of `jq -r <filter>` over `file`; skips the test without jq.
  std::string jq(const std::string& filter, const fs::path& file) {
    // A filter that gives no result throws, which fails the test. Callers therefore check for the
    // tool before they get here.
    auto out = command_output("jq -r " + shell_quote(filter) + " " + shell_quote(file.string()));
    if (!out) throw std::runtime_error("jq failed: " + filter);
    return *out;
  }

  // The temporary archive's name begins with a dot, so an empty list means the run left none
  // beside the target.
  std::vector<std::string> dot_files() const {
    std::vector<std::string> out;
    for (const auto& name : names_in(dir.path()))
      if (name.starts_with(".")) out.push_back(name);
    return out;
  }

  // Declared first because the photos path is built from it, and members are initialised in this
  // order.
  TempDir dir;
  fs::path photos = dir / "photos";
  // Shared with the environment, so a test can change the writer's behaviour and read its call
  // count after handing it over.
  std::shared_ptr<FakeWriter> writer = std::make_shared<FakeWriter>();
  Env env = env_on(roomy_machine());
  ThreadSink sink;
  // Filled in by create; it names the temporary file and the run's folder under the undo folder.
  std::string op_id;
};

// Null when the run ended any other way. The pointer reaches into the report, which has to outlive
// it.
const status::Failed* failed_of(const Report& report) { return std::get_if<status::Failed>(&report.status); }

std::string b3sum(const fs::path& file) {
  return command_output("b3sum --no-names " + shell_quote(file.string())).value_or("(b3sum failed)");
}

// Follows one plain run from the hidden temporary name to the finished archive, and checks the
// figures in the report against the bytes on disk.
TEST_F(ForeignCreateRun, TheArchiveIsWrittenUnderAHiddenNameAndThenTakesItsOwn) {
  const auto report = create(zip_spec({photos}, "photos.zip"));
  ASSERT_TRUE(report.ok()) << failed_key(report);
  EXPECT_EQ(writer->calls, 1);
  const auto record = manifest();
  EXPECT_EQ(record.at("output").get<std::string>(), (dir / (".photos." + op_id + ".0.zip")).string());
  // The complete listing shows that no temporary file is left; the manifest and the undo folder
  // belong to the test's setup.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"manifest.json", "photos", "photos.zip", "undo"}));

  const auto& created = created_of(report);
  EXPECT_EQ(created.paths, std::vector<fs::path>{dir / "photos.zip"});
  EXPECT_EQ(created.volumes, 1u);
  const std::string archive = read_file(dir / "photos.zip");
  // The size comes from the writer's own count, so this also shows that patching the head was not
  // counted twice.
  EXPECT_EQ(created.bytes, archive.size());
  // The head was patched after everything else was written, and the writing went on at the end.
  EXPECT_EQ(archive.substr(0, 4), FakeWriter::kFinalHead);
  EXPECT_TRUE(archive.ends_with("END!"));
  EXPECT_EQ(archive.size(), 8u + 3u * 6000u + 4u);
  // The first photo starts right behind the eight-byte head.
  EXPECT_EQ(archive.substr(8, 6000), read_file(photos / "p0.jpg"));

  EXPECT_EQ(record.at("total").get<std::uint64_t>(), 18000u);
  EXPECT_EQ(record.at("password_len").get<std::size_t>(), 0u);
  // The sources were read on the writer's thread, and their progress came from there.
  EXPECT_EQ(sink.last_done, 18000u);
  // The run's thread sends the opening zero progress and the writer's worker sends the rest, which
  // makes at least two senders.
  EXPECT_TRUE(sink.senders.size() >= 2u) << "progress came from the run's thread only";
  EXPECT_EQ(report.summary.bytes, 18000u);
  // The folder counts as an item too: one folder and three files.
  EXPECT_EQ(report.summary.processed, 4u);
}

TEST_F(ForeignCreateRun, AnExistingArchiveIsStashedOrReplaced) {
  // Without the tool both sums would be the same fallback text, and comparing them would prove
  // nothing.
  if (!have_tool("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "with a journal" : "without a journal");
    if (!journal) env.undo_dir.reset();
    env.log_root = dir / "logs";
    // The text ends in 1 or 0 depending on the round, so the old archives of the two rounds have
    // different sums.
    write_file(dir / "photos.zip", "the old archive " + std::to_string(journal));
    const std::string old_sum = b3sum(dir / "photos.zip");
    const auto report = create(zip_spec({photos}, "photos.zip"));
    ASSERT_TRUE(report.ok()) << failed_key(report);
    EXPECT_TRUE(read_file(dir / "photos.zip").starts_with(FakeWriter::kFinalHead));
    EXPECT_EQ(dot_files(), std::vector<std::string>{});

    const fs::path stash = dir / "undo" / op_id / "stash";
    if (!journal) {
      EXPECT_FALSE(fs::exists(dir / "undo" / op_id)) << "nothing may be journalled without an undo folder";
      continue;
    }
    const auto stashed = names_in(stash);
    // The target is the one file the run replaces, so the stash holds exactly one.
    ASSERT_EQ(stashed.size(), 1u);
    EXPECT_EQ(b3sum(stash / stashed.front()), old_sum);

    // An undo request is made from a create profile with its operation changed. It is planned with
    // the built-in runners, without this fixture's seams, and has to bring back the old archive
    // byte for byte.
    OpSpec undo = *OpSpec::from_profile(Op::Create, env.registry, std::nullopt);
    undo.op = Op::Undo;
    auto planned = plan::plan(std::move(undo), env, plan::Dispatch::built_in());
    ASSERT_TRUE(planned);
    const auto undone = plan::run(std::move(*planned), sink, CancelToken());
    ASSERT_TRUE(undone.ok()) << failed_key(undone);
    EXPECT_EQ(b3sum(dir / "photos.zip"), old_sum);
    fs::remove_all(dir / "undo");
  }
}

// Checks order, kind, mode and time of the entries in one tree, with the permission bits kept and
// not kept. Two items vanish after planning to show what an entry gets when its metadata cannot be
// read.
TEST_F(ForeignCreateRun, EntriesComeInPlanOrderWithTimeAndMaskedMode) {
  if (!have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  const fs::path src = dir / "src";
  fs::create_directories(src / "gone-dir");
  fs::create_directories(src / "sub");
  write_file(src / "a.txt", "alpha");
  ::chmod((src / "a.txt").c_str(), 0644);
  write_file(src / "gone.txt", "soon gone");
  write_file(src / "sub/tool", "#!/bin/sh\n");
  ::chmod((src / "sub/tool").c_str(), 04755);
  fs::create_hard_link(src / "a.txt", src / "z-link.txt");
  fs::create_symlink("a.txt", src / "link");
  ::chmod((src / "sub").c_str(), 0750);

  // Modes are printed in decimal: 488 is 0750, 420 is 0644, 493 is 0755 and 511 is 0777. The tool
  // has mode 04755 and comes out as 493, as the set-user-id bit is masked off. With modes off,
  // folders get 493 and everything else 420, the symlink included, because the default only tells
  // folders from the rest.
  const struct {
    const char* name;
    bool unix_mode;
    // path, kind and mode of each entry, in order
    const char* expected;
  } cases[] = {
      {"modes kept", true,
       "src dir 488\nsrc/a.txt file 420\nsrc/gone-dir dir 493\nsrc/gone.txt file 420\nsrc/link symlink 511\n"
       "src/sub dir 488\nsrc/sub/tool file 493\nsrc/z-link.txt file 420\n"},
      {"modes off", false,
       "src dir 493\nsrc/a.txt file 420\nsrc/gone-dir dir 493\nsrc/gone.txt file 420\nsrc/link symlink 420\n"
       "src/sub dir 493\nsrc/sub/tool file 420\nsrc/z-link.txt file 420\n"},
  };
  ::chmod(src.c_str(), 0750);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = zip_spec({src}, std::string(c.name) + ".zip");
    spec.how.meta.unix_mode = c.unix_mode;
    // Asked for, but a foreign archive keeps none of these.
    spec.how.meta.btime = spec.how.meta.atime = spec.how.meta.xattr = spec.how.meta.acl = true;
    // Moving them away after the scan keeps them in the plan while their paths lead nowhere.
    const auto report = create(spec, {}, [&] {
      // Their metadata can no longer be read when the run describes them.
      fs::rename(src / "gone-dir", dir / "gone-dir");
      fs::rename(src / "gone.txt", dir / "gone.txt");
    });
    // Put back so that the next case scans the same tree.
    fs::rename(dir / "gone-dir", src / "gone-dir");
    fs::rename(dir / "gone.txt", src / "gone.txt");
    // Metadata that could not be read is a warning and leaves the run Ok, not Partial. The missing
    // file's data cannot be opened either, but the fake writer notes that in the manifest alone.
    EXPECT_TRUE(std::holds_alternative<status::Ok>(report.status));
    std::vector<std::string> warned;
    for (const auto& notice : report.notices)
      if (notice.msg_id == "warn.meta_partial") warned.push_back(notice.entry.value_or(""));
    EXPECT_EQ(warned, (std::vector<std::string>{"src/gone-dir", "src/gone.txt"}));

    EXPECT_EQ(jq(".entries[] | [.path, .kind, .mode] | join(\" \")", writer->manifest), c.expected);
    // Takes the five known keys from each entry's keys and counts what is left over; "target" is
    // among the known ones as symlinks carry it.
    EXPECT_EQ(jq("[.entries[] | keys - [\"kind\", \"mode\", \"mtime\", \"path\", \"target\"]] | flatten | length",
                 writer->manifest),
              "0\n");
    EXPECT_EQ(jq(".entries[] | select(.kind == \"symlink\") | .target", writer->manifest), "a.txt\n");
    // An unreadable item gets no time at all, while its mode falls back to the default.
    EXPECT_EQ(jq(".entries[] | select(.path | startswith(\"src/gone\")) | .mtime", writer->manifest), "null\nnull\n");
    struct stat status {};
    ASSERT_EQ(::lstat((src / "sub/tool").c_str(), &status), 0);
    // Entry times are whole nanoseconds since the epoch, so seconds and the nanosecond part are
    // combined before comparing.
    const std::int64_t mtime = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    // jq reads numbers as doubles, which cannot hold nanoseconds of today.
    EXPECT_EQ(manifest().at("entries").at(6).at("mtime").get<std::int64_t>(), mtime);
  }
  ::chmod(src.c_str(), 0755);
  ::chmod((src / "sub").c_str(), 0755);
}

TEST_F(ForeignCreateRun, ManyEntriesKeepTheirOwnMetadataAndWarningsComeInOrder) {
  // Enough items for the metadata to be read on several threads.
  const fs::path src = dir / "many";
  fs::create_directories(src);
  // With the folder this makes 321 items, above the 256 from which the metadata is shared out
  // among threads.
  constexpr int kFiles = 320;
  // Pads the number to four digits, so the order by name is the order by number: 5 gives f0005.
  const auto name_of = [](int i) {
    std::string digits = std::to_string(i);
    return "f" + std::string(4 - digits.size(), '0') + digits;
  };
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = src / name_of(i);
    write_file(file, std::to_string(i));
    ::chmod(file.c_str(), i % 3 == 0 ? 0600 : (i % 3 == 1 ? 0640 : 0644));
  }
  std::vector<std::string> gone;
  // Picks files 5, 102, 199 and 296, spread over the list so that the warnings do not come from
  // neighbouring items.
  for (int i = 5; i < kFiles; i += 97) gone.push_back(name_of(i));
  auto spec = zip_spec({src}, "many.zip");
  spec.how.meta.unix_mode = true;
  const auto report = create(spec, {}, [&] {
    for (const auto& name : gone) fs::rename(src / name, dir / name);
  });
  ASSERT_TRUE(report.ok()) << failed_key(report);
  std::vector<std::string> warned;
  for (const auto& notice : report.notices)
    if (notice.msg_id == "warn.meta_partial") warned.push_back(notice.entry.value_or(""));
  std::vector<std::string> expected_warned;
  for (const auto& name : gone) expected_warned.push_back("many/" + name);
  // Compared as a sequence: a warning given from the reading threads could come out of order and
  // fail here.
  EXPECT_EQ(warned, expected_warned);

  const auto entries = manifest().at("entries");
  ASSERT_EQ(entries.size(), std::size_t{kFiles + 1});
  for (int i = 0; i < kFiles; ++i) {
    // Entry 0 is the folder, so file i is entry i + 1.
    const auto& entry = entries.at(static_cast<std::size_t>(i) + 1);
    ASSERT_EQ(entry.at("path"), "many/" + name_of(i));
    const bool is_gone = std::find(gone.begin(), gone.end(), name_of(i)) != gone.end();
    // A missing file has the default 0644 instead of its own mode. That shows for file 102, which
    // had 0600, and for file 199, which had 0640.
    const int mode = is_gone ? 0644 : (i % 3 == 0 ? 0600 : (i % 3 == 1 ? 0640 : 0644));
    EXPECT_EQ(entry.at("mode"), mode) << name_of(i);
    EXPECT_EQ(entry.at("mtime").is_null(), is_gone) << name_of(i);
  }
}

TEST_F(ForeignCreateRun, AHardLinkIsStoredAgainWithTheContentOfItsFirstName) {
  if (!have_tool("jq") || !have_tool("b3sum")) GTEST_SKIP() << "jq or b3sum is not installed";
  fs::create_hard_link(photos / "p1.jpg", photos / "z-link.jpg");
  const auto report = create(zip_spec({photos}, "photos.zip"));
  ASSERT_TRUE(report.ok()) << failed_key(report);
  ASSERT_EQ(jq(".entries[4] | [.path, .kind] | join(\" \")", writer->manifest), "photos/z-link.jpg file\n");
  // Cuts one entry's content out of the finished archive, at the offset and length the writer
  // recorded, and returns its checksum. Entry 2, for example, starts at 8 + 6000 = 6008.
  const auto slice = [&](std::size_t index) {
    const json data = manifest().at("data").at(std::to_string(index));
    const std::string archive = read_file(dir / "photos.zip");
    const fs::path out = dir / ("slice" + std::to_string(index));
    write_file(out, archive.substr(data.at("offset").get<std::size_t>(), data.at("read").get<std::size_t>()));
    const std::string sum = b3sum(out);
    fs::remove(out);
    return sum;
  };
  // The link's copy and the first name's copy are both compared with the file on disk, so the
  // content is in the archive twice.
  EXPECT_EQ(slice(4), b3sum(photos / "p1.jpg"));
  EXPECT_EQ(slice(2), b3sum(photos / "p1.jpg"));
  EXPECT_EQ(jq(".data[\"4\"].size", writer->manifest), "6000\n");
  // The link's content was read, but it counts as done without bytes.
  EXPECT_EQ(report.summary.processed, 5u);
  EXPECT_EQ(report.summary.bytes, 18000u);
}

// The writer finishes but names an entry it refused: the archive is kept and the run ends Partial.
// An index outside the items is still reported as an error, with an empty name, and takes nothing
// off the counts.
TEST_F(ForeignCreateRun, FailedEntriesTheWriterReports) {
  const struct {
    const char* name;
    std::size_t index;
    const char* key;
    std::string entry;
    std::string text;  // shows the {name} or {path} argument
    // Three of the four items when a known one failed, and all four when the index matches none.
    std::uint64_t processed;
  } cases[] = {
      {"an item", 2, "error.foreign_write_entry", "photos/p1.jpg", "Couldn't add to the archive: photos/p1.jpg", 3},
      {"an item by path", 1, "error.target_unavailable", "photos/p0.jpg", "Can't access: photos/p0.jpg", 3},
      {"outside the items", 99, "error.foreign_write_entry", "", "Couldn't add to the archive: ", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writer->failures = {{"no room for it", c.key, c.index}};
    const auto report = create(zip_spec({photos}, std::string(c.name) + ".zip"));
    EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
    std::vector<std::string> errors;
    for (const auto& notice : report.notices) {
      if (notice.level != core_log::LogLevel::Error) continue;
      errors.push_back(notice.msg_id + " [" + notice.entry.value_or("(none)") + "] " + notice.text);
    }
    EXPECT_EQ(errors, std::vector<std::string>{std::string(c.key) + " [" + c.entry + "] " + c.text});
    EXPECT_EQ(report.summary.processed, c.processed);
    // A refused photo takes its 6000 bytes off the sum: 18000 - 6000 = 12000.
    EXPECT_EQ(report.summary.bytes, c.processed == 3 ? 12000u : 18000u);
    EXPECT_TRUE(fs::exists(created_of(report).paths.at(0)));
  }
}

TEST_F(ForeignCreateRun, CancelledFromTheWritersThreadLeavesNothing) {
  if (!have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  env.log_root = dir / "logs";
  CancelToken cancel;
  // The same token goes to the run below, so the worker's cancel is seen by the source reads and
  // by the cancelled callback.
  writer->cancel_after_first_read = cancel;
  const auto report = create(zip_spec({photos}, "photos.zip"), cancel);
  EXPECT_TRUE(std::holds_alternative<status::Cancelled>(report.status));
  EXPECT_TRUE(std::holds_alternative<output::None>(report.output));
  EXPECT_EQ(manifest().at("cancelled_seen"), true);
  const auto listed = command_output("ls -a " + shell_quote(dir.path().string()));
  // Neither an archive nor a hidden file remains, and no undo folder either. The manifest is the
  // writer's own and the logs were asked for above.
  EXPECT_EQ(listed, ".\n..\nlogs\nmanifest.json\nphotos\n");
  ASSERT_TRUE(report.log_path());
  // The writer's error text is logged as the detail of the cancellation. It wraps the message of
  // the source read that failed, which shows that the stop came through the reading side.
  EXPECT_EQ(jq("select(.msg_id == \"log.raw\" and .msg == \"Details: cancel\") | [.step, .raw] | join(\" \")",
               *report.log_path()),
            "run процес читання: " + std::make_error_code(std::errc::operation_canceled).message() + "\n");
}

// Covers three errors the writer returns and one exception it throws. Each comes after the archive
// was completely written, so there is a full temporary file to remove, and the old archive must be
// untouched because the commit is not reached.
TEST_F(ForeignCreateRun, AWriterFailureOrBreakdownLeavesNoTemporaryFile) {
  write_file(dir / "photos.zip", "the old archive");
  const struct {
    const char* name;
    std::optional<foreign::ForeignError> error;
    bool breakdown;
    const char* key;
    FailKind kind;
    const char* text;  // shows the {format} argument
  } cases[] = {
      {"mapped", foreign::ForeignError::mapped("helper crashed", "error.foreign_write", FailKind::Failed), false,
       "error.foreign_write", FailKind::Failed, nullptr},
      {"damaged", foreign::ForeignError::damaged("bad head"), false, "error.damaged", FailKind::Damaged, nullptr},
      {"unavailable", foreign::ForeignError::unavailable(), false, "ops.foreign_unavailable", FailKind::NotSupported,
       "Not available for zip archives"},
      {"breakdown", std::nullopt, true, "ops.internal", FailKind::Failed, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are set in each round, so nothing carries over from the case before.
    writer->error = c.error;
    writer->breakdown = c.breakdown;
    const auto report = create(zip_spec({photos}, "photos.zip"));
    const auto* failed = failed_of(report);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->notice.msg_id, c.key);
    EXPECT_EQ(failed->kind, c.kind);
    if (c.text != nullptr) {
      EXPECT_EQ(failed->notice.text, c.text);
    }
    EXPECT_EQ(dot_files(), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir / "photos.zip"), "the old archive");
  }
}

TEST_F(ForeignCreateRun, ATemporaryFileThatCannotBeCreatedEndsTheRun) {
  fs::path temporary;
  const auto report = create(zip_spec({photos}, "photos.zip"), {}, [&] {
    // The name can be foretold because the operation's id is known once planning is done. The run
    // creates its file exclusively, so a file already standing there makes the creation fail.
    temporary = dir / (".photos." + op_id + ".0.zip");
    write_file(temporary, "not ours");
  });
  const auto* failed = failed_of(report);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->notice.msg_id, "error.target_unavailable");
  EXPECT_EQ(failed->kind, FailKind::Failed);
  EXPECT_EQ(failed->notice.text, "Can't access: " + temporary.string());
  // The run stops before it calls the writer.
  EXPECT_EQ(writer->calls, 0);
  // The path was noted before the failed creation; noting it must not be enough to have the file
  // removed.
  EXPECT_EQ(read_file(temporary), "not ours") << "a file the run did not create must stay";
  EXPECT_FALSE(fs::exists(dir / "photos.zip"));
}

TEST_F(ForeignCreateRun, TheLogNamesTheArchiveAndKeepsThePasswordOut) {
  if (!have_tool("jq")) GTEST_SKIP() << "jq is not installed";
  env.log_root = dir / "logs";
  const std::string secret = "Zebra-Quartz-7781";
  auto spec = zip_spec({photos}, "photos.zip");
  auto password = core_crypto::Password::create(secret);
  ASSERT_TRUE(password);
  spec.protect.password = std::make_shared<const core_crypto::Password>(std::move(*password));
  const auto report = create(spec);
  ASSERT_TRUE(report.ok()) << failed_key(report);
  // Shows that the password did reach the writer, so its absence from the log below is not for
  // want of one.
  EXPECT_EQ(manifest().at("password_len").get<std::size_t>(), secret.size());
  ASSERT_TRUE(report.log_path());
  const fs::path log = *report.log_path();
  EXPECT_EQ(jq("select(.msg_id == \"ops.archive_done\") | [.step, .msg] | join(\" \")", log),
            "deliver Created: " + (dir / "photos.zip").string() + ", volumes: 1\n");
  // The writer's own description of what it wrote is kept in the log word for word.
  EXPECT_EQ(jq("select(.msg_id == \"log.raw\" and .msg == \"Details: foreign\") | [.step, .raw] | join(\" \")", log),
            "run fake zip, deflate\n");
  EXPECT_EQ(jq("select(.msg_id == \"ops.archive_started\") | .step", log), "run\n");
  // grep exits 1 when no line holds the password.
  EXPECT_FALSE(command_output("grep -F " + shell_quote(secret) + " " + shell_quote(log.string())));
  // Proves that the search works on this log, so finding no password above means something.
  EXPECT_TRUE(command_output("grep -F -c ops.archive_done " + shell_quote(log.string())));
}

// Between planning and the run a file becomes a link to a secret and another is replaced by a
// different file: the writer can open neither.
TEST_F(ForeignCreateRun, SourcesSwappedAfterPlanningCannotBeOpened) {
  write_file(dir / "secret.txt", "SECRET");
  const auto report = create(zip_spec({photos}, "photos.zip"), {}, [&] {
    fs::remove(photos / "p0.jpg");
    fs::create_symlink(dir / "secret.txt", photos / "p0.jpg");
    // Moved and not deleted: the old file keeps its identity in use, so the new one at this path
    // cannot be given the same.
    fs::rename(photos / "p1.jpg", dir / "p1.old");
    write_file(photos / "p1.jpg", "another file");
  });
  ASSERT_TRUE(report.ok()) << failed_key(report);
  const auto data = manifest().at("data");
  // Entries 1 and 2 are the two swapped photos; entry 3 is untouched and read in full.
  EXPECT_TRUE(data.at("1").contains("error"));
  EXPECT_TRUE(data.at("2").contains("error"));
  EXPECT_EQ(data.at("3").at("read"), 6000);
  const std::string archive = read_file(dir / "photos.zip");
  EXPECT_EQ(archive.find("SECRET"), std::string::npos);
  EXPECT_EQ(archive.find("another file"), std::string::npos);
}

// Opens sources without a read-ahead and checks the refusals: a folder, an index past the end, and
// a read after cancelling.
TEST(ForeignSources, OnlyFilesOfTheItemListOpen) {
  TempDir dir;
  write_file(dir / "f", "data");
  fs::create_directory(dir / "d");
  // Built by hand without a file identity; the file can still be opened.
  const std::vector<Item> items{
      {std::nullopt, dir / "d", "d", item_kind::Dir{}, 0, std::nullopt, std::nullopt},
      {std::nullopt, dir / "f", "f", item_kind::File{}, 4, std::nullopt, std::nullopt},
  };
  const Env env = env_on(roomy_machine());
  auto log = core_log::OpLog::open_at(*env.log_process, env.log_config, std::nullopt, "create", env.creator,
                                      env.log_process->clock()->now());
  ThreadSink sink;
  RunCtx ctx(log, sink, CancelToken(), Op::Create);
  const ItemSources sources(items, ctx);
  EXPECT_EQ(sources.open(0).error(), std::errc::invalid_argument);
  EXPECT_EQ(sources.open(2).error(), std::errc::no_such_file_or_directory);
  auto opened = sources.open(1);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, 4u);
  std::uint8_t buffer[8];
  // The buffer has room for eight bytes, so this read takes the whole file.
  EXPECT_EQ(*opened->data->read(buffer), 4u);
  ctx.cancel().cancel();
  EXPECT_TRUE(is_cancelled(ctx));
  // The file is at its end, where a read would otherwise give zero; once cancelled it gives the
  // error instead.
  EXPECT_EQ(opened->data->read(buffer).error(), std::errc::operation_canceled);
}

// Opens the same items through a read-ahead and directly, and expects equal sizes and bytes
// whichever path each item takes.
TEST(ForeignSources, FilesReadAheadComeAsFilesOpenedHere) {
  TempDir dir;
  write_file(dir / "small", "data");
  write_file(dir / "large", std::string(300, 'L'));
  write_file(dir / "grown", "abcd");
  fs::create_directory(dir / "d");
  // Device and inode number together are the identity a source is compared with when it is opened,
  // so they have to be those of the real files.
  const auto id_of = [](const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("no " + path.string());
    return FileId{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  };
  const std::vector<Item> items{
      {std::nullopt, dir / "d", "d", item_kind::Dir{}, 0, std::nullopt, std::nullopt},
      {std::nullopt, dir / "small", "small", item_kind::File{}, 4, id_of(dir / "small"), std::nullopt},
      {std::nullopt, dir / "large", "large", item_kind::File{}, 300, id_of(dir / "large"), std::nullopt},
      // It grew after the scan: announced at the length found when it is read.
      {std::nullopt, dir / "grown", "grown", item_kind::File{}, 4, id_of(dir / "grown"), std::nullopt},
      {std::nullopt, dir / "small", "again", item_kind::Hardlink{1}, 0, id_of(dir / "small"), std::nullopt},
  };
  // Written after its identity was taken and its size listed as 4; the file is the same one, now
  // 10 bytes long.
  write_file(dir / "grown", "abcdefghij");
  const Env env = env_on(roomy_machine());
  auto log = core_log::OpLog::open_at(*env.log_process, env.log_config, std::nullopt, "create", env.creator,
                                      env.log_process->clock()->now());
  ThreadSink sink;
  RunCtx ctx(log, sink, CancelToken(), Op::Create);
  const core_fs::MetaPolicy policy;
  // Reads to the end in pieces of at most 64 bytes, so the 300-byte file needs five reads or more.
  // An error ends it early and returns what was read so far.
  const auto whole = [](foreign::SourceData& data) {
    std::string bytes;
    std::uint8_t buffer[64];
    for (;;) {
      auto n = data.data->read(buffer);
      if (!n || *n == 0) return bytes;
      bytes.append(reinterpret_cast<const char*>(buffer), *n);
    }
  };
  // Files up to 16 bytes are read whole ahead; the large one is only opened.
  for (const std::size_t threads : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(threads);
    ReadAheadLimits limits;
    limits.threads = threads;
    // Puts the files of 4 and 10 bytes on one side of the limit and the one of 300 on the other.
    limits.small_max = 16;
    limits.batch_items = 2;
    // Has to outlive the opened sources, as each stream taken from it hands its buffer back when
    // destroyed.
    ReadAhead ahead(items, policy, limits, ctx.cancel());
    const ItemSources sources(items, ctx, &ahead);
    const ItemSources direct(items, ctx);
    // A folder is refused without asking the read-ahead, so its position does not move and the
    // files after it are still given in turn.
    EXPECT_EQ(sources.open(0).error(), std::errc::invalid_argument);
    // Items 1, 2 and 3 come from the read-ahead. Item 4 is a hard link and is opened directly, and
    // so is the second request for item 1, because the read-ahead has already passed it.
    for (const std::size_t index : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{1}}) {
      SCOPED_TRACE(index);
      auto got = sources.open(index);
      auto expected = direct.open(index);
      ASSERT_TRUE(got && expected);
      EXPECT_EQ(got->size, expected->size);
      EXPECT_EQ(whole(*got), whole(*expected));
    }
    // Asked for again out of turn, so it is opened directly and shows its present length, not the
    // 4 from the list.
    EXPECT_EQ(sources.open(3)->size, 10u);
  }
  // A file swapped after the scan is refused, read ahead or not (the old one is kept under
  // another name, so the new one cannot take its identity).
  fs::rename(dir / "small", dir / "kept");
  // As long as the old content, so the size cannot give the swap away; the identity has to.
  write_file(dir / "small", "swap");
  ReadAhead ahead(items, policy, ReadAheadLimits{}, ctx.cancel());
  const ItemSources sources(items, ctx, &ahead);
  EXPECT_EQ(sources.open(1).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace core_ops::create
