/*
 * Drives whole joins and splits through planning, confirmation and `resplit::run` on small
 * archives in a temporary folder, and judges them by the report, the log file and the files on
 * disk. The fixture builds an environment with a reduced copy buffer, writes the source volumes
 * and swaps the plan's runner for one that hands over test seams. Reopening the volume sets gives
 * the stream before and after a run, to be compared byte for byte. The failure tests stop a run
 * during the copy, after it, on a full disk or inside the commit, and then check that the folders
 * hold what they held before.
 */
#include "core-ops/resplit/run.hpp"

#include "core-format/gather.hpp"
#include "core-ops/create/test_support.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/inspect/test_archives.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace core_ops::resplit {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using core_ops::testing::names_in;
using core_ops::testing::read_file;
using core_ops::testing::replaced;
using core_ops::testing::TempDir;
using inspect::testing::Bytes;
using inspect::testing::file;
using inspect::testing::noise;
using inspect::testing::RecordingSink;
using inspect::testing::Shape;

// The settings of these tests: a 64 KiB copy buffer, so small archives take several pieces.
std::string small_buffer_defaults(std::string_view stash_max = "10 GiB") {
  // The search text has to match the defaults to the letter, spacing included. The value is an
  // exponent: 20 stands for pieces of 1 MiB, 16 for pieces of 65536 bytes, so 150000 bytes of
  // content take three pieces.
  auto text = replaced(registry::testing::defaults_text(), "chunk_size_log2 = { min = 16, max = 26, write = 20 }",
                       "chunk_size_log2 = { min = 16, max = 26, write = 16 }");
  // Only the undo test passes a limit of its own; the other tests keep the default.
  return replaced(text, "stash_max = \"10 GiB\"", "stash_max = \"" + std::string(stash_max) + "\"");
}

// A helper that returns a value cannot use the ASSERT macros, which need a void function, so the
// helpers here throw and GoogleTest turns the exception into a failed test.
registry::Registry registry_from(const std::string& defaults) {
  auto loaded = registry::Registry::load_texts(registry::LoadInput{registry::embedded::format(), defaults,
                                                                   registry::embedded::messages_uk(), std::nullopt,
                                                                   false, create::testing::roomy_machine()});
  if (!loaded) throw std::runtime_error(loaded.error().display());
  // The tests compare rendered messages, and the texts they expect from the catalogue are English.
  loaded->localize("en");
  return std::move(*loaded);
}

// The archive stream the files carry, without records and tails.
std::string stream_of(const std::vector<fs::path>& volumes, const registry::Registry& registry) {
  // Opening the files as one set and reading through the stream leaves out how the bytes are cut
  // into volumes, so a single file and a set of three can be compared directly.
  auto set = files::open_set(volumes);
  if (!set) throw std::runtime_error(set.error().display());
  auto opened = core_format::volume::open_stream(*set, registry);
  if (!opened) throw std::runtime_error(opened.error().display());
  // The buffer is sized before the read, because the span handed to `read_at` covers only bytes
  // the string already has.
  std::string bytes(opened->stream.len(), '\0');
  auto read = opened->stream.read_at(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  if (!read) throw std::runtime_error(read.error().display());
  return bytes;
}

// The digest comes from an external tool, which makes it a second opinion beside the direct
// comparison. Callers check first that the tool is installed.
std::string b3sum(const std::string& bytes, const fs::path& scratch) {
  core_ops::testing::write_file(scratch, bytes);
  auto sum = sys::testing::command_output("b3sum --no-names " + sys::testing::shell_quote(scratch.string()));
  fs::remove(scratch);
  return sum.value_or("");
}

// Gives an empty string for each status other than Failed, so it can be printed in the message of
// an assertion whatever the run's outcome.
std::string failed_key(const Report& report) {
  const auto* failed = std::get_if<status::Failed>(&report.status);
  return failed == nullptr ? std::string() : failed->notice.msg_id;
}

// The result points into the report, so the report has to stay alive in a local variable while the
// paths are used.
const output::Created& created_of(const Report& report) {
  const auto* created = std::get_if<output::Created>(&report.output);
  if (created == nullptr) throw std::runtime_error("nothing was created");
  return *created;
}

// One temporary world per test: sources go to `src`, results to `out`, and logs and undo data lie
// beside them.
class ResplitRun : public ::testing::Test {
 protected:
  // The environment already exists when this runs, since a member initializer builds it. Its log
  // and undo folders are redirected before the first run, which keeps both inside the temporary
  // folder.
  void SetUp() override {
    env.log_root = dir / "logs";
    env.undo_dir = dir / "undo";
    fs::create_directories(src);
    fs::create_directories(out);
  }

  // Each environment shares the fixture's log process and so its clock. A test can replace `env`
  // midway and time still goes on from where it was.
  Env make_env(registry::Registry registry) {
    auto made = Env::create(std::move(registry), "0.3.3", process);
    made.localize("en");
    return made;
  }

  std::vector<fs::path> write(const Shape& shape, const fs::path& folder) {
    return inspect::testing::write_archive(folder, shape, env.registry);
  }

  // Three files in three volumes: the volume size grows until the set has three, as the share of
  // the records decides how much of a volume the stream gets.
  Shape three_volumes(std::uint8_t pct = 0) const {
    // The volume size given here holds only for a direct `write`, as in the full-disk test;
    // `write_three` sets its own before each attempt.
    return inspect::testing::shape(
        {file("a.bin", noise(9000, 1)), file("b.bin", noise(6000, 2)), file("c.bin", noise(3000, 3))}, 8192, pct);
  }
  std::vector<fs::path> write_three(Shape shape, const fs::path& folder, const registry::Registry& registry,
                                    std::uint64_t from = 8192, std::uint64_t step = 1024) {
    // With the default arguments this tries 8192, 9216, 10240 and so on up to 65536, and stops at
    // the first size that gives exactly three volumes.
    for (std::uint64_t size = from; size <= from * 8; size += step) {
      shape.volume_size = size;
      auto volumes = inspect::testing::write_archive(folder, shape, registry);
      if (volumes.size() == 3) return volumes;
      // A set of the wrong count is deleted before the next attempt. Larger volumes mean fewer
      // files, so the last ones of a longer set would otherwise stay beside the next set.
      for (const auto& path : volumes) fs::remove(path);
    }
    throw std::runtime_error("no volume size gives three volumes");
  }
  std::vector<fs::path> write_three(Shape shape, const fs::path& folder) {
    return write_three(std::move(shape), folder, env.registry);
  }

  // Without a target the new files take the source's own folder and names, which the in-place test
  // relies on. The volume size is set for joins too, so one helper serves both operations.
  OpSpec request(Op op, const fs::path& source, std::optional<fs::path> target = std::nullopt) const {
    OpSpec spec;
    spec.op = op;
    spec.what.sources = {source};
    spec.deliver.target = std::move(target);
    spec.deliver.volume = VolumeChoice::size(12000);
    return spec;
  }

  // Plans, confirms and runs the request with the seams.
  Report run(OpSpec spec, const RunSeams& seams = {}, EventSink* events = nullptr, CancelToken cancel = {}) {
    auto dispatch = plan::Dispatch::built_in();
    // Only the runner is replaced; the rest of the built-in dispatch stays in use. The seams are
    // captured by value, so the runner holds its own copy after being moved into the plan.
    dispatch.runner = [seams](const OpSpec& s, plan::PlanKind& kind, const Env& e, RunCtx& ctx) {
      // `std::get` throws for any other kind of plan, so this runner serves joins and splits only;
      // the undo test plans its second step without it.
      return resplit::run(s, *std::get<plan::kind::Resplit>(kind).plan, e, ctx, seams);
    };
    auto planned = plan::plan(std::move(spec), env, std::move(dispatch));
    // Only the first problem is named, which is enough to tell why a request was turned down.
    if (!planned) throw std::runtime_error("not planned: " + planned.error().front().notice.msg_id);
    if (planned->needs_confirmation()) planned->confirm();
    clock->advance(std::chrono::seconds(1));  // each run its own log file
    return plan::run(std::move(*planned), events != nullptr ? *events : sink, std::move(cancel));
  }

  // A report without a log file gives an empty list. A line that is not valid JSON makes the
  // parser throw, so a damaged log fails the test that reads it.
  static std::vector<Json> records(const Report& report) {
    std::vector<Json> out;
    if (!report.log_path()) return out;
    for (const auto& line : core_ops::testing::lines_of(*report.log_path())) out.push_back(Json::parse(line));
    return out;
  }
  // The rendered texts of the records with this key.
  static std::vector<std::string> texts(const Report& report, std::string_view msg_id) {
    std::vector<std::string> out;
    for (const auto& record : records(report))
      if (record.value("msg_id", "") == msg_id) out.push_back(record.value("msg", ""));
    return out;
  }
  // The label stands at the end of the rendered message, as in "Details: cancel". Matching the
  // colon and space as well keeps a longer label with the same ending from being taken for this
  // one.
  static std::vector<std::string> raw(const Report& report, std::string_view label) {
    std::vector<std::string> out;
    for (const auto& record : records(report)) {
      if (record.value("msg_id", "") == "log.raw" && record.value("msg", "").ends_with(": " + std::string(label)))
        out.push_back(record.value("raw", ""));
    }
    return out;
  }
  // The detail of the fatal record.
  static std::string fatal_detail(const Report& report) {
    // The first fatal record decides; a run without one gives an empty string, so this too can be
    // printed in any assertion message.
    for (const auto& record : records(report))
      if (record.value("lvl", "") == "fatal") return record.value("raw", "");
    return {};
  }

  // Members are initialised in this order, and the later ones use the earlier: `src` and `out`
  // need `dir`, `process` needs `clock`, and `make_env` reads `process`. Destruction runs
  // backwards, so the temporary folder goes last.
  TempDir dir;
  fs::path src = dir / "src";
  fs::path out = dir / "out";
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  std::shared_ptr<core_log::LogProcess> process =
      std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env());
  Env env = make_env(registry_from(small_buffer_defaults()));
  RecordingSink sink;
};

// The share of the new records follows the source's records; a join that leaves parity
// volumes behind gets records of its own.
TEST_F(ResplitRun, RecoveryShareOfTheNewFiles) {
  // `expected` is the percentage the run writes to its log. Three cases repeat the source's share
  // (3, 10 and 0). Records in blocks of another size lead to 3 instead of 10, and a source without
  // records whose parity volumes stay behind also leads to 3, with a warning.
  const struct {
    const char* name;
    Op op;
    std::uint8_t pct;
    std::uint32_t parity = 0;
    bool odd_blocks = false;  // records laid out in smaller blocks than the settings write
    std::string expected;
    std::vector<std::string> warnings = {};
  } cases[] = {
      {"join, 3 %", Op::Join, 3, 0, false, "3"},
      {"split, 10 %", Op::Split, 10, 0, false, "10"},
      {"split, records of no preset", Op::Split, 10, 0, true, "3"},
      {"split, no records", Op::Split, 0, 0, false, "0"},
      {"join, no records but parity volumes", Op::Join, 0, 2, false, "3",
       {"The source's recovery volumes (2) stay with the old volumes and don't fit the joined file. It is protected "
        "by a 3 % recovery record."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    // Slices of about 200 KB: in smaller ones every share plans the same record of the
    // smallest block, and the share cannot be told.
    const Shape larger = inspect::testing::shape(
        {file("a.bin", noise(300000, 1)), file("b.bin", noise(200000, 2)), file("c.bin", noise(100000, 3))},
        std::nullopt, c.pct);
    std::vector<fs::path> volumes;
    if (c.odd_blocks) {
      // Only the source is written with this registry, in record blocks of 4 KiB. The run itself
      // keeps the fixture's environment, where the block size is 64 KiB.
      const auto odd = registry_from(replaced(small_buffer_defaults(), "rec_block_size = { min = \"4 KiB\", max = \"16 MiB\", write = \"64 KiB\" }",
                                              "rec_block_size = { min = \"4 KiB\", max = \"16 MiB\", write = \"4 KiB\" }"));
      volumes = write_three(larger, scratch.path(), odd, 200000, 8192);
    } else {
      volumes = write_three(larger, scratch.path(), env.registry, 200000, 8192);
    }
    ASSERT_EQ(volumes.size(), 3U);
    std::vector<fs::path> parity_files;
    if (c.parity != 0) parity_files = inspect::testing::build_parity(volumes, "photos", c.parity, env);

    const auto report = run(request(c.op, volumes[0], out / "new.kstx"));
    ASSERT_TRUE(report.ok()) << failed_key(report) << " " << fatal_detail(report);
    // The share is read from the log, as the new files alone would only show whether there is a
    // record.
    EXPECT_EQ(raw(report, "recovery_pct"), std::vector<std::string>{c.expected});
    EXPECT_EQ(texts(report, "ops.verify_full"), std::vector<std::string>{"Files checked: 3"});
    std::vector<std::string> warned;
    for (const auto& notice : report.notices)
      if (notice.level == core_log::LogLevel::Warn) warned.push_back(notice.text);
    // The whole list is compared, so an unexpected warning fails the case just as a missing one
    // does.
    EXPECT_EQ(warned, c.warnings);

    const auto& created = created_of(report);
    if (c.op == Op::Join) {
      EXPECT_EQ(created.paths, std::vector<fs::path>{out / "new.kstx"});
    }
    for (const auto& path : created.paths) {
      // Each new file is checked for itself: the flag has to be set in all of them, or in none
      // when the expected share is 0.
      const auto tail = inspect::testing::tail_of(path);
      EXPECT_EQ((tail.flags & core_format::fixed::VolTail::kHasRecovery) != 0, c.expected != "0") << path;
    }
    // The source is read after the run, so this also shows that its volumes still open.
    const auto before = stream_of(volumes, env.registry);
    const auto after = stream_of(created.paths, env.registry);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing both streams, which hold
    // some 600000 bytes of binary content.
    EXPECT_TRUE(before == after) << "the stream changed";
    if (sys::testing::have_tool("b3sum")) {
      EXPECT_EQ(b3sum(before, dir / "before.bin"), b3sum(after, dir / "after.bin"));
    }
    // The source set, its parity files included, is only read.
    for (const auto& path : parity_files) EXPECT_TRUE(fs::exists(path)) << path;
    // Once the reported files are gone the folder has to be empty. That shows the run left nothing
    // it did not report, and it clears the folder for the next case.
    for (const auto& path : created.paths) fs::remove(path);
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
  }
}

// The other tests compare streams; this one compares whole files, including what the format adds
// around the stream. The 20000 bytes of content don't fit one volume of 12000, so the split has to
// give several files.
TEST_F(ResplitRun, SplitThenJoinGivesTheOriginalFileBack) {
  const auto original = write(inspect::testing::shape({file("a.bin", noise(20000, 4))}), src).front();
  const auto split = run(request(Op::Split, original, out / "photos.kstx"));
  ASSERT_TRUE(split.ok()) << failed_key(split);
  ASSERT_GT(created_of(split).paths.size(), 1U);
  fs::create_directories(dir / "joined");
  // The target is a folder this time, so the run has to work out the file name itself. It comes
  // out as photos.kstx, the name the split was asked for.
  const auto joined = run(request(Op::Join, created_of(split).paths.front(), dir / "joined"));
  ASSERT_TRUE(joined.ok()) << failed_key(joined);
  const fs::path result = dir / "joined" / "photos.kstx";
  EXPECT_EQ(created_of(joined).paths, std::vector<fs::path>{result});
  EXPECT_TRUE(read_file(result) == read_file(original)) << "the joined file differs from the original";
  if (sys::testing::have_tool("cmp")) {
    // With `-s` the tool prints nothing, so the check is whether a result came back at all, not
    // what text it holds.
    EXPECT_TRUE(sys::testing::command_output("cmp -s " + sys::testing::shell_quote(result.string()) + " " +
                                             sys::testing::shell_quote(original.string())));
  }
}

// Without the password a run can compare the streams but not test the entries: it logs
// `ops.verify_stream` and counts 0 entries as processed. With the password it logs
// `ops.verify_full` and counts 3. The files are delivered in both cases.
TEST_F(ResplitRun, EncryptedArchiveIsTestedOnlyWithItsPassword) {
  for (const bool with_password : {false, true}) {
    SCOPED_TRACE(with_password ? "with the password" : "without a password");
    TempDir scratch;
    Shape shape = three_volumes();
    shape.password = "tiny kettle";
    const auto volumes = write_three(shape, scratch.path());
    auto spec = request(Op::Split, volumes[0], out / "locked.kstx");
    if (with_password)
      spec.protect.password = std::make_shared<const core_crypto::Password>(*core_crypto::Password::create("tiny kettle"));
    const auto report = run(spec);
    ASSERT_TRUE(report.ok()) << failed_key(report) << " " << fatal_detail(report);
    EXPECT_EQ(texts(report, "ops.verify_stream").size(), with_password ? 0U : 1U);
    EXPECT_EQ(texts(report, "ops.verify_full"),
              with_password ? std::vector<std::string>{"Files checked: 3"} : std::vector<std::string>{});
    EXPECT_EQ(report.summary.processed, with_password ? 3U : 0U);
    const auto& created = created_of(report);
    ASSERT_FALSE(created.paths.empty());
    for (const auto& path : created.paths) EXPECT_TRUE(fs::exists(path)) << path;
    // Reading the stream takes no password, so the comparison works the same way in both rounds.
    EXPECT_TRUE(stream_of(volumes, env.registry) == stream_of(created.paths, env.registry));
    for (const auto& path : created.paths) fs::remove(path);
  }
}

TEST_F(ResplitRun, ParityVolumesOfTheSource) {
  const auto volumes = write_three(three_volumes(), src);
  // The parity volumes are built once for both cases. That works because a run only reads its
  // source, so the second case finds the same set as the first.
  inspect::testing::build_parity(volumes, "photos", 2, env);
  const struct {
    const char* name;
    bool explicit_zero;
    std::vector<std::string> written;
    std::vector<std::string> warnings;
    std::size_t parity_outputs;
  } cases[] = {
      {"carried over", false, {"Recovery volumes written: 2"}, {}, 2},
      {"dropped on request", true, {}, {"The source's recovery volumes (2) don't fit the new volumes, and no new ones were made."}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = request(Op::Split, volumes[0], out / "moved.kstx");
    // The spec's parity settings are otherwise left alone. Marked as explicit, they mean that no
    // recovery volumes are wanted; unmarked, they let the run carry over the source's two.
    spec.deliver.parity_explicit = c.explicit_zero;
    const auto report = run(spec);
    ASSERT_TRUE(report.ok()) << failed_key(report) << " " << fatal_detail(report);
    EXPECT_EQ(texts(report, "ops.parity_written"), c.written);
    EXPECT_EQ(texts(report, "ops.parity_from_source"),
              c.explicit_zero ? std::vector<std::string>{}
                              : std::vector<std::string>{"Recovery volumes carried over from the source: 2"});
    std::vector<std::string> warned;
    for (const auto& notice : report.notices)
      if (notice.level == core_log::LogLevel::Warn) warned.push_back(notice.text);
    EXPECT_EQ(warned, c.warnings);

    const auto& created = created_of(report);
    // The iterator arithmetic below needs at least as many paths as parity files, and the strict
    // comparison also demands at least one volume before them.
    ASSERT_GT(created.paths.size(), c.parity_outputs);
    // Parity files stand after the volumes in the list, so with two of them the last two paths
    // must be moved.001.kstr and moved.002.kstr, in that order.
    std::vector<fs::path> tail(created.paths.end() - static_cast<std::ptrdiff_t>(c.parity_outputs), created.paths.end());
    std::vector<fs::path> expected;
    for (std::size_t j = 0; j < c.parity_outputs; ++j)
      expected.push_back(out / ("moved.00" + std::to_string(j + 1) + ".kstr"));
    EXPECT_EQ(tail, expected);
    // `volumes` leaves the parity files out: the volumes plus two parity files have to add up to
    // the number of paths.
    EXPECT_EQ(created.volumes + c.parity_outputs, created.paths.size());
    for (const auto& path : created.paths) fs::remove(path);
  }
}

// A sink that sets the cancel flag once the copy has moved some bytes.
class CancelMidCopy final : public EventSink {
 public:
  // Copies of a token share one flag, so cancelling the copy held here reaches the run that was
  // given another.
  explicit CancelMidCopy(CancelToken cancel) : cancel_(std::move(cancel)) {}
  void event(const Event& event) override {
    if (const auto* progress = std::get_if<event::Progress>(&event); progress && progress->done > 0) {
      // Counts the progress events that come with bytes done. A count of 1 at the end means that
      // no further piece was reported once the flag was set.
      ++pieces;
      cancel_.cancel();
    }
  }
  int pieces = 0;

 private:
  CancelToken cancel_;
};

TEST_F(ResplitRun, FailuresLeaveNothingBehind) {
  // Three pieces of the copy buffer.
  const auto volumes = write(inspect::testing::shape({file("a.bin", noise(150000, 5))}, 65536, 5), src);
  const auto listing = names_in(src);
  // For a failed run `key` is the message id and `detail` the raw text of the fatal record. A
  // cancelled run has no key, and its detail is looked for in the "cancel" record.
  const struct {
    const char* name;
    fs::path target;
    std::function<Report()> go;
    std::string key;
    std::string detail;
    bool cancelled = false;
  } cases[] = {
      {"cancel during the copy", out / "photos.kstx",
       [&] {
         // The sink and the run must get the same token; with two separate ones the copy would go
         // through to the end.
         CancelToken cancel;
         CancelMidCopy events(cancel);
         auto report = run(request(Op::Join, volumes[0], out / "photos.kstx"), {}, &events, cancel);
         EXPECT_EQ(events.pieces, 1);
         return report;
       },
       "", "скасовано", true},
      {"a damaged new record", out / "photos.kstx",
       [&] {
         RunSeams seams;
         seams.after_copy = [](const std::vector<fs::path>& temporaries) {
           ASSERT_EQ(temporaries.size(), 1U);
           const auto tail = inspect::testing::tail_of(temporaries[0]);
           ASSERT_GT(tail.recovery_len, 100U);
           // The record follows the stream slice, so half its length past `slice_len` lands in the
           // middle of it. The stream stays intact, and only the check of the record can notice
           // the change.
           inspect::testing::flip(temporaries[0], tail.slice_len + tail.recovery_len / 2);
         };
         return run(request(Op::Join, volumes[0], out / "photos.kstx"), seams);
       },
       "ops.verify_failed", "запис відновлення нового тому"},
      {"a stream that reads back differently", out / "photos.kstx",
       [&] {
         RunSeams seams;
         // Byte 10 of the second volume lies within its share of the stream, so here it is the
         // comparison of the stream hash that fails. The 150000 bytes of content need far more
         // than two volumes of 12000, so index 1 exists.
         seams.after_copy = [](const std::vector<fs::path>& temporaries) { inspect::testing::flip(temporaries[1], 10); };
         return run(request(Op::Split, volumes[0], out / "photos.kstx"), seams);
       },
       "ops.verify_failed", "хеш потоку L не збігся"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = c.go();
    if (c.cancelled) {
      EXPECT_TRUE(std::holds_alternative<status::Cancelled>(report.status));
      // One record, holding the text of the error the stop surfaced as.
      EXPECT_EQ(raw(report, "cancel"), (std::vector<std::string>{c.detail}));
    } else {
      EXPECT_EQ(failed_key(report), c.key);
      EXPECT_EQ(fatal_detail(report), c.detail);
    }
    // The source folder is compared by its list of names, taken before the first case; the target
    // folder must be empty after each case.
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
    EXPECT_EQ(names_in(src), listing);
  }
}

TEST_F(ResplitRun, FullDiskLeavesNothingBehind) {
  // Where the mount is not possible, for lack of root or because the system refuses it, the test
  // is skipped and not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const auto volumes = write(three_volumes(), src);
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // Unmounts on every way out of the test, a failed ASSERT included, and before the fixture
  // deletes its folder. MNT_DETACH takes the mount out of the tree even while something still uses
  // it.
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};

  // A full disk is a failure of its own kind (the figures come from the test's machine).
  const auto report = run(request(Op::Join, volumes[0], small / "photos.kstx"));
  EXPECT_EQ(failed_key(report), "error.no_space_reserve");
  const auto* failed = std::get_if<status::Failed>(&report.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->kind, FailKind::NoSpace);
  EXPECT_EQ(names_in(small), std::vector<std::string>{});
}

// Re-splitting onto the source's own names replaces them; undo brings them back, and a commit
// that fails halfway loses none of them, even when the stash cannot take them.
TEST_F(ResplitRun, SplitInPlaceAndUndo) {
  const auto original = write_three(three_volumes(), src);
  // Names alone would not do here: the new volumes take over names of the source, so the contents
  // have to be compared too.
  const auto before = core_ops::testing::contents_of(src);

  const auto report = run(request(Op::Split, original[0]));
  ASSERT_TRUE(report.ok()) << failed_key(report) << " " << fatal_detail(report);
  // Without this check the undo test below would also pass if the split had changed nothing.
  EXPECT_NE(core_ops::testing::contents_of(src), before);

  OpSpec undo;
  // The request names no run; it takes back the split just made.
  undo.op = Op::Undo;
  auto planned = plan::plan(undo, env);
  ASSERT_TRUE(planned);
  // This run does not go through the fixture's `run`, so the clock has to be moved on by hand.
  clock->advance(std::chrono::seconds(1));
  const auto undone = plan::run(std::move(*planned), sink, CancelToken());
  ASSERT_TRUE(undone.ok()) << failed_key(undone);
  EXPECT_EQ(core_ops::testing::contents_of(src), before);

  // The new environment limits the stash to 1 KiB, far less than the source set needs. `SetUp`
  // changed only the old environment, so the folders have to be set again.
  env = make_env(registry_from(small_buffer_defaults("1 KiB")));
  env.log_root = dir / "logs";
  env.undo_dir = dir / "undo";
  RunSeams seams;
  // Indexes start at 0: the first move goes through and the second reports an I/O error. The
  // commit therefore has one finished move to take back before the folder matches its earlier
  // contents.
  seams.commit.replace.fail_move = [](std::size_t index, const files::Move&) {
    return index == 1 ? std::make_error_code(std::errc::io_error) : std::error_code();
  };
  const auto failed = run(request(Op::Split, original[0]), seams);
  EXPECT_EQ(failed_key(failed), "error.target_unavailable");
  EXPECT_EQ(core_ops::testing::contents_of(src), before);
}

}  // namespace
}  // namespace core_ops::resplit
