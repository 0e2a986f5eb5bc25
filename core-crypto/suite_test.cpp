/*
 * Pins down what `Suite::create` accepts and the exact text it gives when it refuses. The first
 * tests build a suite from the shipped table and look at the active suite, the layout and fresh
 * random values. Two parameterized groups then break the input, one by changing a `SuiteTable` in
 * memory, the other by editing the format table's text and running it through the reader and
 * `suite_table`. Both compare the whole joined message, so rewording a problem or reordering the
 * checks in `Suite::create` means changing the rows here. The last test ties the hand-written
 * fixture settings to the real defaults.
 */
#include "core-crypto/suite.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core-crypto/sodium.hpp"
#include "core-crypto/suite_fixture.hpp"
#include "core-crypto/suite_registry.hpp"
#include "registry/format/test_variant.hpp"
#include "sys/test_support.hpp"
#include "registry/registry.hpp"

namespace {

using core_crypto::CryptoError;
using core_crypto::SuiteKind;
using core_crypto::suite::AesPath;
using core_crypto::suite::FieldDef;
using core_crypto::suite::Status;
using core_crypto::suite::Suite;
using core_crypto::suite::SuiteTable;
using core_crypto::suite::TlvType;
namespace error = core_crypto::error;

// The kind expected under `AesPath::Detect` depends on the processor, so it is asked at run time;
// a fixed value would fail on machines of the other sort.
SuiteKind hardware_aes_kind() {
  return core_crypto::sodium::aes_gcm_hardware_available() ? SuiteKind::AesSodium : SuiteKind::AesPortable;
}

TEST(Suite, ShippedTableGivesTheWriteSuiteAndBothImplementedSuites) {
  auto suite = Suite::create(kx_test::shipped_suite_table());
  ASSERT_TRUE(suite) << suite.error().display();
  EXPECT_EQ(suite->known_ids(), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(suite->active().name, "aes256gcm_blake3_argon2id");
  EXPECT_EQ(suite->active().id, 2);
  EXPECT_EQ(suite->active().kind, hardware_aes_kind());
  EXPECT_EQ(suite->password_slot_type(), 1);
  // The plaintext fills a 256-byte slot exactly: 24 bytes of nonce + 216 + 16 bytes of tag = 256.
  EXPECT_EQ(suite->hidden_layout().total, 216u);
  EXPECT_EQ(suite->hidden_layout().trailer_nonce.offset, 92u);
  // Eight bytes from offset 124 end at 132, which leaves 216 - 132 = 84 bytes for the reserved
  // tail.
  EXPECT_EQ(suite->hidden_layout().recovery_len.offset, 124u);
  // The closing zero byte belongs to the associated data, so the string is eight bytes long, not
  // seven.
  EXPECT_EQ(suite->ad().data, (std::vector<std::uint8_t>{'K', 'S', 'X', 'd', 'a', 't', 'a', 0}));
}

TEST(Suite, ForIdRebindsTheActiveSuiteOnly) {
  auto suite = Suite::create(kx_test::shipped_suite_table());
  ASSERT_TRUE(suite);
  // `for_id` returns a copy, so `suite` stays on its own cipher and can still be compared with it
  // below.
  auto xchacha = suite->for_id(1);
  ASSERT_TRUE(xchacha);
  EXPECT_EQ(xchacha->active().kind, SuiteKind::XChaCha);
  EXPECT_EQ(xchacha->active().name, "xchacha20poly1305_blake3_argon2id");
  EXPECT_EQ(xchacha->known_ids(), suite->known_ids());
  // Going back to id 2 from the rebound copy shows that the copy kept the full suite list and the
  // AES kind chosen at creation.
  auto aes = xchacha->for_id(2);
  ASSERT_TRUE(aes);
  EXPECT_EQ(aes->active().kind, hardware_aes_kind());
  // The ids next to the two known ones on either side, and the largest a u16 can hold.
  for (const std::uint16_t id : {std::uint16_t{0}, std::uint16_t{3}, std::uint16_t{65535}}) {
    SCOPED_TRACE(id);
    auto refused = suite->for_id(id);
    ASSERT_FALSE(refused);
    // The error carries the refused id, so the comparison covers the number as well as the kind of
    // error.
    EXPECT_EQ(refused.error(), (CryptoError{error::UnsupportedSuite{id}}));
  }
}

// `Portable` must win even where the processor offers AES, and it must leave the XChaCha suite as
// it was.
TEST(Suite, PortablePathGivesKindOne) {
  auto suite = Suite::create(kx_test::shipped_suite_table(), AesPath::Portable);
  ASSERT_TRUE(suite);
  EXPECT_EQ(suite->active().kind, SuiteKind::AesPortable);
  EXPECT_EQ(suite->for_id(1)->active().kind, SuiteKind::XChaCha);
}

TEST(Suite, FreshArchiveIdsAndEntryNonces) {
  auto suite = Suite::create(kx_test::shipped_suite_table());
  ASSERT_TRUE(suite);
  auto a = suite->new_archive_id();
  auto b = suite->new_archive_id();
  auto nonce = suite->new_entry_nonce();
  ASSERT_TRUE(a && b && nonce);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(nonce->size(), 16u);
  // Two calls on one suite must differ, which would catch an id that is fixed or made once and
  // kept.
  EXPECT_NE(*a, *b);
}

// A broken table: every problem is reported, in check order, in one error.
struct Mutation {
  std::string name;
  // Gets a table built afresh for its case, so rows cannot affect one another.
  std::function<void(SuiteTable&)> mutate;
  std::string problems;  // the inner text; empty: the table still passes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Mutation`. Without it a failing case would be shown as the raw bytes of the row.
void PrintTo(const Mutation& row, std::ostream* out) { *out << row.name; }

// Resizes one field and packs all of them again from offset 0 in list order, as a table with that
// size would place them. Shrinking recovery_len from 8 to 4, for instance, moves the end of the
// plaintext from 216 to 212. A name that is not in the list changes no size, but the offsets are
// still recomputed.
void set_field_size(SuiteTable& t, const std::string& name, std::uint64_t size) {
  std::uint64_t offset = 0;
  for (auto& field : t.hidden_slot_fields) {
    if (field.name == name) field.size = size;
    field.offset = offset;
    offset += field.size;
  }
}

// The pointer leads into the vector itself, so use it before tags are added or erased. It is null
// for an unknown name, and the rows dereference it directly: they may name only tags that the
// shipped table has.
TlvType* tag_type(std::vector<core_crypto::suite::TagDef>& tags, const std::string& name) {
  for (auto& tag : tags) {
    if (tag.name == name) return &tag.type;
  }
  return nullptr;
}

// Each row holds a name, a change to the shipped table and the expected problems in the order of
// the checks, which need not be the order of the edits. Rows with empty problems mark the accepted
// side of a limit, such as 65536 slots against 65537, or input that is deliberately not checked at
// this point, such as huge Argon2id costs in the settings.
const std::vector<Mutation>& mutations() {
  using B = TlvType::Base;
  static const std::vector<Mutation> cases = {
      {"shipped", [](SuiteTable&) {}, ""},
      {"key and tag lengths", [](SuiteTable& t) { t.key_len = 31; t.tag_len = 15; },
       "crypto.key_len = 31, примітив — 32; crypto.tag_len = 15, примітив — 16"},
      {"short entry nonce still holds the GCM prefix", [](SuiteTable& t) { t.entry_nonce_len = 15; },
       "crypto.entry_nonce_len + u64 = 23, примітив — 24"},
      {"entry nonce shorter than the GCM prefix", [](SuiteTable& t) { t.entry_nonce_len = 11; },
       "crypto.entry_nonce_len + u64 = 19, примітив — 24; crypto: префікс підключа GCM довший за entry_nonce"},
      {"every size of the table wrong",
       [](SuiteTable& t) {
         // Seven bytes cannot hold the eight-byte stream counter, hence a second problem for the
         // same length. The prefix problem appears although entry_nonce_len is still 16, so that
         // check depends on the sizes changed here too.
         t.nonce_len = 25; t.hash_len = 64; t.fmk_len = 16; t.salt_len = 8; t.gcm_nonce_len = 7;
       },
       "crypto.nonce_len = 25, примітив — 24; crypto.hash_len = 64, примітив — 32; "
       "crypto.fmk_len = 16, примітив — 32; crypto.salt_len = 8, примітив — 16; "
       "crypto.gcm_nonce_len = 7, примітив — 12; crypto.gcm_nonce_len менше за u64 лічильника потоку; "
       "crypto: префікс підключа GCM довший за entry_nonce"},
      {"argon2 version", [](SuiteTable& t) { t.argon2_version = 0x10; },
       "crypto.argon2_version = 0x10, libsodium — 0x13"},
      {"argon2 version in upper-case hex", [](SuiteTable& t) { t.argon2_version = 0xAB; },
       "crypto.argon2_version = 0xAB, libsodium — 0x13"},
      {"TLV types",
       [](SuiteTable& t) {
         *tag_type(t.slot_tags, "wrap_nonce") = TlvType::fixed(12);
         *tag_type(t.slot_tags, "slot_type") = {B::U32, 0};
         // An absent tag is reported as None and a wrong one as Some(type), so the message tells
         // the two apart. Header tags come before slot tags, although this row edits them the
         // other way round.
         std::erase_if(t.header_tags, [](const auto& tag) { return tag.name == "key_commit"; });
       },
       "header.key_commit: тип None, очікується Fixed(32); slot.slot_type: тип Some(U32), очікується U16; "
       "slot.wrap_nonce: тип Some(Fixed(12)), очікується Fixed(24)"},
      {"archive id tag follows the archive id length",
       [](SuiteTable& t) { *tag_type(t.header_tags, "archive_id") = {B::Bytes, 0}; },
       "header.archive_id: тип Some(Bytes), очікується Fixed(16)"},
      {"stream block", [](SuiteTable& t) { t.stream_block_len = 0; }, "crypto.stream_block_len = 0"},
      {"first missing associated data stops the look-up",
       [](SuiteTable& t) { t.ad.erase("seal"); t.ad.erase("data"); }, "немає ad.seal"},
      {"associated data for signatures is not needed", [](SuiteTable& t) { t.ad.erase("signature"); }, ""},
      {"subkey and context missing",
       [](SuiteTable& t) {
         // Removing the subkey entry and, below, removing the context it points to end in the same
         // message, since either one leaves the key without a context.
         std::erase_if(t.subkeys, [](const auto& s) { return s.name == "RK"; });
         t.kdf_contexts.erase("commit");
       },
       "немає підключа RK або його контексту; немає підключа commit або його контексту"},
      {"a repeated subkey: the later entry counts",
       [](SuiteTable& t) { t.subkeys.push_back({"DK", "no such context"}); },
       "немає підключа DK або його контексту"},
      {"a repeated subkey can also mend the first",
       [](SuiteTable& t) {
         // The mirror of the row above: the broken first entry does no harm because the later DK
         // entry names a real context.
         t.subkeys[0].context = "no such context";
         t.subkeys.push_back({"DK", "data"});
       },
       ""},
      {"further contexts",
       [](SuiteTable& t) { t.kdf_contexts.erase("hidden_slot"); t.kdf_contexts.erase("gcm_stream"); },
       "немає kdf_contexts.hidden_slot; немає kdf_contexts.gcm_stream"},
      {"unknown suite, and a known one with an id beyond u16",
       [](SuiteTable& t) {
         // One suite can raise two problems: the name is not implemented and 70000 exceeds 65535.
         // The known suite changed next is still reported first, because it stands earlier in the
         // table.
         t.suites.push_back({"rot13", 70000});
         t.suites[1].id = 65536;
       },
       "crypto.suites.xchacha20poly1305_blake3_argon2id: id поза u16; crypto.suites.rot13: набір не реалізовано; "
       "crypto.suites.rot13: id поза u16"},
      {"write suite dropped for its id",
       [](SuiteTable& t) { t.suites[2].id = 65536; },
       "crypto.suites.aes256gcm_blake3_argon2id: id поза u16; "
       "crypto.write_suite «aes256gcm_blake3_argon2id»: набір не реалізовано"},
      {"write suite none", [](SuiteTable& t) { t.write_suite = "none"; },
       "crypto.write_suite «none»: набір не реалізовано"},
      {"slot types",
       [](SuiteTable& t) {
         // The id range is checked for types other than password too; 65536 is the first value a
         // u16 cannot hold.
         t.slot_types[3].id = 65536;
         t.slot_types[0].status = Status::Reserved;
       },
       "slot.types.shamir_share: id поза u16; slot.types: немає password зі статусом v1"},
      {"password slot type beyond u16", [](SuiteTable& t) { t.slot_types[0].id = 70000; },
       "slot.types.password: id поза u16; slot.types: немає password зі статусом v1"},
      {"hidden field unknown, missing and resized",
       [](SuiteTable& t) {
         // The offset given here is provisional: `set_field_size` below computes the offsets of
         // the whole list again.
         t.hidden_slot_fields.push_back({"colour", 216, 1});
         std::erase_if(t.hidden_slot_fields, [](const FieldDef& f) { return f.name == "minor"; });
         set_field_size(t, "header_len", 8);
         // Dropping minor frees 2 bytes and header_len grows by 4, so reserved shrinks from 84 to
         // 82 and still ends at 216.
         set_field_size(t, "reserved", 82);
       },
       "hidden.slot_fields.colour: поле невідоме цій версії; hidden.slot_fields.minor: немає або розмір ≠ 2; "
       "hidden.slot_fields.header_len: немає або розмір ≠ 4"},
      {"resized fields keep the layout complete: slot_len is checked",
       [](SuiteTable& t) { set_field_size(t, "recovery_len", 4); },
       "hidden.slot_fields.recovery_len: немає або розмір ≠ 8; hidden.profiles.H1: slot_len ≠ nonce + вміст + тег; "
       "hidden.profiles.H2: slot_len ≠ nonce + вміст + тег"},
      {"65536 slots pass", [](SuiteTable& t) { t.hidden_profiles[0].slots = 65536; }, ""},
      {"65537 and 0 slots",
       [](SuiteTable& t) { t.hidden_profiles[0].slots = 65537; t.hidden_profiles[1].slots = 0; },
       "hidden.profiles.H1: slots поза 1…u16; hidden.profiles.H2: slots поза 1…u16"},
      {"three problems of one profile in order",
       [](SuiteTable& t) {
         t.hidden_profiles[1].p = 2;
         // Below the 8 KiB that libsodium needs at least for Argon2id.
         t.hidden_profiles[1].m_kib = 4;
         t.hidden_profiles[1].slots = 0;
       },
       "hidden.profiles.H2: p = 2, libsodium — 1; hidden.profiles.H2: m або t нижче мінімуму libsodium; "
       "hidden.profiles.H2: slots поза 1…u16"},
      {"no passes, and a slot length that does not fit",
       [](SuiteTable& t) { t.hidden_profiles[0].t = 0; t.hidden_profiles[0].slot_len = 255; },
       "hidden.profiles.H1: m або t нижче мінімуму libsodium; hidden.profiles.H1: slot_len ≠ nonce + вміст + тег"},
      {"kdf profiles in name order",
       [](SuiteTable& t) { t.kdf_profiles["strong"].p = 4; t.kdf_profiles["fast"] = {8, 1, 2}; },
       "kdf.profiles.fast: p = 2, libsodium — 1; kdf.profiles.strong: p = 4, libsodium — 1"},
      {"kdf costs are bounded at use, not here", [](SuiteTable& t) { t.kdf_profiles["huge"] = {1u << 31, 1000, 1}; },
       ""},
  };
  return cases;
}

class SuiteMutation : public testing::TestWithParam<Mutation> {};

TEST_P(SuiteMutation, ListsEveryProblemInOneError) {
  auto table = kx_test::shipped_suite_table();
  GetParam().mutate(table);
  auto suite = Suite::create(table);
  // Empty problems mean the table must be accepted. The streamed `error()` is evaluated only if
  // the expectation fails, so it is not called on a suite that was created.
  if (GetParam().problems.empty()) {
    EXPECT_TRUE(suite) << suite.error().display();
    return;
  }
  ASSERT_FALSE(suite);
  // Comparing the error value checks its kind along with the inner text; the next line adds the
  // prefix that users see.
  EXPECT_EQ(suite.error(), (CryptoError{error::Registry{GetParam().problems}}));
  EXPECT_EQ(suite.error().display(), "реєстр не узгоджений з криптографією: " + GetParam().problems);
}

INSTANTIATE_TEST_SUITE_P(Table, SuiteMutation, testing::ValuesIn(mutations()),
                         [](const testing::TestParamInfo<Mutation>& row) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and wants them unique, while the rows are named in free text with
                           // spaces and commas.
                           return sys::testing::case_name(row.param.name);
                         });


// The same checks reached through the format table's own text: each row edits the shipped table
// in ways the table's reader accepts and that this build's cryptography cannot use.
namespace from_table {

using registry::format::testing_variant::Edit;
using registry::format::testing_variant::Variant;

struct TableMutation {
  std::string name;
  // Pairs of old and new text; an empty variant leaves the table as shipped.
  Variant variant;
  std::string problems;
};

void PrintTo(const TableMutation& row, std::ostream* out) { *out << row.name; }

// The first text of each edit quotes the shipped table to the letter, spaces and line breaks
// included, so rewording that part of the table calls for the same change here. Edits stay within
// what the reader accepts: a renamed field or a reserved password type is still a well-formed
// table, and the refusal is left to `Suite::create`.
const std::vector<TableMutation>& table_mutations() {
  static const std::vector<TableMutation> cases = {
      {"Shipped", {}, ""},
      {"KeyLengthAndArgon2Version",
       {.edits = {{"key_len = 32", "key_len = 31"}, {"argon2_version = 0x13", "argon2_version = 0x10"}}},
       "crypto.key_len = 31, примітив — 32; crypto.argon2_version = 0x10, libsodium — 0x13"},
      {"SlotAndHeaderTagTypes",
       {.edits = {{R"(name = "wrap_nonce", type = "fixed:24")", R"(name = "wrap_nonce", type = "fixed:12")"},
                  {R"(name = "key_commit", type = "fixed:32")", R"(name = "key_commit", type = "bytes")"}}},
       "header.key_commit: тип Some(Bytes), очікується Fixed(32); "
       "slot.wrap_nonce: тип Some(Fixed(12)), очікується Fixed(24)"},
      {"AssociatedDataAndContexts",
       {.edits = {{"seal = \"{tag}seal\\u0000\"\n", ""}, {"gcm_stream = \"{tag} v1 gcm stream\"\n", ""}}},
       "немає ad.seal; немає kdf_contexts.gcm_stream"},
      {"UnknownSuiteReplacesTheWriteSuite",
       {.edits = {{R"(name = "aes256gcm_blake3_argon2id")", R"(name = "aes256gcm_siv")"}}},
       "crypto.suites.aes256gcm_siv: набір не реалізовано; "
       "crypto.write_suite «aes256gcm_blake3_argon2id»: набір не реалізовано"},
      {"PasswordSlotReserved",
       {.edits = {{R"({ id = 1, name = "password", status = "v1" })", R"({ id = 1, name = "password", status = "reserved" })"}}},
       "slot.types: немає password зі статусом v1"},
      {"HiddenFieldRenamed",
       {.edits = {{"  { name = \"major\", size = 2 },\n  { name = \"minor\", size = 2 },\n  { name = \"required_features\", size = 8 },\n  { name = \"fmk\"",
                   "  { name = \"major\", size = 2 },\n  { name = \"minr\", size = 2 },\n  { name = \"required_features\", size = 8 },\n  { name = \"fmk\""}}},
       "hidden.slot_fields.minr: поле невідоме цій версії; hidden.slot_fields.minor: немає або розмір ≠ 2"},
      {"HiddenProfileCosts",
       {.edits = {{"m_kib = 1048576, t = 4, p = 1 }", "m_kib = 4, t = 4, p = 2 }"}}},
       "hidden.profiles.H2: p = 2, libsodium — 1; hidden.profiles.H2: m або t нижче мінімуму libsodium"},
  };
  return cases;
}

class SuiteFromTable : public testing::TestWithParam<TableMutation> {};

TEST_P(SuiteFromTable, ListsEveryProblemInOneError) {
  const auto parsed = registry::format::FormatConsts::parse(registry::format::testing_variant::make(GetParam().variant));
  // Stops here if the reader itself refuses the edit; otherwise the next line would dereference a
  // failed result, and the case would say nothing about the suite checks.
  ASSERT_TRUE(parsed) << "the table's reader refused the edit: " << parsed.error().display();
  // The settings stay as shipped while the table changes. That is why renaming the AES suite
  // yields two problems: an unknown suite in the table and a write_suite that no longer finds its
  // entry.
  auto suite = Suite::create(core_crypto::suite::suite_table(**parsed, kx_test::shipped_suite_settings()));
  if (GetParam().problems.empty()) {
    EXPECT_TRUE(suite) << suite.error().display();
    return;
  }
  ASSERT_FALSE(suite);
  EXPECT_EQ(suite.error().display(), "реєстр не узгоджений з криптографією: " + GetParam().problems);
}

// The names go to GoogleTest unchanged, so rows of this table must be named with letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(FormatTable, SuiteFromTable, testing::ValuesIn(table_mutations()),
                         [](const testing::TestParamInfo<TableMutation>& row) { return row.param.name; });

}  // namespace from_table

// Guards the fixture: the other tests use settings written out by hand, and this fails as soon as
// the real defaults move away from them.
TEST(SuiteSettings, FromTheTypedDefaultsAreTheShippedOnes) {
  const auto got = core_crypto::suite::SuiteSettings::from_defaults(registry::Registry::fixed().defaults());
  const auto want = kx_test::shipped_suite_settings();
  EXPECT_EQ(got.write_suite, want.write_suite);
  // Equal sizes, together with each wanted name being found below, mean that both maps have the
  // same names and no extra profile goes unnoticed.
  ASSERT_EQ(got.kdf_profiles.size(), want.kdf_profiles.size());
  for (const auto& [name, profile] : want.kdf_profiles) {
    SCOPED_TRACE(name);
    // Must end the test on a missing name, because `at` would throw in the lines that follow.
    ASSERT_TRUE(got.kdf_profiles.contains(name));
    // Compared member by member, as `KdfProfile` has no `==`; a failure then also names the cost
    // that differs.
    EXPECT_EQ(got.kdf_profiles.at(name).m_kib, profile.m_kib);
    EXPECT_EQ(got.kdf_profiles.at(name).t, profile.t);
    EXPECT_EQ(got.kdf_profiles.at(name).p, profile.p);
  }
  EXPECT_EQ(got.slots_max, want.slots_max);
  EXPECT_EQ(got.kdf_mem_max_kib, want.kdf_mem_max_kib);
  EXPECT_EQ(got.kdf_t_max, want.kdf_t_max);
}

}  // namespace
