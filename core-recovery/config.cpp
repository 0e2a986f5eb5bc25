/*
 * Turns the raw registry values, machine measurements and cipher probes of a RecSources into one
 * checked RecConfig. RecConfig::create runs the checks in a fixed order and returns the first
 * failure, so no half-filled config gets out. Header tags are resolved through field_spec, which
 * needs a tag to exist and to have a fixed width. The keystream self-test comes last, because it
 * sizes its buffers by a block length that the earlier checks have bounded.
 */
#include "core-recovery/config.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core-format/tags.hpp"
#include "sys/checked.hpp"

namespace core_recovery {
namespace {

constexpr std::uint64_t kShardGroup = 64;       // bytes of one GF(2^16) element group
constexpr std::uint64_t kHashOutputMax = 32;    // BLAKE3 output the hashes are cut from
// The header's tags as the container knows them, in the order they are looked up (and listed
// before sorting); their ids and widths come from the format table.
constexpr const auto& kHeaderTags = core_format::tags::kRecovery;

bool known_tag_name(std::string_view name) {
  return std::any_of(kHeaderTags.begin(), kHeaderTags.end(),
                     [&](const core_format::tlv::TagDef& known) { return known.name == name; });
}

RecError mismatch(std::string message) {
  return RecError::registry_mismatch(std::move(message));
}

// Returns a pointer into s.tags, valid only while the sources live and the vector is unchanged. If
// a name occurs twice, the first in table order wins.
const TagDef* find_tag(const RecSources& s, std::string_view name) {
  const auto it = std::find_if(s.tags.begin(), s.tags.end(), [&](const TagDef& t) { return t.name == name; });
  return it == s.tags.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> fixed_width(const TagType& type) {
  switch (type.kind) {
    case TagType::Kind::U8:
      return 1;
    case TagType::Kind::U16:
      return 2;
    case TagType::Kind::U32:
      return 4;
    case TagType::Kind::U64:
    case TagType::Kind::I64:
      return 8;
    case TagType::Kind::Fixed:
      return type.fixed_len;
    case TagType::Kind::Varint:
    case TagType::Kind::Bytes:
      break;
  }
  // Varint and Bytes have no width known in advance, so field_spec refuses a header tag of either
  // type.
  return std::nullopt;
}

sys::Result<FieldSpec, RecError> field_spec(const RecSources& s, std::string_view name) {
  const TagDef* tag = find_tag(s, name);
  if (tag == nullptr) return sys::fail(mismatch(fmt::format("recovery.tags: немає «{}»", name)));
  const auto width = fixed_width(tag->type);
  if (!width) return sys::fail(mismatch(fmt::format("recovery.tags.{}: тип не фіксованої довжини", name)));
  return FieldSpec{tag->id, *width};
}

// Proves that each suite's block counter counts blocks of exactly stream_block_len bytes:
// starting one block later must give the second half of a two-block run.
sys::Result<void, RecError> keystream_self_test(const RecSources& s) {
  const std::size_t b = s.stream_block_len;
  for (const auto& built : s.suite_probes) {
    if (!built) return sys::fail(RecError::crypto_failure(built.error()));
    const SuiteProbe& probe = *built;
    std::vector<std::uint8_t> two_blocks(2 * b, 0);
    std::vector<std::uint8_t> second(b, 0);
    // XORing into zeros yields the bare keystream. With 64-byte blocks, the run from counter 0
    // covers stream bytes 0 to 127, and the run from counter 1 must equal bytes 64 to 127. A
    // counter of 32-byte blocks would start the second run at byte 32 and be caught.
    if (auto r = probe.xor_stream(0, two_blocks); !r) return sys::fail(RecError::crypto_failure(r.error()));
    if (auto r = probe.xor_stream(1, second); !r) return sys::fail(RecError::crypto_failure(r.error()));
    if (!std::equal(second.begin(), second.end(), two_blocks.begin() + static_cast<std::ptrdiff_t>(b))) {
      return sys::fail(mismatch(fmt::format("crypto.stream_block_len не збігається з блоком потоку {}", probe.name)));
    }
  }
  return {};
}

}  // namespace

namespace config {

sys::Result<std::vector<std::pair<std::uint64_t, std::string>>, RecError> header_tags(const RecSources& s) {
  std::vector<std::pair<std::uint64_t, std::string>> list;
  for (const auto& known : kHeaderTags) {
    auto spec = field_spec(s, known.name);
    if (!spec) return sys::fail(spec.error());
    list.emplace_back(spec->id, std::string(known.name));
  }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

}  // namespace config

sys::Result<RecConfig, RecError> RecConfig::create(const RecSources& s) {
  if (s.suite_error) return sys::fail(RecError::crypto_failure(*s.suite_error));

  RecConfig c;
  const auto variant = std::find_if(s.rs_variants.begin(), s.rs_variants.end(),
                                    [](const RsVariantDef& v) { return v.name == "leopard_gf16"; });
  if (variant == s.rs_variants.end()) return sys::fail(mismatch("recovery.rs_variants: немає «leopard_gf16»"));
  c.rs_variant = variant->id;

  // Zero is tested by itself because 0 % 64 is 0 and would pass as a multiple. An alignment of 96
  // leaves 32 and is refused, while 128 passes.
  if (s.block_align == 0 || s.block_align % kShardGroup != 0) {
    return sys::fail(mismatch(fmt::format("recovery.block_align {} не кратне групі шарда {}", s.block_align, kShardGroup)));
  }
  // The zero test must stand first, as it keeps the modulo from dividing by zero. Passing also
  // means that stream_block_len is no larger than block_align.
  if (s.stream_block_len == 0 || s.block_align % s.stream_block_len != 0) {
    return sys::fail(mismatch("recovery.block_align не кратне crypto.stream_block_len"));
  }
  if (s.block_hash_len < 1 || s.block_hash_len > kHashOutputMax) {
    return sys::fail(mismatch(fmt::format("recovery.block_hash_len {} поза 1…{}", s.block_hash_len, kHashOutputMax)));
  }
  // This loop refuses names the code doesn't know, and header_tags below refuses a table that
  // lacks a known one. Together they make both sets of names equal.
  for (const TagDef& tag : s.tags) {
    if (!known_tag_name(tag.name)) {
      return sys::fail(mismatch(fmt::format("recovery.tags: «{}» невідомий цій версії", tag.name)));
    }
  }
  auto tags = config::header_tags(s);
  if (!tags) return sys::fail(tags.error());
  c.header_tags = std::move(*tags);

  FieldSpec rec_check;
  const std::pair<std::string_view, FieldSpec*> slots[] = {
      {"block_size", &c.fields.block_size},       {"data_blocks", &c.fields.data_blocks},
      {"stripe_data", &c.fields.stripe_data},     {"stripe_parity", &c.fields.stripe_parity},
      {"rs_variant", &c.fields.rs_variant},       {"covered_len", &c.fields.covered_len},
      {"rec_check", &rec_check}};
  for (const auto& [name, slot] : slots) {
    auto spec = field_spec(s, name);
    if (!spec) return sys::fail(spec.error());
    *slot = *spec;
  }
  c.rec_check_tag = rec_check.id;
  c.rec_check_len = rec_check.width;
  // The list can't be empty here: rec_check was found in s.tags, whose names all passed
  // known_tag_name, so kHeaderTags has it too and header_tags listed it.
  if (c.rec_check_tag != c.header_tags.back().first) return sys::fail(mismatch("recovery.tags: rec_check має бути останнім"));
  if (c.rec_check_len > kHashOutputMax) return sys::fail(mismatch("rec_check довший за H"));

  c.threads = std::max<std::uint64_t>(s.cores, 1);
  // A threads_max of 0 means no cap, and a cap can only lower the count: 8 cores with a cap of 2
  // give 2, with a cap of 16 still 8.
  if (s.threads_max != 0 && s.threads_max < c.threads) c.threads = s.threads_max;
  const std::uint64_t free_memory = s.ram_free != 0 ? s.ram_free : s.ram_total;
  // Dividing first keeps the product small, at the cost of a little rounding: 50 % of 16 GiB gives
  // 8589934550 bytes, 42 below the exact half. A percentage above 100 could still overflow, and
  // then the result saturates instead of wrapping.
  c.mem_budget = sys::checked::saturating_mul<std::uint64_t>(free_memory / 100, s.mem_budget_pct);

  c.block_align = s.block_align;
  c.block_hash_len = s.block_hash_len;
  c.stripe_data_max = s.stripe_data_max;
  c.stripe_total_max = s.stripe_total_max;
  c.stripe_data = s.stripe_data;
  c.presets_pct = s.presets_pct;
  c.default_pct = s.default_pct;
  c.rec_block_min = s.rec_block_min;
  c.rec_block_max = s.rec_block_max;
  c.rec_block_write = s.rec_block_write;
  c.header_max = s.header_max;
  c.varint_max_len = s.varint_max_len;
  c.nonce_len = s.nonce_len;
  c.tag_len = s.tag_len;
  c.stream_block_len = s.stream_block_len;
  c.hash_prefix = s.hash_prefix;

  // Needs the nonzero stream_block_len established above. With a length of 0 the self-test would
  // compare empty ranges and prove nothing.
  if (auto r = keystream_self_test(s); !r) return sys::fail(r.error());
  return c;
}

}  // namespace core_recovery
