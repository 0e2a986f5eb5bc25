#include "core-format/volume.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "core-crypto/suite_fixture.hpp"
#include "core-format/fixed.hpp"
#include "core-format/test_support.hpp"
#include "core-format/writer_test_support.hpp"
#include "registry/registry.hpp"

namespace core_format::volume {
namespace {

using testing_support::ByteVec;
using testing_support::expected_record;
using testing_support::MemorySink;
using testing_support::StubRecovery;

// Sixteen different non-zero bytes, so a tail holding an id that is shifted, cut or left unset
// can't compare equal.
constexpr ArchiveId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The `i / 251` term breaks the 256-byte period that `i * 7` alone would have: byte 0 is 0, while
// byte 256 is 1792 + 1, which is 1 modulo 256. Slices swapped or written twice therefore show up
// in a comparison. A different `seed` shifts the bytes, so a patch can be told from the data under
// it.
ByteVec pattern(std::size_t n, std::uint8_t seed = 0) {
  ByteVec out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
  return out;
}

// The recovery writer goes in before `configure`, which needs the record lengths to choose the
// slice length. A refused `configure` marks the test as failed but still returns the sink, so a
// test expecting a refusal calls `configure` itself.
VolumeSink configured(const MemorySink& memory, std::optional<std::uint64_t> size, bool tails,
                      std::unique_ptr<recovery::RecoveryWriter> rec = nullptr,
                      const Spec& spec = testing_support::shipped_spec()) {
  auto sink = memory.sink(size);
  if (rec) sink.set_recovery(std::move(rec));
  auto done = sink.configure(tails, kId, spec);
  EXPECT_TRUE(done) << done.error().display();
  return sink;
}

// Checks every file of a normal-mode set against its tail and returns the joined slices.
ByteVec check_tails(const std::vector<ByteVec>& files, std::optional<std::uint64_t> volume_size,
                    const std::function<std::uint64_t(std::uint64_t)>& rec_len = nullptr) {
  // Grows by one slice per file, so its size before a file is handled is the stream offset that
  // file's tail must name.
  ByteVec stream;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("volume " + std::to_string(i));
    const auto& file = files[i];
    if (volume_size) {
      EXPECT_LE(file.size(), *volume_size);
    }
    EXPECT_GE(file.size(), fixed::kVolTailLen);
    // The expectations don't stop the function, and the fatal kind can't be used where a value is
    // returned. A file too short to hold a tail, or a tail that won't decode, ends the walk here
    // with what was joined so far, and the caller's comparison of the stream then fails too.
    if (file.size() < fixed::kVolTailLen) return stream;
    auto tail = fixed::VolTail::decode(std::span(file).last(fixed::kVolTailLen));
    EXPECT_TRUE(tail) << tail.error().display();
    if (!tail) return stream;
    EXPECT_EQ(tail->archive_id, kId);
    EXPECT_EQ(tail->volume_index, i);
    EXPECT_EQ((tail->flags & fixed::VolTail::kLast) != 0, i + 1 == files.size());
    EXPECT_EQ(tail->slice_off, stream.size());
    // Slice, record and tail must account for the file to the last byte, which leaves no room for
    // padding or a stray append.
    EXPECT_EQ(tail->slice_len + tail->recovery_len + fixed::kVolTailLen, file.size());
    EXPECT_EQ((tail->flags & fixed::VolTail::kHasRecovery) != 0, tail->recovery_len != 0);
    const auto slice = std::span(file).first(static_cast<std::size_t>(tail->slice_len));
    if (rec_len) {
      // The record length must follow from this file's own slice length. The last slice is usually
      // shorter than the others, so its record may have another length.
      EXPECT_EQ(tail->recovery_len, rec_len(tail->slice_len));
      const auto record = std::span(file).subspan(slice.size(), static_cast<std::size_t>(tail->recovery_len));
      EXPECT_EQ(ByteVec(record.begin(), record.end()), expected_record(slice, tail->recovery_len, false));
    }
    stream.insert(stream.end(), slice.begin(), slice.end());
  }
  return stream;
}

// A tail takes 64 bytes, so a 64-byte volume has 64 - 64 = 0 bytes left for a slice and is refused
// while configuring, before anything is written. With 65 bytes one is left, so three bytes of data
// make three volumes, 3 * 65 = 195 bytes in all.
TEST(VolumeSink, VolumeOfTailSizeIsTooSmallAndOneByteMoreGivesOneByteSlices) {
  MemorySink memory;
  auto sink = memory.sink(64);
  auto refused = sink.configure(true, kId, testing_support::shipped_spec());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), WriteError::Kind::Settings);
  EXPECT_EQ(refused.error().display(), "налаштування: том 64 Б замалий для VolTail і запису відновлення");

  auto tiny = configured(memory, 65, true);
  EXPECT_EQ(tiny.slice_len(), 1U);
  const ByteVec data = {0xA1, 0xB2, 0xC3};
  ASSERT_TRUE(tiny.write_all(data));
  auto totals = std::move(tiny).finish();
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->volumes, 3U);
  EXPECT_EQ(totals->bytes_out, 3U * 65);
  EXPECT_EQ(check_tails(memory.volumes->contents(), 65), data);
}

// `finish` has to open a volume itself when nothing was written, otherwise an empty stream would
// leave no file to carry the archive id and the last-volume flag. The rule holds with and without
// a volume size.
TEST(VolumeSink, EmptyStreamStillGivesOneVolumeWithItsTail) {
  for (const auto size : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1000}}) {
    MemorySink memory;
    auto sink = configured(memory, size, true);
    auto totals = std::move(sink).finish();
    ASSERT_TRUE(totals);
    EXPECT_EQ(totals->volumes, 1U);
    ASSERT_EQ(memory.volumes->files.size(), 1U);
    EXPECT_EQ(memory.volumes->files[0]->size(), fixed::kVolTailLen);
    EXPECT_TRUE(check_tails(memory.volumes->contents(), size).empty());
  }
}

TEST(VolumeSink, SlicesCarryTheirRecordAndTailWhateverThePiecesWritten) {
  const auto shape = testing_support::steady_shape();
  const ByteVec data = pattern(10'000);
  // A slice can't exceed 2000 - 64 = 1936 bytes here, so pieces of 4096 and 10,000 bytes cross
  // several volume boundaries within one write, while single bytes end exactly on each boundary.
  // The files must come out the same way for all four.
  for (const std::size_t piece : {1U, 333U, 4096U, 10'000U}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    MemorySink memory;
    auto sink = configured(memory, 2000, true, std::make_unique<StubRecovery>(shape));
    // The longest slice whose slice + record + tail fits 2000 bytes.
    const std::uint64_t slice = *sink.slice_len();
    EXPECT_LE(slice + shape.len(slice) + 64, 2000U);
    EXPECT_GT(slice + 1 + shape.len(slice + 1) + 64, 2000U);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      ASSERT_TRUE(sink.write_all(std::span(data).subspan(at, std::min(piece, data.size() - at))));
    }
    auto totals = std::move(sink).finish();
    ASSERT_TRUE(totals);
    const auto files = memory.volumes->contents();
    EXPECT_EQ(totals->volumes, files.size());
    // Rounded up: a remainder needs a file of its own, while data that ends exactly on a slice
    // boundary must not leave an extra empty volume behind.
    EXPECT_EQ(files.size(), (data.size() + slice - 1) / slice);
    EXPECT_EQ(check_tails(files, 2000, shape.len), data);
    std::uint64_t all = 0;
    for (const auto& file : files) all += file.size();
    EXPECT_EQ(totals->bytes_out, all);
    // Files before the last hold a full slice and so have one common size; only the last may be
    // shorter.
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
      EXPECT_EQ(files[i].size(), slice + shape.len(slice) + 64);
    }
  }
}

// The recovery-area length is not monotonic in the protected length: at 3 %, 136,533 bytes
// get 8,896 bytes of record but 136,534 get 4,832. A slice chosen only so that its own
// record fits lets a shorter last slice overflow; the sink must leave room for the largest
// slice + record of every slice up to its own.
class NonMonotonicRecords : public ::testing::Test {
 protected:
  // The sweep starts below the size at which the 136,533-byte slice fits. In 143,000 bytes,
  // 136,534 + 4,832 + 64 = 141,430 would fit, yet a last slice one byte shorter needs 136,533 +
  // 8,896 + 64 = 145,493.
  static constexpr std::uint64_t kFrom = 143'000;
  static constexpr std::uint64_t kTo = 223'000;

  // The tables run up to the largest volume size itself. Chosen slices are at least 64 bytes
  // shorter, so looking up `slice + 1` stays inside them.
  void SetUp() override {
    real_ = testing_support::geometry_shape(3);
    // len_[t] and peak_[t]: the record of t bytes, and the largest u + record(u) for u ≤ t.
    len_.resize(kTo + 1);
    peak_.resize(kTo + 1);
    std::uint64_t best = 0;
    for (std::uint64_t t = 0; t <= kTo; ++t) {
      // Keeps the largest sum seen so far, so `peak_` never decreases even where `len_` drops. At
      // 136,534 the sum is 141,366, but the peak is at least the 145,429 reached one byte earlier.
      len_[t] = real_.len(t);
      best = std::max(best, t + len_[t]);
      peak_[t] = best;
    }
    // The same lengths from the table, so sweeps stay quick.
    shape_.len = [this](std::uint64_t t) { return t <= kTo ? len_[t] : real_.len(t); };
    // Both functions read the fixture's tables through `this`, so a writer built from `shape_`
    // must not outlive the fixture. Past the end of the table they fall back to the real
    // computation.
    shape_.peak = [this](std::uint64_t t) { return t <= kTo ? peak_[t] : real_.peak(t); };
  }

  // The slice a binary search on the slice's own record alone would choose.
  [[nodiscard]] std::uint64_t own_record_slice(std::uint64_t avail) const {
    // `avail` must not exceed `kTo`, since the table is read without a bounds check.
    std::uint64_t lo = 0;
    std::uint64_t hi = avail;
    while (lo < hi) {
      // Rounds up. With `lo` 4 and `hi` 5 the middle is 5, and either branch ends the search;
      // rounding down would give 4 again and `lo = mid` would never move.
      const std::uint64_t mid = lo + (hi - lo + 1) / 2;
      if (mid + len_[mid] <= avail) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }

  testing_support::RecordShape real_;
  testing_support::RecordShape shape_;
  std::vector<std::uint64_t> len_;
  std::vector<std::uint64_t> peak_;
};

// Checks the premise of the other two tests: the record really shrinks by 4,064 bytes across one
// byte of input. The peak is compared at every 61st length and then at every length around the
// drop, where a shortcut in computing it would be most likely to go wrong.
TEST_F(NonMonotonicRecords, TheRecordLengthReallyDropsAndTheGeometryPeakIsTheTrueRunningPeak) {
  EXPECT_EQ(len_[136'533], 8'896U);
  EXPECT_EQ(len_[136'534], 4'832U);
  for (std::uint64_t t = 0; t <= kTo; t += 61) ASSERT_EQ(real_.peak(t), peak_[t]) << t;
  for (std::uint64_t t = 136'500; t <= 136'600; ++t) ASSERT_EQ(real_.peak(t), peak_[t]) << t;
}

TEST_F(NonMonotonicRecords, EverySliceUpToTheChosenOneFitsTheVolumeAndNoLongerSliceWould) {
  std::uint64_t own_record_overflows = 0;
  for (std::uint64_t size = kFrom; size <= kTo; ++size) {
    MemorySink memory;
    auto sink = configured(memory, size, true, std::make_unique<StubRecovery>(shape_));
    ASSERT_TRUE(sink.slice_len());
    const std::uint64_t slice = *sink.slice_len();
    // The peak, not the slice's own sum, must fit: it covers whatever shorter length the last
    // slice may turn out to have.
    ASSERT_LE(peak_[slice] + 64, size) << size;
    // Checking one byte more is enough, because `peak_` never decreases: if `slice + 1` doesn't
    // fit, no longer slice does.
    ASSERT_GT(peak_[slice + 1] + 64, size) << size;
    // Counts the sizes at which the simpler search picks a slice that some shorter last slice
    // would overflow. Were there none, the sweep would pass without telling the two ways of
    // choosing apart.
    if (peak_[own_record_slice(size - 64)] + 64 > size) ++own_record_overflows;
  }
  // The sweep does reach the sizes where the record shrinks.
  EXPECT_GT(own_record_overflows, 1000U);
}

TEST_F(NonMonotonicRecords, WrittenVolumesStayWithinTheSizeAtTheirWorstLastSlice) {
  for (std::uint64_t size = kFrom; size <= kTo; size += 4'999) {
    SCOPED_TRACE("volume size " + std::to_string(size));
    MemorySink memory;
    auto sink = configured(memory, size, true, std::make_unique<StubRecovery>(shape_));
    const std::uint64_t slice = *sink.slice_len();
    // The last slice whose slice + record is the largest of all up to the full slice.
    std::uint64_t worst = 1;
    // A strict comparison, so the shortest of several equally large lengths is kept. The result is
    // at least 1, which guarantees that the third volume below is not empty.
    for (std::uint64_t t = 1; t <= slice; ++t) {
      if (t + len_[t] > worst + len_[worst]) worst = t;
    }
    // Two full slices and then the worst one: the sink closes the third volume with exactly the
    // length that needs the most room.
    const ByteVec data = pattern(static_cast<std::size_t>(2 * slice + worst));
    ASSERT_TRUE(sink.write_all(data));
    ASSERT_TRUE(std::move(sink).finish());
    const auto files = memory.volumes->contents();
    ASSERT_EQ(files.size(), 3U);
    EXPECT_EQ(check_tails(files, size, shape_.len), data);
  }
}

// With bare slices of 10 bytes, 25 bytes make volumes of 10, 10 and 5, the last still open. The
// patch covers stream bytes 6 to 22: four in the first volume, all ten of the second and three in
// the open one, so a single call must patch closed and open files alike.
TEST(VolumeSink, OverwritesStreamBytesAcrossVolumesOpenAndClosed) {
  MemorySink memory;
  auto sink = configured(memory, 10, false);
  EXPECT_EQ(sink.slice_len(), 10U);
  const ByteVec data = pattern(25);
  ASSERT_TRUE(sink.write_all(data));
  const ByteVec patch = pattern(17, 99);
  ASSERT_TRUE(sink.overwrite_at(6, patch));
  // Bytes 20 to 25 reach one past the 25 written. The whole request is refused, including the five
  // bytes that do exist.
  auto beyond = sink.overwrite_at(20, pattern(6));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().display(), "читання за межами джерела");
  ASSERT_TRUE(std::move(sink).finish());
  ByteVec want = data;
  std::copy(patch.begin(), patch.end(), want.begin() + 6);
  // The refused overwrite changed nothing.
  EXPECT_EQ(memory.volumes->joined(), want);
  EXPECT_EQ(memory.volumes->files.size(), 3U);
}

// Only 230 of the 250 bytes are covered, yet the record starts at offset 250: it goes to the end
// of the stream, not to the end of what it protects. Bare 100-byte slices put that start in the
// middle of the third volume.
TEST(VolumeSink, StreamRecordProtectsThePrefixAndFollowsItInTheStream) {
  MemorySink memory;
  auto shape = testing_support::steady_shape(40);
  auto sink = configured(memory, 100, false, std::make_unique<StubRecovery>(shape, true));
  const ByteVec data = pattern(250);
  ASSERT_TRUE(sink.write_all(data));
  auto suite = core_crypto::Suite::create(kx_test::cheap_suite_table());
  ASSERT_TRUE(suite);
  auto key = core_crypto::Guarded::copy_of(pattern(32));
  ASSERT_TRUE(key);
  const recovery::Protection keys{*suite, *key, *key};
  auto written = sink.write_stream_recovery(230, &keys);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(*written, shape.len(230));
  ASSERT_TRUE(std::move(sink).finish());
  ByteVec want = data;
  const auto record = expected_record(std::span(data).first(230), shape.len(230), true);
  want.insert(want.end(), record.begin(), record.end());
  EXPECT_EQ(memory.volumes->joined(), want);
}

// A volume written on a thread of its own shows its appends to other handles only once they
// are handed over. The record must still cover every byte of its slice, and each file must be
// flushed whole, record and tail included, before it counts as written.
TEST(VolumeSink, RecordsCoverWhatWasAppendedAndEveryFileIsFlushedWhole) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> volume_size;
    bool tails;
  };
  const Case cases[] = {{"volumes with records", 2000, true},
                        {"one volume with its record", std::nullopt, true},
                        {"stream record", std::nullopt, false}};
  const auto shape = testing_support::steady_shape(40);
  const ByteVec data = pattern(5000);
  auto suite = core_crypto::Suite::create(kx_test::cheap_suite_table());
  ASSERT_TRUE(suite);
  auto key = core_crypto::Guarded::copy_of(pattern(32));
  ASSERT_TRUE(key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink memory;
    // Appended bytes stay hidden from other handles until they are handed over, so a record
    // computed by reading the file back too early would miss part of the slice and differ from the
    // expected one.
    memory.volumes->held_appends = true;
    // Stream records get keys here and volume records get none, so the stub is told to expect keys
    // exactly when there are no tails.
    auto sink = configured(memory, c.volume_size, c.tails, std::make_unique<StubRecovery>(shape, !c.tails));
    ASSERT_TRUE(sink.write_all(data));
    ByteVec want = data;
    if (!c.tails) {
      const recovery::Protection keys{*suite, *key, *key};
      auto written = sink.write_stream_recovery(data.size(), &keys);
      ASSERT_TRUE(written) << written.error().display();
      const auto record = expected_record(data, shape.len(data.size()), true);
      want.insert(want.end(), record.begin(), record.end());
    }
    auto totals = std::move(sink).finish();
    ASSERT_TRUE(totals) << totals.error().display();
    const auto files = memory.volumes->contents();
    if (c.tails) {
      EXPECT_EQ(check_tails(files, c.volume_size, shape.len), data);
    } else {
      EXPECT_EQ(memory.volumes->joined(), want);
    }
    ASSERT_EQ(memory.volumes->durable.size(), files.size());
    // A flush made before the record or the tail was appended would leave this length short of the
    // file's size.
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(memory.volumes->durable[i], files[i].size()) << i;
  }
}

// A recovery writer that writes one byte less than it announced, or expects other keys.
class ShortRecovery final : public recovery::RecoveryWriter {
 public:
  // Announces 10 bytes for anything but an empty slice, while `write` below delivers nine. The
  // peak stays consistent with that announcement (11 for one byte, 12 for two), so configuring
  // succeeds and only the written length is at fault.
  std::uint64_t recovery_len(std::uint64_t n) const override { return n == 0 ? 0 : 10; }
  std::uint64_t running_peak(std::uint64_t n) const override { return n + recovery_len(n); }
  IoResult<void> write(const ReadAt&, const recovery::Protection*, recovery::ByteWriter& out) override {
    const ByteVec nine(9, 0x55);
    return out.write(nine);
  }
};

// The same mismatch surfaces in two places: from `finish` for a volume's record, as an I/O error,
// and from `write_stream_recovery` for the stream's, as a recovery error. In both the text names
// the 9 bytes written and the 10 announced.
TEST(VolumeSink, RecordsOfTheWrongLengthAreRefused) {
  {
    MemorySink memory;
    auto sink = configured(memory, 1000, true, std::make_unique<ShortRecovery>());
    ASSERT_TRUE(sink.write_all(pattern(20)));
    auto finished = std::move(sink).finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), IoError::Kind::Other);
    EXPECT_EQ(finished.error().display(), "запис відновлення: 9 Б замість 10 Б");
  }
  {
    MemorySink memory;
    auto sink = configured(memory, std::nullopt, false, std::make_unique<ShortRecovery>());
    ASSERT_TRUE(sink.write_all(pattern(20)));
    auto written = sink.write_stream_recovery(20, nullptr);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), WriteError::Kind::Recovery);
    EXPECT_EQ(written.error().display(), "запис відновлення: 9 Б замість 10 Б");
  }
  {
    // A plain volume record asked of a writer that wants keys fails in the writer itself.
    MemorySink memory;
    auto sink = configured(memory, 1000, true, std::make_unique<StubRecovery>(testing_support::steady_shape(), true));
    ASSERT_TRUE(sink.write_all(pattern(20)));
    EXPECT_FALSE(std::move(sink).finish());
  }
}

// A 65-byte volume holds one byte of stream, so three bytes need a third volume and break a limit
// of 2 during the write, not at `finish`. In the second case the factory fails on index 1, the
// second volume, and its error must reach the caller unchanged.
TEST(VolumeSink, RefusesMoreVolumesThanTheLimitAndPassesFactoryFailuresOn) {
  Spec spec = testing_support::shipped_spec();
  spec.limits.volumes_max = 2;
  {
    MemorySink memory;
    auto sink = configured(memory, 65, true, nullptr, spec);
    auto written = sink.write_all(pattern(3));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), IoError::Kind::Other);
    EXPECT_EQ(written.error().display(), "томів більше за межу 2");
  }
  {
    MemorySink memory;
    memory.volumes->fail_create_at = 1;
    auto sink = configured(memory, 65, true);
    auto written = sink.write_all(pattern(3));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), testing_support::planted_failure());
  }
}

// The number is the index plus one, padded to three digits: 0 gives 001, and 999 gives 1000, which
// outgrows the width and is kept whole. The last check passes its own width of 5 and keeps a dot
// inside the base name.
TEST(VolumeFileName, NumbersFromOneZeroPaddedAndNeverCut) {
  const auto& registry = registry::Registry::fixed();
  const std::pair<std::uint32_t, std::string_view> cases[] = {
      {0, "photos.001.kstx"}, {8, "photos.009.kstx"}, {998, "photos.999.kstx"}, {999, "photos.1000.kstx"},
      {65534, "photos.65535.kstx"}};
  for (const auto& [index, name] : cases) {
    EXPECT_EQ(volume_file_name("photos", index, registry), name);
  }
  EXPECT_EQ(volume_file_name("a.b", 4, 5, "kstx"), "a.b.00005.kstx");
}

}  // namespace
}  // namespace core_format::volume
