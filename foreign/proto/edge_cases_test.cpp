// The protocol's hostile and boundary inputs, one table: each case runs a piece of input through
// the frame layer, a record decoder, an encoder or a frame set, and names what came out.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "foreign/proto/frame.hpp"
#include "foreign/proto/records.hpp"
#include "foreign/proto/sets.hpp"
#include "foreign/proto/test_support.hpp"
#include "sys/stream.hpp"

namespace foreign::proto {
namespace {

using namespace testing;

// One mebibyte. As a varint it is 80 80 40, since 0x40 shifted left by 14 bits is 1048576; 81 80
// 40 is one more, the smallest length refused for size.
constexpr std::uint64_t kEdgeFrameMax = 1048576;

// What read_frame made of the input, and how many input bytes it took.
std::string read_outcome(const ByteVec& input) {
  // The reader is kept in this function so that its position can be reported on failure too: the
  // count shows how far the input was consumed before read_frame gave up.
  sys::MemoryReader reader(input);
  auto frame = read_frame(reader, kEdgeFrameMax);
  std::string outcome;
  if (!frame) {
    outcome = frame.error().display();
  } else if (!*frame) {
    outcome = "end";
  } else {
    outcome = fmt::format("frame 0x{:X} [{}]", (*frame)->id, to_hex((*frame)->value));
  }
  return fmt::format("{}; read {}", outcome, reader.position());
}

// "ok" when the value decodes to `expected`, "other value" when it decodes to something else,
// otherwise the error's text.
template <class Record>
std::string decode_outcome(const ByteVec& value, const Record& expected) {
  // Record is deduced from `expected`, so rows that look for an error pass a default-made record
  // merely to pick the decoder; it is compared only after a successful decode.
  auto decoded = Record::decode(value);
  if (!decoded) return decoded.error().display();
  return *decoded == expected ? "ok" : "other value";
}

// Which alternative of the set a frame became, or the error's text.
template <class Set>
std::string set_outcome(std::uint64_t id, const ByteVec& value) {
  // No argument mentions Set, so callers must name it. The number returned is the zero-based place
  // in the set's variant, which ties the rows to the order of its alternatives.
  auto decoded = Set::decode(Frame{id, value});
  if (!decoded) return decoded.error().display();
  return fmt::format("alternative {}", decoded->value.index());
}

// Looks one step deeper than set_outcome: the byte count shows that an empty message arrives as
// data and not as an end or an error.
std::string data_outcome(std::uint64_t id, const ByteVec& value) {
  auto decoded = Msg::decode(Frame{id, value});
  if (!decoded) return decoded.error().display();
  const auto* data = std::get_if<Msg::Data>(&decoded->value);
  return data == nullptr ? "not data" : fmt::format("data of {} bytes", data->bytes.bytes().size());
}

// An entry record with every field, in tag order, and the value it stands for.
ByteVec full_entry(const ByteVec& extra = {}) {
  // `extra` goes after tag 0x10, so its tags must be higher or the group is refused for its order.
  // Fixed-width fields are little-endian: A4 81 00 00 is 0x81A4, which is 0100644 in octal, the
  // mode full_entry_value expects.
  return cat({rec(0x01, hex("07")), rec(0x02, text_bytes("a/b")), rec(0x03, hex("00")), rec(0x04, hex("01")),
              rec(0x06, hex("0A")), rec(0x08, hex("01 00 00 00 00 00 00 00")), rec(0x0A, hex("02 00 00 00")),
              rec(0x0C, hex("A4 81 00 00")), rec(0x0E, hex("00")), rec(0x10, text_bytes("t")), extra});
}

// Must be kept in step with full_entry. The encrypted flag is not set here, so its default has to
// agree with the 00 under tag 0x0E.
EntryHeader full_entry_value() {
  EntryHeader entry;
  entry.index = 7;
  entry.path = text_bytes("a/b");
  entry.kind = EntryKind::File;
  entry.path_utf8 = true;
  entry.size = 10;
  entry.mtime = 1;
  entry.mtime_nsec = 2;
  entry.mode = 0100644;
  entry.link = text_bytes("t");
  return entry;
}

// The two required fields, then `rest` in tag order. Op is stored one higher than the enumerator,
// so 02 is read as Op::List; chunk is 0.
ByteVec request_with(const ByteVec& rest) { return cat({rec(0x01, hex("02")), rec(0x02, hex("00")), rest}); }

// Equals what request_with({}) decodes to, so a row sets only the fields its own records add.
Request list_request() {
  Request request;
  request.op = Op::List;
  return request;
}

// `outcome` is a function so that the decoding runs inside the test and not while the table is
// built. `name` becomes part of the test's name and has to be unique, made of letters, digits or
// underscores.
struct EdgeCase {
  std::string name;
  std::function<std::string()> outcome;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const EdgeCase& row, std::ostream* out) { *out << row.name; }

std::vector<EdgeCase> edge_cases() {
  // U+FFFD in UTF-8, the character that lossy decoding puts in place of an ill-formed byte.
  const std::string r = "\xEF\xBF\xBD";
  // The count after "read" shows where the frame reader stopped. For 06 81 80 40 AA AA AA it is 4:
  // the id and the three length bytes, 1048577, are enough to refuse the frame, and the AA bytes
  // stay unread.
  return {
      // Frames.
      {"EndBeforeAFrame", [] { return read_outcome({}); }, "end; read 0"},
      {"EndAfterTheId", [] { return read_outcome(hex("06")); }, "кадр обірвано; read 1"},
      {"EndInsideTheValue", [] { return read_outcome(hex("06 03 AA BB")); }, "кадр обірвано; read 4"},
      {"LengthAboveTheLimitBeforeAnyValueByte", [] { return read_outcome(hex("06 81 80 40 AA AA AA")); },
       "кадр 1048577 Б більший за межу 1048576 Б; read 4"},
      {"LengthAtTheLimit", [] { return read_outcome(hex("06 80 80 40")); }, "кадр обірвано; read 4"},
      {"NonMinimalId", [] { return read_outcome(hex("80 00 00")); },
       "поле кадру: varint закодовано не мінімально; read 2"},
      {"ElevenByteVarintFailsAtItsTenthByte", [] { return read_outcome(hex("80 80 80 80 80 80 80 80 80 80 00")); },
       "поле кадру: varint довший за допустиме; read 10"},
      {"EmptyDataFrame", [] { return read_outcome(hex("06 00")); }, "frame 0x6 []; read 2"},
      // Enumerated fields.
      {"EntryKindFive", [] { return decode_outcome(cat({rec(0x01, hex("00")), rec(0x02, {}), rec(0x03, hex("05"))}), EntryHeader{}); },
       "невідоме значення kind: 5"},
      {"ErrorCodeZero", [] { return decode_outcome(rec(0x01, hex("00 00")), ErrorFrame{}); }, "невідоме значення code: 0"},
      {"ErrorCodeThirteen", [] { return decode_outcome(rec(0x01, hex("0D 00")), ErrorFrame{}); },
       "невідоме значення code: 13"},
      {"RequestOpFive", [] { return decode_outcome(cat({rec(0x01, hex("05")), rec(0x02, hex("00"))}), Request{}); },
       "невідоме значення op: 5"},
      {"RequestOpZero", [] { return decode_outcome(cat({rec(0x01, hex("00")), rec(0x02, hex("00"))}), Request{}); },
       "невідоме значення op: 0"},
      {"HelloVersionThree", [] { return decode_outcome(rec(0x01, hex("03 00")), Hello{}); },
       "версія протоколу 3, очікувано 2"},
      {"HelloVersionOneByteLong", [] { return decode_outcome(rec(0x01, hex("02")), Hello{}); },
       "поле кадру: тег 0x1: неправильна довжина"},
      {"HelloWithoutVersion", [] { return decode_outcome(rec(0x02, text_bytes("x")), Hello{}); },
       "поле кадру: немає обовʼязкового тегу 0x1"},
      // Tags.
      {"UnknownTagIgnored", [] { return decode_outcome(full_entry(rec(0x11, hex("FF"))), full_entry_value()); }, "ok"},
      {"UnknownTagRepeated", [] { return decode_outcome(full_entry(cat({rec(0x12, {}), rec(0x12, {})})), full_entry_value()); },
       "ok"},
      {"KindTwice", [] { return decode_outcome(cat({rec(0x01, hex("00")), rec(0x02, {}), rec(0x03, hex("00")), rec(0x03, hex("00"))}), EntryHeader{}); },
       "поле кадру: тег 0x3 повторюється"},
      {"PathAfterKind", [] { return decode_outcome(cat({rec(0x01, hex("00")), rec(0x03, hex("00")), rec(0x02, {})}), EntryHeader{}); },
       "поле кадру: тег 0x2 після 0x3: порушено порядок"},
      {"VarintFieldWithTrailingBytes", [] { return decode_outcome(rec(0x01, hex("01 00")), EntryEnd{}); },
       "поле кадру: тег 0x1: зайві байти після varint"},
      {"RecordLongerThanTheGroup", [] { return decode_outcome(hex("01 05 00"), EntryEnd{}); },
       "поле кадру: тег 0x1: довжина більша за залишок групи"},
      // Repeated fields and optional ones.
      {"ThreeFiltersInOrderAndNoHead",
       [] {
         // The names are not in alphabetical order, so sorting them on the way in would fail this
         // row. `head` stays unset, as no record carries it.
         Done done;
         done.filters = {"xz", "gzip", "b"};
         return decode_outcome(cat({rec(0x01, hex("00")), rec(0x04, text_bytes("xz")), rec(0x04, text_bytes("gzip")),
                                    rec(0x04, text_bytes("b"))}),
                               done);
       },
       "ok"},
      {"SelectWrittenSortedAndUnique",
       [] {
         Request request = list_request();
         // The encoder turns 9, 3, 9, 1 into 1, 3, 9. In the expected bytes 01 01 02 is the op, 02
         // 01 00 the chunk, and three records of tag 0x04 follow.
         request.select = {9, 3, 9, 1};
         return to_hex(request.encode());
       },
       "01 01 02 02 01 00 04 01 01 04 01 03 04 01 09"},
      {"SelectReadAsItStands",
       [] {
         Request request = list_request();
         // Neither sorted nor stripped of the second 7: putting indexes in order is the encoder's
         // work alone.
         request.select = {7, 2, 7};
         return decode_outcome(request_with(cat({rec(0x04, hex("07")), rec(0x04, hex("02")), rec(0x04, hex("07"))})), request);
       },
       "ok"},
      {"ChunkZeroAccepted", [] { return decode_outcome(request_with({}), list_request()); }, "ok"},
      {"WriterWithAnIllFormedByte",
       [r] {
         Request request = list_request();
         // 74 is the letter t and FF cannot occur in UTF-8, so the text is t followed by U+FFFD.
         // `r` is captured by value because the lambda outlives edge_cases().
         request.writer = "t" + r;
         return decode_outcome(request_with(rec(0x08, hex("74 FF"))), request);
       },
       "ok"},
      {"FatalWithEmptyFormatHasADetailTagOnly",
       [] { return to_hex(ErrorFrame{ErrorCode::Corrupt, std::nullopt, "", ""}.encode()); }, "01 02 05 00 04 00"},
      // Frame sets.
      {"EmptyDataMessage", [] { return data_outcome(0x06, {}); }, "data of 0 bytes"},
      {"EndFrameOnControl", [] { return set_outcome<Control>(0x14, {}); }, "alternative 2"},
      {"EndFrameWithAValueOnControl", [] { return set_outcome<Control>(0x14, hex("01 02 03")); }, "alternative 2"},
      {"EndFrameOnInput", [] { return set_outcome<Input>(0x14, {}); }, "alternative 3"},
      {"PasswordFrameToTheClient", [] { return set_outcome<Msg>(0x12, hex("41")); }, "неочікуваний кадр 0x12"},
      {"RequestFrameOnTheCreateInput", [] { return set_outcome<Input>(0x10, {}); }, "неочікуваний кадр 0x10"},
      {"HelloFrameOnControl", [] { return set_outcome<Control>(0x02, {}); }, "неочікуваний кадр 0x2"},
      {"UnknownIdToTheClient", [] { return set_outcome<Msg>(0x01, {}); }, "невідомий тип кадру 0x1"},
      {"UnknownIdOnControl", [] { return set_outcome<Control>(0x01, {}); }, "невідомий тип кадру 0x1"},
      {"UnknownIdOnInput", [] { return set_outcome<Input>(0x01, {}); }, "невідомий тип кадру 0x1"},
      {"LargeUnknownId", [] { return set_outcome<Msg>(0xFF, {}); }, "невідомий тип кадру 0xFF"},
  };
}

class ProtoEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

// Texts are compared whole, so a change to the wording in ProtoError::display breaks rows here.
TEST_P(ProtoEdgeCases, Outcome) { EXPECT_EQ(GetParam().outcome(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, ProtoEdgeCases, ::testing::ValuesIn(edge_cases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace foreign::proto
