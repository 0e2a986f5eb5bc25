/*
 * Compile-time tables that pair each tag number with a name, a critical flag and a repeat flag,
 * one table per kind of TLV group. The parser looks a tag up here only to decide whether a repeat
 * is allowed, and the unknown-tag check only to learn whether an odd tag is known. Adding an odd
 * tag therefore makes readers with an older table refuse the group, while an even one passes them
 * unnoticed.
 */
#pragma once

// The tag tables of the container's TLV groups, as this program writes and reads them. The
// format table must carry the same tables; the container constants check that at start.

#include <array>
#include <cstdint>

#include "core-format/tlv.hpp"

namespace core_format::tags {

using tlv::TagDef;

// Derives `critical` from bit 0 of the id, so the flag can't disagree with the number: 0x07 gives
// true, 0x0A gives false.
constexpr TagDef tag(std::string_view name, std::uint64_t id, bool repeat = false) {
  return TagDef{name, id, (id & 1U) != 0, repeat};
}

// Only key_slot may occur more than once. The check tag 0x7F has the highest id here, which lets
// ascending order put it last.
inline constexpr std::array kHeader = {
    tag("archive_id", 0x01),    tag("optional_features", 0x02), tag("crypto_suite", 0x03),
    tag("created", 0x04),       tag("chunk_size_log2", 0x05),   tag("creator", 0x06),
    tag("key_slot", 0x07, true), tag("key_commit", 0x09),       tag("sealed", 0x0A),
    tag("version", 0x0B),       tag("required_features", 0x0D), tag("padding", 0x0E),
    tag("header_check", 0x7F),
};

inline constexpr std::array kSlot = {
    tag("slot_type", 0x01), tag("params", 0x03), tag("wrap_nonce", 0x05), tag("wrapped_fmk", 0x07),
};

inline constexpr std::array kIndexHeader = {tag("entry_count", 0x01), tag("next_entry_id", 0x03)};

// No 0x7F entry here, so an entry carries no check record of its own.
inline constexpr std::array kEntry = {
    tag("entry_id", 0x01),    tag("plain_hash", 0x02),  tag("parent_id", 0x03),
    tag("stored_hash", 0x04), tag("kind", 0x05),        tag("mtime", 0x06),
    tag("name", 0x07),        tag("btime", 0x08),       tag("size", 0x09),
    tag("atime", 0x0A),       tag("codec", 0x0B),       tag("unix_mode", 0x0C),
    tag("data_off", 0x0D),    tag("win_attrs", 0x0E),   tag("chunks", 0x0F),
    tag("xattr", 0x10, true), tag("entry_nonce", 0x11), tag("acl", 0x12),
    tag("link_target", 0x13), tag("origin_zone", 0x14), tag("key_ref", 0x15),
    tag("name_form", 0x16),   tag("raw_name", 0x18),
};

// Signatures and timestamps may repeat; their records must still be adjacent, because tags never
// decrease within a group.
inline constexpr std::array kTrailer = {
    tag("index_off", 0x01),         tag("volume_count", 0x02),   tag("index_stored_len", 0x03),
    tag("signature", 0x04, true),   tag("index_plain_len", 0x05), tag("timestamp", 0x06, true),
    tag("root_hash", 0x07),         tag("data_region", 0x08),    tag("index_nonce", 0x09),
    tag("index_copy_off", 0x0A),    tag("index_stored_hash", 0x0C), tag("trailer_check", 0x7F),
};

inline constexpr std::array kRecovery = {
    tag("block_size", 0x01), tag("data_blocks", 0x03), tag("stripe_data", 0x05),
    tag("stripe_parity", 0x07), tag("rs_variant", 0x09), tag("covered_len", 0x0B),
    tag("rec_check", 0x7F),
};

inline constexpr std::array kParity = {
    tag("archive_id", 0x01),    tag("parity_index", 0x03), tag("data_volumes", 0x05),
    tag("parity_volumes", 0x07), tag("rs_variant", 0x09),  tag("shard_len", 0x0B),
    tag("volume", 0x0D, true),  tag("parity_hash", 0x0F), tag("par_check", 0x7F),
};

}  // namespace core_format::tags
