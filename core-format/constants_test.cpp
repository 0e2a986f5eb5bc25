/*
 * Tests that the shipped registry yields the expected `Spec` and that altered ones are refused
 * with exact messages. The failure cases edit the registry's text, parse the result and pass it to
 * `Spec::create` with the shipped settings, so the format table is the only thing that differs.
 * Further tests cover the conversion of the defaults, the joined error text, the chunk size limits
 * and the choice of the unknown slot type.
 */
#include "core-format/constants.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core-format/test_support.hpp"
#include "registry/format/test_variant.hpp"

namespace core_format::spec {
namespace {

using registry::format::testing_variant::Edit;
using testing_support::consts_of;
using testing_support::shipped_settings;

// Pins literal values on purpose: comparing with the registry's own numbers would let a change
// there pass unnoticed.
TEST(Spec, ShippedTablesGiveTheContainerConstants) {
  const Spec& spec = testing_support::shipped_spec();
  EXPECT_EQ(spec.header_check_len, 16U);
  EXPECT_EQ(spec.trailer_check_len, 16U);
  EXPECT_EQ(spec.rec_check_len, 16U);
  EXPECT_EQ(spec.par_check_len, 16U);
  EXPECT_EQ(spec.parity_volume_len, 40U);
  EXPECT_EQ(spec.parity_hash_len, 32U);
  EXPECT_EQ(spec.block_hash_len, 16U);
  EXPECT_EQ(spec.key_commit_len, 32U);
  EXPECT_EQ(spec.wrap_nonce_len, 24U);
  EXPECT_EQ(spec.wrapped_fmk_len, 48U);
  EXPECT_EQ(spec.required_supported, 3U);
  // 0x224 has bits 2, 5 and 9 set; the required mask 3 above has bits 0 and 1.
  EXPECT_EQ(spec.optional_supported, 0x224U);
  // The top 16-bit value is the result as long as no shipped slot type uses it.
  EXPECT_EQ(spec.unknown_slot_type, 0xFFFF);
  EXPECT_EQ(spec.name_width, 3);
  // Contains the program version, so a version change has to be repeated here.
  EXPECT_EQ(spec.creator, "Kestrix 0.3.3");
  EXPECT_EQ(spec.extension, "kstx");
  EXPECT_EQ(spec.parity_extension, "kstr");
  EXPECT_EQ(spec.limits, shipped_settings().limits);
  EXPECT_EQ(spec.padding_buckets, shipped_settings().padding_buckets);
}

// `edits` are pairs of text to find and its replacement. `messages` is the complete expected list
// in the order `Spec::create` runs its checks.
struct MismatchCase {
  std::string name;
  std::vector<Edit> edits;
  std::vector<std::string> messages;
};

TEST(SpecSettings, TakesTheLimitsPaddingAndNameWidthOfTheDefaults) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  spec::SpecSettings expected;
  // Each bucket is four times the one before, from 64 KiB to 1 GiB. The order is compared too.
  expected.padding_buckets = {64 * kKiB, 256 * kKiB, kMiB, 4 * kMiB, 16 * kMiB, 64 * kMiB, 256 * kMiB, kGiB};
  // The sizes are in bytes, except the KDF memory, which is in KiB: 4'194'304 KiB is 4 GiB. The
  // ranges list min, max, write, so chunks run from 2^16 to 2^26 bytes and are written at 2^20.
  expected.limits = {.header_max = kMiB, .index_plain_max = kGiB, .entries_max = 10'000'000,
                     .name_max_bytes = 1024, .depth_max = 512, .xattr_max = kMiB, .slots_max = 64,
                     .kdf_mem_max_kib = 4'194'304, .kdf_t_max = 32, .volumes_max = 65535,
                     .rec_block_size = {4 * kKiB, 16 * kMiB, 64 * kKiB}, .extract_ratio_warn = 1000,
                     .chunk_size_log2 = {16, 26, 20}};
  expected.name_width = 3;
  const auto got = spec::SpecSettings::from_defaults(registry::Registry::fixed().defaults());
  EXPECT_EQ(got.padding_buckets, expected.padding_buckets);
  EXPECT_EQ(got.limits, expected.limits);
  EXPECT_EQ(got.name_width, expected.name_width);
  auto built = Spec::create(registry::Registry::fixed());
  // Covers the overload taking a registry, which has to pass the converted limits on to the
  // result.
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->limits, expected.limits);
}

TEST(Spec, EveryMismatchOfTheFormatTableIsListed) {
  // One edit can break several checks. Changing the format tag alters all four record signatures,
  // and removing `par_check` gives three messages: unequal tables, no such tag, and length 0 out
  // of range. Growing one prologue field from 4 to 5 bytes moves the total from 32 to 33. Changing
  // only a tag's type leaves the table comparison silent, so those cases expect just the length or
  // type messages.
  const std::vector<MismatchCase> cases = {
      {"minor version", {{"minor = 0", "minor = 1"}}, {"версія реєстру ≠ згенерованій"}},
      {"key_slot without repeat",
       {{R"(name = "key_slot", type = "bytes", repeat = true)", R"(name = "key_slot", type = "bytes")"}},
       {"header: теги реєстру ≠ згенерованим"}},
      {"another format tag",
       {{R"(tag = "KSX")", R"(tag = "KSY")"}},
       {"prologue: сигнатура не збігається зі згенерованою", "end: сигнатура не збігається зі згенерованою",
        "voltail: сигнатура не збігається зі згенерованою", "parity: сигнатура не збігається зі згенерованою"}},
      {"longer prologue",
       {{"  { name = \"header_len\", size = 4 },\n  { name = \"reserved\", size = 4 },\n  { name = \"check\", size = 4 },\n]\n\n# --- Заголовок",
         "  { name = \"header_len\", size = 4 },\n  { name = \"reserved\", size = 5 },\n  { name = \"check\", size = 4 },\n]\n\n# --- Заголовок"}},
       {"prologue: довжина 33 ≠ згенерованої 32"}},
      {"header check of 40 bytes",
       {{R"(name = "header_check", type = "fixed:16")", R"(name = "header_check", type = "fixed:40")"}},
       {"header_check: довжина 40 поза 1…32"}},
      {"header check of any length",
       {{R"(name = "header_check", type = "fixed:16")", R"(name = "header_check", type = "bytes")"}},
       {"тег header_check: тип Some(Bytes), очікується fixed", "header_check: довжина 0 поза 1…32"}},
      {"no parity check",
       {{"  { id = 0x7F, name = \"par_check\", type = \"fixed:16\" },\n", ""}},
       {"parity: теги реєстру ≠ згенерованим", "тег par_check: тип None, очікується fixed",
        "par_check: довжина 0 поза 1…32"}},
      {"parity volume record of 41 bytes",
       {{R"(name = "volume", type = "fixed:40")", R"(name = "volume", type = "fixed:41")"}},
       {"parity: volume ≠ u64 ‖ H або parity_hash ≠ H"}},
      {"parity extension", {{R"(extension = "kstr")", R"(extension = "kstq")"}}, {"parity.extension ≠ згенерованому"}},
      {"entry nonce", {{"entry_nonce_len = 16", "entry_nonce_len = 12"}}, {"розміри crypto ≠ згенерованим"}},
      {"block hash", {{"block_hash_len = 16", "block_hash_len = 32"}}, {"recovery.block_hash_len ≠ згенерованому"}},
      {"index id", {{R"(index_id = "FFFFFFFFFFFFFFFF")", R"(index_id = "FFFFFFFFFFFFFFFE")"}},
       {"format.index_id або varint_max_len ≠ згенерованим"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto consts = consts_of(registry::format::testing_variant::make({.edits = c.edits}));
    // The edited registry must still parse, so that the refusal tested below comes from
    // `Spec::create` and not from loading.
    ASSERT_TRUE(consts);
    auto built = Spec::create(*consts, shipped_settings());
    ASSERT_FALSE(built);
    // Compares whole lists, so an extra, missing or reordered message fails the case.
    EXPECT_EQ(built.error().messages(), c.messages);
  }
}

TEST(Spec, TheErrorJoinsItsMessagesAfterTheRegistryPrefix) {
  // Two unrelated edits give two messages, the fewest that show the separator.
  auto consts = consts_of(registry::format::testing_variant::make(
      {.edits = {{"minor = 0", "minor = 1"}, {"block_hash_len = 16", "block_hash_len = 32"}}}));
  ASSERT_TRUE(consts);
  auto built = Spec::create(*consts, shipped_settings());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().display(),
            "реєстр не узгоджений з форматом: версія реєстру ≠ згенерованій; recovery.block_hash_len ≠ згенерованому");
}

TEST(Spec, ChunkSizeRangeOfTheSettingsIsChecked) {
  auto consts = consts_of(registry::embedded::format());
  ASSERT_TRUE(consts);
  // Covers a reversed range, a max one past the limit, the limit of 63 itself, and a range of a
  // single value.
  for (const auto& [min, max, ok] : std::vector<std::tuple<std::uint8_t, std::uint8_t, bool>>{
           {20, 16, false}, {16, 64, false}, {16, 63, true}, {20, 20, true}}) {
    SCOPED_TRACE(std::to_string(min) + ".." + std::to_string(max));
    auto settings = shipped_settings();
    // The write value is set to min.
    settings.limits.chunk_size_log2 = {min, max, min};
    auto built = Spec::create(*consts, settings);
    ASSERT_EQ(static_cast<bool>(built), ok);
    // The bad range must be the only complaint, as the format table here is the unedited one.
    if (!ok) { EXPECT_EQ(built.error().messages(), std::vector<std::string>{"limits.chunk_size_log2 поза 0…63"}); }
  }
}

TEST(Spec, UnknownSlotTypeIsTheLargestUnusedId) {
  // Moves a reserved slot type from id 5 to 0xFFFF. Reserved ids count as used, so the search
  // steps down to 0xFFFE.
  auto consts = consts_of(registry::format::testing_variant::make(
      {.edits = {{R"({ id = 5, name = "keyfile", status = "reserved" })",
                  R"({ id = 0xFFFF, name = "keyfile", status = "reserved" })"}}}));
  ASSERT_TRUE(consts);
  auto built = Spec::create(*consts, shipped_settings());
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->unknown_slot_type, 0xFFFE);
}

}  // namespace
}  // namespace core_format::spec
