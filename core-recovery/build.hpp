#pragma once

// Building one recovery area for the protected bytes [0, covered_len) of a file: every data
// block is hashed, the parity of every stripe is computed on worker threads, the parity is
// hashed, and the hash table, the parity blocks and both header copies are written at the
// area's offset — the header copies last, so an area whose build stopped early has none.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core-crypto/error.hpp"
#include "core-crypto/hash.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/suite.hpp"
#include "core-recovery/config.hpp"
#include "core-recovery/error.hpp"
#include "core-recovery/geometry.hpp"
#include "core-recovery/io.hpp"
#include "core-recovery/protect.hpp"
#include "sys/result.hpp"

namespace core_recovery {

// The keys of a keyed area (hidden-mode archives only): the suite, the key that seals the two
// header copies (RK) and the key of the keystream over hashes and parity (PK). Borrowed; an
// absent RecKeys means a plain area.
struct RecKeys {
  const core_crypto::suite::Suite& suite;
  const core_crypto::Guarded& header_key;
  const core_crypto::Guarded& stream_key;
};

struct BuildInfo {
  Geometry geometry;
  AreaLayout layout;
  std::uint64_t offset = 0;         // where the area starts in the target
  std::uint64_t stripes = 0;        // S
  std::uint64_t parity_blocks = 0;  // P = S·M
  std::uint64_t piece = 0;          // bytes of a block encoded at once
  std::uint64_t threads = 0;        // workers used for encoding
};

struct Section {
  std::uint64_t offset = 0;
  std::uint64_t len = 0;
  BuildInfo info;
};

// Builds the area of the protected bytes [0, covered_len) of `store` into the same store at
// `offset` (at or past covered_len). None when pct is 0 or there is nothing to protect.
sys::Result<std::optional<Section>, RecError> append_section(const RecConfig& config, const ReadWriteAt& store,
                                                             std::uint64_t covered_len, std::uint8_t pct,
                                                             const RecKeys* keys, std::uint64_t offset,
                                                             const Progress& progress);

namespace build {

// The hash of one block: BLAKE3 of its block_size bytes followed by its index (8 bytes, little
// endian), cut to block_hash_len bytes. Data blocks are zero-filled past covered_len.
std::vector<std::uint8_t> block_hash(const RecConfig& config, std::span<const std::uint8_t> block,
                                     std::uint64_t index);

// The same hash fed piece by piece, so a restored block is hashed while it is written.
class BlockHasher {
 public:
  void update(std::span<const std::uint8_t> bytes) { hasher_.update(bytes); }
  [[nodiscard]] std::vector<std::uint8_t> finish(const RecConfig& config, std::uint64_t index);

 private:
  core_crypto::Hasher hasher_;
};

// The bytes of the protected file that piece [off, off + len) of data block `block` covers:
// clamped to the block and to covered_len (possibly empty).
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
ByteRange data_piece(const Geometry& geometry, std::uint64_t block, std::uint64_t off, std::uint64_t len);
// The file offset an error reading data block `block` is reported at.
std::uint64_t data_block_start(const Geometry& geometry, std::uint64_t block);

// Reads piece [off, off + out.size()) of data block `block` into `out`, zero-filling what lies
// past the block's real bytes.
IoResult read_data_piece(const ReadAt& reader, const Geometry& geometry, std::uint64_t block, std::uint64_t off,
                         std::span<std::uint8_t> out);

// The keystream state of a keyed area whose nonce is `nonce`.
ProtectState keyed_state(const RecKeys& keys, std::span<const std::uint8_t> nonce);

// Reads protected bytes from `source`, writes the area into `target` at `area_offset` and reads
// its parity back from there for hashing.
sys::Result<BuildInfo, RecError> build(const RecConfig& config, const ReadAt& source, const Geometry& geometry,
                                       const RecKeys* keys, const ReadWriteAt& target, std::uint64_t area_offset,
                                       const Progress& progress);

}  // namespace build
}  // namespace core_recovery
