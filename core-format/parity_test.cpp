/*
 * Tests the parity header at each level: its field rules, the encoded group, a whole file read
 * through ParSource, set comparison and file names. Many tests start from sample(), a valid
 * header, and change one thing, so that a failure has a single cause. MemorySource and parity_file
 * stand in for a file on disk. Errors are mostly compared by their displayed text, so rewording a
 * message means changing the expectation here too.
 */
#include "core-format/parity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core-format/fixed.hpp"
#include "core-format/test_support.hpp"
#include "core-format/tlv.hpp"

namespace core_format::parity {
namespace {

using testing_support::ByteVec;
using testing_support::flipped;
using testing_support::shipped_spec;

ParVolume volume(std::uint64_t len, std::uint8_t fill) {
  ParVolume v;
  v.len = len;
  v.hash.fill(fill);
  return v;
}

// Three data volumes of 100, 64 and 130 bytes, two parity volumes: shards of 192 bytes.
ParHeader sample() {
  ParHeader h;
  h.volumes = {volume(100, 0xA1), volume(64, 0xA2), volume(130, 0xA3)};
  h.archive_id.fill(0x42);
  h.shard_len = 192;
  h.parity_hash.fill(0x5C);
  h.parity_index = 1;
  h.data_volumes = 3;
  h.parity_volumes = 2;
  h.rs_variant = ParHeader::write_variant();
  return h;
}

// One edit made to a fresh sample, and the text validate must then give.
struct ValidateCase {
  std::string name;
  std::function<void(ParHeader&)> edit;
  std::string display;  // empty: valid
};

TEST(ParHeaderValidate, RefusesInconsistentFields) {
  const std::vector<ValidateCase> cases = {
      {"sample", [](ParHeader&) {}, ""},
      {"no data volumes", [](ParHeader& h) { h.data_volumes = 0; }, "Parity: немає томів даних або парності"},
      {"no parity volumes", [](ParHeader& h) { h.parity_volumes = 0; }, "Parity: немає томів даних або парності"},
      {"3/2 index 2", [](ParHeader& h) { h.parity_index = 2; }, "Parity: parity_index поза parity_volumes"},
      {"40000 + 30000",
       [](ParHeader& h) {
         // The three volume records no longer match the count, but the total is tested first:
         // 40000 + 30000 = 70000.
         h.data_volumes = 40000;
         h.parity_volumes = 30000;
       },
       "parity_volumes: 70000 понад межу 65536"},
      {"1 + 40000",
       [](ParHeader& h) {
         h.data_volumes = 1;
         h.parity_volumes = 40000;
       },
       "parity_volumes: 40001 понад межу 65536"},
      {"32768 parity of 32768 total",
       [](ParHeader& h) {
         // 32768 is the inclusive maximum for parity, and the total of 32771 is within 65536.
         // Three data volumes keep the record count right.
         h.data_volumes = 3;
         h.parity_volumes = 32768;
       },
       ""},
      {"fewer volume records", [](ParHeader& h) { h.volumes.pop_back(); },
       "Parity: записів volume не стільки, скільки томів даних"},
      {"rs_variant 2", [](ParHeader& h) { h.rs_variant = 2; }, "Parity: невідомі критичні теги [9]"},
      {"shard_len 128", [](ParHeader& h) { h.shard_len = 128; }, "Parity: shard_len не вміщує томи"},
      {"shard_len 190", [](ParHeader& h) { h.shard_len = 190; }, "Parity: shard_len не вміщує томи"},
      {"shard_len 0", [](ParHeader& h) { h.shard_len = 0; }, "Parity: shard_len не вміщує томи"},
      {"shard_len 256", [](ParHeader& h) { h.shard_len = 256; },
       "Parity: shard_len довший за вирівняний найбільший том"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParHeader h = sample();
    c.edit(h);
    auto valid = h.validate();
    if (c.display.empty()) {
      EXPECT_TRUE(valid) << valid.error().display();
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().display(), c.display);
    }
  }
}

TEST(ParHeaderValidate, IndexOneOfTwoPassesTheIndexTest) {
  ParHeader h = sample();
  h.parity_index = 1;
  EXPECT_TRUE(h.validate());
}

TEST(ParHeaderCodec, EncodeThenDecodeGivesTheSameHeaderEndingInItsCheck) {
  auto encoded = sample().encode(shipped_spec());
  ASSERT_TRUE(encoded) << encoded.error().display();
  // The check record is the last 18 bytes: tag 0x7F, length 16, then 16 bytes of check. The size
  // is asserted first so that the subtractions below cannot wrap.
  ASSERT_GE(encoded->size(), 18U);
  EXPECT_EQ((*encoded)[encoded->size() - 18], 0x7F);
  EXPECT_EQ((*encoded)[encoded->size() - 17], 16);
  auto decoded = ParHeader::decode(*encoded, shipped_spec());
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(*decoded, sample());
}

TEST(ParHeaderCodec, EncodingAnInvalidHeaderFails) {
  ParHeader h = sample();
  h.parity_index = 5;
  auto encoded = h.encode(shipped_spec());
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().display(), "Parity: parity_index поза parity_volumes");
}

// Flipping any bit of the group fails with region Parity; inside a value it is the check.
TEST(ParHeaderCodec, EveryFlippedBitOfTheGroupFailsInRegionParity) {
  const auto encoded = *sample().encode(shipped_spec());
  testing_support::expect_every_flipped_bit_fails(
      encoded, Region::Parity, [](const ByteVec& damaged) { return ParHeader::decode(damaged, shipped_spec()); });
}

TEST(ParHeaderCodec, DecodeReportsTheFirstBadField) {
  // The cases write raw records through TlvWriter, because encode validates first and puts every
  // mandatory field in.
  struct Case {
    std::string name;
    std::function<void(tlv::TlvWriter&)> write;
    std::string display;
  };
  auto id = ByteVec(16, 1);
  // A failed ASSERT in a lambda leaves only that lambda; the test itself goes on.
  auto put_u32 = [](tlv::TlvWriter& w, std::uint64_t tag, std::uint32_t v) { ASSERT_TRUE(w.put_u32(tag, v)); };
  const std::vector<Case> cases = {
      {"no archive id", [&](tlv::TlvWriter& w) { put_u32(w, 3, 0); }, "Parity: немає обовʼязкового тегу 0x1"},
      {"short volume record",
       [&](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(1, id));
         // One byte short of the 40 that a length and a hash take. The parity index is missing as
         // well, but decode reads the volume records first.
         ASSERT_TRUE(w.put(0x0D, ByteVec(39, 0)));
       },
       "Parity: тег 0xD: неправильна довжина"},
      {"two-byte parity index",
       [&](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(1, id));
         // The value 1 would fit, but decode accepts only the exact width of four bytes.
         ASSERT_TRUE(w.put_u16(3, 1));
       },
       "Parity: тег 0x3: неправильна довжина"},
      {"unknown critical tag",
       [&](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(1, id));
         // Mandatory fields are missing too, but decode refuses unknown critical tags before it
         // looks for them. The message prints 0x11 in decimal.
         ASSERT_TRUE(w.put(0x11, ByteVec{}));
       },
       "Parity: невідомі критичні теги [17]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tlv::TlvWriter w;
    c.write(w);
    // A correct check lets decode get past it, so the failure comes from the record under test.
    ASSERT_TRUE(tlv::append_check(w, 16));
    auto decoded = ParHeader::decode(w.bytes(), shipped_spec());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().display(), c.display);
  }
}

// A parity file held in memory.
class MemorySource final : public ParSource {
 public:
  explicit MemorySource(ByteVec bytes) : bytes_(std::move(bytes)) {}
  sys::Result<void, std::error_code> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    // Written as a subtraction because offset + out.size() could wrap; the first comparison keeps
    // the subtraction itself from wrapping.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
      return sys::fail(std::make_error_code(std::errc::io_error));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return {};
  }
  sys::Result<std::uint64_t, std::error_code> length() const override { return bytes_.size(); }

 private:
  ByteVec bytes_;
};

// The filler shard is unrelated to parity_hash, which read does not verify; only its length
// matters. A failed head becomes an empty one, since ASSERT cannot be used in a function that
// returns a value.
ByteVec parity_file(const ParHeader& h) {
  auto head = h.file_head(shipped_spec());
  EXPECT_TRUE(head);
  ByteVec file = head.value_or(ByteVec{});
  file.resize(file.size() + h.shard_len, 0x33);
  return file;
}

TEST(ParHeaderFile, ReadGivesTheHeaderAndTheShardOffset) {
  const auto file = parity_file(sample());
  auto read = ParHeader::read(MemorySource(file), shipped_spec());
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->header, sample());
  // Worked out from the end of the file, independently of the head and group lengths that read
  // adds up.
  EXPECT_EQ(read->shard_offset, file.size() - sample().shard_len);
}

TEST(ParHeaderFile, EveryFlippedBitOfTheHeadIsAMagicOrCheckFailure) {
  const auto file = parity_file(sample());
  // Only the fixed head is damaged: its first eight bytes are the signature and the check covers
  // the rest. A flipped length is caught before it is used, so it does not show up as a limit or
  // read error.
  testing_support::for_each_flipped_bit(file, fixed::kParityHeadLen, [](const ByteVec& damaged, std::size_t at) {
    auto read = ParHeader::read(MemorySource(damaged), shipped_spec());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), at < 8 ? "Parity: немає сигнатури" : "Parity: контрольна сума не збіглася");
  });
}

TEST(ParHeaderFile, FileLengthMustBeHeadGroupAndShard) {
  for (const std::ptrdiff_t delta : {-1, 1}) {
    SCOPED_TRACE(delta);
    auto file = parity_file(sample());
    file.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(file.size()) + delta), 0);
    auto read = ParHeader::read(MemorySource(file), shipped_spec());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "Parity: довжина файлу не збігається з shard_len");
  }
  // Ten bytes cannot fill the 16-byte head, so the first read_at fails and the signature is not
  // examined.
  auto truncated = ParHeader::read(MemorySource(ByteVec(10, 0)), shipped_spec());
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind(), FormatError::Kind::Io);
}

TEST(ParHeaderFile, HeaderLengthAboveTheLimitIsRefusedBeforeReading) {
  // No group follows the head, so reading the group before the limit test would give an Io error
  // instead.
  ByteVec head(fixed::kParityHeadLen, 0);
  head[8] = 0x01;
  head[10] = 0x10;  // 1 MiB + 1
  // Sealed after the length is set, or open_record would refuse the head before the limit is
  // tested.
  fixed::seal_record(head, fixed::kParityMagic);
  auto read = ParHeader::read(MemorySource(head), shipped_spec());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "parity header: 1048577 понад межу 1048576");
}

TEST(ParHeaderSet, SameSetIgnoresIndexAndParityHashOnly) {
  ParHeader other = sample();
  other.parity_index = 0;
  other.parity_hash.fill(0x01);
  EXPECT_TRUE(sample().same_set(other));
  // The index and parity hash differed above and the sets still matched, so this single bit in the
  // last volume's hash is what separates them.
  other.volumes[2].hash[31] ^= 1;
  EXPECT_FALSE(sample().same_set(other));
  ParHeader longer = sample();
  longer.shard_len = 256;
  EXPECT_FALSE(sample().same_set(longer));
}

TEST(ParityNames, NamesRoundTripAtEveryWidth) {
  // Indexes 998 and 999 lie on either side of the three-digit width, and 32767 is the highest
  // index validate allows.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "photos.001.kstr"},
      {998, "photos.999.kstr"},
      {999, "photos.1000.kstr"},
      {32767, "photos.32768.kstr"},
  };
  for (const auto& [index, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parity_file_name("photos", index, shipped_spec()), name);
    EXPECT_EQ(parity_index_of(name, "photos", shipped_spec()), index);
  }
}

TEST(ParityNames, OnlyWhatTheNameWriterProducesIsRecognised) {
  // 000 has no index, 1 and 01 are too short, 0001 and 01000 have a zero beyond the width, and +01
  // has the right width but a character that is no digit. 4294967297 would wrap to 1 in 32 bits
  // and pass for index 0.
  for (const std::string name : {"photos.000.kstr", "photos.1.kstr", "photos.01.kstr", "photos.+01.kstr",
                                  "photos.001.kstx", "photos.0001.kstr", "photos.01000.kstr", "photos.00a.kstr",
                                  "photos.001.kstr.tmp", "xphotos.001.kstr", "photos001.kstr", "photos..kstr",
                                  "photos.kstr", "photos.4294967297.kstr", "other.001.kstr"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(parity_index_of(name, "photos", shipped_spec()), std::nullopt);
  }
}

}  // namespace
}  // namespace core_format::parity
