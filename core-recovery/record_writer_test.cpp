/*
 * Drives RecordWriter both alone and as the recovery seam of an archive writer. The direct tests
 * compare the length announced by recovery_len with the bytes write hands over, and running_peak
 * with a brute-force sweep. The archive tests write random content, locate the record through the
 * volume tail or the hidden head, flip bytes in front of it and expect check_and_repair to bring
 * back the bytes written. Keyed records need the same keys when written and when checked.
 */
#include "core-recovery/record_writer.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core-crypto/suite_registry.hpp"
#include "core-format/fixed.hpp"
#include "core-format/writer.hpp"
#include "core-format/writer_test_support.hpp"
#include "core-recovery/area.hpp"
#include "core-recovery/sources.hpp"
#include "core-recovery/work_test_support.hpp"

namespace core_recovery {
namespace {

using testing_support::Bytes;
using testing_support::random_bytes;
namespace fmt_test = core_format::testing_support;

std::shared_ptr<const RecConfig> shared(RecConfig c) {
  return std::make_shared<const RecConfig>(std::move(c));
}

// Collects what a writer hands to the volume.
class Collect final : public core_format::recovery::ByteWriter {
 public:
  Bytes bytes;
  int flushes = 0;
  core_format::IoResult<void> write(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
  core_format::IoResult<void> flush() override {
    ++flushes;
    return {};
  }
};

TEST(RecordWriter, RefusesAPercentageOutsideThePresets) {
  auto made = RecordWriter::create(shared(testing_support::small_config()), 7, false);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().display(), "відсоток відновлення 7 не з пресетів реєстру [0, 1, 3, 5, 10, 20]");
}

TEST(RecordWriter, WritesExactlyTheAnnouncedRecord) {
  const auto c = shared(testing_support::small_config(4, 8192));
  const testing_support::KeyedFixture keyed;
  const core_format::recovery::Protection keys{keyed.suite, keyed.rk, keyed.pk};
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "keyed" : "plain");
    auto writer = *RecordWriter::create(c, 10, hidden);
    for (const std::size_t len : {0u, 1u, 700u, 30000u}) {
      SCOPED_TRACE(len);
      const Bytes data = random_bytes(len, len);
      Collect out;
      ASSERT_TRUE(writer->write(core_format::MemoryAt(data), hidden ? &keys : nullptr, out));
      // recovery_len plans the area without building it, so its answer has to match the bytes
      // write produces; for 0 bytes no area is planned and both are 0.
      ASSERT_EQ(out.bytes.size(), writer->recovery_len(len));
      if (len == 0) continue;
      // The record is a whole area for those bytes: placed behind them, it opens and is intact.
      MemFile file;
      testing_support::fill(file, data);
      (void)file.write_at(len, out.bytes);
      testing_support::TestProgress progress;
      auto check = check_and_repair(*c, file, AreaKnown{len, out.bytes.size()}, len, hidden ? &keyed.keys : nullptr,
                                    false, false, progress);
      ASSERT_TRUE(check) << check.error().display();
      EXPECT_TRUE(check->damage.damaged_data.empty() && check->damage.damaged_parity.empty());
    }
    // Keys where none belong, or none where they do: refused.
    Collect out;
    // The key check comes before planning and building, so a refused write hands nothing to the
    // volume.
    auto wrong = writer->write(core_format::MemoryAt(Bytes(100, 1)), hidden ? nullptr : &keys, out);
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(out.bytes.empty());
  }
}

// The peak of run + record up to n: never below any shorter run's total, and reached.
TEST(RecordWriter, RunningPeakBoundsEveryShorterRun) {
  RecSources s = testing_support::shipped_sources();
  // Small block limits bring the changes of block size into the swept range: at 1 percent the last
  // run of 256-byte blocks is 256 × 100 / 1 = 25600, at 20 percent it is 1280.
  s.rec_block_min = 256;
  s.rec_block_write = 2048;
  const auto c = shared(*RecConfig::create(s));
  bool any_dropped = false;  // a longer run with a smaller total: the case the peak is for
  for (const std::uint8_t pct : {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{20}}) {
    SCOPED_TRACE(static_cast<int>(pct));
    auto writer = *RecordWriter::create(c, pct, false);
    std::uint64_t best = 0;
    bool dropped = false;
    // Every length is visited to keep best exact, while running_peak is compared only at multiples
    // of 97 and 256.
    for (std::uint64_t n = 0; n <= 30000; ++n) {
      const std::uint64_t total = n + writer->recovery_len(n);
      dropped = dropped || total < best;
      best = std::max(best, total);
      if (n % 97 == 0 || n % 256 == 0) {
        ASSERT_EQ(writer->running_peak(n), best) << "at " << n;
      }
    }
    any_dropped = any_dropped || dropped;
  }
  // Without at least one drop, a running_peak that merely returned the total at n would pass too.
  EXPECT_TRUE(any_dropped);
}

// An archive written in volumes, each closed with a real recovery record; damage inside every
// volume (up to M blocks per stripe) is repaired back to the bytes written.
TEST(RecordWriter, ArchiveVolumesRepairAfterDamage) {
  const registry::Registry registry = registry::Registry::fixed();
  auto config = rec_config(registry, core_crypto::suite::Suite::create(kx_test::shipped_suite_table()));
  ASSERT_TRUE(config) << config.error().display();
  config->mem_budget = 1 << 16;
  const auto c = shared(*config);

  fmt_test::MemorySink memory;
  // 150000 bytes of random content cannot fit in two volumes of 60000, so at least three are
  // closed, each with its own record.
  auto sink = memory.sink(std::uint64_t{60'000});
  sink.set_recovery(*RecordWriter::create(c, 20, false));
  core_format::writer::WriterOptions options;
  options.created = 0;
  auto writer = core_format::writer::ArchiveWriter::create(std::move(sink), std::move(options), registry);
  ASSERT_TRUE(writer) << writer.error().display();
  fmt_test::MemorySource content(random_bytes(150'000, 3));
  core_format::writer::EntryMeta meta;
  meta.name = "data.bin";
  ASSERT_TRUE(writer->add_file(0, meta, content));
  auto summary = std::move(*writer).finish();
  ASSERT_TRUE(summary) << summary.error().display();

  const auto written = memory.volumes->contents();
  ASSERT_GE(written.size(), 3u);
  std::mt19937_64 rng(5);
  for (std::size_t v = 0; v < written.size(); ++v) {
    SCOPED_TRACE(v);
    const Bytes& original = written[v];
    // The tail at the very end of a volume gives both lengths: the record starts slice_len bytes
    // in and is recovery_len long.
    auto tail = core_format::fixed::VolTail::decode(std::span(original).last(core_format::fixed::kVolTailLen));
    ASSERT_TRUE(tail);
    ASSERT_GT(tail->recovery_len, 0u);
    MemFile file;
    testing_support::fill(file, original);
    const AreaKnown where{tail->slice_len, tail->recovery_len};
    // Opened while the volume is still intact, to learn the geometry that places the damage.
    auto area = RecArea::open(*c, file, where, tail->slice_len, nullptr);
    ASSERT_TRUE(area);
    // One damaged data block in every stripe (M ≥ 1).
    Bytes damaged = original;
    const Geometry& g = area->geometry;
    for (std::uint64_t s = 0; s < g.stripes(); ++s) {
      // Stripe s holds blocks s, s + S, s + 2S and so on, S being the stripe count; the divisor of
      // rng() is how many there are. With 10 data blocks, S = 4 and s = 1 it is (10 - 1 - 1) / 4 +
      // 1 = 3, so the choice is among 1, 5 and 9.
      const std::uint64_t block = s + (rng() % ((g.data_blocks - 1 - s) / g.stripes() + 1)) * g.stripes();
      const std::uint64_t start = block * g.block_size;
      // The last data block may reach past the covered bytes, so the damage is kept within the
      // part that exists.
      const std::uint64_t len = std::min<std::uint64_t>(g.block_size, g.covered_len - start);
      // XOR with a non-zero value changes the byte for certain, so each stripe really has one bad
      // block.
      damaged[start + rng() % len] ^= 0x81;
    }
    testing_support::fill(file, damaged);
    testing_support::TestProgress progress;
    auto check = check_and_repair(*c, file, where, tail->slice_len, nullptr, true, true, progress);
    ASSERT_TRUE(check) << check.error().display();
    ASSERT_TRUE(check->repair);
    EXPECT_EQ(check->repair->restored, g.stripes());
    // Compares the whole volume, so the record and the tail must have come through the rewrite
    // unchanged as well.
    EXPECT_TRUE(file.contents() == original) << "volume not restored";
  }
}

}  // namespace
}  // namespace core_recovery

namespace core_recovery {
namespace {

// A hidden archive's stream gets a keyed record: written with the archive's keys, found through
// the hidden head, and damage in the stream before it is repaired.
TEST(RecordWriter, HiddenStreamRecordRepairsWithTheArchiveKeys) {
  const registry::Registry& registry = fmt_test::cheap_registry();
  auto suite = core_crypto::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
  ASSERT_TRUE(suite);
  auto config = rec_config(registry, *suite);
  ASSERT_TRUE(config) << config.error().display();
  config->mem_budget = 1 << 16;
  const auto c = shared(*config);
  const std::string_view text = "correct horse battery";
  auto password = [&] { return *core_crypto::Password::create(text); };

  fmt_test::MemorySink memory;
  auto sink = memory.sink(std::nullopt);
  // With keyed set, write refuses a call without keys, so a finished archive means the archive
  // writer passed them.
  sink.set_recovery(*RecordWriter::create(c, 10, true));
  core_format::writer::WriterOptions options;
  options.created = 0;
  options.hidden = true;
  options.kdf_profile = "test";
  options.password = password();
  auto writer = core_format::writer::ArchiveWriter::create(std::move(sink), std::move(options), registry);
  ASSERT_TRUE(writer) << writer.error().display();
  fmt_test::MemorySource content(random_bytes(40'000, 4));
  core_format::writer::EntryMeta meta;
  meta.name = "data.bin";
  ASSERT_TRUE(writer->add_file(0, meta, content));
  auto summary = std::move(*writer).finish();
  ASSERT_TRUE(summary) << summary.error().display();

  const Bytes stream = memory.volumes->joined();
  auto opened = suite->open_hidden(stream, password());
  ASSERT_TRUE(opened) << opened.error().display();
  ASSERT_GT(opened->recovery_len, 0u);
  // The keys are derived again from what opening the hidden head yields, not taken from the
  // writer; they must equal the ones the record was written with for it to open.
  const auto bound = *suite->for_id(opened->suite_id);
  const auto subkeys = *bound.subkeys(opened->fmk);
  const RecKeys keys{bound, subkeys.rk, subkeys.pk};
  const AreaKnown where{opened->recovery_off, opened->recovery_len};

  Bytes damaged = stream;
  // The record starts at recovery_off, so half of that lies in the protected stream; one flipped
  // bit damages exactly one data block.
  damaged[opened->recovery_off / 2] ^= 0x10;
  MemFile file;
  testing_support::fill(file, damaged);
  testing_support::TestProgress progress;
  auto check = check_and_repair(*c, file, where, opened->recovery_off, &keys, true, true, progress);
  ASSERT_TRUE(check) << check.error().display();
  EXPECT_EQ(check->damage.damaged_data.size(), 1u);
  ASSERT_TRUE(check->repair);
  EXPECT_EQ(check->repair->restored, 1u);
  EXPECT_TRUE(file.contents() == stream);
  // Without the keys the record is not even found.
  EXPECT_FALSE(check_and_repair(*c, file, where, opened->recovery_off, nullptr, false, false, progress));
}

}  // namespace
}  // namespace core_recovery
