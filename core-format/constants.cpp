/*
 * Checks the registry's format table against constants compiled into the program and, when they
 * agree, builds the `Spec` that container code works from. The registry overload of `create` turns
 * the defaults into `SpecSettings` and hands over to the other overload. There a `Checker` gathers
 * one message per disagreement while lengths are read from the tag tables. If it holds a message
 * at the end, the half-filled `Spec` is dropped and a `SpecError` carries the list. Otherwise the
 * remaining fields are copied from the table and the settings.
 */
#include "core-format/constants.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core-format/fixed.hpp"
#include "core-format/tags.hpp"

namespace core_format::spec {
namespace {

using registry::format::FormatConsts;
using registry::format::Layout;
using registry::format::Tag;
using registry::format::TagType;

constexpr std::uint16_t kMajor = 1;
constexpr std::uint16_t kMinor = 0;
constexpr std::uint64_t kIndexId = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kParityExtension = "kstr";
constexpr std::uint64_t kBlockHashLen = 16;
constexpr std::uint64_t kParityVolumeLen = 40;  // u64 length ‖ 32-byte hash
constexpr std::uint64_t kHashLen = 32;
constexpr std::uint64_t kCheckLenMax = 32;      // the BLAKE3 output a check is cut from

// The default values are the expected sizes; `create` compares a default-constructed object with
// the registry's crypto section.
struct CryptoSizes {
  std::uint64_t nonce_len = 24, tag_len = 16, hash_len = 32, archive_id_len = 16, entry_nonce_len = 16;
};

// Compares row by row, so order counts, and the four-iterator `std::equal` also fails on different
// row counts. Tag types are not part of the comparison: a `header_check` changed from fixed:16 to
// fixed:40 still gives equal tables and is caught by the length range check in `create`.
bool same_table(const std::vector<Tag>& table, std::span<const tlv::TagDef> built_in) {
  return std::equal(table.begin(), table.end(), built_in.begin(), built_in.end(),
                    [](const Tag& a, const tlv::TagDef& b) {
                      return a.id == b.id && a.name == b.name && a.repeat == b.repeat;
                    });
}

std::string type_name(const TagType& type) {
  using K = TagType::Kind;
  // Without a default label, a compiler can warn when a new kind lacks a case. The empty string
  // after the switch serves only a value outside the enumerators.
  switch (type.kind) {
    case K::U8: return "U8";
    case K::U16: return "U16";
    case K::U32: return "U32";
    case K::U64: return "U64";
    case K::I64: return "I64";
    case K::Varint: return "Varint";
    case K::Bytes: return "Bytes";
    case K::Fixed: return fmt::format("Fixed({})", type.fixed_len);
  }
  return {};
}

// Collects mismatches instead of stopping at the first, so one run shows everything that
// disagrees. Messages keep the order of the calls, and the tests compare that order.
class Checker {
 public:
  // `fmt::format_string` has the text checked against the argument types at compile time.
  template <class... Args>
  void add(fmt::format_string<Args...> text, Args&&... args) {
    messages_.push_back(fmt::format(text, std::forward<Args>(args)...));
  }

  void fixed_record(std::string_view name, const Layout& layout, std::uint64_t size,
                    const fixed::Magic& magic) {
    // Length and signature are tested separately, so one record can give two messages.
    if (layout.len != size) add("{}: довжина {} ≠ згенерованої {}", name, layout.len, size);
    // An absent signature counts as a mismatch and is tested first, because the comparison
    // dereferences it.
    if (!layout.magic || !std::equal(layout.magic->begin(), layout.magic->end(), magic.begin(), magic.end()))
      add("{}: сигнатура не збігається зі згенерованою", name);
  }

  void tags(std::string_view name, const std::vector<Tag>& table, std::span<const tlv::TagDef> built_in) {
    if (!same_table(table, built_in)) add("{}: теги реєстру ≠ згенерованим", name);
  }

  // The N of a `fixed:N` tag, or 0 with a message.
  std::uint64_t fixed_len(const std::vector<Tag>& table, std::string_view name) {
    const auto found = std::find_if(table.begin(), table.end(), [&](const Tag& t) { return t.name == name; });
    // The search result is compared with `end()` before its type is read, so a missing tag goes on
    // to the message below.
    if (found != table.end() && found->type.kind == TagType::Kind::Fixed) return found->type.fixed_len;
    // A missing tag is shown as None, one of another kind as for example Some(Bytes).
    add("тег {}: тип {}, очікується fixed", name,
        found == table.end() ? std::string("None") : fmt::format("Some({})", type_name(found->type)));
    // Zero lets the caller go on checking. For the four check tags it also falls below the minimum
    // of 1, so a missing `par_check` yields both a type message and a length message.
    return 0;
  }

  // Moves the list out, so it belongs after the last check.
  std::vector<std::string> take() { return std::move(messages_); }

 private:
  std::vector<std::string> messages_;
};

// The largest 16-bit value no slot type uses: what a slot of unknown shape is given.
std::uint16_t free_slot_type(const FormatConsts& consts) {
  // Counts down in 32 bits while ids are 16-bit. With 0xFFFF taken the result is 0xFFFE.
  for (std::uint32_t candidate = 0xFFFF;; --candidate) {
    const bool used = std::any_of(consts.slot.types.begin(), consts.slot.types.end(),
                                  [&](const auto& type) { return type.id == candidate; });
    if (!used) return static_cast<std::uint16_t>(candidate);
    // Ends the search before the unsigned counter would wrap below 0.
    if (candidate == 0) return 0;
  }
}

}  // namespace

std::string SpecError::text() const { return fmt::format("{}", fmt::join(messages_, "; ")); }

std::string SpecError::display() const { return "реєстр не узгоджений з форматом: " + text(); }

SpecSettings SpecSettings::from_defaults(const registry::defaults::Defaults& defaults) {
  const auto& from = defaults.limits;
  SpecSettings settings;
  // Bucket order is kept, and only the byte count of each size is taken.
  for (const auto& bucket : defaults.padding.buckets) settings.padding_buckets.push_back(bucket.bytes);
  // The two ranges are filled by position, in the order min, max, write that `Range` declares.
  // Reordering its members would swap values here without a compile error.
  settings.limits = Limits{
      .header_max = from.header_max.bytes,
      .index_plain_max = from.index_plain_max.bytes,
      .entries_max = from.entries_max,
      .name_max_bytes = from.name_max_bytes,
      .depth_max = from.depth_max,
      .xattr_max = from.xattr_max.bytes,
      .slots_max = from.slots_max,
      .kdf_mem_max_kib = from.kdf_mem_max_kib,
      .kdf_t_max = from.kdf_t_max,
      .volumes_max = from.volumes_max,
      .rec_block_size = {from.rec_block_size.min.bytes, from.rec_block_size.max.bytes, from.rec_block_size.write.bytes},
      .extract_ratio_warn = from.extract_ratio_warn,
      .chunk_size_log2 = {from.chunk_size_log2.min, from.chunk_size_log2.max, from.chunk_size_log2.write},
  };
  settings.name_width = defaults.volumes.name_width;
  return settings;
}

sys::Result<Spec, SpecError> Spec::create(const registry::Registry& registry) {
  return create(registry.format(), SpecSettings::from_defaults(registry.defaults()));
}

// Runs all the checks before deciding, so a failed one must not return early.
sys::Result<Spec, SpecError> Spec::create(const FormatConsts& consts, const SpecSettings& settings) {
  Checker check;
  if (consts.major != kMajor || consts.minor != kMinor) check.add("версія реєстру ≠ згенерованій");
  if (consts.index_id != kIndexId || consts.varint_max_len != tlv::kVarintMaxLen)
    check.add("format.index_id або varint_max_len ≠ згенерованим");

  check.fixed_record("prologue", consts.prologue, fixed::kPrologueLen, fixed::kPrologueMagic);
  check.fixed_record("end", consts.end, fixed::kEndLen, fixed::kEndMagic);
  check.fixed_record("voltail", consts.voltail, fixed::kVolTailLen, fixed::kVolTailMagic);
  check.fixed_record("parity", consts.parity, fixed::kParityHeadLen, fixed::kParityMagic);

  check.tags("parity", consts.parity_tags, tags::kParity);
  if (consts.parity_extension != kParityExtension) check.add("parity.extension ≠ згенерованому");
  check.tags("header", consts.header, tags::kHeader);
  check.tags("slot", consts.slot.tags, tags::kSlot);
  check.tags("index_header", consts.index_header, tags::kIndexHeader);
  check.tags("entry", consts.entry.tags, tags::kEntry);
  check.tags("trailer", consts.trailer.tags, tags::kTrailer);
  check.tags("recovery", consts.recovery.tags, tags::kRecovery);

  const CryptoSizes sizes;
  const auto& crypto = consts.crypto;
  if (crypto.nonce_len != sizes.nonce_len || crypto.tag_len != sizes.tag_len ||
      crypto.hash_len != sizes.hash_len || crypto.archive_id_len != sizes.archive_id_len ||
      crypto.entry_nonce_len != sizes.entry_nonce_len)
    check.add("розміри crypto ≠ згенерованим");
  if (consts.recovery.block_hash_len != kBlockHashLen) check.add("recovery.block_hash_len ≠ згенерованому");

  Spec spec;
  // These lengths come from the table rather than from constants, and are read before the verdict
  // because a missing or non-fixed tag is itself a mismatch.
  spec.header_check_len = check.fixed_len(consts.header, "header_check");
  spec.trailer_check_len = check.fixed_len(consts.trailer.tags, "trailer_check");
  spec.rec_check_len = check.fixed_len(consts.recovery.tags, "rec_check");
  spec.par_check_len = check.fixed_len(consts.parity_tags, "par_check");
  spec.parity_volume_len = check.fixed_len(consts.parity_tags, "volume");
  spec.parity_hash_len = check.fixed_len(consts.parity_tags, "parity_hash");
  // Also fails when either tag gave 0 above, adding this message to the one about its type.
  if (spec.parity_volume_len != kParityVolumeLen || spec.parity_hash_len != kHashLen)
    check.add("parity: volume ≠ u64 ‖ H або parity_hash ≠ H");
  // These three need only be fixed tags; their lengths are taken as the table gives them.
  spec.key_commit_len = check.fixed_len(consts.header, "key_commit");
  spec.wrap_nonce_len = check.fixed_len(consts.slot.tags, "wrap_nonce");
  spec.wrapped_fmk_len = check.fixed_len(consts.slot.tags, "wrapped_fmk");

  const std::array<std::pair<std::string_view, std::uint64_t>, 4> checks = {{
      {"header_check", spec.header_check_len},
      {"trailer_check", spec.trailer_check_len},
      {"rec_check", spec.rec_check_len},
      {"par_check", spec.par_check_len},
  }};
  // A check is cut from a 32-byte hash, so 32 is the longest possible. A length of 40 is reported,
  // while 1 and 32 pass.
  for (const auto& [name, len] : checks)
    if (len < 1 || len > kCheckLenMax) check.add("{}: довжина {} поза 1…{}", name, len, kCheckLenMax);

  spec.unknown_slot_type = free_slot_type(consts);
  const auto& chunk = settings.limits.chunk_size_log2;
  // 2^63 is the largest power of two a 64-bit value holds, so a max of 64 is refused. Equal min
  // and max pass.
  if (chunk.max >= 64 || chunk.min > chunk.max) check.add("limits.chunk_size_log2 поза 0…63");

  auto messages = check.take();
  // A single message is enough to refuse the table; nothing is downgraded to a warning.
  if (!messages.empty()) return sys::fail(SpecError(std::move(messages)));

  spec.padding_buckets = settings.padding_buckets;
  spec.parity_extension = consts.parity_extension;
  spec.extension = consts.product.extension;
  spec.creator = fmt::format("{} {}", consts.product.name, program_version());
  spec.limits = settings.limits;
  // Both masks come from the same feature table, once for required and once for optional features.
  spec.required_supported = consts.supported_features(registry::format::FeatureMask::required);
  spec.optional_supported = consts.supported_features(registry::format::FeatureMask::optional);
  spec.block_hash_len = consts.recovery.block_hash_len;
  spec.name_width = settings.name_width;
  return spec;
}

}  // namespace core_format::spec
