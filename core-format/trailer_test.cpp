/*
 * Pins down the trailer codec: round trips in both forms, damage detection in the plain form, and
 * the order and wording of decode errors. Two builders supply a trailer with every optional field
 * and one with none. The error cases write records by hand and then append a valid check, so
 * decoding gets past the check and stops at the field under test.
 */
#include "core-format/trailer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core-format/tlv.hpp"
#include "core-format/test_support.hpp"

namespace core_format::trailer {
namespace {

using testing_support::ByteVec;
using testing_support::shipped_spec;

// The repeated records differ in length and content, so losing, merging or reordering them breaks
// the equality test.
Trailer full_trailer() {
  Trailer t;
  t.index_off = 123456;
  t.volume_count = 4;
  t.index_stored_len = 789;
  t.signatures = {ByteVec(98, 0x51), ByteVec(97, 0x52)};
  t.index_plain_len = 4000;
  t.timestamps = {ByteVec{1}, ByteVec{2, 2}, ByteVec{3, 3, 3}};
  t.root_hash.fill(0xAB);
  t.data_region = std::pair<std::uint64_t, std::uint64_t>{32, 100000};
  t.index_nonce = std::array<std::uint8_t, 16>{};
  t.index_nonce->fill(0x10);
  t.index_copy_off = 200000;
  t.index_stored_hash = std::array<std::uint8_t, 32>{};
  t.index_stored_hash->fill(0xCD);
  return t;
}

// Sets no optional field. The values 1, 2 and 3 differ so that two swapped fields would show up.
Trailer minimal_trailer() {
  Trailer t;
  t.index_off = 1;
  t.index_stored_len = 2;
  t.index_plain_len = 3;
  t.root_hash.fill(7);
  return t;
}

TEST(TrailerCodec, EncodeThenDecodeGivesTheSameFieldsInBothForms) {
  for (const auto form : {Form::Plain, Form::Sealed}) {
    for (const auto& trailer : {full_trailer(), minimal_trailer()}) {
      SCOPED_TRACE(form == Form::Plain ? "plain" : "sealed");
      auto encoded = trailer.encode(form, shipped_spec());
      ASSERT_TRUE(encoded) << encoded.error().display();
      auto decoded = Trailer::decode(*encoded, form, shipped_spec());
      ASSERT_TRUE(decoded) << decoded.error().display();
      EXPECT_EQ(*decoded, trailer);
    }
  }
}

TEST(TrailerCodec, EveryFlippedBitOfAPlainTrailerFailsInRegionTrailer) {
  const auto encoded = *full_trailer().encode(Form::Plain, shipped_spec());
  // Just the region is fixed, because a flipped bit may break the parsing before the check is even
  // compared.
  testing_support::expect_every_flipped_bit_fails(
      encoded, Region::Trailer, [](const ByteVec& damaged) { return Trailer::decode(damaged, Form::Plain, shipped_spec()); });
}

TEST(TrailerCodec, ASealedTrailerIgnoresACheckRecord) {
  auto encoded = *minimal_trailer().encode(Form::Plain, shipped_spec());
  // The last byte belongs to the check record, so the fields stay intact: the plain form must fail
  // on the check while the sealed form still yields every field.
  encoded.back() ^= 1;
  auto plain = Trailer::decode(encoded, Form::Plain, shipped_spec());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().display(), "Trailer: контрольна сума не збіглася");
  auto sealed = Trailer::decode(encoded, Form::Sealed, shipped_spec());
  ASSERT_TRUE(sealed) << sealed.error().display();
  EXPECT_EQ(*sealed, minimal_trailer());
}

// Most cases lack several required fields, so each expected text also proves that its error is
// found before the later ones.
TEST(TrailerCodec, DecodeReportsTheFirstBadFieldInOrder) {
  struct Case {
    std::string name;
    std::function<void(tlv::TlvWriter&)> write;
    std::string display;
  };
  const ByteVec hash(32, 1);
  const std::vector<Case> cases = {
      {"no root hash", [](tlv::TlvWriter& w) { ASSERT_TRUE(w.put_varint(1, 0)); },
       "Trailer: немає обовʼязкового тегу 0x7"},
      {"no index_plain_len after every other field passed",
       [&](tlv::TlvWriter& w) {
         // Tags 1 and 3 are present and valid, which leaves tag 5 as the first required varint to
         // be missed.
         ASSERT_TRUE(w.put_varint(1, 5));
         ASSERT_TRUE(w.put_varint(2, 1));
         ASSERT_TRUE(w.put_varint(3, 5));
         ASSERT_TRUE(w.put(7, hash));
         ByteVec region;
         tlv::put_varint(10, region);
         tlv::put_varint(20, region);
         ASSERT_TRUE(w.put(8, region));
         ASSERT_TRUE(w.put(9, ByteVec(16, 0)));
         ASSERT_TRUE(w.put(0x0C, hash));
       },
       "Trailer: немає обовʼязкового тегу 0x5"},
      {"data region with a byte too many",
       [&](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(7, hash));
         // 10 and 20 are read as start and length, and the final 0 is the byte too many.
         ASSERT_TRUE(w.put(8, ByteVec{10, 20, 0}));
       },
       "Trailer: тег 0x8: зайві байти"},
      {"data region with one varint",
       [&](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(7, hash));
         // The second read runs out of data inside the cursor, which knows no tag, so the message
         // names none.
         ASSERT_TRUE(w.put(8, ByteVec{10}));
       },
       "Trailer: дані обірвано"},
      {"short index nonce",
       [&](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(7, hash));
         // One byte short of 16. index_off is missing too, but the nonce is read earlier.
         ASSERT_TRUE(w.put(9, ByteVec(15, 0)));
       },
       "Trailer: тег 0x9: неправильна довжина"},
      {"index_off not minimal",
       [&](tlv::TlvWriter& w) {
         // These two bytes spell the value 1, which fits in one byte.
         ASSERT_TRUE(w.put(1, ByteVec{0x81, 0x00}));
         ASSERT_TRUE(w.put(7, hash));
       },
       "Trailer: тег 0x1: неправильний varint"},
      {"index_off with a trailing byte",
       [&](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(1, ByteVec{0x05, 0x00}));
         ASSERT_TRUE(w.put(7, hash));
       },
       "Trailer: тег 0x1: зайві байти після varint"},
      {"unknown critical tag",
       [&](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(7, hash));
         // Reported ahead of the missing index_off, since unknown tags are tested before any field
         // is read. The message shows 0x0B in decimal.
         ASSERT_TRUE(w.put(0x0B, ByteVec{}));
       },
       "Trailer: невідомі критичні теги [11]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tlv::TlvWriter w;
    c.write(w);
    // The length must agree with the one decode takes from the shipped spec, or a case would stop
    // at the check instead of its field.
    ASSERT_TRUE(tlv::append_check(w, 16));
    auto decoded = Trailer::decode(w.bytes(), Form::Plain, shipped_spec());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().display(), c.display);
  }
}

}  // namespace
}  // namespace core_format::trailer
