#pragma once

// What the cipher suite reads of the format table and of the settings, gathered in one plain
// record so that `Suite::create` has a single input to check. `from_registry` fills it from the
// loaded tables; tests build it directly to try broken tables.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace core_crypto::suite {

// The value type of a TLV tag as the format table declares it.
struct TlvType {
  enum class Base : std::uint8_t { U8, U16, U32, U64, I64, Varint, Bytes, Fixed };
  Base base = Base::Bytes;
  std::uint64_t size = 0;  // only for Fixed

  static TlvType fixed(std::uint64_t size) { return {Base::Fixed, size}; }
  // U8 … Bytes, and Fixed(n) for fixed sizes: the form the consistency messages show.
  [[nodiscard]] std::string debug() const;
  bool operator==(const TlvType&) const = default;
};

struct TagDef {
  std::string name;
  TlvType type;
};

enum class Status : std::uint8_t { V1, Reserved };

// One `[[crypto.suites]]` entry.
struct SuiteDef {
  std::string name;
  std::uint64_t id = 0;
};

// One `[slot].types` entry.
struct SlotTypeDef {
  std::uint64_t id = 0;
  std::string name;
  Status status = Status::V1;
};

// One `[[subkeys]]` entry: the subkey's name and the `[kdf_contexts]` key of its context.
struct SubkeyDef {
  std::string name;
  std::string context;
};

// One field of the hidden slot's plaintext, placed as the table's layout places it.
struct FieldDef {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// One hidden-mode profile: the shape of its slot tables and the cost of its Argon2id run.
struct HiddenProfile {
  std::uint8_t id = 0;
  std::string name;
  std::uint64_t slots = 0;
  std::uint64_t slot_len = 0;
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
  bool operator==(const HiddenProfile&) const = default;
};

// Argon2id memory (KiB), passes and lanes of one key-derivation profile of the settings.
struct KdfProfile {
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
};

struct SuiteTable {
  // Format table, [crypto].
  std::uint64_t key_len = 0;
  std::uint64_t nonce_len = 0;
  std::uint64_t gcm_nonce_len = 0;
  std::uint64_t tag_len = 0;
  std::uint64_t hash_len = 0;
  std::uint64_t fmk_len = 0;
  std::uint64_t salt_len = 0;
  std::uint64_t archive_id_len = 0;
  std::uint64_t entry_nonce_len = 0;
  std::uint64_t stream_block_len = 0;
  std::uint32_t argon2_version = 0;
  std::vector<SuiteDef> suites;
  // Format table, TLV tags of the header and of a key slot, in table order.
  std::vector<TagDef> header_tags;
  std::vector<TagDef> slot_tags;
  std::vector<SlotTypeDef> slot_types;
  // Format table, [ad] (bytes, format tag substituted) and [kdf_contexts].
  std::map<std::string, std::string> ad;
  std::vector<SubkeyDef> subkeys;
  std::map<std::string, std::string> kdf_contexts;
  // Format table, [hidden].
  std::vector<FieldDef> hidden_slot_fields;
  std::vector<HiddenProfile> hidden_profiles;
  std::uint16_t format_major = 0;
  // Settings.
  std::string write_suite;
  std::map<std::string, KdfProfile> kdf_profiles;
  std::uint32_t slots_max = 0;
  std::uint32_t kdf_mem_max_kib = 0;
  std::uint32_t kdf_t_max = 0;
};

}  // namespace core_crypto::suite

namespace core_crypto {
using suite::HiddenProfile;
using suite::KdfProfile;
}  // namespace core_crypto
