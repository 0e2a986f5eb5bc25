/*
 * Runs list, test, info and repair planning against real archives in a scratch folder, and checks
 * the reports, notices, log records and progress events. Most tests build an archive, damage a
 * chosen part of it, then plan and run an operation through the fixture's helpers, which share one
 * environment. Expected values come from a separate source where possible: a second reader, file
 * sizes on disk or the sizes of the input. The tests outside the fixture cover warning records and
 * the worker count, which need no archive.
 */
#include "core-ops/inspect/inspect.hpp"

#include "core-format/archive_fixture.hpp"
#include "core-format/writer_test_support.hpp"
#include "core-ops/inspect/test_archives.hpp"
#include "core-ops/unlock.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <numeric>

namespace core_ops::inspect {
namespace {

namespace fs = std::filesystem;
namespace fixture = core_format::fixture;
using Json = nlohmann::json;
using testing::Bytes;
using testing::file;
using testing::noise;
using testing::RecordingSink;
using testing::Shape;

// The embedded tables with eight cores, so the number of entries is what limits the workers.
registry::Registry eight_cores() {
  // Edits the text of the defaults before loading, so the replaced string must match the embedded
  // table exactly.
  auto loaded = core_ops::testing::registry_with(
      core_ops::testing::replaced(std::string(registry::embedded::defaults()), "cores = 2", "cores = 8"),
      std::string(registry::embedded::messages_uk()));
  loaded.localize("en");
  return loaded;
}

const std::vector<std::string_view> kAllOps = {"list", "test", "info", "repair"};

// Any name but the first three means repair, so callers must take names from kAllOps.
Op op_named(std::string_view name) {
  if (name == "list") return Op::List;
  if (name == "test") return Op::Test;
  if (name == "info") return Op::Info;
  return Op::Repair;
}

// A foreign reader that lists a folder and a file for any archive.
class ListingReader final : public foreign::ForeignReader {
 public:
  foreign::Result<std::vector<foreign::ForeignItem>> list(const fs::path&, std::string_view,
                                                          const core_crypto::Password*) const override {
    // The third item carries a skip reason, so its row must come out as not ok; the other two must
    // be ok. Only the second has a time, which shows that a missing time stays missing.
    return std::vector<foreign::ForeignItem>{{std::nullopt, "docs", 0, std::nullopt, true, false},
                                             {123, "docs/a.txt", 42, std::nullopt, false, false},
                                             {std::nullopt, "../evil", 7, "warn.path_unsafe", false, false}};
  }
  foreign::Result<std::uint64_t> read(const fs::path&, std::string_view, const core_crypto::Password*, std::size_t,
                                      foreign::ByteSink&) const override {
    // The calls other than list answer unavailable, so a listing that tried to read or extract
    // data would fail.
    return sys::fail(foreign::ForeignError::unavailable());
  }
  foreign::Result<void> extract(const fs::path&, std::string_view, const core_crypto::Password*,
                                std::span<const std::size_t>, std::uint64_t, const foreign::Consumer&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
  [[nodiscard]] bool can_create() const override { return false; }
  foreign::Result<foreign::CreateOutcome> create(const foreign::ForeignCreate&, std::span<const foreign::ForeignNewEntry>,
                                                 const foreign::CreateSources&, foreign::Output&) const override {
    return sys::fail(foreign::ForeignError::unavailable());
  }
};

class InspectTest : public ::testing::Test {
 protected:
  // Uses `process` and `dir`, so both must exist before the first environment is made. Logs and
  // undo data go under the scratch folder.
  Env make_env(registry::Registry registry) {
    auto made = Env::create(std::move(registry), "0.3.3", process);
    made.log_root = dir / "logs";
    made.undo_dir = dir / "undo";
    made.localize("en");
    return made;
  }

  OpSpec request(Op op, std::vector<fs::path> sources, std::optional<std::string> password = std::nullopt) const {
    OpSpec spec;
    spec.op = op;
    spec.what.sources = std::move(sources);
    // The result of create() is dereferenced unchecked, so a test must pass a password that it
    // accepts.
    if (password) spec.protect.password = std::make_shared<const core_crypto::Password>(*core_crypto::Password::create(*password));
    return spec;
  }

  // Plans and runs in one go with the environment as it is at the call, so a test may swap `env`
  // first. A request that cannot be planned is recorded as a failure and gives an empty report, so
  // the test goes on to its own checks.
  Report run(const OpSpec& spec, RecordingSink& sink, CancelToken cancel = {}) {
    auto planned = plan::plan(spec, env);
    if (!planned) {
      ADD_FAILURE() << "not planned: " << planned.error().front().notice.msg_id;
      return Report{};
    }
    return plan::run(std::move(*planned), sink, std::move(cancel));
  }
  // For tests that look only at the report: the events go to a sink that is thrown away.
  Report run(Op op, const fs::path& path) {
    RecordingSink sink;
    return run(request(op, {path}), sink);
  }

  // The texts of the log's raw records with this label.
  static std::vector<std::string> raw_records(const Report& report, std::string_view label) {
    // A report without a log gives an empty list, so a comparison with expected records then fails
    // instead of crashing.
    std::vector<std::string> texts;
    if (!report.log_path()) return texts;
    for (const auto& line : core_ops::testing::lines_of(*report.log_path())) {
      const auto record = Json::parse(line);
      const std::string msg = record.value("msg", "");
      // The label is matched as the end of the message after a colon and a space, so a longer word
      // ending in the same letters does not count.
      if (record.value("msg_id", "") == "log.raw" && msg.ends_with(": " + std::string(label))) {
        texts.push_back(record.value("raw", ""));
      }
    }
    return texts;
  }

  // Order and repeats are kept, so comparing with a one-element list also proves that nothing else
  // was reported.
  static std::vector<std::string> ids_of(const std::vector<Notice>& notices) {
    std::vector<std::string> ids;
    for (const auto& notice : notices) ids.push_back(notice.msg_id);
    return ids;
  }

  std::uint8_t exit_code(const Report& report) const { return report.exit_code(env.registry.defaults().cli.exit); }

  std::vector<fs::path> write(const Shape& shape) { return testing::write_archive(dir.path(), shape, env.registry); }

  // The fixture's archive written to `name` in the scratch folder.
  fs::path write_fixture(const std::string& name, const fixture::Built& built) {
    const auto path = dir / name;
    // Only the first volume is written, so the fixture's archive has to fit in one.
    testing::write_bytes(path, built.volumes.at(0));
    return path;
  }

  // Members are initialised in the order they are declared: `process` takes the clock, and `env`
  // takes the folder and the process, so `env` must stay last.
  core_ops::testing::TempDir dir;
  // A clock set by hand keeps the time in the logs the same on each run.
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  std::shared_ptr<core_log::LogProcess> process =
      std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env());
  Env env = make_env(eight_cores());
};

// ---- Planning

TEST_F(InspectTest, PlanningOfEachOperation) {
  const auto zip = dir / "photos.zip";
  // The length is given so the prefix is exactly 4 bytes; with 60 zeros the file has 64. There is
  // no real archive behind it, so the rows must come from ListingReader.
  core_ops::testing::write_file(zip, std::string("PK\x03\x04", 4) + std::string(60, '\0'));
  env = Env::with_foreign(env, std::make_shared<ListingReader>());

  // 500,000 bytes of noise at 200,000 a volume need at least three volumes, so there is a second
  // one to remove with others left on both sides.
  const auto volumes = write(testing::shape({file("a.bin", noise(500'000, 1))}, 200'000, 0, "set"));
  ASSERT_GE(volumes.size(), 3U);
  // Parity is built while every volume is there; only then is one removed, so the parity set still
  // lists the full set.
  testing::build_parity(volumes, "set", 1, env);
  fs::remove(volumes[1]);

  for (const auto name : kAllOps) {
    SCOPED_TRACE(name);
    const Op op = op_named(name);
    // A request without sources must give the same single usage issue for each operation, before
    // any file is looked at.
    auto nothing = plan::plan(request(op, {}), env);
    ASSERT_FALSE(nothing);
    ASSERT_EQ(nothing.error().size(), 1U);
    EXPECT_EQ(nothing.error()[0].notice.msg_id, "ops.nothing_to_do");
    EXPECT_EQ(nothing.error()[0].kind, FailKind::Usage);

    auto foreign_file = plan::plan(request(op, {zip}), env);
    if (op == Op::List) {
      ASSERT_TRUE(foreign_file);
      // The plan is checked before the run below, which moves it away.
      EXPECT_EQ(std::get<InspectPlan>(foreign_file->kind), (InspectPlan{zip, {zip}, "zip"}));
      RecordingSink sink;
      const auto report = plan::run(std::move(*foreign_file), sink, CancelToken{});
      EXPECT_TRUE(report.ok());
      const auto* list = std::get_if<output::List>(&report.output);
      ASSERT_NE(list, nullptr);
      // The second row shows each source value in its place: size 42, stored 0 and time 123. The
      // unsafe path is listed as it stands and only marked.
      EXPECT_EQ(list->entries(), (std::vector<ListEntry>{{"docs", "dir", 0, 0, std::nullopt, true},
                                                         {"docs/a.txt", "file", 42, 0, 123, true},
                                                         {"../evil", "file", 7, 0, std::nullopt, false}}));
    } else {
      // Test, info and repair do not take foreign archives, so they are refused while planning
      // rather than in the run.
      ASSERT_FALSE(foreign_file);
      EXPECT_EQ(foreign_file.error().front().notice.msg_id, "ops.foreign_unavailable");
      EXPECT_EQ(foreign_file.error().front().kind, FailKind::NotSupported);
    }

    // The first volume of a set whose second volume is missing.
    auto partial_set = plan::plan(request(op, {volumes[0]}), env);
    if (op == Op::Repair) {
      ASSERT_TRUE(partial_set) << partial_set.error().front().notice.msg_id;
      // The plan names all volumes, the removed one included, because they come from the parity
      // set and not from the folder.
      EXPECT_EQ(std::get<InspectPlan>(partial_set->kind), (InspectPlan{volumes[0], volumes, std::nullopt}));
    } else if (partial_set) {
      // Without the parity set the first volume stands alone.
      EXPECT_EQ(std::get<InspectPlan>(partial_set->kind).volumes, std::vector<fs::path>{volumes[0]});
    }
  }
}

TEST_F(InspectTest, AFailingForeignListingFailsTheRun) {
  const auto zip = dir / "photos.zip";
  core_ops::testing::write_file(zip, std::string("PK\x03\x04", 4) + std::string(60, '\0'));
  // Planning succeeds because the format is recognised from the file; the failure comes only when
  // the run asks the reader for the list.
  const auto report = run(Op::List, zip);  // the environment's reader has no formats
  const auto* failed = std::get_if<status::Failed>(&report.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->kind, FailKind::NotSupported);
  EXPECT_TRUE(std::holds_alternative<output::None>(report.output));
}

TEST_F(InspectTest, ExistingFilesKeepsRegularFilesAndLinksToThemInOrder) {
  const auto a = dir / "a";
  const auto b = dir / "b";
  core_ops::testing::write_file(a, "x");
  core_ops::testing::write_file(b, "y");
  fs::create_symlink(b, dir / "to_b");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_directory(dir / "folder");
  // The missing path, the folder and the dangling link drop out. The link to b stays under its own
  // name and in its own place, although b itself is already in the list.
  EXPECT_EQ(existing_files({b, dir / "missing", dir / "folder", dir / "dangling", dir / "to_b", a}),
            (std::vector<fs::path>{b, dir / "to_b", a}));
}

// ---- List

TEST_F(InspectTest, ListGivesOneRowPerEntryAsTheIndexHasIt) {
  fixture::Options options;
  // The second entry is of a kind this version does not know; the last lies outside the data.
  options.edit_entries = [](std::vector<core_format::index::Entry>& entries) {
    // A value outside the enum makes the second entry one that needs a newer version; its row must
    // say unknown.
    entries[1].kind = static_cast<core_format::index::EntryKind>(9);
    // One entry gets a time of its own, so a row that took its neighbour's time would be noticed.
    entries[2].mtime = 77;
  };
  // Taking one from the data region leaves the end of the last entry outside it, which counts as
  // one damaged entry.
  options.edit_trailer = [](core_format::Trailer& t) { t.data_region->second -= 1; };
  const auto built = fixture::Builder(options).build(
      {{"a.txt", fixture::content(3000, 1)}, {"b.txt", fixture::content(100, 2)}, {"c.txt", fixture::content(5000, 3)},
       {"d.txt", fixture::content(7000, 4)}});
  const auto path = write_fixture("list.kstx", built);

  const auto report = run(Op::List, path);
  // The newer kind alone would leave the listing ok; the damaged last entry makes it partial.
  EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status)) << "a damaged entry";
  const auto* list = std::get_if<output::List>(&report.output);
  ASSERT_NE(list, nullptr);

  const core_ops::NoPassword unlocker;
  // A second reader over the same bytes in memory gives the decoded index to compare with, while
  // the listing walks the plain one.
  auto reader = core_format::ArchiveReader::open(fixture::sources_of(built.volumes), unlocker, env.registry);
  ASSERT_TRUE(reader) << reader.error().display();
  const auto& entries = reader->index().entries;
  const auto rows = list->entries();
  ASSERT_EQ(rows.size(), entries.size());
  const std::vector<std::string> kinds = {"file", "unknown", "file", "file"};
  // The second entry is not ok because of its kind, the fourth because of its place.
  const std::vector<bool> ok = {true, false, true, false};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& row = rows[i];
    EXPECT_EQ(row.path, entries[i].name);
    EXPECT_EQ(row.kind, kinds[i]);
    EXPECT_EQ(row.ok, ok[i]);
    EXPECT_EQ(row.size, entries[i].size);
    EXPECT_EQ(row.stored, entries[i].stored_len());
    EXPECT_EQ(row.mtime, entries[i].mtime);
  }
  // Guards the comparison above against passing with zeros on both sides.
  EXPECT_GT(rows[0].stored, 0U);
  EXPECT_EQ(rows[2].mtime, 77);

  // One warning: an entry needs a newer version, so the hint; the raw record in full.
  EXPECT_EQ(ids_of(report.notices), std::vector<std::string>{"hint.update_required"});
  // Both counts are in the raw record, although the notice mentions only the update.
  EXPECT_EQ(raw_records(report, "open"), std::vector<std::string>{"EntriesSkipped { needs_newer: 1, damaged: 1 }"});
}

TEST_F(InspectTest, ListOfNestedEntriesJoinsTheirNames) {
  // The file is stored under its parent folder, so the row has to join the two names. The link's
  // target must not appear in its path.
  const auto volumes = write(testing::shape({testing::dir("docs"), file("a.txt", noise(10, 1), "docs"),
                                             testing::symlink("link", "docs/a.txt"), file("b.bin", {})}));
  const auto report = run(Op::List, volumes[0]);
  EXPECT_TRUE(report.ok());
  const auto* list = std::get_if<output::List>(&report.output);
  ASSERT_NE(list, nullptr);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& row : list->entries()) rows.emplace_back(row.path, row.kind);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"docs", "dir"}, {"docs/a.txt", "file"}, {"link", "symlink"}, {"b.bin", "file"}}));
  EXPECT_TRUE(report.notices.empty());
}

// ---- Test

TEST_F(InspectTest, TestFindsTheFlippedEntryAndGoesOn) {
  const auto volumes = write(testing::shape({file("one.bin", noise(70'000, 1)), file("two.bin", noise(90'000, 2)),
                                             file("three.bin", noise(50'000, 3))}));
  {
    const core_ops::NoPassword unlocker;
    auto set = files::open_set(volumes);
    ASSERT_TRUE(set);
    auto reader = core_format::ArchiveReader::open(std::move(*set), unlocker, env.registry);
    ASSERT_TRUE(reader);
    // This reader only serves to find where the second entry's bytes lie. Changing a byte in the
    // middle of them leaves the index sound, so opening gives no warning.
    const auto& two = reader->index().entries.at(1);
    testing::flip(volumes[0], two.data_off + two.stored_len() / 2);
  }
  RecordingSink sink;
  const auto report = run(request(Op::Test, {volumes[0]}), sink);
  // Opening found nothing wrong, so the partial status comes from the failed entry alone.
  EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
  // Three entries tried and one bad: the entry after the damaged one was tested too. The archive
  // has no recovery records, so that list is empty.
  EXPECT_EQ(report.output, Output(output::Tested{3, 1, {}}));
  ASSERT_EQ(report.notices.size(), 1U);
  EXPECT_EQ(report.notices[0].level, core_log::LogLevel::Error);
  EXPECT_EQ(report.notices[0].entry, "two.bin");
  EXPECT_NE(report.notices[0].text.find("two.bin"), std::string::npos) << report.notices[0].text;
  EXPECT_EQ(report.summary.errors, 1U);
  // Eight cores would allow more workers, but three entries limit them to three.
  EXPECT_LE(sink.worker_threads(), 3U);
  EXPECT_GE(sink.worker_threads(), 1U);

  // Progress: a first event at 0, then one per sound entry, up to the plain bytes of both.
  const auto progress = sink.progress();
  ASSERT_EQ(progress.size(), 3U);
  EXPECT_EQ(progress[0].done, 0U);
  // The total counts all three files, the bad one included: 70,000 + 90,000 + 50,000.
  EXPECT_EQ(progress[0].total, 210'000U);
  std::vector<std::uint64_t> done;
  // Workers may finish in any order, so the largest value is taken and not the last. It is 70,000
  // + 50,000: the bad entry adds nothing.
  for (std::size_t i = 1; i < progress.size(); ++i) done.push_back(progress[i].done);
  EXPECT_EQ(*std::max_element(done.begin(), done.end()), 120'000U);
  EXPECT_EQ(sink.steps(), std::vector<std::string>{"step.run"});
}

TEST_F(InspectTest, TestOfAnArchiveWithoutFilesRunsOneWorker) {
  const auto volumes = write(testing::shape({testing::dir("empty")}));
  RecordingSink sink;
  const auto report = run(request(Op::Test, {volumes[0]}), sink);
  EXPECT_TRUE(report.ok());
  // A folder has no data to verify, so no entry is counted.
  EXPECT_EQ(report.output, Output(output::Tested{0, 0, {}}));
  // Zero entries still give one worker, the lower limit of the count.
  EXPECT_EQ(worker_count(0, env.registry, 16), 1U);
  // Only the opening event at 0 is sent, since no entry follows it.
  EXPECT_EQ(sink.progress().size(), 1U);
}

TEST_F(InspectTest, CancelAtTheFirstProgressTestsNothing) {
  const auto volumes = write(testing::shape({file("one.bin", noise(1000, 1)), file("two.bin", noise(1000, 2))}));
  RecordingSink sink;
  const CancelToken cancel;
  // The sink and the run get the same token, so the sink's cancel at the first event reaches the
  // run before any entry is done.
  sink.cancel_on_progress = cancel;
  const auto report = run(request(Op::Test, {volumes[0]}), sink, cancel);
  EXPECT_TRUE(std::holds_alternative<status::Cancelled>(report.status));
  // A cancelled test gives no counts at all, rather than counts of zero.
  EXPECT_EQ(report.output, Output(output::None{}));
  EXPECT_EQ(sink.progress().size(), 1U) << "no entry was tested";
  EXPECT_TRUE(report.summary.cancelled);
}

TEST_F(InspectTest, DamageInTheFirstVolumesRecordIsAWarningAboutVolumeZero) {
  const auto volumes =
      write(testing::shape({file("data.bin", noise(450'000, 4))}, 200'000, 5));
  ASSERT_GE(volumes.size(), 2U);
  // The tail tells where the recovery data begins and how long it is; without any, the damage
  // below would hit nothing.
  const auto tail = testing::tail_of(volumes[0]);
  ASSERT_GT(tail.recovery_len, 0U);
  // Half the recovery length past the end of the slice is the middle of the recovery data, so the
  // entry's own bytes stay intact.
  testing::flip(volumes[0], tail.slice_len + tail.recovery_len / 2);

  const auto report = run(Op::Test, volumes[0]);
  EXPECT_TRUE(report.ok()) << "damaged recovery blocks only warn";
  const auto* tested = std::get_if<output::Tested>(&report.output);
  ASSERT_NE(tested, nullptr);
  EXPECT_EQ(tested->entries, 1U);
  EXPECT_EQ(tested->bad, 0U);
  // One state per volume, the sound ones included; only the damaged one raises a notice.
  ASSERT_EQ(tested->recovery.size(), volumes.size());
  EXPECT_EQ(tested->recovery[0].damaged_blocks, 1U);
  // Testing only checks: the damaged block is counted but not repaired.
  EXPECT_EQ(tested->recovery[0].repaired_blocks, 0U);
  ASSERT_EQ(report.notices.size(), 1U);
  EXPECT_EQ(report.notices[0].msg_id, "recovery.damaged");
  // Volumes are counted from zero and the number is given as text.
  EXPECT_EQ(report.notices[0].entry, "0");
  EXPECT_EQ(report.notices[0].text, "Damaged blocks: 1");
  EXPECT_NE(testing::read_bytes(volumes[0]).size(), 0U);
}

// Damage the reader works around is no sound archive: the test ends partial and says why.
TEST_F(InspectTest, TestOfAnArchiveOpenedAroundDamageIsPartial) {
  struct Case {
    std::string name;
    fixture::Options options;
    std::function<void(fixture::Built&)> damage;
    std::string record;
    // The entries left after opening: 8 of the 9 when one record is unreadable, all 9 when the
    // index copy is used.
    std::size_t listed;
  };
  fixture::Options unreadable;
  // An id no entry may have makes the record unreadable; the index is hashed after the edit.
  unreadable.edit_entries = [](std::vector<core_format::index::Entry>& entries) {
    // The edit is made before hashing, so the index passes its checksum and only this record is
    // lost.
    entries[4].entry_id = core_format::index::kIndexId;
  };
  fixture::Options with_copy;
  // The copy is left intact, so damage to the main index loses no entries.
  with_copy.index_copy = true;
  const std::vector<Case> cases{
      {"one unreadable index record", unreadable, [](fixture::Built&) {},
       "EntriesSkipped { needs_newer: 0, damaged: 1 }", 8},
      {"opened from the index copy", with_copy,
       [](fixture::Built& built) { built.volumes[0][built.index_off + 3] ^= 0x5A; },
       "UsedIndexCopy { detail: \"Index: контрольна сума не збіглася\" }", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, fixture::ByteVec>> files;
    // A different seed for each file gives them different contents, 500 bytes each.
    for (int i = 0; i < 9; ++i) files.emplace_back("f" + std::to_string(i), fixture::content(500, static_cast<std::uint32_t>(i)));
    auto built = fixture::Builder(c.options).build(files);
    // Runs after the archive is built, so checksums already written no longer match the changed
    // byte.
    c.damage(built);
    const auto path = write_fixture("damaged.kstx", built);

    const auto tested = run(Op::Test, path);
    EXPECT_TRUE(std::holds_alternative<status::Partial>(tested.status));
    EXPECT_EQ(exit_code(tested), env.registry.defaults().cli.exit.partial);
    // The line above ties the code to the settings; this one pins the embedded value to 1.
    EXPECT_EQ(exit_code(tested), 1U);
    EXPECT_EQ(ids_of(tested.notices), std::vector<std::string>{"error.damaged"});
    EXPECT_EQ(raw_records(tested, "open"), std::vector<std::string>{c.record});
    const auto* counts = std::get_if<output::Tested>(&tested.output);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts->entries, c.listed);
    // The entries that remain are sound, so the partial status comes from the opening warning and
    // not from a failed entry.
    EXPECT_EQ(counts->bad, 0U);

    // Listing shows what it can; only damaged records make it partial.
    const auto listed = run(Op::List, path);
    const auto* rows = std::get_if<output::List>(&listed.output);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->count(), c.listed);
    // A count of 8 marks the case with a lost record. With all 9 listed from the copy the listing
    // is not partial, although the test of the same archive is.
    EXPECT_EQ(std::holds_alternative<status::Partial>(listed.status), c.listed == 8);
    EXPECT_EQ(ids_of(listed.notices), std::vector<std::string>{"error.damaged"});
    // Both cases write to the same name, so the file is removed before the next one.
    fs::remove(path);
  }
}

TEST(InspectWarnings, EachWarningInTheRecordNotation) {
  namespace w = core_format::error::open_warning;
  // The raw strings hold the records exactly as logged: a quote inside a detail gets a backslash,
  // and a real line break becomes a backslash and an n.
  const std::vector<std::pair<core_format::OpenWarning, std::string>> cases{
      {w::UsedIndexCopy{"bad \"sum\""}, R"(UsedIndexCopy { detail: "bad \"sum\"" })"},
      {w::VolTailIgnored{}, "VolTailIgnored"},
      {w::VolumeCountMismatch{3, 2}, "VolumeCountMismatch { trailer: 3, found: 2 }"},
      {w::EntriesSkipped{2, 0}, "EntriesSkipped { needs_newer: 2, damaged: 0 }"},
      {w::SealedHeaderUnreadable{"line\nbreak"}, R"(SealedHeaderUnreadable { detail: "line\nbreak" })"},
  };
  for (const auto& [warning, text] : cases) EXPECT_EQ(warning_record(warning), text);
}

// ---- Workers

TEST(InspectWorkers, CountOverEntriesSettingsAndFreeMemory) {
  // Two chunks of 2^20 bytes are 2 MiB. At 63 the doubled size would be 2^64, one more than fits,
  // so the result stays at the maximum; 200 is beyond any shift and ends the same way.
  EXPECT_EQ(worker_need(20), 2U << 20);
  EXPECT_EQ(worker_need(0), 2U);
  EXPECT_EQ(worker_need(63), UINT64_MAX);
  EXPECT_EQ(worker_need(200), UINT64_MAX);
  struct Case {
    std::uint64_t entries;
    // Zero sets no limit of its own, so cores, entries and memory decide.
    std::uint64_t max;
    std::string ram_free;
    std::uint64_t workers;
  };
  // Eight cores; the workers may take half the free memory (a whole percent of it at a time),
  // 2 MiB each: 9 MiB free make room for two.
  const std::vector<Case> cases{
      {100, 0, "4 GiB", 8},  {3, 0, "4 GiB", 3},  {0, 0, "4 GiB", 1},     {100, 2, "4 GiB", 2},
      {1, 2, "4 GiB", 1},    {100, 0, "9 MiB", 2}, {100, 0, "13 MiB", 3}, {100, 0, "1 MiB", 1},
      {100, 1, "8 MiB", 1},  {5, 6, "4 GiB", 5},
  };
  // With 13 MiB free about 6.5 MiB may be used, room for three workers. With 1 MiB free there is
  // no room for even one, yet one still runs. A limit of 6 with 5 entries gives 5.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.entries << " entries, max " << c.max << ", free " << c.ram_free);
    auto defaults = std::string(registry::embedded::defaults());
    defaults = core_ops::testing::replaced(defaults, "cores = 2", "cores = 8");
    defaults = core_ops::testing::replaced(defaults, "ram_free = \"4 GiB\"", "ram_free = \"" + c.ram_free + "\"");
    // The pattern takes in the comment after the value, spaces included, so that it matches the
    // workers' setting and no other line that starts with max.
    defaults = core_ops::testing::replaced(defaults, "max = 0                               # 0: every",
                                           "max = " + std::to_string(c.max) + " # 0: every");
    const auto registry = core_ops::testing::registry_with(defaults, std::string(registry::embedded::messages_uk()));
    // The 20 stands for chunks of 2^20 bytes, which gives the 2 MiB per worker used in the table.
    EXPECT_EQ(worker_count(c.entries, registry, 20), c.workers);
  }
}

// ---- Info

TEST_F(InspectTest, InfoDescribesAnArchiveMadeWithKnownOptions) {
  Shape shape = testing::shape(
      {testing::dir("d"), file("a.bin", noise(300'000, 1), "d"), file("b.bin", noise(100'000, 2))}, 200'000, 5, "album");
  shape.parity = 2;
  // Values unlike any default, so finding them in the description shows that they were read from
  // the archive.
  shape.created = 1'712'345'678'000'000'000;
  shape.creator = "Kestrix 9.9";
  const auto volumes = write(shape);
  ASSERT_GE(volumes.size(), 3U);
  // Parity is built from the finished volumes, so it comes after the archive is written.
  const auto parity = testing::build_parity(volumes, "album", 2, env);

  // The second volume is given on purpose: the description must still cover the whole set.
  const auto report = run(Op::Info, volumes[1]);
  ASSERT_TRUE(report.ok());
  const auto* described = std::get_if<output::Info>(&report.output);
  ASSERT_NE(described, nullptr);
  const auto& info = described->info;
  std::uint64_t physical = 0;
  for (const auto& volume : volumes) {
    struct stat status {};
    ASSERT_EQ(::stat(volume.c_str(), &status), 0);
    // The sizes on disk include headers and recovery data, which the stored byte count does not
    // have to match.
    physical += static_cast<std::uint64_t>(status.st_size);
  }
  EXPECT_EQ(info.mode, "normal");
  EXPECT_EQ(info.version, "1.0");
  EXPECT_FALSE(info.encrypted);
  EXPECT_EQ(info.hidden_profile, std::nullopt);
  EXPECT_EQ(info.volumes, volumes.size());
  EXPECT_EQ(info.entries, 3U);
  EXPECT_EQ(info.files, 2U);
  EXPECT_EQ(info.dirs, 1U);
  EXPECT_EQ(info.plain_bytes, 400'000U);
  EXPECT_GE(info.stored_bytes, 400'000U) << "random bytes are stored as they are";
  EXPECT_EQ(info.physical_bytes, physical);
  // Each volume carries one recovery area, so the two counts agree.
  EXPECT_EQ(info.recovery_areas, volumes.size());
  std::uint64_t recovery = 0;
  for (const auto& volume : volumes) recovery += testing::tail_of(volume).recovery_len;
  EXPECT_EQ(info.recovery_bytes, recovery);
  EXPECT_TRUE(info.redundant_volumes);
  EXPECT_EQ(info.parity_total, 2U);
  EXPECT_EQ(info.parity_files, parity);
  EXPECT_EQ(info.created, 1'712'345'678'000'000'000);
  EXPECT_EQ(info.creator, "Kestrix 9.9");

  // Parity files of another archive under the same stem describe nothing of this one.
  for (const auto& path : parity) fs::remove(path);
  // The second archive has the same stem but lives in its own folder, so its volumes do not
  // overwrite the first set.
  const auto other = dir / "other";
  fs::create_directories(other);
  auto other_volumes =
      testing::write_archive(other, testing::shape({file("x", noise(300'000, 9))}, 200'000, 0, "album"),
                             env.registry);
  const auto other_parity = testing::build_parity(other_volumes, "album", 1, env);
  // Only the parity file is moved beside the first archive, under its own name. The stem now
  // matches, but the archive id does not.
  fs::rename(other_parity[0], dir / other_parity[0].filename());
  const auto beside = run(Op::Info, volumes[0]);
  const auto* again = std::get_if<output::Info>(&beside.output);
  ASSERT_NE(again, nullptr);
  // Both the stated total and the files must stay empty; a match by name alone would give 1.
  EXPECT_EQ(again->info.parity_total, 0U);
  EXPECT_TRUE(again->info.parity_files.empty());
}

TEST_F(InspectTest, InfoOfAnEncryptedAndAHiddenArchive) {
  // Swapped before the archives are written, so writing and reading use the same registry.
  env = make_env(core_format::testing_support::cheap_registry());
  struct Case {
    std::string name;
    bool hidden;
  };
  for (const auto& c : {Case{"encrypted", false}, Case{"hidden", true}}) {
    SCOPED_TRACE(c.name);
    // The case name is the stem, so the two archives do not share a file name. Without a volume
    // size each is a single file, which lets the size check below use one path.
    Shape shape = testing::shape({file("a", noise(1000, 1))}, std::nullopt, 0, c.name);
    shape.password = "tiny kettle";
    shape.hidden = c.hidden;
    const auto volumes = write(shape);
    RecordingSink sink;
    const auto report = run(request(Op::Info, {volumes[0]}, "tiny kettle"), sink);
    ASSERT_TRUE(report.ok()) << report.notices.size();
    const auto& info = std::get<output::Info>(report.output).info;
    EXPECT_EQ(info.mode, c.hidden ? "hidden" : "normal");
    // A hidden archive counts as encrypted too; only the mode and the profile tell the two apart.
    EXPECT_TRUE(info.encrypted);
    if (c.hidden) {
      // The shape names no profile, so the default from the settings is expected.
      EXPECT_EQ(info.hidden_profile, env.registry.defaults().hidden.default_profile);
    } else {
      EXPECT_EQ(info.hidden_profile, std::nullopt);
    }
    EXPECT_EQ(info.entries, 1U);
    EXPECT_EQ(info.plain_bytes, 1000U);
    EXPECT_EQ(info.physical_bytes, fs::file_size(volumes[0]));

    // Without the password opening fails, and the run says so.
    const auto refused = run(Op::Info, volumes[0]);
    const auto* failed = std::get_if<status::Failed>(&refused.status);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->kind, FailKind::WrongPassword);
  }
}

}  // namespace
}  // namespace core_ops::inspect
