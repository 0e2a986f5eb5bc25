/*
 * Tests the header codec from both ends: encoding and then decoding must give back the same
 * fields, and malformed groups must fail with an exact message. Sound headers come from
 * normal_header and hidden_header. Malformed ones are written record by record through group_of,
 * which adds a matching check in normal mode so that decode gets past it to the field under test.
 * The last test does the same for key slots, where damage must stay inside one slot.
 */
#include "core-format/header.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core-format/tags.hpp"
#include "core-format/test_support.hpp"

namespace core_format::header {
namespace {

using testing_support::ByteVec;
using testing_support::shipped_spec;

// 24 and 48 bytes are the lengths the shipped spec accepts; with others the slot would decode as a
// placeholder and the comparisons would fail. The fill byte tells slots apart.
KeySlot slot(std::uint8_t fill) { return KeySlot{1, ByteVec{fill, 2, 3}, ByteVec(24, fill), ByteVec(48, fill)}; }

Header normal_header() {
  Header h;
  h.archive_id.fill(0x11);
  h.optional_features = 0x24;
  h.crypto_suite = 2;
  // A negative time shows that the sign survives, since decode loads the value as unsigned and
  // casts it.
  h.created = -1'700'000'000'000'000'000;
  h.chunk_size_log2 = 20;
  h.creator = ByteVec{'K', 'e', 's', 't', 'r', 'i', 'x'};
  h.key_slots = {slot(0xA0), slot(0xB0)};
  h.key_commit = ByteVec(32, 0xCC);
  h.sealed = ByteVec{9, 8, 7};
  return h;
}

// Hidden encoding drops slots and the key commitment, so leaving them set would make the decoded
// header differ from this one. The version and required features are set because unset ones come
// back as zeros.
Header hidden_header() {
  Header h = normal_header();
  h.key_slots.clear();
  h.key_commit.reset();
  h.version = std::pair<std::uint16_t, std::uint16_t>{1, 0};
  h.required_features = 3;
  return h;
}

TEST(HeaderCodec, EncodeThenDecodeGivesTheSameFieldsInBothModes) {
  const std::vector<std::pair<Mode, Header>> cases = {{Mode::Normal, normal_header()}, {Mode::Hidden, hidden_header()}};
  for (const auto& [mode, header] : cases) {
    SCOPED_TRACE(mode == Mode::Normal ? "normal" : "hidden");
    auto encoded = header.encode(mode, shipped_spec());
    ASSERT_TRUE(encoded) << encoded.error().display();
    auto decoded = Header::decode(*encoded, mode, shipped_spec());
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(*decoded, header);
  }
}

TEST(HeaderCodec, NormalHeaderEndsInItsCheckRecordAndHiddenHasNone) {
  auto normal = *normal_header().encode(Mode::Normal, shipped_spec());
  // The check record takes the last 18 bytes: the tag 0x7F, the length 0x10, then 16 bytes of
  // check.
  EXPECT_EQ(normal[normal.size() - 18], 0x7F);
  EXPECT_EQ(normal[normal.size() - 17], 0x10);
  auto hidden = *hidden_header().encode(Mode::Hidden, shipped_spec());
  auto group = tlv::parse_group(hidden, tags::kHeader);
  ASSERT_TRUE(group);
  EXPECT_FALSE(group->get(tlv::kCheckTag));
  EXPECT_FALSE(group->get(0x07));  // key slots stay out of a hidden header
}

TEST(HeaderCodec, EveryFlippedBitFailsInRegionHeaderAndInsideAValueFailsTheCheck) {
  // Normal mode is the one with a check record, which is what turns a changed value of the right
  // length into an error.
  const auto encoded = *normal_header().encode(Mode::Normal, shipped_spec());
  testing_support::expect_every_flipped_bit_fails(
      encoded, Region::Header, [](const ByteVec& damaged) { return Header::decode(damaged, Mode::Normal, shipped_spec()); });
}

// Builds a header group record by record; the check record is added in normal mode.
ByteVec group_of(const std::function<void(tlv::TlvWriter&)>& write, Mode mode) {
  tlv::TlvWriter w;
  write(w);
  // The 16 must match the check length in the shipped spec, or the normal cases would fail at the
  // check instead of at the field they test.
  if (mode == Mode::Normal) { EXPECT_TRUE(tlv::append_check(w, 16)); }
  return std::move(w).take();
}

// Writes the three records that decode requires in both modes. Callers add only higher tags after
// it, which keeps the order ascending. A failed ASSERT leaves just this helper, not the test that
// called it.
void put_basics(tlv::TlvWriter& w) {
  ASSERT_TRUE(w.put(0x01, ByteVec(16, 1)));
  ASSERT_TRUE(w.put_u16(0x03, 0));
  ASSERT_TRUE(w.put_u8(0x05, 20));
}

TEST(HeaderCodec, DecodeReportsTheFirstBadField) {
  struct Case {
    std::string name;
    Mode mode;
    std::function<void(tlv::TlvWriter&)> write;
    std::string display;  // empty: decodes
  };
  // The first two cases also lack a chunk size, yet their messages name 0x1, because decode reads
  // the archive id first.
  const std::vector<Case> cases = {
      {"no archive id", Mode::Normal, [](tlv::TlvWriter& w) { ASSERT_TRUE(w.put_u16(0x03, 0)); },
       "Header: немає обовʼязкового тегу 0x1"},
      {"short archive id", Mode::Normal, [](tlv::TlvWriter& w) { ASSERT_TRUE(w.put(0x01, ByteVec(15, 1))); },
       "Header: тег 0x1: неправильна довжина"},
      {"no chunk size", Mode::Normal,
       [](tlv::TlvWriter& w) {
         ASSERT_TRUE(w.put(0x01, ByteVec(16, 1)));
         ASSERT_TRUE(w.put_u16(0x03, 0));
       },
       "Header: немає обовʼязкового тегу 0x5"},
      {"unknown even tag", Mode::Normal,
       [](tlv::TlvWriter& w) {
         put_basics(w);
         ASSERT_TRUE(w.put(0x20, ByteVec{1}));
       },
       ""},
      {"unknown odd tag", Mode::Normal,
       [](tlv::TlvWriter& w) {
         // An unknown even tag such as 0x20 is skipped, while an odd one is critical. The message
         // lists tags in decimal, so 0x21 appears as 33.
         put_basics(w);
         ASSERT_TRUE(w.put(0x21, ByteVec{1}));
       },
       "Header: невідомі критичні теги [33]"},
      {"short key commit", Mode::Normal,
       [](tlv::TlvWriter& w) {
         put_basics(w);
         ASSERT_TRUE(w.put(0x09, ByteVec(31, 0)));
       },
       "Header: тег 0x9: неправильна довжина"},
      {"version ignored in normal mode", Mode::Normal,
       [](tlv::TlvWriter& w) {
         // Two bytes would be a wrong length in hidden mode, but normal mode does not read this
         // record.
         put_basics(w);
         ASSERT_TRUE(w.put(0x0B, ByteVec{1, 0}));
       },
       ""},
      {"hidden without required features", Mode::Hidden,
       [](tlv::TlvWriter& w) {
         put_basics(w);
         ASSERT_TRUE(w.put(0x0B, ByteVec{1, 0, 0, 0}));
       },
       "Header: немає обовʼязкового тегу 0xD"},
      {"hidden with a two-byte version", Mode::Hidden,
       [](tlv::TlvWriter& w) {
         put_basics(w);
         ASSERT_TRUE(w.put(0x0B, ByteVec{1, 0}));
         ASSERT_TRUE(w.put_u64(0x0D, 0));
       },
       "Header: тег 0xB: неправильна довжина"},
      {"hidden ignores a check record", Mode::Hidden,
       [](tlv::TlvWriter& w) {
         put_basics(w);
         ASSERT_TRUE(w.put(0x0B, ByteVec{1, 0, 0, 0}));
         ASSERT_TRUE(w.put_u64(0x0D, 0));
         // Hidden mode does not verify a check, and 0x7F, though odd, does not count as an unknown
         // tag, so the record is passed over.
         ASSERT_TRUE(w.put(0x7F, ByteVec(16, 0)));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = Header::decode(group_of(c.write, c.mode), c.mode, shipped_spec());
    if (c.display.empty()) {
      EXPECT_TRUE(decoded) << decoded.error().display();
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().display(), c.display);
    }
  }
}

TEST(HeaderCodec, MissingOrMisplacedCheckRecord) {
  tlv::TlvWriter w;
  put_basics(w);
  // The writer is decoded here and again after more records are added, so both failures start from
  // the same basics.
  auto without = Header::decode(w.bytes(), Mode::Normal, shipped_spec());
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().display(), "Header: немає обовʼязкового тегу 0x7F");

  ASSERT_TRUE(tlv::append_check(w, 16));
  // 0x80 comes after 0x7F, so the order is still ascending and the only thing wrong is that the
  // check is no longer last.
  ASSERT_TRUE(w.put(0x80, ByteVec{}));
  auto not_last = Header::decode(w.bytes(), Mode::Normal, shipped_spec());
  ASSERT_FALSE(not_last);
  EXPECT_EQ(not_last.error().display(), "Header: тег 0x7F має бути останнім");
}

TEST(HeaderCodec, SlotCountIsLimitedBeforeAnySlotIsDecoded) {
  // 64 is the limit itself and must decode; 65 is the first count over it.
  for (const std::size_t count : {std::size_t{64}, std::size_t{65}}) {
    SCOPED_TRACE(count);
    Header h = normal_header();
    h.key_slots.assign(count, slot(1));
    auto decoded = Header::decode(*h.encode(Mode::Normal, shipped_spec()), Mode::Normal, shipped_spec());
    if (count == 64) {
      ASSERT_TRUE(decoded) << decoded.error().display();
      EXPECT_EQ(decoded->key_slots.size(), 64U);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().display(), "slots_max: 65 понад межу 64");
    }
  }
}

TEST(KeySlotCodec, DamagedSlotsBecomePlaceholdersThatDoNotStopTheHeader) {
  struct Case {
    std::string name;
    ByteVec group;
    std::uint16_t slot_type;
  };
  // Writes the slot's records directly, because encode_slot cannot add an extra tag.
  auto slot_group = [](std::uint16_t type, std::size_t nonce_len, std::size_t wrapped_len, bool extra_tag) {
    tlv::TlvWriter w;
    EXPECT_TRUE(w.put_u16(1, type));
    EXPECT_TRUE(w.put(3, ByteVec{1}));
    EXPECT_TRUE(w.put(5, ByteVec(nonce_len, 0)));
    EXPECT_TRUE(w.put(7, ByteVec(wrapped_len, 0)));
    // Tag 9 is odd and unknown inside a slot, so it is critical.
    if (extra_tag) { EXPECT_TRUE(w.put(9, ByteVec{})); }
    return std::move(w).take();
  };
  // Only the unknown tag gives 0xFFFF, the shipped spec's unknown slot type; the damaged slots
  // give type 1. The last case names tag 5 with 9 bytes to follow and has none.
  const std::vector<Case> cases = {
      {"wrapped key of 47 bytes", slot_group(1, 24, 47, false), 1},
      {"nonce of 23 bytes", slot_group(1, 23, 48, false), 1},
      {"unknown critical tag", slot_group(1, 24, 48, true), 0xFFFF},
      {"not a group", ByteVec{0x05, 0x09}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KeySlot decoded = decode_slot(c.group, shipped_spec());
    // A placeholder keeps none of the fields that did parse, so its three byte fields must be
    // empty.
    EXPECT_EQ(decoded, (KeySlot{c.slot_type, {}, {}, {}}));

    Header h = normal_header();
    auto group = group_of(
        [&](tlv::TlvWriter& w) {
          put_basics(w);
          // The damaged slot goes in front of the sound one, so the checks below show that
          // decoding carries on past it.
          ASSERT_TRUE(w.put(0x07, c.group));
          ASSERT_TRUE(w.put(0x07, *encode_slot(slot(0xB0))));
        },
        Mode::Normal);
    auto header = Header::decode(group, Mode::Normal, shipped_spec());
    ASSERT_TRUE(header) << header.error().display();
    ASSERT_EQ(header->key_slots.size(), 2U);
    EXPECT_EQ(header->key_slots[1], slot(0xB0));
  }
  EXPECT_EQ(decode_slot(*encode_slot(slot(7)), shipped_spec()), slot(7));
}

}  // namespace
}  // namespace core_format::header
