// Golden bytes written by hand from the record tables: each record encodes to exactly them and
// decodes back to itself.

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <variant>

#include "foreign/proto/records.hpp"
#include "foreign/proto/test_support.hpp"

namespace foreign::proto {
namespace {

using namespace testing;

using AnyRecord = std::variant<Hello, Request, EntryHeader, EntryEnd, ErrorFrame, Done>;

// One table row: the record, its expected bytes as hex text for hex(), and a name that becomes
// part of the test's name.
struct Golden {
  std::string name;
  AnyRecord record;
  std::string bytes;
};

// Googletest finds this overload by argument-dependent lookup, so a failing row is printed by its
// name and not as a dump of the struct's bytes.
void PrintTo(const Golden& row, std::ostream* out) { *out << row.name; }

// Covers the repeated select field, which gives one 04 group per entry, and a negative level. The
// chunk 262144 is 16 * 2^14, so its varint is 80 80 10. The select list is already sorted and
// unique; otherwise the decoded request would differ from this one.
Request extract_request() {
  Request request;
  request.op = Op::Extract;
  request.chunk = 262144;
  request.select = {1, 5};
  request.codec_mem = 536870900;
  request.writer = "zip";
  request.level = -1;
  return request;
}

// Both limits need varints longer than a byte: 16384 is 2^14, written 80 80 01, and 4096 is 32 *
// 2^7, written 80 20. The chunk stays 0 and is still written, as 02 01 00.
Request list_with_spill() {
  Request request;
  request.op = Op::List;
  request.spill = 16384;
  request.spill_fast = 4096;
  return request;
}

// False is the value that reaches the wire, as 14 01 00. The other requests keep the default true,
// and their rows hold no tag 14.
Request list_without_link_targets() {
  Request request;
  request.op = Op::List;
  request.link_targets = false;
  return request;
}

// The extremes of the number fields: the largest chunk fills a ten-byte varint, and the smallest
// level is eight little-endian bytes ending in 80. The encryption is present but empty, so it is
// written as 10 00 and must not come back as absent.
Request create_request() {
  Request request;
  request.op = Op::Create;
  request.chunk = std::numeric_limits<std::uint64_t>::max();
  request.filter = "gzip";
  request.method = "deflate";
  request.level = std::numeric_limits<std::int64_t>::min();
  request.encryption = "";
  return request;
}

// The octal mode 0120777 is 0xA1FF, hence the bytes FF A1 00 00. No size is set, so the row has no
// tag 06.
EntryHeader symlink_entry() {
  EntryHeader entry;
  entry.index = 3;
  entry.path = text_bytes("a/b");
  entry.kind = EntryKind::Symlink;
  entry.path_utf8 = true;
  entry.mtime = 1700000000;
  entry.mtime_nsec = 5;
  entry.mode = 0120777;
  entry.link = text_bytes("t");
  return entry;
}

// Index 128 is the first value that needs two varint bytes, 80 01. The path is neither UTF-8 nor
// free of NUL, so it must travel as raw bytes with its length. Since mtime is set, the zero
// mtime_nsec is written too, while EntryMinimal leaves out both.
EntryHeader sized_entry() {
  EntryHeader entry;
  entry.index = 128;
  entry.path = hex("FF 00");
  entry.kind = EntryKind::Other;
  entry.size = 1000;
  entry.mtime = -1;
  entry.encrypted = true;
  return entry;
}

// Read a row's bytes as groups of tag, length and value. In 06 02 E8 07, tag 06 has two value
// bytes, the varint 0x68 + 7 * 128 = 1000. Fixed-width numbers are little-endian instead, so
// version 2 is 02 00.
std::vector<Golden> goldens() {
  return {
      {"Hello", Hello::current("la 3"), "01 02 02 00  02 04 6C 61 20 33"},
      {"HelloWithoutEngine", Hello::current(""), "01 02 02 00  02 00"},
      {"RequestExtract", extract_request(),
       "01 01 03  02 03 80 80 10  04 01 01  04 01 05  06 05 F4 FF FF FF 01  08 03 7A 69 70"
       "  0E 08 FF FF FF FF FF FF FF FF"},
      {"RequestCreate", create_request(),
       "01 01 04  02 0A FF FF FF FF FF FF FF FF FF 01  0A 04 67 7A 69 70  0C 07 64 65 66 6C 61 74 65"
       "  0E 08 00 00 00 00 00 00 00 80  10 00"},
      {"EntrySymlink", symlink_entry(),
       "01 01 03  02 03 61 2F 62  03 01 02  04 01 01  08 08 00 F1 53 65 00 00 00 00  0A 04 05 00 00 00"
       "  0C 04 FF A1 00 00  0E 01 00  10 01 74"},
      {"EntrySizedWithoutLink", sized_entry(),
       "01 02 80 01  02 02 FF 00  03 01 04  04 01 00  06 02 E8 07  08 08 FF FF FF FF FF FF FF FF"
       "  0A 04 00 00 00 00  0C 04 00 00 00 00  0E 01 01"},
      {"EntryMinimal", EntryHeader{}, "01 01 00  02 00  03 01 00  04 01 00  0C 04 00 00 00 00  0E 01 00"},
      {"EntryEnd", EntryEnd{3, 1000}, "01 01 03  02 02 E8 07"},
      {"ErrorFrameFull", ErrorFrame{ErrorCode::WrongPassword, 9, "bad", "zip"},
       "01 02 04 00  02 01 09  04 03 62 61 64  06 03 7A 69 70"},
      {"ErrorFrameLastCode", ErrorFrame{ErrorCode::WriteError, std::nullopt, "x", ""}, "01 02 0C 00  04 01 78"},
      {"ErrorFrameMethod", ErrorFrame{ErrorCode::UnsupportedFeature, 2, "", "7zip", "Deflate64"},
       "01 02 0B 00  02 01 02  04 00  06 04 37 7A 69 70  08 09 44 65 66 6C 61 74 65 36 34"},
      {"DoneFull", Done{2, "7z", {"xz"}, "7-Zip", true, hex("AA BB"), std::nullopt},
       "01 01 02  02 02 37 7A  04 02 78 7A  06 05 37 2D 5A 69 70  08 01 01  0A 02 AA BB"},
      {"DoneMinimal", Done{}, "01 01 00  02 00  06 00  08 01 00"},
      {"RequestListWithSpill", list_with_spill(), "01 01 02  02 01 00  12 03 80 80 01  16 02 80 20"},
      {"RequestListWithoutLinkTargets", list_without_link_targets(), "01 01 02  02 01 00  14 01 00"},
      {"DoneSpilled", Done{1, "tar", {"gzip"}, "GNU tar", false, std::nullopt, 300},
       "01 01 01  02 03 74 61 72  04 04 67 7A 69 70  06 07 47 4E 55 20 74 61 72  08 01 00  0C 02 AC 02"},
  };
}

class ProtoGolden : public ::testing::TestWithParam<Golden> {};

// Encoder and decoder are each held against the row's bytes, so a mistake that both share cannot
// cancel out as it could in a plain round trip.
TEST_P(ProtoGolden, EncodesToTheHandWrittenBytesAndDecodesBack) {
  const ByteVec expected = hex(GetParam().bytes);
  std::visit(
      [&](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        // Compared as hex text so that a mismatch shows readable bytes. EXPECT lets the decoding
        // still be tested after it.
        EXPECT_EQ(to_hex(record.encode()), to_hex(expected));
        auto decoded = Record::decode(expected);
        // Stops here on an error, because the next line dereferences the result.
        ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
        EXPECT_TRUE(*decoded == record);
      },
      GetParam().record);
}

// The row names serve as test name suffixes, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Records, ProtoGolden, ::testing::ValuesIn(goldens()),
                         [](const ::testing::TestParamInfo<Golden>& param_info) { return param_info.param.name; });

// Optional fields the encoder leaves out come back as absent, the flags as false.
TEST(ProtoRecords, AbsentOptionalFieldsDecodeToTheirDefaults) {
  // Index 0, an empty path and kind 1, which is Dir; the remaining fields are left to their
  // defaults.
  auto entry = EntryHeader::decode(hex("01 01 00  02 00  03 01 01"));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->kind, EntryKind::Dir);
  EXPECT_FALSE(entry->path_utf8);
  EXPECT_FALSE(entry->size.has_value());
  EXPECT_FALSE(entry->mtime.has_value());
  EXPECT_EQ(entry->mode, 0U);
  EXPECT_FALSE(entry->link.has_value());

  auto done = Done::decode(hex("01 01 05  08 01 02"));  // any encrypted value but 1 is false
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->entries, 5U);
  EXPECT_TRUE(done->format.empty());
  EXPECT_FALSE(done->encrypted);
  EXPECT_FALSE(done->head.has_value());

  // Code 1 on the wire is 0 in memory, the first enumerator.
  auto error = ErrorFrame::decode(hex("01 02 01 00"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ErrorCode::UnsupportedFormat);
  EXPECT_FALSE(error->index.has_value());
  EXPECT_TRUE(error->detail.empty());
}

}  // namespace
}  // namespace foreign::proto
