/*
 * Checks index encoding and decoding against hand-built bytes, down to the exact fault text. Small
 * builders turn entries or raw tag groups into records, index_of frames them behind a header, and
 * decoded runs the result through decode_index. The same bytes then go through PlainIndex, whose
 * walk has to report the same entries, faults, paths and counts, so a rule changed in one decoder
 * but not the other fails here. Two levels of damage are kept apart: a broken header or framing
 * refuses the index, while a broken record costs only itself and the entries that depend on it.
 */
#include "core-format/index.hpp"
#include "core-format/plain_index.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>

#include <string>
#include <vector>

#include "core-codec/test_support.hpp"
#include "core-format/test_support.hpp"

namespace core_format::index {

// GoogleTest finds this by argument-dependent lookup, which does not see into an unnamed
// namespace, so it stays outside the one below. Without it a failed comparison would not show the
// fault's message in readable form.
void PrintTo(const EntryFault& fault, std::ostream* os) {
  *os << static_cast<int>(fault.kind) << " \"" << fault.message << "\"";
}

namespace {

using testing_support::raw_group;
using testing_support::zstd_frame;
using tlv::put_varint;
using Fault = EntryFault;
using K = EntryFault::Kind;

// Has to equal two to the power of the 16 that context() passes to the geometry, because the chunk
// counts expected below are computed from it.
constexpr std::uint64_t kChunk = 1 << 16;
// Entry data may lie from this offset up to, but not including, kDataEnd. Ten bytes at kDataEnd -
// 10 fit; at kDataEnd - 9 they reach one byte too far.
constexpr std::uint64_t kDataStart = 100;
constexpr std::uint64_t kDataEnd = 10'000'000;

// Small limits, so that each can be crossed by a few bytes.
std::shared_ptr<const Spec> small_limits(std::uint64_t entries_max = 10) {
  // Starts from the shipped spec and changes only four limits. Several cases sit exactly on them
  // or one past: names of 8 and 9 bytes, attributes of 40 + 25 = 65 bytes in total, folders at
  // depth 3 and 4.
  Spec spec = testing_support::shipped_spec();
  spec.limits.entries_max = entries_max;
  spec.limits.xattr_max = 64;
  spec.limits.name_max_bytes = 8;
  spec.limits.depth_max = 3;
  return std::make_shared<const Spec>(std::move(spec));
}

// Encryption is the one thing that varies. It changes the stored length allowed for a chunk and
// whether an entry may carry a nonce.
IndexContext context(bool encrypted = false) {
  auto set = core_codec::testing_support::codec_set(16);
  auto geometry = core_codec::ChunkGeometry::create(16, core_codec::testing_support::shipped_settings());
  return IndexContext{small_limits(), set, *geometry, kDataStart, kDataEnd, encrypted};
}

ByteVec vint(std::uint64_t value) {
  ByteVec out;
  put_varint(value, out);
  return out;
}

// Low byte first, in exactly n bytes: le(1, 2) gives 01 00, the two-byte form the codec field
// needs.
ByteVec le(std::uint64_t value, std::size_t n) {
  ByteVec out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  return out;
}

ByteVec text(std::string_view s) { return ByteVec(s.begin(), s.end()); }


// The id, parent, kind and name records of an entry, followed by `more`.
ByteVec with_basics(EntryId id, EntryId parent, std::uint8_t kind, std::string_view name,
                    std::initializer_list<std::pair<std::uint64_t, ByteVec>> more = {}) {
  // Takes raw values, so a test can write what the encoder would not, such as a hash of 31 bytes
  // or a NUL inside a name.
  std::vector<std::pair<std::uint64_t, ByteVec>> all = {
      {0x01, vint(id)}, {0x03, vint(parent)}, {0x05, {kind}}, {0x07, text(name)}};
  all.insert(all.end(), more.begin(), more.end());
  // Tags in a group have to ascend, and callers pass extra ones on both sides of the basics: a
  // 0x02 record has to land between 0x01 and 0x03. Unsorted, the group would be refused for its
  // order instead of the fault under test.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return raw_group(all);
}

Entry dir(EntryId id, EntryId parent, std::string name) {
  Entry e;
  e.entry_id = id;
  e.parent_id = parent;
  e.kind = EntryKind::Dir;
  e.name = std::move(name);
  return e;
}

// Does not check that size, offset and chunks fit together, since many cases need them not to.
// Each chunk is given as its stored length and whether it is raw.
Entry file(EntryId id, EntryId parent, std::string name, std::uint64_t size, std::uint64_t data_off,
           std::vector<ChunkRef> chunks) {
  Entry e = dir(id, parent, std::move(name));
  e.kind = EntryKind::File;
  e.size = size;
  e.data_off = data_off;
  e.chunks = std::move(chunks);
  // An empty file is valid without a codec, while a file with chunks is damaged without one; a
  // test that wants that fault resets the field afterwards.
  if (!e.chunks.empty()) e.codec = 1;
  return e;
}

// The encoder accepts entries that break the decoder's rules, and the validation tests rely on
// that to produce their bad records.
ByteVec encoded(const Entry& e) {
  auto bytes = encode_entry(e);
  EXPECT_TRUE(bytes) << bytes.error().display();
  return *bytes;
}

// Lays out the header length, the header group, then each record behind its own length. Passing
// count makes the header claim a number other than the records present; the default next_entry_id
// of 1000 lies above the ids used in these tests, so it does not add an error of its own.
ByteVec index_of(const std::vector<ByteVec>& records, std::uint64_t next_entry_id = 1000,
                 std::optional<std::uint64_t> count = std::nullopt) {
  ByteVec header = raw_group({{0x01, vint(count.value_or(records.size()))}, {0x03, vint(next_entry_id)}});
  ByteVec out = vint(header.size());
  out.insert(out.end(), header.begin(), header.end());
  for (const auto& r : records) {
    put_varint(r.size(), out);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// A walk over the index kept as bytes hands out what the whole decoded index holds: each entry
// with its fault, its path and the fault counts.
void expect_walk_agrees(const ByteVec& plain, const Index& index, const IndexContext& ctx) {
  // PlainIndex starts from the compressed frame and the plain size, so the bytes are wrapped in a
  // frame before they are handed over.
  auto kept = PlainIndex::decode(zstd_frame(plain), plain.size(), ctx);
  ASSERT_TRUE(kept) << kept.error().display();
  const auto totals = index.totals();
  EXPECT_EQ(kept->size(), index.entries.size());
  EXPECT_EQ(kept->needs_newer(), totals.unsupported);
  EXPECT_EQ(kept->damaged(), totals.damaged);
  std::size_t at = 0;
  // Returning false stops the walk early, and each then reports that it was not whole, which the
  // check after the loop would catch.
  const bool whole = kept->each([&](const Entry& entry, const std::vector<std::string_view>* names) {
    EXPECT_LT(at, index.entries.size());
    // Ends the walk if it hands out more entries than expected, before the list is read past its
    // end.
    if (at >= index.entries.size()) return false;
    const Entry& expected = index.entries[at++];
    EXPECT_EQ(entry, expected) << "entry " << at - 1;
    // With a repeated id only the entry that get() returns has a path. For ids 1, 2, 2 the second
    // 2 is another object than get(2), so the walk has to pass no names for it, even though
    // path(2) exists.
    const auto path = index.get(expected.entry_id) == &expected ? index.path(expected.entry_id) : std::nullopt;
    EXPECT_EQ(names != nullptr, path.has_value()) << "entry " << at - 1;
    if (names != nullptr && path) {
      EXPECT_EQ(*names, *path) << "entry " << at - 1;
    }
    return true;
  });
  EXPECT_TRUE(whole);
  EXPECT_EQ(at, index.entries.size());
}

// Tests that build an index through here exercise both decoders at once.
Index decoded(const std::vector<ByteVec>& records, const IndexContext& ctx = context()) {
  const ByteVec plain = index_of(records);
  auto index = decode_index(plain, ctx);
  EXPECT_TRUE(index) << index.error().display();
  // Hands back an empty index after a failure, so the caller's own checks fail instead of an error
  // being dereferenced.
  if (!index) return Index{};
  expect_walk_agrees(plain, *index, ctx);
  return std::move(*index);
}

// Parent 0 means the top level. This folder stands first in the fault cases and gives the tested
// records a healthy parent at depth 1.
const ByteVec kTop = encoded(dir(1, 0, "top"));

TEST(IndexEncoding, EntriesRoundTrip) {
  // 65546 bytes need two chunks: a full one of 65536 stored compressed in 300 bytes, and a last
  // one of 10 bytes stored raw, hence also 10 long.
  Entry full = file(2, 1, "data.bin", kChunk + 10, 500, {{300, false}, {10, true}});
  // 0xFF cannot occur in UTF-8, so these name bytes could not be carried by the text name.
  full.raw_name = ByteVec{0xFF, 0x61};
  full.name_form = 1;
  // A time before the epoch has to keep its sign through the fixed eight-byte field.
  full.mtime = -5;
  full.btime = 1'700'000'000'000'000'000;
  full.atime = 0;
  full.unix_mode = 0644;
  full.win_attrs = 0x20;
  full.plain_hash = Hash{1, 2, 3};
  full.stored_hash = Hash{4};
  full.xattrs = {{text("user.a"), text("x")}, {text("user.b"), {}}};
  full.acl = Acl{2, text("allow")};
  full.origin_zone = 3;
  Entry link;
  link.entry_id = 3;
  link.parent_id = 1;
  link.kind = EntryKind::Hardlink;
  link.name = "again";
  // The target has to have a smaller id than the link, so the file with id 2 comes before this
  // entry with id 3.
  link.link = HardlinkTarget{2};
  Entry sym = dir(4, 1, "sym");
  sym.kind = EntryKind::Symlink;
  sym.link = SymlinkTarget{"../elsewhere"};
  Entry empty_file = file(5, 1, "empty", 0, 0, {});
  const std::vector<Entry> entries = {dir(1, 0, "top"), full, link, sym, empty_file};

  auto bytes = encode_index(entries, 6);
  ASSERT_TRUE(bytes);
  auto index = decode_index(*bytes, context());
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ(index->entries, entries);
  EXPECT_EQ(index->next_entry_id, 6u);
  EXPECT_TRUE(index->unreadable.empty());
  // The empty file carries neither size-dependent tags nor a codec, but does carry its size.
  EXPECT_EQ(encoded(empty_file), with_basics(5, 1, 0, "empty", {{0x09, vint(0)}}));
}

TEST(IndexDecoding, RefusesADamagedIndex) {
  const ByteVec good_header = raw_group({{0x01, vint(0)}, {0x03, vint(1)}});
  // Puts the length in front of any header and appends any tail, which leaves header errors and
  // framing errors independent of each other.
  auto framed = [](const ByteVec& header, const ByteVec& tail = {}) {
    ByteVec out = vint(header.size());
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  // The length in front of the record still counts the lost byte, so the record now runs past the
  // end of the input.
  ByteVec one_record_cut = index_of({kTop});
  one_record_cut.pop_back();
  // 80 00 is zero written in two bytes. It is refused so that each number has a single encoding.
  ByteVec non_minimal_length = framed(raw_group({{0x01, vint(1)}, {0x03, vint(5)}}), {0x80, 0x00});
  struct Case { const char* what; ByteVec bytes; std::string error; };
  // Some rows also pin the order of checks. A count of 11 with no records reports the limit of 10,
  // not the lack of bytes, while a count of 3 passes the limit and then fails for lack of records.
  // The ten-byte header length is the largest 64-bit value, which would wrap if it were added to a
  // position before being compared with the input size.
  const std::vector<Case> cases = {
      {"empty input", {}, "Index: дані обірвано"},
      {"header past the end", {0x09, 0x01}, "Index: дані обірвано"},
      {"header length overflows", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "Index: дані обірвано"},
      {"header group out of order", framed(raw_group({{0x03, vint(1)}, {0x01, vint(0)}})), "Index: тег 0x1 після 0x3: порушено порядок"},
      {"unknown critical header tag", framed(raw_group({{0x01, vint(0)}, {0x03, vint(1)}, {0x05, {}}})), "Index: невідомі критичні теги [5]"},
      {"no entry_count", framed(raw_group({{0x03, vint(1)}})), "Index: немає обовʼязкового тегу 0x1"},
      {"no next_entry_id", framed(raw_group({{0x01, vint(0)}})), "Index: немає обовʼязкового тегу 0x3"},
      {"entry_count not a varint", framed(raw_group({{0x01, {0x80}}, {0x03, vint(1)}})), "Index: тег 0x1: неправильний varint"},
      {"next_entry_id with trailing bytes", framed(raw_group({{0x01, vint(0)}, {0x03, {1, 0}}})), "Index: тег 0x3: зайві байти після varint"},
      {"entry_count above entries_max", index_of({}, 1, 11), "entries_max: 11 понад межу 10"},
      {"fewer bytes than records", index_of({}, 1, 3), "Index: записів менше за entry_count"},
      {"record length not minimal", non_minimal_length, "Index: varint закодовано не мінімально"},
      {"record past the end", one_record_cut, "Index: дані обірвано"},
      {"bytes after the records", framed(good_header, {0x00}), "Index: зайві байти після записів"},
      {"next_entry_id not above the ids", index_of({kTop}, 1), "Index: next_entry_id ≤ entry_id"},
      {"no entries and next_entry_id 0", index_of({}, 0), "Index: next_entry_id ≤ entry_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto index = decode_index(c.bytes, context());
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().display(), c.error);
    // The decoder that keeps plain bytes has to refuse the same input with the same text.
    auto kept = PlainIndex::decode(zstd_frame(c.bytes), c.bytes.size(), context());
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().display(), c.error);
  }
  // An index without entries is valid, but its next_entry_id still has to be at least 1; the last
  // row above fails with 0.
  auto empty = decode_index(framed(good_header), context());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

TEST(IndexDecoding, RecordsWithoutAUsableIdAreUnreadable) {
  struct Case { const char* what; ByteVec record; std::string message; };
  // Without an id a record cannot become an entry, so it is listed as unreadable and the index
  // still loads. Zero is no usable id because it stands for the top level as a parent, and the
  // largest 64-bit value is refused as well.
  const std::vector<Case> cases = {
      {"broken group", raw_group({{0x01, vint(2)}, {0x03, vint(1)}, {0x03, vint(1)}}), "тег 0x3 повторюється"},
      {"no entry_id", raw_group({{0x03, vint(0)}}), "немає entry_id"},
      {"empty record", {}, "немає entry_id"},
      {"entry_id not a varint", raw_group({{0x01, {0x80, 0x00}}}), "тег 0x1: неправильний varint"},
      {"entry_id with trailing bytes", raw_group({{0x01, {0x05, 0x00}}}), "тег 0x1: зайві байти після varint"},
      {"entry_id 0", raw_group({{0x01, vint(0)}}), "entry_id 0 неприпустимий"},
      {"entry_id of the index", raw_group({{0x01, vint(UINT64_MAX)}}), "entry_id 18446744073709551615 неприпустимий"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Index index = decoded({kTop, c.record});
    ASSERT_EQ(index.unreadable.size(), 1u);
    EXPECT_EQ(index.unreadable[0], (UnreadableRecord{c.message, 1}));
    // The folder before the bad record is still decoded.
    EXPECT_EQ(index.entries.size(), 1u);
  }
}

// An empty expected fault means the last record has to be accepted. Records stand in index order,
// and the earlier ones set up the parent, target or neighbour that the last one depends on.
struct FaultCase {
  const char* what;
  std::vector<ByteVec> records;  // after the top-level folder of id 1
  Fault expected;                // of the last record
  bool encrypted = false;
};

void expect_faults(const std::vector<FaultCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ByteVec> records = {kTop};
    records.insert(records.end(), c.records.begin(), c.records.end());
    const Index index = decoded(records, context(c.encrypted));
    // A faulty entry stays in the list with its fault attached, so there are as many entries as
    // records.
    ASSERT_EQ(index.entries.size(), records.size());
    // A fault must not spread from a child to its parent.
    EXPECT_EQ(index.entries.front().fault, Fault{});
    EXPECT_EQ(index.entries.back().fault, c.expected);
  }
}

Fault dmg(std::string m) { return {K::Damaged, std::move(m)}; }
// Used where a record may be sound but needs a feature or version this decoder lacks; broken
// content is Damaged instead. The two are counted separately in the totals.
Fault unsup(std::string m) { return {K::Unsupported, std::move(m)}; }

// Covers faults visible while a single field is parsed, before the entry is checked as a whole.
// That is why a file with a wrong codec length reports the length even though its size and chunks
// are absent.
TEST(EntryDecoding, FieldFaults) {
  // A chunk is written as twice its stored length, and a clear low bit marks it compressed: 50
  // bytes become 100.
  const ByteVec one_chunk = vint(2 * 50);  // 50 stored bytes, compressed
  // An unknown even tag is skipped, while unknown odd tags make the entry unsupported and are
  // listed in decimal, 0x21 and 0x45 as 33 and 69. The link target is read according to the kind:
  // for a hard link the text x/y starts with 0x78, a complete one-byte number, and leaves two
  // bytes over. A size of 65537 needs two chunks, so one chunk number is too few. The attribute
  // limit applies to the sum over the entry, since neither 40 nor 25 bytes exceeds 64 alone.
  expect_faults({
      {"valid file", {with_basics(2, 1, 0, "f", {{0x09, vint(10)}, {0x0B, le(1, 2)}, {0x0D, vint(200)}, {0x0F, one_chunk}})}, {}},
      {"unknown even tag ignored", {with_basics(2, 1, 1, "d", {{0x20, {1}}})}, {}},
      {"unknown odd tags", {with_basics(2, 1, 1, "d", {{0x21, {}}, {0x45, {}}})}, unsup("невідомі критичні теги [33, 69]")},
      {"no parent_id", {raw_group({{0x01, vint(2)}, {0x05, {1}}, {0x07, text("d")}})}, dmg("немає обовʼязкового тегу 0x3")},
      {"parent_id not a varint", {raw_group({{0x01, vint(2)}, {0x03, {0x80}}, {0x05, {1}}, {0x07, text("d")}})}, dmg("тег 0x3: неправильний varint")},
      {"no kind", {raw_group({{0x01, vint(2)}, {0x03, vint(1)}, {0x07, text("d")}})}, dmg("немає обовʼязкового тегу 0x5")},
      {"kind of two bytes", {raw_group({{0x01, vint(2)}, {0x03, vint(1)}, {0x05, {1, 0}}, {0x07, text("d")}})}, dmg("тег 0x5: неправильна довжина")},
      {"no name", {raw_group({{0x01, vint(2)}, {0x03, vint(1)}, {0x05, {1}}})}, dmg("немає обовʼязкового тегу 0x7")},
      {"name with NUL", {with_basics(2, 1, 1, std::string_view("a\0b", 3))}, dmg("тег 0x7: текст містить NUL")},
      {"name not UTF-8", {with_basics(2, 1, 1, "\xC3")}, dmg("тег 0x7: текст не UTF-8")},
      {"plain_hash of 31 bytes", {with_basics(2, 1, 1, "d", {{0x02, ByteVec(31)}})}, dmg("тег 0x2: неправильна довжина")},
      {"stored_hash of 33 bytes", {with_basics(2, 1, 1, "d", {{0x04, ByteVec(33)}})}, dmg("тег 0x4: неправильна довжина")},
      {"mtime of 7 bytes", {with_basics(2, 1, 1, "d", {{0x06, ByteVec(7)}})}, dmg("тег 0x6: неправильна довжина")},
      {"btime of 9 bytes", {with_basics(2, 1, 1, "d", {{0x08, ByteVec(9)}})}, dmg("тег 0x8: неправильна довжина")},
      {"atime empty", {with_basics(2, 1, 1, "d", {{0x0A, {}}})}, dmg("тег 0xA: неправильна довжина")},
      {"unix_mode of 3 bytes", {with_basics(2, 1, 1, "d", {{0x0C, ByteVec(3)}})}, dmg("тег 0xC: неправильна довжина")},
      {"win_attrs of 8 bytes", {with_basics(2, 1, 1, "d", {{0x0E, ByteVec(8)}})}, dmg("тег 0xE: неправильна довжина")},
      {"size not a varint", {with_basics(2, 1, 0, "f", {{0x09, {0x80, 0x00}}})}, dmg("тег 0x9: неправильний varint")},
      {"size with trailing bytes", {with_basics(2, 1, 0, "f", {{0x09, {0x01, 0x00}}})}, dmg("тег 0x9: зайві байти після varint")},
      {"codec of one byte", {with_basics(2, 1, 0, "f", {{0x0B, {1}}})}, dmg("тег 0xB: неправильна довжина")},
      {"data_off not a varint", {with_basics(2, 1, 0, "f", {{0x0D, {}}})}, dmg("тег 0xD: неправильний varint")},
      {"entry_nonce of 15 bytes", {with_basics(2, 1, 0, "f", {{0x11, ByteVec(15)}})}, dmg("тег 0x11: неправильна довжина")},
      {"origin_zone of 2 bytes", {with_basics(2, 1, 0, "f", {{0x14, ByteVec(2)}})}, dmg("тег 0x14: неправильна довжина")},
      {"key_ref not a varint", {with_basics(2, 1, 0, "f", {{0x15, {0xFF}}})}, dmg("тег 0x15: неправильний varint")},
      {"name_form of 2 bytes", {with_basics(2, 1, 0, "f", {{0x16, ByteVec(2)}})}, dmg("тег 0x16: неправильна довжина")},
      {"empty acl", {with_basics(2, 1, 1, "d", {{0x12, {}}})}, dmg("тег 0x12: порожнє значення")},
      {"xattrs above xattr_max", {with_basics(2, 1, 1, "d", {{0x10, ByteVec(40, 1)}, {0x10, ByteVec(25, 1)}})}, dmg("тег 0x10: xattr понад межу")},
      {"xattr name past its value", {with_basics(2, 1, 1, "d", {{0x10, {5, 'a', 'b'}}})}, dmg("тег 0x10: неправильний xattr")},
      {"xattr name length not a varint", {with_basics(2, 1, 1, "d", {{0x10, {0x80}}})}, dmg("тег 0x10: неправильний xattr")},
      {"symlink target with NUL", {with_basics(2, 1, 2, "s", {{0x13, {'a', 0}}})}, dmg("тег 0x13: текст містить NUL")},
      {"symlink target not UTF-8", {with_basics(2, 1, 2, "s", {{0x13, {0xFF}}})}, dmg("тег 0x13: текст не UTF-8")},
      {"hard link target not a varint", {with_basics(2, 1, 3, "h", {{0x13, text("x/y")}})}, dmg("тег 0x13: зайві байти після varint")},
      {"chunks shorter than size needs", {with_basics(2, 1, 0, "f", {{0x09, vint(kChunk + 1)}, {0x0B, le(1, 2)}, {0x0F, {100}}})},
       dmg("тег 0xF: чанків менше, ніж потрібно для size")},
      {"chunk varint not minimal", {with_basics(2, 1, 0, "f", {{0x09, vint(1)}, {0x0B, le(1, 2)}, {0x0F, {0x80, 0x00}}})},
       dmg("varint закодовано не мінімально")},
  });
}

// Covers rules that need several fields of one entry together. Most cases start from a valid entry
// and change one thing, so the expected message has a single cause.
TEST(EntryDecoding, ValidationRules) {
  Entry unknown_kind = dir(2, 1, "u");
  unknown_kind.kind = static_cast<EntryKind>(9);
  Entry keyed = dir(2, 1, "k");
  keyed.key_ref = 4;
  Entry dict = file(2, 1, "f", 10, 200, {{50, false}});
  dict.codec = 2;
  Entry unknown_codec = dict;
  unknown_codec.codec = 7;
  Entry symlink_without_target = dir(2, 1, "s");
  symlink_without_target.kind = EntryKind::Symlink;
  Entry hardlink_forward = file(2, 1, "h", 0, 0, {});
  hardlink_forward.kind = EntryKind::Hardlink;
  // Names the entry's own id; a target has to be above 0 and below the id of the link.
  hardlink_forward.link = HardlinkTarget{2};
  Entry hardlink_zero = hardlink_forward;
  hardlink_zero.link = HardlinkTarget{0};
  Entry hardlink_as_symlink = hardlink_forward;
  hardlink_as_symlink.kind = EntryKind::Symlink;
  Entry file_with_link = file(2, 1, "f", 0, 0, {});
  file_with_link.link = SymlinkTarget{"x"};
  Entry no_codec = file(2, 1, "f", 10, 200, {{50, false}});
  no_codec.codec.reset();
  Entry nonce = file(2, 1, "f", 10, 200, {{50, false}});
  nonce.entry_nonce = Nonce{};
  // The offset plus 50 stored bytes wraps around to 29, so the end must not be computed without an
  // overflow check.
  Entry overflow = file(2, 1, "f", 10, UINT64_MAX - 20, {{50, false}});
  // The first chunk is raw and exactly full, which is valid, so the fault has to name chunk 1.
  // That one is a single byte longer than zstd's worst case for 65536 bytes.
  Entry bound = file(2, 1, "f", 2 * kChunk, 200, {{kChunk, true}, {ZSTD_compressBound(kChunk) + 1, false}});
  Entry at_bound = bound;
  at_bound.chunks[1].stored_len = ZSTD_compressBound(kChunk);

  // A raw chunk has to store exactly its plain length, plus a 16-byte tag when encrypted: 10 bytes
  // become 26, and 10 or 11 are refused. A compressed chunk has to be longer than the tag and at
  // most the bound. A folder may state a size of 0 but not of 1. The byte 01 is a number for a
  // hard link, yet valid text for a symlink, so that row is accepted.
  expect_faults({
      {"unknown kind", {encoded(unknown_kind)}, unsup("вид запису 9")},
      {"per-folder key", {encoded(keyed)}, unsup("ключі на теку (key_ref)")},
      {"reserved codec", {encoded(dict)}, unsup("словники zstd не підтримано (функція «zstd_dict»)")},
      {"unknown codec", {encoded(unknown_codec)}, unsup("невідомий кодек 7")},
      {"empty name", {with_basics(2, 1, 1, "")}, dmg("порожнє імʼя")},
      {"name above name_max_bytes", {with_basics(2, 1, 1, "123456789")}, dmg("імʼя довше за межу")},
      {"name at name_max_bytes", {with_basics(2, 1, 1, "12345678")}, {}},
      {"name with a slash", {with_basics(2, 1, 1, "a/b")}, dmg("імʼя містить / або NUL")},
      {"name dot", {with_basics(2, 1, 1, ".")}, dmg("імʼя . або ..")},
      {"name dot dot", {with_basics(2, 1, 1, "..")}, dmg("імʼя . або ..")},
      {"parent not below the entry", {with_basics(2, 2, 1, "d")}, dmg("parent_id ≥ entry_id")},
      {"symlink without target", {encoded(symlink_without_target)}, dmg("link_target не відповідає виду запису")},
      {"hard link to itself", {encoded(hardlink_forward)}, dmg("link_target не відповідає виду запису")},
      {"hard link to 0", {encoded(hardlink_zero)}, dmg("link_target не відповідає виду запису")},
      {"symlink with a numeric target that is text", {with_basics(2, 1, 2, "s", {{0x13, vint(1)}})}, {}},
      {"file with a link", {encoded(file_with_link)}, dmg("link_target не відповідає виду запису")},
      {"folder with a size", {with_basics(2, 1, 1, "d", {{0x09, vint(1)}})}, dmg("дані в записі без вмісту")},
      {"folder with size 0", {with_basics(2, 1, 1, "d", {{0x09, vint(0)}})}, {}},
      {"symlink with a codec", {with_basics(2, 1, 2, "s", {{0x0B, le(1, 2)}, {0x13, text("x")}})}, dmg("дані в записі без вмісту")},
      {"hard link with chunks", {with_basics(2, 1, 3, "h", {{0x0F, vint(20)}, {0x13, vint(1)}})}, dmg("дані в записі без вмісту")},
      {"one chunk too many", {encoded(file(2, 1, "f", 10, 200, {{50, false}, {50, false}}))}, dmg("кількість чанків не відповідає size")},
      {"chunks missing", {encoded(file(2, 1, "f", 10, 200, {}))}, dmg("кількість чанків не відповідає size")},
      {"empty file without codec", {encoded(file(2, 1, "f", 0, 0, {}))}, {}},
      {"no codec", {encoded(no_codec)}, dmg("немає codec")},
      {"nonce without encryption", {encoded(nonce)}, dmg("entry_nonce не відповідає шифруванню")},
      {"nonce with encryption", {encoded(file(2, 1, "f", 10, 200, {{50, false}}))}, {}, true},
      {"raw chunk of another length", {encoded(file(2, 1, "f", 10, 200, {{11, true}}))}, dmg("чанк 0: неправильна stored_len")},
      {"raw chunk without the tag when encrypted", {encoded(file(2, 1, "f", 10, 200, {{10, true}}))}, dmg("чанк 0: неправильна stored_len"), true},
      {"raw chunk with the tag when encrypted", {encoded(file(2, 1, "f", 10, 200, {{26, true}}))}, {}, true},
      {"empty compressed chunk", {encoded(file(2, 1, "f", 10, 200, {{0, false}}))}, dmg("чанк 0: неправильна stored_len")},
      {"compressed chunk no longer than the tag", {encoded(file(2, 1, "f", 10, 200, {{16, false}}))}, dmg("чанк 0: неправильна stored_len"), true},
      {"compressed chunk above the bound", {encoded(bound)}, dmg("чанк 1: неправильна stored_len")},
      {"compressed chunk at the bound", {encoded(at_bound)}, {}},
      {"data range overflows", {encoded(overflow)}, dmg("діапазон даних переповнюється")},
  });
}

// Covers rules that look at other entries. Records 2 and 3 are mostly built to be valid alone, so
// the result depends on what stands at the parent or target id.
TEST(EntryDecoding, ParentAndLinkRules) {
  Entry odd_dir = dir(2, 1, "odd");
  // A key_ref makes the folder unsupported without damaging it, which the child has to inherit as
  // unsupported too.
  odd_dir.key_ref = 1;
  Entry stream = file(3, 2, "s", 0, 0, {});
  stream.kind = EntryKind::AltStream;
  Entry top_stream = stream;
  top_stream.parent_id = 0;
  Entry link_to = [] {
    // Built from file() for its fields, then given another kind; with size 0 and no chunks it
    // carries no content, as a link requires.
    Entry e = file(3, 1, "h", 0, 0, {});
    e.kind = EntryKind::Hardlink;
    e.link = HardlinkTarget{2};
    return e;
  }();
  Entry link_to_missing = link_to;
  std::get<HardlinkTarget>(*link_to_missing.link).target = 1;  // the folder
  Entry unsupported_file = file(2, 1, "u", 0, 0, {});
  unsupported_file.key_ref = 1;
  // A file at the deepest level: a stream under it is too deep, a hard link to it is not.
  const std::vector<ByteVec> deepest_file = {encoded(dir(2, 1, "a")), encoded(file(3, 2, "f", 0, 0, {}))};
  // The added entry gets id 4 because the records before it use 1 to 3 and ids have to rise.
  auto below_deepest_file = [&deepest_file](Entry e) {
    e.entry_id = 4;
    std::vector<ByteVec> records = deepest_file;
    records.push_back(encoded(e));
    return records;
  };
  Entry deep_stream = stream;
  deep_stream.parent_id = 3;
  Entry link_to_deep = link_to;
  link_to_deep.link = HardlinkTarget{3};

  // A child takes over the state of its parent: unsupported below an unsupported folder, damaged
  // below a damaged one, and on to the grandchild. Depth counts from 1 at the top folder, so a is
  // 2, b is 3 and c is 4, above the limit of 3. The hard link to a deep file passes because its
  // own place counts, directly under the top folder, not that of its target.
  expect_faults({
      {"parent missing", {encoded(dir(5, 4, "d"))}, dmg("батька немає")},
      {"child of an unsupported folder", {encoded(odd_dir), encoded(dir(3, 2, "c"))}, unsup("батько потребує новішої версії")},
      {"child of a damaged folder", {with_basics(2, 1, 1, ".."), encoded(dir(3, 2, "c"))}, dmg("батька пропущено")},
      {"grandchild of a damaged folder", {with_basics(2, 1, 1, ".."), encoded(dir(3, 2, "c")), encoded(dir(4, 3, "g"))}, dmg("батька пропущено")},
      {"parent is a file", {encoded(file(2, 1, "f", 0, 0, {})), encoded(dir(3, 2, "c"))}, dmg("батько неправильного виду")},
      {"stream of a file", {encoded(file(2, 1, "f", 0, 0, {})), encoded(stream)}, {}},
      {"stream of a folder", {encoded(dir(2, 1, "d")), encoded(stream)}, dmg("батько неправильного виду")},
      {"stream at the top level", {encoded(top_stream)}, dmg("потік без файлу")},
      {"depth at the limit", {encoded(dir(2, 1, "a")), encoded(dir(3, 2, "b"))}, {}},
      {"depth above the limit", {encoded(dir(2, 1, "a")), encoded(dir(3, 2, "b")), encoded(dir(4, 3, "c"))}, dmg("глибина понад межу")},
      {"below a too deep folder", {encoded(dir(2, 1, "a")), encoded(dir(3, 2, "b")), encoded(dir(4, 3, "c")), encoded(dir(5, 4, "d"))},
       dmg("батька пропущено")},
      {"hard link to a file", {encoded(file(2, 1, "f", 0, 0, {})), encoded(link_to)}, {}},
      {"hard link to a folder", {encoded(dir(2, 1, "d")), encoded(link_to_missing)}, dmg("ціль жорсткого посилання")},
      {"hard link to a missing id", {encoded(link_to)}, dmg("ціль жорсткого посилання")},
      {"hard link to a damaged file", {encoded(file(2, 1, "f", 5, 0, {})), encoded(link_to)}, dmg("ціль жорсткого посилання")},
      {"hard link to an unsupported file", {encoded(unsupported_file), encoded(link_to)}, unsup("ціль посилання потребує новішої версії")},
      {"stream of a file at the deepest level", below_deepest_file(deep_stream), dmg("глибина понад межу")},
      {"hard link to a file at the deepest level", below_deepest_file(link_to_deep), {}},
  });
}

TEST(EntryDecoding, DataRangesAndIds) {
  // The file at 200 with 10 stored bytes ends before 210, so a neighbour at 209 overlaps and one
  // at 210 does not. An id has to be greater than the one before it; equal is as wrong as smaller.
  expect_faults({
      {"data before the region", {encoded(file(2, 1, "f", 10, kDataStart - 1, {{10, true}}))}, dmg("дані поза областю Data")},
      {"data after the region", {encoded(file(2, 1, "f", 10, kDataEnd - 9, {{10, true}}))}, dmg("дані поза областю Data")},
      {"data up to the region's end", {encoded(file(2, 1, "f", 10, kDataEnd - 10, {{10, true}}))}, {}},
      {"overlapping data", {encoded(file(2, 1, "a", 10, 200, {{10, true}})), encoded(file(3, 1, "b", 10, 209, {{10, true}}))},
       dmg("дані перетинаються з іншим записом")},
      {"adjacent data", {encoded(file(2, 1, "a", 10, 200, {{10, true}})), encoded(file(3, 1, "b", 10, 210, {{10, true}}))}, {}},
      {"repeated id", {encoded(dir(2, 1, "a")), encoded(dir(2, 1, "b"))}, dmg("entry_id не за зростанням")},
      {"id going back", {encoded(dir(3, 1, "a")), encoded(dir(2, 1, "b"))}, dmg("entry_id не за зростанням")},
  });
  // The range that sorts first keeps its data, whatever the index order.
  const Index index = decoded({kTop, encoded(file(2, 1, "late", 10, 300, {{10, true}})),
                               encoded(file(3, 1, "early", 10, 295, {{10, true}}))});
  EXPECT_EQ(index.entries[1].fault, dmg("дані перетинаються з іншим записом"));
  EXPECT_EQ(index.entries[2].fault, Fault{});
  const Index repeated = decoded({kTop, encoded(dir(2, 1, "first")), encoded(dir(2, 1, "second"))});
  // The later duplicate must not replace the first in the id lookup, or paths and links would lead
  // to the faulty entry.
  EXPECT_EQ(repeated.get(2)->name, "first");
}

// No value means the name is accepted. The limit of 4 is passed in by the test, so abcd just fits
// and abcde does not.
TEST(CheckName, FourRules) {
  struct Case { std::string name; std::optional<std::string_view> expected; };
  // Only the exact names . and .. are reserved, so three dots pass. The name with a NUL is built
  // with an explicit length, because a plain literal would stop at the NUL and test just a.
  const std::vector<Case> cases = {
      {"", "порожнє імʼя"},
      {"abcd", std::nullopt},
      {"abcde", "імʼя довше за межу"},
      {"a/b", "імʼя містить / або NUL"},
      {std::string("a\0b", 3), "імʼя містить / або NUL"},
      {".", "імʼя . або .."},
      {"..", "імʼя . або .."},
      {"...", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_name(c.name, 4), c.expected);
  }
}

TEST(Index, PathsEndOnCyclesAndGaps) {
  const Index index = decoded({kTop, encoded(dir(2, 1, "a")), encoded(file(3, 2, "f", 0, 0, {})),
                               encoded(dir(4, 9, "orphan"))});
  EXPECT_EQ(index.path(3), (std::vector<std::string_view>{"top", "a", "f"}));
  EXPECT_EQ(index.path(1), (std::vector<std::string_view>{"top"}));
  // The entry itself exists, but its parent 9 does not; a partial path would place it wrongly at
  // the top.
  EXPECT_EQ(index.path(4), std::nullopt);
  EXPECT_EQ(index.path(77), std::nullopt);

  // Faulty entries stay in the index with whatever parents they claim, including cycles.
  Index cyclic;
  cyclic.entries = {dir(5, 7, "x"), dir(7, 5, "y"), dir(8, 8, "self")};
  // Maps each id to its position in entries. Built by hand so the lookup is tested without the
  // decoder: 5 and 7 are each other's parent and 8 is its own, so following parents without a stop
  // would never end.
  cyclic.ids = {{5, 0}, {7, 1}, {8, 2}};
  for (EntryId id : {5u, 7u, 8u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(cyclic.path(id), std::nullopt);
  }
  cyclic.ids[9] = 40;  // a position past the list
  // The list has three entries, so get() has to check the position before using it.
  EXPECT_EQ(cyclic.get(9), nullptr);
}

TEST(Index, Totals) {
  Entry unsupported_dir = dir(5, 1, "u");
  unsupported_dir.key_ref = 1;
  // One healthy folder, two healthy files, a file that lacks the chunk its size needs, an
  // unsupported folder and a record without an id.
  const Index index = decoded({kTop, encoded(file(2, 1, "a", 10, 200, {{10, true}})),
                               encoded(file(3, 1, "b", kChunk + 1, 300, {{40, false}, {1, true}})),
                               encoded(file(4, 1, "bad", 3, 0, {})), encoded(unsupported_dir),
                               raw_group({{0x03, {}}})});
  // Five entries, faulty ones included, but only healthy ones count as 2 files and 1 folder. Their
  // plain size is 10 + 65537 and their stored size 10 + 40 + 1 = 51. One entry is unsupported, and
  // the damaged count of 2 is the bad file plus the unreadable record.
  EXPECT_EQ(index.totals(), (IndexTotals{5, 2, 1, 10 + kChunk + 1, 51, 1, 2}));
}

TEST(IndexDecoding, DeclaredCountIsBoundedByTheInput) {
  IndexContext ctx = context();
  // Raised to the declared count, so that entries_max is not what refuses the input.
  ctx.spec = small_limits(10'000'000);
  // A record takes at least the one byte of its length, so ten million cannot fit in a kilobyte.
  // The count can thus be refused from the bytes left, before space is set aside for it.
  ByteVec crafted = index_of({}, 1, 10'000'000);
  crafted.resize(1024, 0);  // a kilobyte of one-byte records
  auto refused = decode_index(crafted, ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Index: записів менше за entry_count");

  // As many empty records as there are bytes: decoded, every one unreadable.
  ByteVec exact = index_of({}, 1, 1000);
  // Each zero byte is the length of an empty record, so 1000 bytes hold exactly the declared 1000
  // and the bound is met without slack.
  exact.resize(exact.size() + 1000, 0);
  auto index = decode_index(exact, ctx);
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ(index->unreadable.size(), 1000u);
  expect_walk_agrees(exact, *index, ctx);
  // Unreadable records count as damaged although no entry exists for them.
  EXPECT_EQ(index->totals().damaged, 1000u);
}

}  // namespace
}  // namespace core_format::index
