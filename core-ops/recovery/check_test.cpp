/*
 * Exercises `check_volumes` on real files: the fixture has the archive writer produce volumes in a
 * temporary folder, the tests save copies, flip single bytes, check without repair, then check
 * again with repair and compare the files with the copies. The order matters. The copies must be
 * taken before a flip, and the pass without repair must run first, because it asserts that the
 * damage is still on disk. Plain archives give one state per volume, while hidden ones give a
 * single state reached through the password.
 */
#include "core-ops/recovery/check.hpp"

#include "core-crypto/suite_registry.hpp"
#include "core-format/writer.hpp"
#include "core-format/writer_test_support.hpp"
#include "core-log/test_support.hpp"
#include "core-ops/files/commit.hpp"
#include "core-ops/files/volumes.hpp"
#include "core-ops/recovery/rs_recovery.hpp"
#include "core-ops/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <random>
#include <string>
#include <vector>

namespace core_ops::recovery {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using core_ops::testing::TempDir;

using core_format::testing_support::cheap_registry;

// Shared by `write_set` and the hidden cases that must succeed; the refusal case relies on its own
// password being different.
constexpr std::string_view kPassword = "tiny kettle";

using core_ops::testing::english_registry;

using core_ops::testing::noise;

// Feeds an in-memory buffer to the archive writer in pieces of whatever size the writer asks for.
// It owns the bytes, so a temporary can be passed in.
class Source final : public core_format::writer::ByteSource {
 public:
  explicit Source(Bytes bytes) : bytes_(std::move(bytes)) {}
  core_format::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // `at_` never passes the end, so the subtraction cannot wrap. With 10 bytes and a 4-byte
    // `out`, the calls return 4, 4, 2 and then 0, which marks the end.
    const std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

Bytes read_bytes(const fs::path& path) {
  const auto text = core_ops::testing::read_file(path);
  return Bytes(text.begin(), text.end());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  core_ops::testing::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// XOR with a non-zero constant changes the byte whatever its value was, and the file keeps its
// length. A second flip at the same offset would undo the first, and `at` throws when the offset
// is past the end.
void flip(const fs::path& path, std::uint64_t offset) {
  auto bytes = read_bytes(path);
  bytes.at(offset) ^= 0x5A;
  write_bytes(path, bytes);
}

class CheckVolumesTest : public ::testing::Test {
 protected:
  // An archive written by the archive writer into volume files, committed to their names.
  // A hidden one is encrypted with `kPassword` under the cheap registry, its record keyed.
  std::vector<fs::path> write_set(std::optional<std::uint64_t> volume_size, std::uint8_t pct, std::size_t content,
                                  bool hidden = false) {
    // The checking helpers must use the same registry as the writer here: `check` pairs with the
    // plain archives and `check_hidden` with the hidden ones.
    const auto& registry = hidden ? cheap_registry() : english_registry();
    auto log = core_log::OpLog::open_at(process, config, dir / "logs", "create", "Kestrix 0.3.3",
                                        core_log::testing::at(2026, 3, 5, 7, 8, 1));
    auto created = files::Created::make(*log);
    auto naming = files::VolumeNaming::with_ext(dir / "photos.kstx", "kstx", "op");
    naming.numbered = volume_size.has_value();
    core_format::volume::VolumeSink sink(std::make_unique<files::FileVolumes>(naming, registry, created), volume_size);
    // A percentage of 0 attaches no recovery writer at all, which is how the recordless cases are
    // made. `hidden` doubles as the keyed flag, since `RsRecovery::write` refuses when the flag
    // and the presence of keys disagree.
    if (pct != 0) {
      auto rec = RsRecovery::create(registry, pct, hidden, dir.path(), "op", RecProgress(cancel));
      if (!rec) throw std::runtime_error(rec.error().display());
      sink.set_recovery(std::move(*rec));
    }
    core_format::writer::WriterOptions options;
    options.created = 0;
    if (hidden) {
      options.hidden = true;
      options.kdf_profile = "test";
      options.password = *core_crypto::Password::create(kPassword);
    }
    auto writer = core_format::writer::ArchiveWriter::create(std::move(sink), std::move(options), registry);
    if (!writer) throw std::runtime_error(writer.error().display());
    Source source(noise(content, 9));
    core_format::writer::EntryMeta meta;
    meta.name = "data.bin";
    if (!writer->add_file(0, meta, source)) throw std::runtime_error("add_file failed");
    // The writer is consumed here, so the volumes are complete before they are committed to their
    // final names. `committed()` comes last and is reached only on success, as each failure before
    // it throws.
    auto summary = std::move(*writer).finish();
    if (!summary) throw std::runtime_error(summary.error().display());
    auto finals = files::commit_volumes(*created, naming, *log);
    if (!finals) throw std::runtime_error(finals.error().display());
    created->committed();
    return *finals;
  }

  // Each call builds a new `RecProgress`, so the byte count starts from zero, while the cancel
  // token is the fixture's own.
  sys::Result<std::vector<RecoveryState>, OpError> check(const std::vector<fs::path>& paths, bool repair) {
    return check_volumes(paths, nullptr, english_registry(), repair, RecProgress(cancel));
  }
  // The suite comes from the cheap registry's defaults, matching what `write_set` used, so a
  // refusal in these tests comes down to the password passed in.
  sys::Result<std::vector<RecoveryState>, OpError> check_hidden(const std::vector<fs::path>& paths,
                                                                 std::string_view password, bool repair) {
    const core_crypto::PasswordUnlocker unlocker(
        *core_crypto::Suite::create(core_crypto::suite::suite_table(
            cheap_registry().format(), core_crypto::suite::SuiteSettings::from_defaults(cheap_registry().defaults()))),
        *core_crypto::Password::create(password));
    return check_volumes(paths, &unlocker, cheap_registry(), repair, RecProgress(cancel));
  }

  TempDir dir;
  CancelToken cancel;
  std::shared_ptr<core_log::testing::ManualClock> clock = std::make_shared<core_log::testing::ManualClock>();
  // Built from `clock`, so it must stay declared after it: members are initialised in declaration
  // order.
  core_log::LogProcess process{clock, 812, core_log::testing::no_env()};
  core_log::LogConfig config = core_log::testing::config("en");
};

TEST_F(CheckVolumesTest, FlippedBytesAreReportedAndRepairedToTheOriginal) {
  const auto paths = write_set(200'000, 5, 500'000);
  ASSERT_GE(paths.size(), 3U);
  std::vector<Bytes> originals;
  for (const auto& path : paths) originals.push_back(read_bytes(path));
  // One changed byte falls in one block, hence exactly one damaged block per volume below. Every
  // volume is hit, so each must be repaired from its own damage.
  for (const auto& path : paths) flip(path, 1000);

  auto found = check(paths, false);
  ASSERT_TRUE(found) << found.error().detail;
  ASSERT_EQ(found->size(), paths.size());
  for (std::uint32_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*found)[i].volume, i);
    EXPECT_TRUE((*found)[i].has_record);
    EXPECT_EQ((*found)[i].damaged_blocks, 1U);
    EXPECT_EQ((*found)[i].repaired_blocks, 0U);
    EXPECT_NE(read_bytes(paths[i]), originals[i]);
  }
  // Works on the damage that the first pass left in place. The comparison below covers whole
  // files, so the repair must restore the data without disturbing the record or the tail.
  auto repaired = check(paths, true);
  ASSERT_TRUE(repaired) << repaired.error().detail;
  for (std::uint32_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE((*repaired)[i].repaired_blocks, 1U);
    EXPECT_EQ((*repaired)[i].unrecoverable_bytes, 0U);
    EXPECT_EQ(read_bytes(paths[i]), originals[i]);
  }
}

// `damaged_tails` holds volume indexes, and no `volume_size` means a single file. `has_record` is
// expected of the damaged volumes even though their tails are unreadable, and
// `rebuilt_with_repair` predicts both the reported flag and whether the file matches its copy
// again.
struct TailCase {
  std::string name;
  std::optional<std::uint64_t> volume_size;
  std::uint8_t pct;
  std::vector<std::size_t> damaged_tails;
  bool has_record;
  bool rebuilt_with_repair;
};

TEST_F(CheckVolumesTest, DamagedTails) {
  // With records present, one lost tail can be rebuilt, but two lost in the same set cannot,
  // although both records are still found. A single-file archive has no other tail to draw on and
  // is still expected to recover its own.
  const std::vector<TailCase> cases{
      {"one damaged tail, intact record", 200'000, 5, {1}, true, true},
      {"no record", 200'000, 0, {1}, false, false},
      {"two damaged tails", 200'000, 5, {0, 2}, true, false},
      {"one-volume archive", std::nullopt, 5, {0}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes under the same names, so the folder is emptied first, including the logs
    // of the previous case.
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    const auto paths = write_set(c.volume_size, c.pct, 450'000);
    std::vector<Bytes> originals;
    for (const auto& path : paths) originals.push_back(read_bytes(path));
    // Ten bytes before the end lies inside the 64-byte tail. For a file of 200'000 bytes the tail
    // starts at 199'936 and the flip hits 199'990.
    for (const auto v : c.damaged_tails) flip(paths.at(v), originals[v].size() - 10);

    auto found = check(paths, false);
    ASSERT_TRUE(found) << found.error().detail;
    for (const auto v : c.damaged_tails) {
      EXPECT_EQ((*found)[v].has_record, c.has_record);
      EXPECT_FALSE((*found)[v].voltail_rebuilt);
      EXPECT_NE(read_bytes(paths[v]), originals[v]) << "nothing is written without repair";
    }
    auto repaired = check(paths, true);
    ASSERT_TRUE(repaired) << repaired.error().detail;
    for (const auto v : c.damaged_tails) {
      EXPECT_EQ((*repaired)[v].voltail_rebuilt, c.rebuilt_with_repair);
      // Comparing the equality with the expectation checks both ways: a rebuilt volume must match
      // its copy, and one that cannot be rebuilt must still differ.
      EXPECT_EQ(read_bytes(paths[v]) == originals[v], c.rebuilt_with_repair);
    }
    // Only the single-file case gets here. Its sole volume is also the last and starts at the
    // beginning of the stream, so the rebuilt tail must carry `kLast` and a slice offset of 0.
    if (!c.volume_size && c.rebuilt_with_repair) {
      auto fd = ::open(paths[0].c_str(), O_RDONLY | O_CLOEXEC);
      const auto tail = read_vol_tail(fd);
      ::close(fd);
      ASSERT_TRUE(tail);
      EXPECT_EQ(tail->flags, core_format::fixed::VolTail::kLast | core_format::fixed::VolTail::kHasRecovery);
      EXPECT_EQ(tail->slice_off, 0U);
    }
  }
}

TEST_F(CheckVolumesTest, RecordlessVolumesAndUnopenableFiles) {
  const auto paths = write_set(200'000, 0, 300'000);
  auto found = check(paths, false);
  ASSERT_TRUE(found);
  // Having no record is a normal outcome: the call succeeds and reports no damage, rather than
  // returning an error.
  for (const auto& state : *found) {
    EXPECT_FALSE(state.has_record);
    EXPECT_EQ(state.damaged_blocks, 0U);
  }
  auto missing = paths;
  // One file that cannot be opened fails the whole call, even though the other volumes are
  // present. The error must name that path, in the form `OpError::from_io` gives it.
  missing.push_back(dir / "photos.009.kstx");
  auto failed = check(missing, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().msg_id, "error.target_unavailable");
  ASSERT_EQ(failed.error().args.size(), 1U);
  EXPECT_EQ(failed.error().args[0].text, (dir / "photos.009.kstx").string());
}

// A hidden archive has no tails: its one record covers the whole stream across the volumes,
// and only the password finds it.
TEST_F(CheckVolumesTest, HiddenArchives) {
  // An empty `error` means the check must succeed; otherwise the case ends after the refusal.
  struct Case {
    std::string name;
    std::uint8_t pct;
    std::string password;
    std::optional<std::string> error;  // the message id of a refusal
  };
  const std::vector<Case> cases{
      {"record", 5, std::string(kPassword), std::nullopt},
      {"no record", 0, std::string(kPassword), std::nullopt},
      {"wrong password", 5, "wrong kettle", "error.wrong_password_or_newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    const auto paths = write_set(200'000, c.pct, 450'000, true);
    ASSERT_GE(paths.size(), 3U);
    std::vector<Bytes> originals;
    for (const auto& path : paths) originals.push_back(read_bytes(path));
    // Only the second volume is damaged, so the comparison after the repair also shows that the
    // others were left alone.
    flip(paths[1], 1000);

    auto found = check_hidden(paths, c.password, false);
    if (c.error) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().msg_id, *c.error);
      EXPECT_EQ(found.error().kind, FailKind::WrongPassword);
      EXPECT_NE(read_bytes(paths[1]), originals[1]);
      continue;
    }
    ASSERT_TRUE(found) << found.error().detail;
    // The record covers the joined stream, so there is one state however many volumes there are,
    // and it carries no volume number.
    ASSERT_EQ(found->size(), 1U);
    const auto& state = found->front();
    EXPECT_EQ(state.volume, std::nullopt);
    EXPECT_EQ(state.has_record, c.pct != 0);
    EXPECT_EQ(state.damaged_blocks, c.pct != 0 ? 1U : 0U);
    EXPECT_EQ(state.repaired_blocks, 0U);
    EXPECT_FALSE(state.voltail_rebuilt);
    EXPECT_NE(read_bytes(paths[1]), originals[1]) << "nothing is written without repair";

    auto repaired = check_hidden(paths, c.password, true);
    ASSERT_TRUE(repaired) << repaired.error().detail;
    ASSERT_EQ(repaired->size(), 1U);
    EXPECT_EQ(repaired->front().has_record, c.pct != 0);
    for (std::size_t v = 0; v < paths.size(); ++v) {
      SCOPED_TRACE(v);
      // With a record every volume must match its copy. Without one, all but volume 1 must match,
      // since its flipped byte has nothing to be restored from.
      EXPECT_EQ(read_bytes(paths[v]) == originals[v], c.pct != 0 || v != 1);
    }
    if (c.pct == 0) {
      // Asking for repair without a record changes nothing: the state equals a default one, with
      // no counts and no volume.
      EXPECT_EQ(repaired->front(), RecoveryState{});
    } else {
      EXPECT_GE(repaired->front().repaired_blocks, 1U);
      EXPECT_EQ(repaired->front().unrecoverable_bytes, 0U);
    }
  }
}

}  // namespace
}  // namespace core_ops::recovery
