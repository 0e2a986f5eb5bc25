/*
 * Checks what FormatConsts::parse makes of the format table, for the embedded text and for edited
 * copies of it. The fixed tests parse the embedded text through one helper and compare record
 * layouts, identity values, key texts and name lookups with literals written out here. Two
 * parameterized suites build a changed table from a list of edits and parse that: one expects a
 * rejection with an exact list of findings, the other expects success and reads back a single
 * number. The expected values are deliberately independent of the table, so a change to a constant
 * there has to be repeated here.
 */
#include "registry/format/consts.hpp"

#include "embedded/format.hpp"
#include "registry/format/test_variant.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace registry::format {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing_variant::Edit;

// Only the edit list is given; the other members of make's argument keep their defaults. The
// result is table text, not parsed constants, so each parameterized test runs the same parse as
// the embedded table does.
std::string edited(const std::vector<Edit>& edits) { return testing_variant::make({.edits = edits}); }

// Returns a null pointer when the embedded table is rejected. It can't stop the test itself,
// because gtest's fatal assertions need a function returning void, so callers must assert the
// pointer before using it.
SharedFormatConsts shipped() {
  auto parsed = FormatConsts::parse(embedded::format());
  // The streamed message is evaluated only when the expectation fails, so error() isn't called on
  // a successful result.
  EXPECT_TRUE(parsed) << parsed.error().display();
  return parsed ? *parsed : nullptr;
}

// Sizes aren't compared directly, but offsets and total length pin them, since an offset is the
// sum of the sizes before it. In the prologue, "check" at 28 with a length of 32 must be 4 bytes,
// and "major" at 8 followed by "minor" at 10 must be 2. A resized field therefore shows up as a
// wrong offset in the next field, or as a wrong length if it is the last one.
void expect_layout(const Layout& layout, std::uint64_t len,
                   const std::vector<std::pair<std::string, std::uint64_t>>& offsets) {
  EXPECT_EQ(layout.len, len);
  // Must come before the loop, which indexes both lists by the same position. A failure here
  // leaves only this helper; the calling test goes on to its next layout.
  ASSERT_EQ(layout.fields.size(), offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // Adds the expected field name to failures inside this iteration, since the line number alone
    // would not tell which field or record differs.
    SCOPED_TRACE(offsets[i].first);
    EXPECT_EQ(layout.fields[i].name, offsets[i].first);
    EXPECT_EQ(layout.fields[i].offset, offsets[i].second);
  }
}

TEST(FormatConsts, ShippedTableLaysOutEveryFixedRecord) {
  const auto consts = shipped();
  ASSERT_TRUE(consts);
  // The seven sizes add up as 8 + 2 + 2 + 8 + 4 + 4 + 4 = 32. Inserting or resizing a field moves
  // the offsets after it, so such an edit needs all later pairs here updated too.
  expect_layout(consts->prologue, 32,
                {{"magic", 0}, {"major", 8}, {"minor", 10}, {"required_features", 12},
                 {"header_len", 20}, {"reserved", 24}, {"check", 28}});
  expect_layout(consts->end, 48,
                {{"magic", 0}, {"trailer_len", 8}, {"trailer_nonce", 12}, {"reserved", 36}, {"check", 44}});
  expect_layout(consts->voltail, 64,
                {{"magic", 0}, {"archive_id", 8}, {"volume_index", 24}, {"flags", 28}, {"slice_off", 32},
                 {"slice_len", 40}, {"recovery_len", 48}, {"reserved", 56}, {"check", 60}});
  expect_layout(consts->parity, 16, {{"magic", 0}, {"header_len", 8}, {"check", 12}});
  // The 216 bytes matter beyond this record: a hidden profile's slot_len of 256 must equal a
  // 24-byte nonce, this content and a 16-byte tag. The last field runs from 132 to 216, so a new
  // field can take its bytes from those 84 without changing the slot length.
  expect_layout(consts->hidden_slot_fields, 216,
                {{"major", 0}, {"minor", 2}, {"required_features", 4}, {"fmk", 12}, {"header_off", 44},
                 {"header_len", 52}, {"header_nonce", 56}, {"trailer_off", 80}, {"trailer_len", 88},
                 {"trailer_nonce", 92}, {"recovery_off", 116}, {"recovery_len", 124}, {"reserved", 132}});

  // Bytes 1 to 3 are the ASCII codes of the tag "KSX", put in where the table's magic text has
  // {tag}. The optional is compared with the vector directly, so a missing magic fails the
  // expectation instead of being dereferenced.
  EXPECT_EQ(consts->prologue.magic, (Bytes{0x8A, 0x4B, 0x53, 0x58, 0x0D, 0x0A, 0x1A, 0x0A}));
  EXPECT_EQ(consts->end.magic, (Bytes{0x8A, 0x4B, 0x53, 0x58, 0x45, 0x4E, 0x44, 0x0A}));
  EXPECT_EQ(consts->voltail.magic, (Bytes{0x8A, 0x4B, 0x53, 0x58, 0x56, 0x4F, 0x4C, 0x0A}));
  EXPECT_EQ(consts->parity.magic, (Bytes{0x8A, 0x4B, 0x53, 0x58, 0x52, 0x45, 0x56, 0x0A}));
  // A record without a magic holds an empty optional, which differs from a present magic of zero
  // bytes.
  EXPECT_FALSE(consts->hidden_slot_fields.magic);
  EXPECT_EQ(consts->zstd_frame_magic, (Bytes{0x28, 0xB5, 0x2F, 0xFD}));
}

TEST(FormatConsts, ShippedTableGivesTheFormatIdentity) {
  const auto consts = shipped();
  ASSERT_TRUE(consts);
  EXPECT_EQ(consts->tag, "KSX");
  EXPECT_EQ(consts->major, 1);
  EXPECT_EQ(consts->minor, 0);
  EXPECT_EQ(consts->varint_max_len, 10U);
  // The table writes this id as sixteen hexadecimal F digits, which is the largest 64-bit value. A
  // parser limited to signed numbers could not read it.
  EXPECT_EQ(consts->index_id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(consts->product.name, "Kestrix");
  EXPECT_EQ(consts->parity_extension, "kstr");
  // Each mask is the OR of 1 << bit over the supported features. 0x3 is bits 0 and 1; 0x224 is
  // bits 2, 5 and 9, that is 0x4 + 0x20 + 0x200. Reserved features are in the feature list but add
  // nothing here.
  EXPECT_EQ(consts->supported_features(FeatureMask::required), 0x3U);
  EXPECT_EQ(consts->supported_features(FeatureMask::optional), 0x224U);

  // Exact counts catch an entry that is dropped or added by accident, which the lookups by name
  // would not notice. An intended addition to the table means raising the matching number.
  EXPECT_EQ(consts->features.size(), 11U);
  EXPECT_EQ(consts->subkeys.size(), 5U);
  EXPECT_EQ(consts->codecs.size(), 3U);
  EXPECT_EQ(consts->crypto.suites.size(), 3U);
  EXPECT_EQ(consts->hidden_profiles.size(), 2U);
  EXPECT_EQ(consts->header.size(), 13U);
  EXPECT_EQ(consts->slot.tags.size(), 4U);
  EXPECT_EQ(consts->index_header.size(), 2U);
  EXPECT_EQ(consts->entry.tags.size(), 23U);
  EXPECT_EQ(consts->trailer.tags.size(), 12U);
  EXPECT_EQ(consts->recovery.tags.size(), 7U);
  EXPECT_EQ(consts->parity_tags.size(), 9U);
  EXPECT_EQ(consts->ipc.frames.size(), 10U);
  EXPECT_EQ(consts->ipc.errors.size(), 12U);
  EXPECT_EQ(consts->ad.size(), 8U);
  EXPECT_EQ(consts->kdf_contexts.size(), 10U);
}

// Every archive ever written depends on these texts: they are fixed here byte for byte.
TEST(FormatConsts, AssociatedDataAndContextsAreFixedForever) {
  const auto consts = shipped();
  ASSERT_TRUE(consts);
  using namespace std::string_literals;
  // The s suffix keeps the trailing zero byte: built from a plain literal, "KSXseal\0" would end
  // at the zero and lose its eighth byte. All the values are eight bytes long, the shorter words
  // being padded with zero and the longer ones cut, as in "headr".
  const std::map<std::string, std::string> ad = {
      {"seal", "KSXseal\0"s},  {"slot", "KSXslot\0"s},  {"hide", "KSXhide\0"s},  {"data", "KSXdata\0"s},
      {"header", "KSXheadr"s}, {"trailer", "KSXtrail"s}, {"signature", "KSXsigns"s},
      {"recovery", "KSXrecov"s},
  };
  // Map equality covers keys as well as values, so an extra or a missing entry fails just as a
  // changed text does.
  EXPECT_EQ(consts->ad, ad);
  // Only the tag is substituted in these texts. The "v1" is literal text in the table and does not
  // follow the major number.
  const std::map<std::string, std::string> contexts = {
      {"data", "KSX v1 data key"},           {"meta", "KSX v1 meta key"},
      {"recovery", "KSX v1 recovery key"},   {"parity", "KSX v1 parity key"},
      {"commit", "KSX v1 key commitment"},   {"hidden_slot", "KSX v1 hidden slot key"},
      {"hybrid", "KSX v1 hybrid slot key"},  {"keyfile", "KSX v1 keyfile slot key"},
      {"gcm_subkey", "KSX v1 gcm subkey"},   {"gcm_stream", "KSX v1 gcm stream"},
  };
  EXPECT_EQ(consts->kdf_contexts, contexts);
}

TEST(FormatConsts, LookupsMatchNamesExactly) {
  const auto consts = shipped();
  ASSERT_TRUE(consts);
  ASSERT_NE(consts->hidden_profile("H1"), nullptr);
  // The cost is in KiB, so 262144 is 256 MiB.
  EXPECT_EQ(consts->hidden_profile("H1")->m_kib, 262144U);
  EXPECT_EQ(consts->hidden_profile("H2")->t, 4U);
  EXPECT_EQ(consts->hidden_profile("1"), nullptr);  // ids are not names
  ASSERT_NE(consts->codec("zstd"), nullptr);
  EXPECT_EQ(consts->codec("zstd")->id, 1U);
  // The same letters in another case must give nullptr, not the entry found two lines above.
  EXPECT_EQ(consts->codec("ZSTD"), nullptr);
  ASSERT_NE(consts->hidden_slot_fields.field("fmk"), nullptr);
  EXPECT_EQ(consts->hidden_slot_fields.field("fmk")->offset, 12U);
  EXPECT_EQ(consts->voltail.field("nothing"), nullptr);
}

// ---- content faults: every finding of one parse, in check order --------------------------

struct Mutation {
  // Becomes the suffix of the generated test's name, so it must be unique within the suite and
  // hold only letters, digits and underscores.
  std::string name;
  // Applied together to one copy of the table, so a row can plant several faults at once. The
  // edited text must still be readable TOML; otherwise parse stops with the Toml variant and
  // returns no findings.
  std::vector<Edit> edits;
  // The complete list in the order the checks run, with the exact message text. One fault may need
  // several entries. With an empty tag, the magic "8A {tag} 52 45 56 0A" shrinks from 8 bytes to 5
  // and no longer fits its 8-byte field, so the four records with a magic are reported after the
  // tag itself.
  std::vector<std::string> findings;
};

// gtest finds this overload through the parameter's namespace and prints the row's name. Without
// it, a failure would show the raw bytes of the struct.
void PrintTo(const Mutation& mutation, std::ostream* out) { *out << mutation.name; }

// Has no state of its own; it ties the parameter type to the tests and to the table of rows below.
class FormatConstsFindings : public testing::TestWithParam<Mutation> {};

TEST_P(FormatConstsFindings, ReportsExactlyTheseFindings) {
  const auto& mutation = GetParam();
  const auto parsed = FormatConsts::parse(edited(mutation.edits));
  // Has to be fatal, because the lines after it read error(), which has a meaning only for a
  // failed parse.
  ASSERT_FALSE(parsed) << "the edited table was accepted";
  EXPECT_EQ(parsed.error().kind, RegistryError::Kind::Invalid) << parsed.error().display();
  EXPECT_EQ(parsed.error().file, "format.toml");
  // Comparing whole vectors makes a surplus, missing or reordered finding fail, and repeated
  // messages count separately. A new check in parse may thus change the expected lists of rows
  // that were written for other faults.
  EXPECT_EQ(parsed.error().errors, mutation.findings);
}

// Text to be replaced as one block, so its spacing and trailing comments have to stay identical to
// the table's. The row using it swaps in an empty list to reach the check for no profiles.
const std::string kProfiles = R"(profiles = [
  { id = 1, name = "H1", slots = 4, slot_len = 256, m_kib = 262144, t = 3, p = 1 },  # 256 МіБ
  { id = 2, name = "H2", slots = 4, slot_len = 256, m_kib = 1048576, t = 4, p = 1 }, # 1 ГіБ
])";

// The slot tags ahead of the one with id 7; rows replace them with altered ids or names. Ids 1, 3,
// 2, 7 give one finding, for 0x02. Ids 1, 3, 7, 7 give two, because an equal id is both not
// ascending and a duplicate.
const std::string kSlotTags = R"({ id = 0x01, name = "slot_type", type = "u16" },
  { id = 0x03, name = "params", type = "bytes" },
  { id = 0x05, name = "wrap_nonce", type = "fixed:24" },)";

// Several rows sit exactly on a limit. In voltail, slice_off starts at 32 and still fits with size
// 2^63 - 1, but adding the same size again passes 2^64, so only slice_len is named. A 31-byte fmk
// makes the slot content 215, and 24 + 215 + 16 = 255 misses 256 for both profiles before the fmk
// size itself is reported. An alignment of 96 is neither a power of two nor a multiple of 64,
// while 0 gives only the first finding. A zero stream block must be reported, not divided by.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatConstsFindings,
    testing::Values(
        Mutation{"three_independent_faults",
                 {{R"(tag = "KSX")", R"(tag = "KsX")"},
                  {kProfiles, "profiles = []"},
                  {"version = 2", "version = 0"}},
                 {"format.tag «KsX»: лише A–Z і 0–9", "hidden.profiles порожній", "ipc.version = 0"}},
        Mutation{"empty_tag_also_shortens_every_magic",
                 {{R"(tag = "KSX")", R"(tag = "")"}},
                 {"format.tag «»: лише A–Z і 0–9", "prologue: сигнатура не збігається з полем magic на зсуві 0",
                  "end: сигнатура не збігається з полем magic на зсуві 0",
                  "voltail: сигнатура не збігається з полем magic на зсуві 0",
                  "parity: сигнатура не збігається з полем magic на зсуві 0"}},
        Mutation{"index_id_with_prefix",
                 {{R"(index_id = "FFFFFFFFFFFFFFFF")", R"(index_id = "0x10")"}},
                 {"format.index_id «0x10»: не шістнадцяткове u64"}},
        Mutation{"index_id_overflowing",
                 {{R"(index_id = "FFFFFFFFFFFFFFFF")", R"(index_id = "10000000000000000")"}},
                 {"format.index_id «10000000000000000»: не шістнадцяткове u64"}},
        Mutation{"index_id_negative",
                 {{R"(index_id = "FFFFFFFFFFFFFFFF")", R"(index_id = "-1")"}},
                 {"format.index_id «-1»: не шістнадцяткове u64"}},
        Mutation{"index_id_empty", {{R"(index_id = "FFFFFFFFFFFFFFFF")", R"(index_id = "")"}},
                 {"format.index_id «»: не шістнадцяткове u64"}},
        Mutation{"index_id_lone_plus", {{R"(index_id = "FFFFFFFFFFFFFFFF")", R"(index_id = "+")"}},
                 {"format.index_id «+»: не шістнадцяткове u64"}},
        Mutation{"product_name_of_unicode_blanks", {{R"(name = "Kestrix")", R"(name = " \u3000\t\u2028")"}},
                 {"product.name порожнє"}},
        Mutation{"extension_with_capital", {{R"(extension = "kstx")", R"(extension = "Kstx")"}},
                 {"product.extension «Kstx»: лише a–z, 0–9 і «-»"}},
        Mutation{"names_with_dot_and_underscore",
                 {{R"(cli_name = "kestrix")", R"(cli_name = "kestrix.exe")"},
                  {R"(extension = "kstr")", R"(extension = "k_str")"}},
                 {"product.cli_name «kestrix.exe»: лише a–z, 0–9 і «-»",
                  "parity.extension «k_str»: лише a–z, 0–9 і «-»"}},
        Mutation{"feature_bit_repeated", {{"bit = 6\nname = \"signatures\"", "bit = 5\nname = \"signatures\""}},
                 {"features.signatures: біт 5 повторюється", "features: id 5 повторюється"}},
        Mutation{"feature_bit_out_of_range", {{"bit = 10\nname", "bit = 64\nname"}},
                 {"features.bao_outboard: біт ≥ 64"}},
        Mutation{"feature_name_not_identifier", {{R"(name = "index_copy")", R"(name = "index-copy")"}},
                 {"features: «index-copy» — не ідентифікатор"}},
        Mutation{"zero_size_field", {{"{ name = \"header_len\", size = 4 },\n  { name = \"reserved\", size = 4 }",
                                      "{ name = \"header_len\", size = 4 },\n  { name = \"reserved\", size = 0 }"}},
                 {"prologue.reserved: нульовий розмір"}},
        Mutation{"field_repeated", {{"{ name = \"reserved\", size = 8 },\n  { name = \"check\", size = 4 },",
                                   "{ name = \"check\", size = 8 },\n  { name = \"check\", size = 4 },"}},
                 {"end.check: поле повторюється"}},
        Mutation{"magic_field_second",
                 {{"{ name = \"magic\", size = 8 },\n  { name = \"trailer_len\", size = 4 },",
                   "{ name = \"trailer_len\", size = 4 },\n  { name = \"magic\", size = 8 },"}},
                 {"end: сигнатура не збігається з полем magic на зсуві 0"}},
        Mutation{"magic_field_too_short",
                 {{"{ name = \"magic\", size = 8 },\n  { name = \"archive_id\", size = 16 },",
                   "{ name = \"magic\", size = 7 },\n  { name = \"archive_id\", size = 16 },"}},
                 {"voltail: сигнатура не збігається з полем magic на зсуві 0"}},
        Mutation{"magic_text_undecodable", {{R"("8A {tag} 52 45 56 0A")", R"("8A {tag} 5245 56 0A")"}},
                 {"parity.magic: «8A {tag} 5245 56 0A»: «5245» — не байт"}},
        Mutation{"offsets_beyond_64_bits",
                 {{"{ name = \"slice_off\", size = 8 },\n  { name = \"slice_len\", size = 8 },",
                   "{ name = \"slice_off\", size = 0x7FFFFFFFFFFFFFFF },\n"
                   "  { name = \"slice_len\", size = 0x7FFFFFFFFFFFFFFF },"}},
                 {"voltail.slice_len: розмір запису перевищує u64"}},
        Mutation{"zstd_magic_with_tag", {{R"(frame_magic = "28 B5 2F FD")", R"(frame_magic = "28 B5 {tag}")"}},
                 {"zstd.frame_magic: «28 B5 {tag}»: {tag} тут не дозволено"}},
        Mutation{"tag_ids_out_of_order", {{kSlotTags, R"({ id = 0x01, name = "slot_type", type = "u16" },
  { id = 0x03, name = "params", type = "bytes" },
  { id = 0x02, name = "wrap_nonce", type = "fixed:24" },)"}},
                 {"slot: тег 0x02 не за зростанням"}},
        Mutation{"tag_id_repeated", {{kSlotTags, R"({ id = 0x01, name = "slot_type", type = "u16" },
  { id = 0x03, name = "params", type = "bytes" },
  { id = 0x07, name = "wrap_nonce", type = "fixed:24" },)"}},
                 {"slot: тег 0x07 не за зростанням", "slot: id 7 повторюється"}},
        Mutation{"tag_name_repeated", {{kSlotTags, R"({ id = 0x01, name = "slot_type", type = "u16" },
  { id = 0x03, name = "wrap_nonce", type = "bytes" },
  { id = 0x05, name = "wrap_nonce", type = "fixed:24" },)"}},
                 {"slot: імʼя «wrap_nonce» повторюється", "slot: імʼя «wrap_nonce» повторюється"}},
        Mutation{"tag_ids_shown_in_upper_case_hex",
                 {{R"({ id = 0x7F, name = "trailer_check")", R"({ id = 0x0A, name = "trailer_check")"}},
                 {"trailer: тег 0x0A не за зростанням", "trailer: id 10 повторюється"}},
        Mutation{"tag_names_not_identifiers",
                 {{R"(name = "entry_count")", R"(name = "2nd")"}, {R"(name = "next_entry_id")", R"(name = "_next")"}},
                 {"index_header: «2nd» — не ідентифікатор", "index_header: «_next» — не ідентифікатор"}},
        Mutation{"named_list_faults",
                 {{"id = 2\nname = \"aes256gcm_blake3_argon2id\"", "id = 1\nname = \"none\""},
                  {R"({ id = 2, name = "macos_acl_text" })", R"({ id = 2, name = "macos acl" })"}},
                 {"crypto.suites: id 1 повторюється", "crypto.suites: імʼя «none» повторюється",
                  "entry.acl_platforms: «macos acl» — не ідентифікатор"}},
        Mutation{"slot_types_codecs_and_flags",
                 {{R"({ id = 5, name = "keyfile", status = "reserved" })", R"({ id = 4, name = "keyfile", status = "reserved" })"},
                  {"id = 2\nname = \"zstd_dict\"", "id = 1\nname = \"zstd_dict\""},
                  {R"({ bit = 1, name = "has_recovery" })", R"({ bit = 0, name = "has_recovery" })"}},
                 {"slot.types: id 4 повторюється", "codecs: id 1 повторюється", "voltail.flags: id 0 повторюється"}},
        Mutation{"codec_feature_unknown", {{R"(feature = "zstd_dict")", R"(feature = "zstd_dicts")"}},
                 {"codecs.zstd_dict: невідома функція «zstd_dicts»"}},
        Mutation{"map_values_and_keys",
                 {{R"(gcm_stream = "{tag} v1 gcm stream")", "gcm_stream = \"\"\n1x = \"{tag}\""},
                  {R"(data = "{tag} v1 data key")", R"(data = "{tag} v1 {data} key")"},
                  {R"(seal = "{tag}seal\u0000")", R"(seal = "{Tag}seal\u0000")"}},
                 {"«1x» — не ідентифікатор", "data: порожній рядок або невідома підстановка",
                  "gcm_stream: порожній рядок або невідома підстановка",
                  "seal: порожній рядок або невідома підстановка"}},
        Mutation{"subkey_context_unknown", {{R"(context = "meta")", R"(context = "metadata")"}},
                 {"subkeys.MK: немає kdf_contexts.metadata"}},
        Mutation{"subkey_repeated_still_checked",
                 {{"name = \"PK\"\ncontext = \"parity\"", "name = \"RK\"\ncontext = \"paritet\""}},
                 {"subkeys.RK: повторюється", "subkeys.RK: немає kdf_contexts.paritet"}},
        Mutation{"gcm_nonce_as_long_as_nonce", {{"gcm_nonce_len = 12", "gcm_nonce_len = 24"}},
                 {"crypto.gcm_nonce_len поза 1…nonce_len"}},
        Mutation{"gcm_nonce_zero", {{"gcm_nonce_len = 12", "gcm_nonce_len = 0"}},
                 {"crypto.gcm_nonce_len поза 1…nonce_len"}},
        Mutation{"profile_slot_len", {{"slot_len = 256, m_kib = 262144", "slot_len = 255, m_kib = 262144"}},
                 {"hidden.profiles.H1: slot_len 255 ≠ nonce + вміст 216 + тег"}},
        Mutation{"profile_repeated_and_empty",
                 {{R"({ id = 2, name = "H2", slots = 4)", R"({ id = 1, name = "H1", slots = 0)"}},
                 {"hidden.profiles.H1: повторюється", "hidden.profiles.H1: id 1 повторюється",
                  "hidden.profiles.H1: slots = 0"}},
        Mutation{"fmk_field_of_wrong_size", {{R"({ name = "fmk", size = 32 })", R"({ name = "fmk", size = 31 })"}},
                 {"hidden.profiles.H1: slot_len 256 ≠ nonce + вміст 215 + тег",
                  "hidden.profiles.H2: slot_len 256 ≠ nonce + вміст 215 + тег",
                  "hidden.slot_fields.fmk ≠ crypto.fmk_len"}},
        Mutation{"block_align_zero", {{"block_align = 64", "block_align = 0"}},
                 {"recovery.block_align — не степінь двійки"}},
        Mutation{"block_align_not_power_nor_multiple", {{"block_align = 64", "block_align = 96"}},
                 {"recovery.block_align — не степінь двійки",
                  "recovery.block_align не кратне crypto.stream_block_len"}},
        Mutation{"stream_block_zero", {{"stream_block_len = 64", "stream_block_len = 0"}},
                 {"recovery.block_align не кратне crypto.stream_block_len"}},
        Mutation{"stripe_data_max_not_below_total", {{"stripe_data_max = 32768", "stripe_data_max = 65536"}},
                 {"recovery.stripe_data_max ≥ stripe_total_max"}},
        Mutation{"parity_extension_as_archive", {{R"(extension = "kstr")", R"(extension = "kstx")"}},
                 {"parity.extension збігається з product.extension"}},
        Mutation{"ipc_frames_swapped",
                 {{"{ id = 0x0A, name = \"entry_error\", type = \"bytes\" },\n  { id = 0x0C, name = \"done\", type = \"bytes\" },",
                   "{ id = 0x0C, name = \"done\", type = \"bytes\" },\n  { id = 0x0A, name = \"entry_error\", type = \"bytes\" },"}},
                 {"ipc.frames: тег 0x0A не за зростанням"}},
        Mutation{"ipc_field_with_hyphen", {{R"(name = "codec_mem")", R"(name = "codec-mem")"}},
                 {"ipc.request: «codec-mem» — не ідентифікатор"}},
        Mutation{"ipc_error_id_repeated", {{R"({ id = 8, name = "protocol" })", R"({ id = 7, name = "protocol" })"}},
                 {"ipc.errors: id 7 повторюється"}}),
    [](const testing::TestParamInfo<Mutation>& row) { return row.param.name; });

// ---- edits that stay valid -----------------------------------------------------------------

struct Accepted {
  std::string name;
  std::vector<Edit> edits;
  // Picks the one number the row is about. Widening it to 64 bits in the lambda lets fields of
  // different widths, sums and string lengths share a single row type.
  std::function<std::uint64_t(const FormatConsts&)> value;
  std::uint64_t expected;
};

void PrintTo(const Accepted& row, std::ostream* out) { *out << row.name; }

class FormatConstsAccepts : public testing::TestWithParam<Accepted> {};

// Shows that an edit near a limit is still accepted and that its value arrives unchanged. These
// rows complement the rejected ones: a check made too strict fails here, one made too loose fails
// there.
TEST_P(FormatConstsAccepts, ReadsTheValue) {
  const auto& row = GetParam();
  const auto parsed = FormatConsts::parse(edited(row.edits));
  ASSERT_TRUE(parsed) << parsed.error().display();
  // The first dereference takes the shared pointer out of the result, the second reaches the
  // constants. The parsed result stays alive during the call, so the lambda may use references
  // into it.
  EXPECT_EQ(row.value(**parsed), row.expected);
}

// Leading zeros don't count towards the 64-bit limit, so an index id longer than sixteen digits
// can still be 255. A gcm_nonce_len of 23 is the last value below the 24-byte nonce. U+200B takes
// three bytes in UTF-8, hence the size of 3. Reserving bit 9 turns 0x224 into 0x24. The values
// 4294967296 and 255 + 4294967295 would wrap in 32 bits, so they catch narrowing. The last row
// reads byte 1 of the magic, where the tag begins after 8A.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatConstsAccepts,
    testing::Values(
        Accepted{"index_id_with_plus", {{R"(index_id = "FFFFFFFFFFFFFFFF")", R"(index_id = "+ff")"}},
                 [](const FormatConsts& c) { return c.index_id; }, 255},
        Accepted{"index_id_with_leading_zeros",
                 {{R"(index_id = "FFFFFFFFFFFFFFFF")", R"(index_id = "00000000000000000FF")"}},
                 [](const FormatConsts& c) { return c.index_id; }, 255},
        Accepted{"gcm_nonce_one_below_nonce", {{"gcm_nonce_len = 12", "gcm_nonce_len = 23"}},
                 [](const FormatConsts& c) { return c.crypto.gcm_nonce_len; }, 23},
        Accepted{"argon2_version_in_decimal", {{"argon2_version = 0x13", "argon2_version = 19"}},
                 [](const FormatConsts& c) { return std::uint64_t{c.crypto.argon2_version}; }, 0x13},
        Accepted{"major_at_its_largest", {{"major = 1", "major = 65535"}},
                 [](const FormatConsts& c) { return std::uint64_t{c.major}; }, 65535},
        // A zero-width space is a format character, not white space.
        Accepted{"product_name_of_invisible_letter", {{R"(name = "Kestrix")", R"(name = "\u200B")"}},
                 [](const FormatConsts& c) { return c.product.name.size(); }, 3},
        Accepted{"reserved_feature_no_longer_supported",
                 {{"bit = 9\nname = \"redundant_volumes\"\nmask = \"optional\"\nstatus = \"v1\"",
                   "bit = 9\nname = \"redundant_volumes\"\nmask = \"optional\"\nstatus = \"reserved\""}},
                 [](const FormatConsts& c) { return c.supported_features(FeatureMask::optional); }, 0x24},
        Accepted{"profile_id_and_cost_at_their_largest",
                 {{"{ id = 2, name = \"H2\", slots = 4, slot_len = 256, m_kib = 1048576",
                   "{ id = 255, name = \"H2\", slots = 4, slot_len = 256, m_kib = 4294967295"}},
                 [](const FormatConsts& c) { return c.hidden_profile("H2")->id + std::uint64_t{c.hidden_profile("H2")->m_kib}; },
                 255 + 4294967295ULL},
        Accepted{"block_hash_len_beyond_32_bits", {{"block_hash_len = 16", "block_hash_len = 4294967296"}},
                 [](const FormatConsts& c) { return c.recovery.block_hash_len; }, 4294967296ULL},
        Accepted{"tag_replaced_everywhere", {{R"(tag = "KSX")", R"(tag = "Q7Z")"}},
                 [](const FormatConsts& c) { return std::uint64_t{c.prologue.magic->at(1)}; }, 'Q'}),
    [](const testing::TestParamInfo<Accepted>& row) { return row.param.name; });

}  // namespace
}  // namespace registry::format
