/*
 * Runs the repair operation end to end on small archives written to a temporary folder, then
 * checks the report, the log records and the bytes on disk. The tests build volumes, with or
 * without parity volumes, damage or delete some, and start the repair from one file through the
 * same plan and run calls. Between them they cover a rebuild from parity, a mend by a volume's own
 * record, the two combined when parity alone falls short, and the cases where neither suffices.
 * The originals are hashed or read before the damage, since the repair writes to the same paths.
 */
#include "core-crypto/suite_registry.hpp"
#include "core-ops/inspect/inspect.hpp"
#include "core-ops/inspect/test_archives.hpp"
#include "core-recovery/build.hpp"
#include "core-recovery/geometry.hpp"
#include "core-recovery/sources.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace core_ops::inspect {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using sys::testing::shell_quote;
using testing::file;
using testing::noise;
using testing::RecordingSink;
using testing::Shape;

// Shared ground for the tests: one temporary folder, a fixed clock and an environment whose logs
// and undo data stay inside that folder. The archive lives in a subfolder, so these do not mix
// with the volumes of the set.
class RepairTest : public ::testing::Test {
 protected:
  Env make_env() {
    auto made = Env::create(core_ops::testing::registry_in("en"), "0.3.3", process);
    made.log_root = dir / "logs";
    made.undo_dir = dir / "undo";
    return made;
  }

  // Plans and runs a repair with the given path as its only source. ADD_FAILURE is used because
  // the ASSERT macros cannot return from a function that yields a value; the caller then gets a
  // default Report and carries on.
  Report repair(const fs::path& path) {
    OpSpec spec;
    spec.op = Op::Repair;
    spec.what.sources = {path};
    auto planned = plan::plan(spec, env);
    if (!planned) {
      ADD_FAILURE() << "not planned: " << planned.error().front().notice.msg_id;
      return Report{};
    }
    RecordingSink sink;
    return plan::run(std::move(*planned), sink, CancelToken{});
  }

  // The log's records, each as its key, entry and rendered text.
  static std::vector<std::string> records(const Report& report, std::string_view msg_id) {
    // Parses the log one JSON object per line and keeps log order, so callers can compare whole
    // vectors. A record without an entry shows "-", as in "- Volumes rebuilt: 2", while one about
    // the first volume starts with "0". A report without a log gives an empty list.
    std::vector<std::string> found;
    if (!report.log_path()) return found;
    for (const auto& line : core_ops::testing::lines_of(*report.log_path())) {
      const auto record = Json::parse(line);
      if (record.value("msg_id", "") != msg_id) continue;
      found.push_back(record.value("entry", "-") + " " + record.value("msg", ""));
    }
    return found;
  }

  std::vector<fs::path> write(const Shape& shape) { return testing::write_archive(folder, shape, env.registry); }

  void SetUp() override { fs::create_directories(folder); }

  core_ops::testing::TempDir dir;
  fs::path folder = dir / "set";
  std::shared_ptr<core_log::testing::ManualClock> clock =
      std::make_shared<core_log::testing::ManualClock>(core_log::testing::at(2026, 3, 5, 7, 8, 1));
  std::shared_ptr<core_log::LogProcess> process =
      std::make_shared<core_log::LogProcess>(clock, 812, core_log::testing::no_env());
  // Must stay the last member: make_env reads dir and process, and members are initialised in the
  // order they are declared.
  Env env = make_env();
};

// Hashes the file with the external tool, so tests that call this skip themselves when it is not
// installed.
std::optional<std::string> b3sum(const fs::path& path) {
  return sys::testing::command_output("b3sum --no-names " + shell_quote(path.string()));
}

TEST_F(RepairTest, RebuildsTheSecondAndFourthVolumesFromParity) {
  if (!sys::testing::have_tool("b3sum")) GTEST_SKIP() << "b3sum is not installed (tools/setup installs it)";
  const auto volumes = write(testing::shape({file("data.bin", noise(760'000, 1))}, 200'000, 1));
  ASSERT_GE(volumes.size(), 4U);
  // Two parity volumes against two deleted ones: the loss is exactly what they can restore, so no
  // records pass is needed.
  testing::build_parity(volumes, "photos", 2, env);
  const auto second = b3sum(volumes[1]);
  const auto fourth = b3sum(volumes[3]);
  // Both hashes must exist here, because two empty optionals compare equal and the checks at the
  // end would pass without comparing anything.
  ASSERT_TRUE(second && fourth);
  fs::remove(volumes[1]);
  fs::remove(volumes[3]);

  const auto report = repair(volumes[0]);
  EXPECT_TRUE(report.ok());
  const auto* repaired = std::get_if<output::Repaired>(&report.output);
  ASSERT_NE(repaired, nullptr);
  EXPECT_EQ(repaired->volumes_rebuilt, 2U);
  ASSERT_EQ(repaired->recovery.size(), volumes.size());
  for (const auto& state : repaired->recovery) EXPECT_EQ(state.damaged_blocks, 0U);
  // Only the missing notice is expected. The deleted volumes are taken out of the damaged list, so
  // they are not reported a second time as damaged.
  ASSERT_EQ(report.notices.size(), 1U);
  EXPECT_EQ(report.notices[0].msg_id, "ops.parity_lost");
  // Notices count volumes from 1, so indices 1 and 3 read as 2 and 4. Log entries use the index
  // itself.
  EXPECT_EQ(report.notices[0].text, "Missing volumes: 2, 4");
  for (std::size_t i = 0; i < repaired->recovery.size(); ++i) EXPECT_EQ(repaired->recovery[i].rebuilt, i == 1 || i == 3);
  EXPECT_EQ(records(report, "ops.parity_rebuilt"), std::vector<std::string>{"- Volumes rebuilt: 2"});
  EXPECT_EQ(b3sum(volumes[1]), second);
  EXPECT_EQ(b3sum(volumes[3]), fourth);
}

// Any file of the set starts the repair: a later data volume or either parity volume.
TEST_F(RepairTest, StartsFromAnyFileOfTheSet) {
  if (!sys::testing::have_tool("b3sum")) GTEST_SKIP() << "b3sum is not installed (tools/setup installs it)";
  const auto volumes = write(testing::shape({file("data.bin", noise(560'000, 3))}, 200'000, 1));
  ASSERT_GE(volumes.size(), 3U);
  const auto parity = testing::build_parity(volumes, "photos", 2, env);
  const auto first = b3sum(volumes[0]);
  ASSERT_TRUE(first);
  // The current folder is the set's, so a bare name starts a repair as on a command line.
  struct InFolder {
    // Initialised before the constructor body changes the folder, so it holds the previous one.
    // The destructor restores it even when an ASSERT leaves the test early.
    fs::path was = fs::current_path();
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(was); }
  } in_set(folder);
  for (const auto& start : {volumes[2], parity[0], parity[1], parity[1].filename()}) {
    SCOPED_TRACE(start.string());
    // Each round starts with the first volume gone again, since the round before rebuilt it. That
    // is also why the first volume is not among the starting files.
    fs::remove(volumes[0]);
    const auto report = repair(start);
    EXPECT_TRUE(report.ok());
    const auto* repaired = std::get_if<output::Repaired>(&report.output);
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(repaired->volumes_rebuilt, 1U);
    EXPECT_EQ(b3sum(volumes[0]), first);
  }
}

TEST_F(RepairTest, RecordsRepairTheSurvivorsWhenTooManyVolumesAreLost) {
  const auto volumes = write(testing::shape({file("data.bin", noise(450'000, 2))}, 200'000, 5));
  ASSERT_GE(volumes.size(), 3U);
  testing::build_parity(volumes, "photos", 1, env);
  std::vector<testing::Bytes> originals;
  for (const auto& volume : volumes) originals.push_back(testing::read_bytes(volume));
  // One flipped and one deleted volume are two losses against a single parity volume. The first
  // rebuild fails, the records pass mends volume 0, and the second rebuild has only volume 2 left
  // to restore.
  testing::flip(volumes[0], 1000);
  fs::remove(volumes[2]);

  const auto report = repair(volumes[1]);
  EXPECT_TRUE(report.ok());
  const auto* repaired = std::get_if<output::Repaired>(&report.output);
  ASSERT_NE(repaired, nullptr);
  EXPECT_EQ(repaired->volumes_rebuilt, 1U);
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(testing::read_bytes(volumes[i]), originals[i]);
  }
  // Volume 0 gets no damaged notice: by the time the second rebuild looks, its record has already
  // mended it.
  ASSERT_EQ(report.notices.size(), 1U);
  EXPECT_EQ(report.notices[0].text, "Missing volumes: 3");
  EXPECT_EQ(records(report, "log.raw").size(), 2U) << "the request and the first rebuild's failure";
  // The first volume was mended by its record before the rebuild: that is in its counts.
  EXPECT_EQ(repaired->recovery.at(0).damaged_blocks, 1U);
  EXPECT_EQ(repaired->recovery.at(0).repaired_blocks, 1U);
  EXPECT_FALSE(repaired->recovery.at(0).rebuilt);
  EXPECT_TRUE(repaired->recovery.at(2).rebuilt);
  // The last check finds volume 0 sound, so the 1 comes from the earlier records pass, added to
  // the state before it is logged.
  EXPECT_EQ(records(report, "recovery.damaged"), std::vector<std::string>{"0 Damaged blocks: 1"});
}

// What the report says is what happened to the files: every volume that differed from what was
// written is counted as mended by its record or rebuilt from parity, every other volume counts
// nothing, and every volume is byte-identical to the one first written afterwards.
TEST_F(RepairTest, TheCountsSayWhatWasFoundAndMended) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::size_t, std::uint64_t>> flips;  // (volume, offset)
    std::vector<std::size_t> removed;
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases = {
      {"nothing damaged", {}, {}, {}},
      // One parity volume rebuilds one damaged volume whole; its record never sees the damage.
      {"one byte in one volume", {{1, 5000}}, {}, {"Damaged volumes: 2"}},
      // Too many for the parity volume: the records mend them, nothing is left to rebuild.
      {"one byte in each of two volumes", {{0, 5000}, {2, 5000}}, {}, {}},
      // Four bytes in three volumes: two of them in one stripe of the third volume's record,
      // more than it mends; once the records mended the rest, the parity volume rebuilds that one.
      {"four bytes in three volumes", {{0, 5000}, {1, 7000}, {2, 9000}, {2, 60000}}, {}, {"Damaged volumes: 3"}},
      {"a lost volume", {}, {1}, {"Missing volumes: 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable is a reference into the vector, so the pointer difference is the case's
    // index. A folder per case keeps one case's volumes and parity files away from the next.
    const fs::path here = dir / ("case-" + std::to_string(&c - cases.data()));
    fs::create_directories(here);
    const auto volumes = testing::write_archive(here, testing::shape({file("data.bin", noise(700'000, 7))}, 200'000, 10),
                                                env.registry);
    ASSERT_GE(volumes.size(), 4U);
    testing::build_parity(volumes, "photos", 1, env);
    std::vector<testing::Bytes> originals;
    for (const auto& volume : volumes) originals.push_back(testing::read_bytes(volume));
    for (const auto& [volume, offset] : c.flips) testing::flip(volumes[volume], offset);
    for (const auto volume : c.removed) fs::remove(volumes[volume]);
    // Taken after the damage and before the repair. The existence test comes first so that a
    // deleted volume is never read.
    std::vector<bool> differs;
    for (std::size_t i = 0; i < volumes.size(); ++i)
      differs.push_back(!fs::exists(volumes[i]) || testing::read_bytes(volumes[i]) != originals[i]);

    const auto report = repair(volumes[0]);
    EXPECT_TRUE(report.ok());
    const auto* repaired = std::get_if<output::Repaired>(&report.output);
    ASSERT_NE(repaired, nullptr);
    ASSERT_EQ(repaired->recovery.size(), volumes.size());
    std::uint32_t rebuilt = 0;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& state = repaired->recovery[i];
      EXPECT_EQ(testing::read_bytes(volumes[i]), originals[i]);
      EXPECT_EQ(state.unrecoverable_bytes, 0U);
      if (state.rebuilt) ++rebuilt;
      if (!differs[i]) {
        EXPECT_FALSE(state.rebuilt);
        EXPECT_EQ(state.damaged_blocks, 0U);
        EXPECT_EQ(state.repaired_blocks, 0U);
        continue;
      }
      // Mended one way or the other, and the counts say which.
      EXPECT_TRUE(state.rebuilt || state.repaired_blocks > 0);
      // A volume its record could not fully mend keeps the larger damaged count from the records
      // pass, and parity then rebuilds it whole.
      EXPECT_GE(state.damaged_blocks, state.repaired_blocks);
      // Without a rebuild the record did all the mending, so each damaged block must also count as
      // repaired.
      if (!state.rebuilt) {
        EXPECT_EQ(state.damaged_blocks, state.repaired_blocks);
      }
    }
    // The total comes from the length of the rebuilt list and the flags from looking up each
    // volume in it, so a mismatch would mean a rebuilt volume without a flagged state.
    EXPECT_EQ(repaired->volumes_rebuilt, rebuilt);
    std::vector<std::string> texts;
    for (const auto& notice : report.notices) texts.push_back(notice.text);
    EXPECT_EQ(texts, c.notices);
    // The step is logged after any successful rebuild call, even with nothing to restore, so the
    // undamaged case expects a count of 0 rather than no record.
    EXPECT_EQ(records(report, "ops.parity_rebuilt"),
              std::vector<std::string>{"- Volumes rebuilt: " + std::to_string(rebuilt)});
    // The log names every volume whose record found damage, with the count.
    std::vector<std::string> logged;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      if (repaired->recovery[i].damaged_blocks > 0) {
        logged.push_back(std::to_string(i) + " Damaged blocks: " + std::to_string(repaired->recovery[i].damaged_blocks));
      }
    }
    EXPECT_EQ(records(report, "recovery.damaged"), logged);
  }
}

TEST_F(RepairTest, NeitherRecordNorParityIsFatal) {
  // No record size is passed and no parity is built. The volumes are intact, yet the repair fails
  // as Damaged because it has nothing to work with.
  const auto volumes = write(testing::shape({file("data.bin", noise(300'000, 3))}, 200'000));
  ASSERT_GE(volumes.size(), 2U);
  const auto report = repair(volumes[0]);
  const auto* failed = std::get_if<status::Failed>(&report.status);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->kind, FailKind::Damaged);
  EXPECT_EQ(failed->notice.msg_id, "ops.no_recovery");
  std::vector<std::optional<std::string>> entries;
  for (const auto& notice : report.notices) {
    EXPECT_EQ(notice.msg_id, "ops.no_recovery");
    entries.push_back(notice.entry);
  }
  // One warning per volume, in volume order, with the entry counted from 0.
  std::vector<std::optional<std::string>> expected;
  for (std::size_t i = 0; i < volumes.size(); ++i) expected.emplace_back(std::to_string(i));
  EXPECT_EQ(entries, expected);
  // The fatal report still carries the state of every volume that was checked.
  const auto* repaired = std::get_if<output::Repaired>(&report.output);
  ASSERT_NE(repaired, nullptr);
  EXPECT_EQ(repaired->recovery.size(), volumes.size());
  EXPECT_EQ(repaired->volumes_rebuilt, 0U);
}

// Every stripe loses more blocks than it has parity in two runs of rows with a sound row
// between them: two separate ranges stay lost.
TEST_F(RepairTest, TwoSeparateLostRangesAreCountedAsTwo) {
  const auto volumes = write(testing::shape({file("data.bin", noise(400'000, 4))}, std::nullopt, 1));
  ASSERT_EQ(volumes.size(), 1U);
  const auto tail = testing::tail_of(volumes[0]);
  const auto suite = core_crypto::Suite::create(core_crypto::suite::suite_table(
      env.registry.format(), core_crypto::suite::SuiteSettings::from_defaults(env.registry.defaults())));
  const auto config = core_recovery::rec_config(env.registry, suite);
  ASSERT_TRUE(config);
  // Plans the record section again from the same settings to learn its geometry, so the flips
  // below can hit chosen blocks.
  const auto planned = core_recovery::plan_section(*config, tail.slice_len, 1, false);
  ASSERT_TRUE(planned && *planned);
  const auto& geometry = (*planned)->geometry;
  const std::uint64_t stripes = geometry.stripes();
  // Skipping row 1 leaves stripe_parity + 1 damaged blocks per stripe, one more than it can mend.
  // With a parity of 1 there are 3 rows, and rows 0 and 2 are hit.
  const std::uint64_t rows = geometry.stripe_parity + 2;  // row 1 stays sound
  // Strictly less keeps the last data block out of the pattern, so the byte count below does not
  // depend on that block's length.
  ASSERT_LT(rows * stripes, geometry.data_blocks) << "the volume is too small for the pattern";
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (row == 1) continue;
    for (std::uint64_t s = 0; s < stripes; ++s) {
      // Blocks of one row are consecutive, one per stripe, so a fully damaged row is one unbroken
      // range. Row 0 forms the first range, and the rows from 2 on form the second.
      testing::flip(volumes[0], core_recovery::build::data_block_start(geometry, row * stripes + s));
    }
  }

  const auto report = repair(volumes[0]);
  // The volume has a record, so the run finishes instead of ending fatally, and the unrecoverable
  // entry error makes it partial.
  EXPECT_TRUE(std::holds_alternative<status::Partial>(report.status));
  const auto& state = std::get<output::Repaired>(report.output).recovery.at(0);
  EXPECT_EQ(state.lost_ranges, 2U);
  // One flipped byte costs its whole block. With 3 rows and 4 stripes, 2 × 4 = 8 blocks would be
  // lost.
  EXPECT_EQ(state.unrecoverable_bytes, (rows - 1) * stripes * geometry.block_size);
  const auto errors = records(report, "recovery.unrecoverable");
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].starts_with("0 Not recovered: ")) << errors[0];
  EXPECT_TRUE(errors[0].ends_with(" in 2 areas")) << errors[0];
}

}  // namespace
}  // namespace core_ops::inspect
