/*
 * Exercises the TLV codec mostly through tables of byte strings with the exact value or error
 * expected, so a change in which error wins for malformed input shows up as a failure. Writer
 * tests compare literal bytes and then parse the output back, which catches an encoder and decoder
 * that drift apart. Groups that the writer would refuse are built with raw_group, which applies no
 * order rule. The check record is tested by recomputing its hash and by damaging a finished group
 * byte by byte.
 */
#include "core-format/tlv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core-crypto/hash.hpp"
#include "core-format/test_support.hpp"

namespace {

using namespace core_format::tlv;
using ByteVec = std::vector<std::uint8_t>;
using core_format::testing_support::raw_group;

// Leaves a space after each byte, so callers can append more text directly.
std::string hex(Bytes bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02X} ", b);
  return out;
}

// Nine 0xFF bytes are all continuation bytes and fill bits 0 to 62, so the first byte of `tail` is
// the tenth, where the overflow and length rules apply.
ByteVec nine_ff_then(std::initializer_list<std::uint8_t> tail) {
  ByteVec bytes(9, 0xFF);
  bytes.insert(bytes.end(), tail);
  return bytes;
}

// A header-like table: archive_id unique, key_slot repeatable, the check record last.
const std::vector<TagDef> kHeaderTags = {
    {"archive_id", 0x01, true, false},      {"optional_features", 0x02, false, false},
    {"crypto_suite", 0x03, true, false},    {"key_slot", 0x07, true, true},
    {"key_commit", 0x09, true, false},      {"check", 0x7F, true, false},
};


TEST(Varint, DecodesValidAndRefusesMalformed) {
  struct Case {
    const char* what;
    ByteVec bytes;
    Result<Varint> expected;
  };
  // The last cases differ only in the tenth byte: 0x01 sets bit 63, 0x00 is a needless ending,
  // 0x02 and 0xFE carry bits beyond 64, and 0x80 or 0x81 asks for an eleventh byte. 0xFE breaks
  // two rules and must be reported as overflow.
  const std::vector<Case> cases = {
      {"zero", {0x00}, Varint{0, 1}},
      {"one byte max", {0x7F}, Varint{127, 1}},
      {"128", {0x80, 0x01}, Varint{128, 2}},
      {"trailing bytes are not consumed", {0x05, 0xFF}, Varint{5, 1}},
      {"2^64-1 in ten bytes", nine_ff_then({0x01}), Varint{UINT64_MAX, 10}},
      {"2^63", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, Varint{1ull << 63, 10}},
      {"empty", {}, sys::fail(TlvError::truncated())},
      {"continuation without end", {0x80}, sys::fail(TlvError::truncated())},
      {"nine 0xFF alone", ByteVec(9, 0xFF), sys::fail(TlvError::truncated())},
      {"not minimal", {0x80, 0x00}, sys::fail(TlvError::varint_not_minimal())},
      {"not minimal 3 bytes", {0xFF, 0x80, 0x00}, sys::fail(TlvError::varint_not_minimal())},
      {"tenth byte zero", nine_ff_then({0x00}), sys::fail(TlvError::varint_not_minimal())},
      {"overflow", nine_ff_then({0x02}), sys::fail(TlvError::varint_overflow())},
      {"overflow with continuation", nine_ff_then({0xFE}), sys::fail(TlvError::varint_overflow())},
      {"too long", nine_ff_then({0x80}), sys::fail(TlvError::varint_too_long())},
      {"too long eleven bytes", nine_ff_then({0x81, 0x01}), sys::fail(TlvError::varint_too_long())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + hex(c.bytes));
    // Compares the consumed length as well as the value, so reading past the final byte would fail
    // the case with trailing bytes.
    EXPECT_EQ(read_varint(c.bytes), c.expected);
  }
}

TEST(Varint, TakesNoMoreThanTheLongestAllowedLength) {
  struct Case {
    const char* what;
    ByteVec bytes;
    std::size_t max_len;
    Result<Varint> expected;
  };
  // 0x80 0x80 0x01 is 1 << 14 and needs three bytes, so a limit of 3 accepts it and 2 refuses it
  // as too long. A lone 0x80 under a limit of 4 is truncated instead, because the input ends
  // before the limit does. A limit of 12 must behave as 10.
  const std::vector<Case> cases = {
      {"fits exactly", {0x80, 0x80, 0x01}, 3, Varint{1u << 14, 3}},
      {"one byte more than allowed", {0x80, 0x80, 0x01}, 2, sys::fail(TlvError::varint_too_long())},
      {"one byte allowed", {0x7F}, 1, Varint{127, 1}},
      {"continuation at the limit", {0x80, 0x01}, 1, sys::fail(TlvError::varint_too_long())},
      {"ends before the limit", {0x80}, 4, sys::fail(TlvError::truncated())},
      {"not minimal within the limit", {0x80, 0x00}, 2, sys::fail(TlvError::varint_not_minimal())},
      {"nothing allowed", {0x00}, 0, sys::fail(TlvError::varint_too_long())},
      {"a longer limit is still ten bytes", nine_ff_then({0x81, 0x01}), 12, sys::fail(TlvError::varint_too_long())},
      {"ten bytes under a longer limit", nine_ff_then({0x01}), 12, Varint{UINT64_MAX, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + hex(c.bytes) + "max " + std::to_string(c.max_len));
    EXPECT_EQ(read_varint(c.bytes, c.max_len), c.expected);
  }
}

TEST(Varint, WritesMinimalFormThatReadsBack) {
  struct Case {
    std::uint64_t value;
    ByteVec bytes;
  };
  // Both sides of the steps from one to two bytes (127, 128) and from two to three (16383, 16384),
  // plus the largest value.
  const std::vector<Case> cases = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}}, {16384, {0x80, 0x80, 0x01}}, {UINT64_MAX, nine_ff_then({0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ByteVec out{0xAA};  // appends after what is there
    put_varint(c.value, out);
    // Skips the byte that was there before the call.
    EXPECT_EQ(ByteVec(out.begin() + 1, out.end()), c.bytes);
  }
  // Tries 2^shift and 2^shift - 1 for every bit position, which covers each point where the
  // encoding grows by a byte (shifts 7, 14 and so on up to 63). At shift 0 the values are 1 and 0.
  for (int shift = 0; shift < 64; ++shift) {
    for (const std::uint64_t delta : {0ull, 1ull}) {
      const std::uint64_t value = (1ull << shift) - delta;
      ByteVec out;
      put_varint(value, out);
      EXPECT_EQ(read_varint(out), (Varint{value, out.size()})) << value;
      EXPECT_EQ(varint_length(value), out.size()) << value;
    }
  }
}

TEST(Cursor, ReadsSequenceAndStaysOnFailure) {
  // 5, then 128 in two bytes, then a continuation byte with nothing after it.
  const ByteVec bytes = {0x05, 0x80, 0x01, 0x80};
  Cursor cursor(bytes);
  EXPECT_EQ(cursor.varint(), 5u);
  EXPECT_EQ(cursor.varint(), 128u);
  EXPECT_EQ(cursor.pos(), 3u);
  EXPECT_EQ(cursor.varint(), sys::fail(TlvError::truncated()));
  // Still 3: the failed read must not consume the dangling byte.
  EXPECT_EQ(cursor.pos(), 3u);
}

TEST(ParseGroup, ValidGroupsKeepRecordsAsViews) {
  // 0x07 repeats because the table allows it, 0x20 because the table doesn't know it.
  const ByteVec bytes = raw_group({{0x01, ByteVec(16, 0xA1)}, {0x07, {1, 2}}, {0x07, {}},
                                   {0x20, {9}}, {0x20, {8}}, {0x200, {7, 7}}});
  auto group = parse_group(bytes, kHeaderTags);
  ASSERT_TRUE(group) << group.error().display();
  const auto& records = group->records();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[1].tag, 0x07u);
  // The first record takes 1 + 1 + 16 = 18 bytes, so this one starts at 18 and its value at 20.
  EXPECT_EQ(records[1].start, 18u);
  EXPECT_EQ(records[1].value.data(), bytes.data() + 20) << "values are views, not copies";
  EXPECT_EQ(records[5].tag, 0x200u);
  // From 18, the records take 4, 2, 3 and 3 bytes, which gives 30.
  EXPECT_EQ(records[5].start, 30u);  // a two-byte tag varint follows
  // Two records have tag 0x07; the first one wins, not the empty second.
  EXPECT_EQ(ByteVec(group->get(0x07)->begin(), group->get(0x07)->end()), (ByteVec{1, 2}));
  EXPECT_FALSE(group->get(0x03));
  EXPECT_EQ(group->require(0x03), sys::fail(TlvError::missing(0x03)));

  // A group has no count or terminator, so empty input is a valid group with no records.
  auto empty = parse_group({}, kHeaderTags);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->records().empty());
}

TEST(ParseGroup, RefusesMalformedGroups) {
  struct Case {
    const char* what;
    ByteVec bytes;
    TlvError error;
  };
  // Record 0x01 holds one byte; record 0x03 declares three but two are left.
  const ByteVec long_last = {0x01, 0x01, 0x01, 0x03, 0x03, 0x01, 0x02};
  // The bytes after 0x05 decode to a length of 2^32 - 1, which must be refused by comparison
  // alone, before any value is touched. The check tag is refused twice only because this table
  // lists it as not repeatable.
  const std::vector<Case> cases = {
      {"last record claims one byte more than is left", long_last, TlvError::len_overflow(0x03)},
      {"length far beyond the input", {0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, TlvError::len_overflow(0x05)},
      {"tags 5 then 3", raw_group({{5, {}}, {3, {}}}), TlvError::order(3, 5)},
      {"unique tag twice", raw_group({{0x01, {1}}, {0x01, {2}}}), TlvError::duplicate(0x01)},
      {"check record twice", raw_group({{0x7F, {}}, {0x7F, {}}}), TlvError::duplicate(0x7F)},
      {"tag varint not minimal", {0x81, 0x00, 0x00}, TlvError::varint_not_minimal()},
      {"length varint missing", {0x01}, TlvError::truncated()},
      {"length varint truncated", {0x01, 0x80}, TlvError::truncated()},
      {"tag varint overflows", nine_ff_then({0x03, 0x00}), TlvError::varint_overflow()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + hex(c.bytes));
    EXPECT_EQ(parse_group(c.bytes, kHeaderTags), sys::fail(c.error));
  }
}

TEST(Group, UnknownCriticalTagsOnceEachInOrder) {
  const ByteVec bytes = raw_group({{0x01, {}}, {0x07, {}}, {0x07, {}}, {0x21, {}}, {0x21, {}},
                                   {0x40, {}}, {0x45, {}}});
  auto group = parse_group(bytes, kHeaderTags);
  ASSERT_TRUE(group);
  // 0x21 occurs twice but is listed once, and 0x40 is skipped because it is even.
  EXPECT_EQ(group->unknown_critical(kHeaderTags), (std::vector<std::uint64_t>{0x21, 0x45}));
  // The only unknown tag, 0x40, is not critical, so nothing is reported.
  auto known_only = parse_group(raw_group({{0x01, {}}, {0x02, {}}, {0x40, {}}}), kHeaderTags);
  EXPECT_TRUE(known_only->unknown_critical(kHeaderTags).empty());
}

TEST(TlvWriter, KeepsTagsInOrderAndWritesLittleEndian) {
  TlvWriter writer;
  ASSERT_TRUE(writer.put(0x01, ByteVec{0xAA}));
  ASSERT_TRUE(writer.put_u8(0x02, 0x12));
  ASSERT_TRUE(writer.put_u16(0x03, 0x1234));
  // A repeat passes although the header table marks 0x03 as unique: the writer knows no table.
  ASSERT_TRUE(writer.put_u32(0x03, 0x12345678));  // equal tags are accepted
  ASSERT_TRUE(writer.put_u64(0x04, 0x0102030405060708));
  ASSERT_TRUE(writer.put_i64(0x05, -2));
  ASSERT_TRUE(writer.put_varint(0x80, 300));
  // One row per record. In the last row the tag 0x80 itself needs two bytes, 0x80 0x01; then come
  // the length 2 and the varint of 300.
  const ByteVec expected = {0x01, 0x01, 0xAA,
                            0x02, 0x01, 0x12,
                            0x03, 0x02, 0x34, 0x12,
                            0x03, 0x04, 0x78, 0x56, 0x34, 0x12,
                            0x04, 0x08, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                            0x05, 0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0x80, 0x01, 0x02, 0xAC, 0x02};
  EXPECT_EQ(writer.bytes(), expected);

  const ByteVec before = writer.bytes();
  // 0x7F is lower than the last tag by one, the closest possible order violation.
  EXPECT_EQ(writer.put(0x7F, ByteVec{1}), sys::fail(TlvError::order(0x7F, 0x80)));
  EXPECT_EQ(writer.bytes(), before) << "a refused record leaves the buffer unchanged";
  // Shows that the refused call didn't lower the remembered tag either.
  EXPECT_TRUE(writer.put(0x80, ByteVec{})) << "the previous tag is still 0x80";
  // The empty record added three bytes: two for the tag and one for the zero length.
  EXPECT_EQ(std::move(writer).take().size(), before.size() + 3);
}

TEST(TlvWriter, OutputParsesBackToTheSameRecords) {
  TlvWriter writer;
  const ByteVec big(200, 0x33);  // a two-byte length varint
  ASSERT_TRUE(writer.put(0x01, ByteVec(16, 0x11)));
  ASSERT_TRUE(writer.put(0x07, big));
  ASSERT_TRUE(writer.put(0x07, ByteVec{}));
  // The largest value fills a ten-byte varint, under a tag that itself needs two bytes and isn't
  // in the table.
  ASSERT_TRUE(writer.put_varint(0x1000, UINT64_MAX));
  auto group = parse_group(writer.bytes(), kHeaderTags);
  ASSERT_TRUE(group);
  ASSERT_EQ(group->records().size(), 4u);
  EXPECT_EQ(ByteVec(group->records()[1].value.begin(), group->records()[1].value.end()), big);
  EXPECT_EQ(val_varint(0x1000, *group->get(0x1000)), UINT64_MAX);
}

TEST(TypedValues, VarintTextAndFixed) {
  EXPECT_EQ(val_varint(0x0A, ByteVec{0x80, 0x01}), 128u);
  // The varint ends at 0x05, so the second byte is left over; this has its own detail text, while
  // a malformed or empty varint shares the other one.
  EXPECT_EQ(val_varint(0x0A, ByteVec{0x05, 0x00}),
            sys::fail(TlvError::bad_value(0x0A, "зайві байти після varint")));
  EXPECT_EQ(val_varint(0x0A, ByteVec{0x80, 0x00}), sys::fail(TlvError::bad_value(0x0A, "неправильний varint")));
  EXPECT_EQ(val_varint(0x0A, ByteVec{}), sys::fail(TlvError::bad_value(0x0A, "неправильний varint")));

  struct TextCase {
    ByteVec bytes;
    Result<std::string> expected;
  };
  // 0xFF 0x00 is wrong in both ways and must be reported as NUL, which fixes the order of the two
  // checks. 0xC3 is a lead byte without its continuation, and 0xED 0xA0 0x80 encodes a surrogate,
  // which UTF-8 forbids.
  const std::vector<TextCase> texts = {
      {{}, std::string()},
      {{'k', 'x'}, std::string("kx")},
      {{0xD0, 0x99}, std::string("Й")},
      {{0x61, 0x00, 0x62}, sys::fail(TlvError::bad_value(6, "текст містить NUL"))},
      {{0xFF, 0x00}, sys::fail(TlvError::bad_value(6, "текст містить NUL"))},
      {{0xC3}, sys::fail(TlvError::bad_value(6, "текст не UTF-8"))},
      {{0xED, 0xA0, 0x80}, sys::fail(TlvError::bad_value(6, "текст не UTF-8"))},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(hex(c.bytes));
    EXPECT_EQ(val_text(6, c.bytes), c.expected);
  }

  EXPECT_EQ(val_fixed(1, ByteVec(16, 4), 16), ByteVec(16, 4));
  // One byte too few and one too many: the length must match exactly, with no padding or cutting.
  EXPECT_EQ(val_fixed(1, ByteVec(15, 4), 16), sys::fail(TlvError::bad_value(1, "неправильна довжина")));
  EXPECT_EQ(val_fixed(1, ByteVec(17, 4), 16), sys::fail(TlvError::bad_value(1, "неправильна довжина")));
}

TEST(CheckRecord, WrittenLastAndVerified) {
  TlvWriter writer;
  ASSERT_TRUE(writer.put(0x01, ByteVec(16, 0x42)));
  ASSERT_TRUE(writer.put_u16(0x03, 2));
  ASSERT_TRUE(append_check(writer, 16));
  // A copy that outlives the parsed group, whose records point into it.
  const ByteVec bytes = writer.bytes();
  auto group = parse_group(bytes, kHeaderTags);
  ASSERT_TRUE(group);
  const Record& check = group->records().back();
  EXPECT_EQ(check.tag, kCheckTag);
  ByteVec expected(16);
  // Recomputes the hash over the bytes before the check record's tag, independently of
  // verify_check.
  ASSERT_TRUE(core_crypto::hash::hash_prefix(std::span(bytes).first(check.start), expected));
  EXPECT_EQ(ByteVec(check.value.begin(), check.value.end()), expected);
  EXPECT_EQ(verify_check(*group, bytes, 16), CheckOutcome::Match);

  // Flips one bit in each byte in turn, including tags, lengths and the check value itself.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    ByteVec damaged = bytes;
    damaged[at] ^= 0x04;
    auto reparsed = parse_group(damaged, kHeaderTags);
    if (!reparsed) continue;  // structural damage is caught by the parser already
    auto verdict = verify_check(*reparsed, damaged, 16);
    // An error counts as detection too: flipping the check tag turns 0x7F into 0x7B, which parses
    // as an unknown tag and leaves the check record missing.
    EXPECT_TRUE(!verdict || *verdict == CheckOutcome::Mismatch) << "flipped byte " << at;
  }

  TlvWriter too_long;
  // 33 is one more than the hash can give. The failure comes before the record is put, so the
  // buffer stays empty.
  EXPECT_EQ(append_check(too_long, 33), sys::fail(TlvError::bad_value(0x7F, "довжина контрольної суми")));
  EXPECT_TRUE(too_long.bytes().empty());
}

TEST(CheckRecord, MustBePresentAndLast) {
  const ByteVec no_check = raw_group({{0x01, ByteVec(16)}});
  EXPECT_EQ(verify_check(parse_group(no_check, kHeaderTags).value(), no_check, 16),
            sys::fail(TlvError::missing(0x7F)));
  // Tag 0x80 keeps the order and is unknown to the table, so the parser accepts this group and
  // only verify_check refuses it. Position is tested before the hash, so the check value doesn't
  // matter here.
  const ByteVec followed = raw_group({{0x01, ByteVec(16)}, {0x7F, ByteVec(16)}, {0x80, {}}});
  EXPECT_EQ(verify_check(parse_group(followed, kHeaderTags).value(), followed, 16),
            sys::fail(TlvError::not_last(0x7F)));
  // The value has 15 bytes where 16 are asked for, so the result is a mismatch whatever the bytes
  // are.
  const ByteVec short_check = raw_group({{0x01, ByteVec(16)}, {0x7F, ByteVec(15)}});
  EXPECT_EQ(verify_check(parse_group(short_check, kHeaderTags).value(), short_check, 16),
            CheckOutcome::Mismatch);
}

TEST(TlvError, DisplayTexts) {
  struct Case {
    TlvError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {TlvError::truncated(), "дані обірвано"},
      {TlvError::varint_too_long(), "varint довший за допустиме"},
      {TlvError::varint_not_minimal(), "varint закодовано не мінімально"},
      {TlvError::varint_overflow(), "varint не вміщується в u64"},
      {TlvError::len_overflow(0x7F), "тег 0x7F: довжина більша за залишок групи"},
      {TlvError::order(10, 0xABC), "тег 0xA після 0xABC: порушено порядок"},
      {TlvError::duplicate(1), "тег 0x1 повторюється"},
      {TlvError::bad_value(0x7F, "довжина контрольної суми"), "тег 0x7F: довжина контрольної суми"},
      {TlvError::missing(0x7F), "немає обов\u02BCязкового тегу 0x7F"},
      {TlvError::not_last(0x7F), "тег 0x7F має бути останнім"},
      {TlvError::duplicate(UINT64_MAX), "тег 0xFFFFFFFFFFFFFFFF повторюється"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
