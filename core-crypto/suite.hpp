#pragma once

// The crypto context of the whole system. `Suite::create` checks the format table and the
// settings against the primitives built into the program and lists every disagreement in one
// error; a `Suite` that exists is therefore consistent, and the key derivation, sealing, key
// slot and hidden-mode code read everything they need from it, never from the registry.
// A Suite holds no secret and is read-only: share it between threads freely.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core-crypto/aead.hpp"
#include "core-crypto/apart.hpp"
#include "core-crypto/error.hpp"
#include "core-crypto/hidden.hpp"
#include "core-crypto/kdf.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/slot.hpp"
#include "core-crypto/suite_table.hpp"
#include "sys/result.hpp"

namespace core_crypto::suite {

template <class T>
using Result = sys::Result<T, CryptoError>;

// One cipher suite this build implements.
struct SuiteInfo {
  std::string name;
  std::uint16_t id = 0;
  SuiteKind kind = SuiteKind::XChaCha;
  bool operator==(const SuiteInfo&) const = default;
};

struct SlotTypeInfo {
  std::uint16_t id = 0;
  Status status = Status::V1;
};

// The associated-data strings of the sealed pieces.
struct AdStrings {
  std::vector<std::uint8_t> seal, slot, hide, header, trailer, data, recovery;
};

// The KDF contexts: the four subkeys, the key commitment, and the hidden slot key and the two
// one-time keys of the AES suite.
struct Contexts {
  std::string dk, mk, rk, pk, commit, hidden_slot, gcm_subkey, gcm_stream;
};

// Where each field of a hidden slot's plaintext lies.
struct HiddenLayout {
  struct Place {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  Place major, minor, required_features, fmk, header_off, header_len, header_nonce, trailer_off,
      trailer_len, trailer_nonce, recovery_off, recovery_len;
  std::size_t total = 0;  // the whole plaintext, reserved tail included
};

// Where one data or index chunk belongs; bound into its associated data and nonce.
struct ChunkRef {
  std::span<const std::uint8_t> archive_id;
  std::uint64_t entry_id = 0;
  std::uint64_t chunk_index = 0;
  std::uint8_t last = 0;
  std::uint8_t raw = 0;
};

// The key of one entry's chunks, prepared once for all of them: under the AES suite every
// chunk of an entry uses the same one-time AES key (it depends only on the entry nonce), so it
// is derived and expanded here instead of once per chunk. Borrows the key: release the key only
// after its entry keys (moving it, with the `Subkeys` that hold it, is fine).
class EntryKey {
 public:
  [[nodiscard]] std::span<const std::uint8_t> entry_nonce() const { return entry_nonce_; }

 private:
  friend class Suite;
  EntryKey(aead::AeadKey key, std::vector<std::uint8_t> entry_nonce)
      : key_(std::move(key)), entry_nonce_(std::move(entry_nonce)) {}
  aead::AeadKey key_;
  std::vector<std::uint8_t> entry_nonce_;
};

// A sealed piece whose nonce is stored elsewhere (trailer, hidden-mode header).
struct SealedWithNonce {
  std::vector<std::uint8_t> sealed;  // ciphertext ‖ tag
  aead::Nonce nonce{};
};

// Which AES-256-GCM path to take: what the processor offers, or the portable one always.
enum class AesPath : std::uint8_t { Detect, Portable };

class Suite {
 public:
  // Checks `table` and builds the context; every problem found goes into one `Registry` error,
  // joined with "; ". `SodiumInit` when libsodium cannot start.
  static Result<Suite> create(const SuiteTable& table, AesPath aes = AesPath::Detect);

  // A copy bound to another implemented suite; `UnsupportedSuite` for "none" and unknown ids.
  [[nodiscard]] Result<Suite> for_id(std::uint16_t id) const;
  [[nodiscard]] std::vector<std::uint16_t> known_ids() const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> new_archive_id() const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> new_entry_nonce() const;

  // Read access.
  [[nodiscard]] const SuiteInfo& active() const { return active_; }
  [[nodiscard]] const std::vector<SuiteInfo>& suites() const { return suites_; }
  [[nodiscard]] const AdStrings& ad() const { return ad_; }
  [[nodiscard]] const Contexts& contexts() const { return contexts_; }
  [[nodiscard]] const std::vector<SlotTypeInfo>& slot_types() const { return slot_types_; }
  [[nodiscard]] const std::vector<HiddenProfile>& hidden_profiles() const { return hidden_profiles_; }
  [[nodiscard]] const HiddenLayout& hidden_layout() const { return hidden_layout_; }
  [[nodiscard]] std::size_t stream_block_len() const { return stream_block_len_; }
  [[nodiscard]] std::size_t archive_id_len() const { return archive_id_len_; }
  [[nodiscard]] std::size_t entry_nonce_len() const { return entry_nonce_len_; }
  [[nodiscard]] std::size_t salt_len() const { return salt_len_; }
  [[nodiscard]] std::uint32_t slots_max() const { return slots_max_; }
  [[nodiscard]] std::uint32_t kdf_mem_max_kib() const { return kdf_mem_max_kib_; }
  [[nodiscard]] std::uint32_t kdf_t_max() const { return kdf_t_max_; }
  [[nodiscard]] std::uint16_t format_major() const { return format_major_; }
  [[nodiscard]] std::uint16_t password_slot_type() const { return password_slot_type_; }

  // --- Subkeys and key commitment ---
  [[nodiscard]] Result<Subkeys> subkeys(const Fmk& fmk) const;
  [[nodiscard]] std::array<std::uint8_t, 32> key_commit(const Fmk& fmk) const;

  // --- Sealed pieces (the caller picks the subkey: DK for data chunks, MK for index chunks,
  // the header's sealed group, the hidden header and the trailer, RK for recovery headers) ---
  // With `scratch` (sized by `key_scratch_len`) the AES suite prepares the key in a loan of it
  // rather than in guarded memory of its own: one region per thread serves every entry.
  [[nodiscard]] Result<EntryKey> entry_key(const Guarded& key, std::span<const std::uint8_t> entry_nonce,
                                           Scratch* scratch = nullptr) const;
  // The scratch an entry key needs; 0 when the active suite prepares nothing per entry.
  [[nodiscard]] std::size_t key_scratch_len() const;
  // In place: plaintext becomes ciphertext ‖ tag, and back. A chunk that fails to open is
  // wiped and left empty.
  Result<void> seal_chunk(const EntryKey& key, const ChunkRef& chunk, std::vector<std::uint8_t>& data) const;
  Result<void> open_chunk(const EntryKey& key, const ChunkRef& chunk, std::vector<std::uint8_t>& data) const;
  // One-call forms for a single chunk.
  Result<void> seal_chunk(const Guarded& key, std::span<const std::uint8_t> entry_nonce,
                          const ChunkRef& chunk, std::vector<std::uint8_t>& data) const;
  Result<void> open_chunk(const Guarded& key, std::span<const std::uint8_t> entry_nonce,
                          const ChunkRef& chunk, std::vector<std::uint8_t>& data) const;

  // nonce ‖ ciphertext ‖ tag.
  [[nodiscard]] Result<std::vector<std::uint8_t>> seal_group(const Guarded& key, std::span<const std::uint8_t> archive_id,
                                                             std::span<const std::uint8_t> plain) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> open_group(const Guarded& key, std::span<const std::uint8_t> archive_id,
                                                             std::span<const std::uint8_t> sealed) const;
  [[nodiscard]] Result<SealedWithNonce> seal_trailer(const Guarded& key, std::span<const std::uint8_t> archive_id,
                                                     std::span<const std::uint8_t> plain) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> open_trailer(const Guarded& key, std::span<const std::uint8_t> archive_id,
                                                               std::span<const std::uint8_t> nonce,
                                                               std::span<const std::uint8_t> sealed) const;
  [[nodiscard]] Result<SealedWithNonce> seal_hidden_header(const Guarded& key, std::span<const std::uint8_t> plain) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> open_hidden_header(const Guarded& key, std::span<const std::uint8_t> nonce,
                                                                     std::span<const std::uint8_t> sealed) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> seal_recovery_header(const Guarded& key,
                                                                       std::span<const std::uint8_t> plain) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> open_recovery_header(const Guarded& key,
                                                                       std::span<const std::uint8_t> sealed) const;
  [[nodiscard]] Result<std::vector<std::uint8_t>> slot_ad(std::span<const std::uint8_t> archive_id,
                                                          std::uint16_t index) const;
  // XORs the suite's keystream from 64-byte block `counter` on over `buffer`: bytes at stream
  // offset 64·c are reached by passing c, so a stream may be processed in any pieces.
  Result<void> xor_stream(const Guarded& key, std::span<const std::uint8_t> nonce, std::uint64_t counter,
                          std::span<std::uint8_t> buffer) const;

  // --- Password key slots ---
  // p must be 1; 8 ≤ m_kib ≤ kdf_mem_max_kib and 1 ≤ t ≤ kdf_t_max.
  [[nodiscard]] Result<void> check_kdf(std::uint32_t m_kib, std::uint32_t t, std::uint32_t p) const;
  [[nodiscard]] Result<KeySlot> wrap_password(const Fmk& fmk, const Password& password, const KdfProfile& profile,
                                              const SlotHeader& header, std::size_t index) const;
  // With a watch, each derivation runs apart (core-crypto/apart.hpp): the watch hears which slot
  // is tried, can stop the unlocking at once (`Cancelled`), and a slot that asks more memory
  // than it has available is refused before its derivation starts (`KdfMemory`).
  [[nodiscard]] Result<Fmk> unwrap_slot(const KeySlot& slot, std::size_t index, const Password& password,
                                        const SlotHeader& header, const UnlockWatch* watch = nullptr) const;
  [[nodiscard]] Result<Fmk> unlock_slots(std::span<const KeySlot> slots, const Password& password,
                                         const SlotHeader& header, const UnlockWatch* watch = nullptr) const;

  // --- Hidden-mode slot tables ---
  [[nodiscard]] Result<HiddenTables> hidden_tables(std::string_view profile_name) const;
  [[nodiscard]] Result<std::uint64_t> hidden_tables_len(const HiddenProfile& profile) const;
  [[nodiscard]] Result<std::uint64_t> hidden_head_len() const;
  [[nodiscard]] Result<HiddenOpen> open_hidden(std::span<const std::uint8_t> head, const Password& password) const;

 private:
  Suite() = default;
  [[nodiscard]] const SuiteInfo* find_suite(std::uint16_t id) const;
  [[nodiscard]] Result<void> check_archive_id(std::span<const std::uint8_t> archive_id) const;
  [[nodiscard]] Result<Guarded> hidden_slot_key(const HiddenProfile& profile, std::span<const std::uint8_t> salt,
                                                const Password& password) const;
  Result<void> seal_chunk_checked(const EntryKey& key, const ChunkRef& chunk, std::vector<std::uint8_t>& data) const;
  Result<void> open_chunk_checked(const EntryKey& key, const ChunkRef& chunk, std::vector<std::uint8_t>& data) const;

  SuiteInfo active_;
  std::vector<SuiteInfo> suites_;
  AdStrings ad_;
  Contexts contexts_;
  std::vector<SlotTypeInfo> slot_types_;
  std::vector<HiddenProfile> hidden_profiles_;
  HiddenLayout hidden_layout_;
  std::size_t stream_block_len_ = 0;
  std::size_t archive_id_len_ = 0;
  std::size_t entry_nonce_len_ = 0;
  std::size_t salt_len_ = 0;
  std::uint32_t slots_max_ = 0;
  std::uint32_t kdf_mem_max_kib_ = 0;
  std::uint32_t kdf_t_max_ = 0;
  std::uint16_t format_major_ = 0;
  std::uint16_t password_slot_type_ = 0;

  friend class SuiteBuilder;
  friend class hidden::HiddenTables;
};

}  // namespace core_crypto::suite

namespace core_crypto {
using suite::ChunkRef;
using suite::EntryKey;
using suite::Suite;
using suite::SuiteInfo;
}  // namespace core_crypto
