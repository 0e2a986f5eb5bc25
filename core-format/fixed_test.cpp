/*
 * Checks the three fixed records through one table of cases, then their byte layout on its own.
 * Each case pairs an encoded sample with a function that decodes bytes and compares the fields
 * with that sample, so round trips, flipped bits and wrong lengths run the same way for all three.
 * The layout test is needed besides the round trip, which would still pass if encode and decode
 * moved a field together.
 */
#include "core-format/fixed.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core-crypto/hash.hpp"
#include "core-format/test_support.hpp"

namespace core_format::fixed {
namespace {

using testing_support::ByteVec;

Prologue sample_prologue() { return Prologue{1, 0, 0x3, 0x1234}; }
End sample_end() {
  // The nonce bytes run from 0xC0 to 0xD7, all different, so a copy shifted by one byte would not
  // compare equal.
  End end{0xABCDE, {}};
  for (std::size_t i = 0; i < end.trailer_nonce.size(); ++i) end.trailer_nonce[i] = static_cast<std::uint8_t>(0xC0 + i);
  return end;
}
VolTail sample_tail() {
  VolTail tail;
  for (std::size_t i = 0; i < tail.archive_id.size(); ++i) tail.archive_id[i] = static_cast<std::uint8_t>(i + 1);
  tail.volume_index = 7;
  tail.flags = VolTail::kLast | VolTail::kHasRecovery;
  // Needs more than 32 bits, so a store or load of only four bytes would lose the top 0x11.
  tail.slice_off = 0x1122334455;
  tail.slice_len = 1 << 20;
  tail.recovery_len = 4096;
  return tail;
}

// One kind of fixed record, seen through a common face so the damage table covers all three.
struct RecordCase {
  // Also the expected text: the short-input test builds the whole error message from it, so it
  // must match the region's displayed name.
  std::string name;
  ByteVec encoded;
  Region region;
  // Decodes `bytes`; on success tells whether the fields equal the sample's.
  std::function<sys::Result<bool, FormatError>(const ByteVec&)> decode;
};

// Each decode function passes an error through unchanged and turns success into a comparison with
// a freshly built sample, which lets records of different types share one signature.
std::vector<RecordCase> record_cases() {
  auto as_vec = [](const auto& array) { return ByteVec(array.begin(), array.end()); };
  return {
      {"Prologue", as_vec(sample_prologue().encode()), Region::Prologue,
       [](const ByteVec& b) -> sys::Result<bool, FormatError> {
         auto d = Prologue::decode(b);
         if (!d) return sys::fail(d.error());
         return *d == sample_prologue();
       }},
      {"End", as_vec(sample_end().encode()), Region::End,
       [](const ByteVec& b) -> sys::Result<bool, FormatError> {
         auto d = End::decode(b);
         if (!d) return sys::fail(d.error());
         return *d == sample_end();
       }},
      {"VolTail", as_vec(sample_tail().encode()), Region::VolTail,
       [](const ByteVec& b) -> sys::Result<bool, FormatError> {
         auto d = VolTail::decode(b);
         if (!d) return sys::fail(d.error());
         return *d == sample_tail();
       }},
  };
}

TEST(FixedRecords, EncodeThenDecodeGivesTheSameFields) {
  for (const auto& c : record_cases()) {
    SCOPED_TRACE(c.name);
    auto decoded = c.decode(c.encoded);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_TRUE(*decoded);
  }
}

TEST(FixedRecords, EveryFlippedBitIsAMagicOrCheckFailureOfItsRegion) {
  for (const auto& c : record_cases()) {
    SCOPED_TRACE(c.name);
    // `at` is the position of the damaged byte. Positions 0 to 7 lie in the magic, which is tested
    // first; damage from 8 on, reserved bytes and the check itself included, shows up as a check
    // failure.
    testing_support::for_each_flipped_bit(c.encoded, c.encoded.size(), [&](const ByteVec& damaged, std::size_t at) {
      auto decoded = c.decode(damaged);
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().region(), c.region);
      if (at < 8) {
        EXPECT_EQ(decoded.error().kind(), FormatError::Kind::Invalid);
        EXPECT_EQ(decoded.error().message(), "немає сигнатури");
      } else {
        EXPECT_EQ(decoded.error().kind(), FormatError::Kind::Check);
      }
    });
    // A failed ASSERT inside the lambda leaves only the lambda, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
  }
}

TEST(FixedRecords, ShortInputIsRefusedAndLongerInputReadsItsFirstBytes) {
  for (const auto& c : record_cases()) {
    SCOPED_TRACE(c.name);
    ByteVec longer = c.encoded;
    // The extra byte would break the check if it were looked for at the end of the input instead
    // of the end of the record.
    longer.push_back(0xEE);
    auto decoded = c.decode(longer);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_TRUE(*decoded);

    // One byte short is the closest case to the limit, and it must fail on length before the magic
    // is looked at.
    ByteVec shorter(c.encoded.begin(), c.encoded.end() - 1);
    auto refused = c.decode(shorter);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), FormatError::Kind::Invalid);
    EXPECT_EQ(refused.error().display(), c.name + ": коротше за " + c.name);
  }
}

TEST(FixedRecords, OneRecordsMagicIsNotAnothers) {
  // Both magics share their first four bytes and differ after them, so this also shows that all
  // eight are compared.
  auto tail = sample_tail().encode();
  auto end = End::decode(std::span(tail).first(kEndLen));
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().display(), "End: немає сигнатури");
  EXPECT_FALSE(Prologue::has_magic(tail));
  EXPECT_TRUE(Prologue::has_magic(sample_prologue().encode()));
}

TEST(FixedRecords, ReservedBytesAreIgnoredWhenTheCheckCoversThem) {
  auto bytes = sample_tail().encode();
  bytes[56] = 0x5A;
  bytes[59] = 0xA5;
  // Without sealing again the changed bytes would fail the check, and the test would not reach the
  // question of whether they are ignored.
  seal_record(bytes, kVolTailMagic);
  auto decoded = VolTail::decode(bytes);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(*decoded, sample_tail());
}

TEST(FixedRecords, LayoutMatchesTheByteOffsets) {
  const auto prologue = Prologue{1, 0, 0, 0}.encode();
  // Major 1 is stored low byte first as 01 00, followed by minor 0 as 00 00.
  EXPECT_EQ(ByteVec(prologue.begin() + 8, prologue.begin() + 12), (ByteVec{0x01, 0x00, 0x00, 0x00}));

  // The check is the first four bytes of the plain hash of everything before it.
  std::array<std::uint8_t, 4> check{};
  ASSERT_TRUE(core_crypto::hash::hash_prefix(std::span(prologue).first(28), check));
  EXPECT_EQ(ByteVec(prologue.begin() + 28, prologue.end()), ByteVec(check.begin(), check.end()));

  const auto end = sample_end().encode();
  // 0xABCDE in four little-endian bytes is DE BC 0A 00.
  EXPECT_EQ(ByteVec(end.begin() + 8, end.begin() + 12), (ByteVec{0xDE, 0xBC, 0x0A, 0x00}));
  EXPECT_EQ(end[12], 0xC0);
  // The nonce ends at 12 + 24 = 36 and the check starts at 44, which leaves eight reserved zeros.
  EXPECT_EQ(ByteVec(end.begin() + 36, end.begin() + 44), ByteVec(8, 0));

  const auto tail = sample_tail().encode();
  EXPECT_EQ(tail[8], 1);
  EXPECT_EQ(tail[24], 7);
  EXPECT_EQ(tail[28], 3);  // last and has_recovery
  EXPECT_EQ(ByteVec(tail.begin() + 32, tail.begin() + 37), (ByteVec{0x55, 0x44, 0x33, 0x22, 0x11}));
}

}  // namespace
}  // namespace core_format::fixed
