#pragma once

// An archive opened for reading. `ArchiveReader::open` joins the volume files, tells a
// normal-mode archive from a possibly hidden one, gets the file master key through the caller's
// `Unlocker`, checks every record from the prologue to the trailer in a fixed order (the order
// decides which message a damaged or foreign file produces) and loads the index. Once open, the
// reader is read-only: entries are read or verified from several threads at once. `peek` is the
// quick look without a password.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core-codec/codec.hpp"
#include "core-crypto/hash.hpp"
#include "core-crypto/kdf.hpp"
#include "core-crypto/suite.hpp"
#include "core-crypto/unlock.hpp"
#include "core-format/constants.hpp"
#include "core-format/error.hpp"
#include "core-format/fixed.hpp"
#include "core-format/header.hpp"
#include "core-format/index.hpp"
#include "core-format/io.hpp"
#include "core-format/plain_index.hpp"
#include "core-format/recovery.hpp"
#include "core-format/trailer.hpp"
#include "sys/fill_later.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace core_format::reader {

// The Argon2id cost of one unlocking attempt.
struct KdfCost {
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
  bool operator==(const KdfCost&) const = default;
};

struct PeekNormal {
  std::uint64_t required_features = 0;
  std::uint32_t header_len = 0;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  Header header;
  std::vector<KdfCost> slot_costs;  // password slots whose parameters decode, in slot order
};

struct PeekMaybeHidden {
  std::vector<KdfCost> profile_costs;  // one per hidden-mode profile, in table order
};

using Peek = std::variant<PeekNormal, PeekMaybeHidden>;

// What the header says, without a password and without asking for one.
sys::Result<Peek, OpenError> peek(const std::vector<SharedReadAt>& sources, const registry::Registry& registry);

// The bytes of one piece of an entry. The decode or read that fills a piece overwrites it whole,
// so its room is not zero-filled first.
using PieceBytes = std::vector<std::uint8_t, sys::FillLaterAllocator<std::uint8_t>>;

// Where an entry's plain bytes go. The reader decodes each chunk into a buffer it takes from the
// writer and hands the buffer back whole: a writer that keeps it (to write it on another thread)
// takes the decoded bytes without a second copy. By default one buffer is lent and reused, and
// its bytes go to write_all.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual IoResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  // An empty buffer with room for `size` bytes, for the next piece.
  virtual PieceBytes take_buffer(std::size_t size);
  // The next piece, in a buffer from take_buffer.
  virtual IoResult<void> write_owned(PieceBytes bytes);

 private:
  PieceBytes spare_;
};

// One chunk of an entry as read_entry_stored hands it on: opened when it was sealed, checked for
// its length, not yet decoded.
struct StoredChunk {
  PieceBytes bytes;           // the plain bytes themselves when `raw`
  bool raw = false;
  std::size_t plain_len = 0;  // what decoding it gives, at most one chunk
  std::uint16_t codec = 0;
};

// Where read_entry_stored puts an entry's chunks, in order.
class ChunkWriter {
 public:
  virtual ~ChunkWriter() = default;
  // An empty buffer with room for `size` stored bytes.
  virtual PieceBytes take_buffer(std::size_t size) = 0;
  // The next chunk, in a buffer from take_buffer.
  virtual IoResult<void> write_chunk(StoredChunk chunk) = 0;
};

struct ReadStats {
  std::uint64_t size = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t stored = 0;  // saturating sum of the stored chunk lengths
  bool operator==(const ReadStats&) const = default;
};

class ArchiveReader {
 public:
  // `sources` in the order the user gave them. With IndexForm::Plain the index stays its
  // checked compressed frame for a walk in order (take_plain_index): index() is then empty, and
  // entries cannot be read by id.
  static sys::Result<ArchiveReader, OpenError> open(std::vector<SharedReadAt> sources,
                                                    const core_crypto::Unlocker& unlocker,
                                                    const registry::Registry& registry,
                                                    index::IndexForm form = index::IndexForm::Table);

  // Streams one entry's plain bytes to `out`, chunk by chunk; what `out` received is known
  // good only when the call succeeds. Safe to call from several threads at once.
  sys::Result<ReadStats, EntryError> read_entry(index::EntryId id, ByteWriter& out) const;
  // The same checks, keeping nothing.
  sys::Result<void, EntryError> verify_entry(index::EntryId id) const;
  // Reads one entry's chunks as stored and hands them to `out` undecoded, so that the caller can
  // decode them on other threads. What needs no decoding is checked here: the stored digest and
  // each chunk's seal and length. The rest is the caller's: each chunk through decode_chunk, and
  // the digest of all the plain bytes, in order, against every one of plain_digests.
  sys::Result<ReadStats, EntryError> read_entry_stored(index::EntryId id, ChunkWriter& out) const;
  // Decodes the bytes of a compressed chunk read_entry_stored handed on into `plain`, of exactly
  // its plain_len bytes. A raw chunk's bytes are its plain bytes already.
  sys::Result<void, EntryError> decode_chunk(std::uint16_t codec, std::span<const std::uint8_t> stored,
                                             std::span<std::uint8_t> plain) const;
  // The digests the plain bytes of an entry read with read_entry_stored must have.
  [[nodiscard]] std::vector<index::Hash> plain_digests(index::EntryId id) const;

  [[nodiscard]] const registry::format::FormatConsts& format() const { return registry_->format(); }
  [[nodiscard]] const Spec& spec() const { return *spec_; }
  [[nodiscard]] const core_crypto::Suite& suite() const { return suite_; }
  // None when the archive is not encrypted.
  [[nodiscard]] const core_crypto::Subkeys* keys() const { return keys_ ? &*keys_ : nullptr; }
  [[nodiscard]] bool hidden() const { return hidden_; }
  // The hidden-mode profile that opened the archive; none in normal mode.
  [[nodiscard]] const std::optional<std::string>& hidden_profile() const { return hidden_profile_; }
  [[nodiscard]] std::uint16_t major() const { return major_; }
  [[nodiscard]] std::uint16_t minor() const { return minor_; }
  [[nodiscard]] std::uint64_t required_features() const { return required_features_; }
  [[nodiscard]] const Header& header() const { return header_; }
  [[nodiscard]] const Trailer& trailer() const { return trailer_; }
  [[nodiscard]] const index::Index& index() const { return index_; }
  // The index kept as its compressed frame, moved out, for a caller done with everything else: a listing
  // keeps it without the volumes, keys and buffers. None unless opened with IndexForm::Plain.
  [[nodiscard]] std::optional<index::PlainIndex> take_plain_index() && { return std::move(plain_index_); }
  [[nodiscard]] const Concat& stream() const { return stream_; }
  [[nodiscard]] const std::vector<fixed::VolTail>& tails() const { return tails_; }
  [[nodiscard]] const std::vector<recovery::RecoveryArea>& recovery() const { return recovery_; }
  [[nodiscard]] std::uint32_t volumes() const { return volumes_; }
  [[nodiscard]] bool encrypted() const { return encrypted_; }
  [[nodiscard]] std::uint64_t header_end() const { return header_end_; }
  [[nodiscard]] std::uint64_t trailer_start() const { return trailer_start_; }
  [[nodiscard]] std::uint64_t data_start() const { return data_start_; }
  [[nodiscard]] std::uint64_t data_end() const { return data_end_; }
  [[nodiscard]] const core_codec::CodecSet& codecs() const { return *codecs_; }
  [[nodiscard]] const core_codec::ChunkGeometry& geometry() const { return geometry_; }
  [[nodiscard]] const std::optional<std::string>& creator() const { return creator_; }
  [[nodiscard]] const std::optional<std::vector<std::uint8_t>>& sealed() const { return sealed_; }
  [[nodiscard]] const std::vector<OpenWarning>& warnings() const { return warnings_; }

 private:
  friend class Opener;
  // What reading one entry holds: its key, if sealed, in guarded scratch lent for the read.
  struct EntryRead {
    const index::Entry* entry = nullptr;
    // Declared before the key, whose guarded scratch it lends, so that it goes after it.
    std::optional<core_crypto::ScratchPool::Borrowed> scratch;
    std::optional<core_crypto::EntryKey> key;
  };
  // The entry, readable, with its key made; `read` is filled in place (its scratch cannot move).
  sys::Result<void, EntryError> begin_read(index::EntryId id, EntryRead& read) const;
  // Whether every stored byte of `entry` is its plain byte (unsealed, uncompressed chunks): then
  // its stored digest is its plain one.
  [[nodiscard]] bool stored_is_plain(const index::Entry& entry) const;
  // Reads chunk `i` of `count` of entry `id` from `position` into `stored`, adds it to the stored
  // digest if one is given, and, when it is sealed under `key`, opens it in place: `stored` is
  // then `sealed`'s room, which the opening shrinks to the plain chunk.
  sys::Result<void, EntryError> read_stored(index::EntryId id, std::uint64_t i, std::uint64_t count,
                                            const index::ChunkRef& chunk, std::uint64_t position,
                                            std::span<std::uint8_t> stored, const std::optional<core_crypto::EntryKey>& key,
                                            std::vector<std::uint8_t>& sealed, core_crypto::Hasher* stored_hash) const;

  ArchiveReader(std::shared_ptr<const Spec> spec, core_crypto::Suite suite, core_codec::ChunkGeometry geometry)
      : spec_(std::move(spec)), suite_(std::move(suite)),
        key_scratch_(std::make_unique<core_crypto::ScratchPool>(suite_.key_scratch_len())), geometry_(geometry) {}

  // Shares the loaded tables; kept for the format table the operations read.
  std::optional<registry::Registry> registry_;
  std::shared_ptr<const Spec> spec_;
  core_crypto::Suite suite_;
  // Guarded scratch for entry keys, one region per thread reading at the same time (held apart
  // so that the reader stays movable).
  std::unique_ptr<core_crypto::ScratchPool> key_scratch_;
  std::optional<core_crypto::Subkeys> keys_;
  bool hidden_ = false;
  std::optional<std::string> hidden_profile_;
  std::uint16_t major_ = 0;
  std::uint16_t minor_ = 0;
  std::uint64_t required_features_ = 0;
  Header header_;
  Trailer trailer_;
  index::Index index_;
  std::optional<index::PlainIndex> plain_index_;
  Concat stream_;
  std::vector<fixed::VolTail> tails_;
  std::vector<recovery::RecoveryArea> recovery_;
  std::uint32_t volumes_ = 0;
  bool encrypted_ = false;
  std::uint64_t header_end_ = 0;
  std::uint64_t trailer_start_ = 0;
  std::uint64_t data_start_ = 0;
  std::uint64_t data_end_ = 0;
  std::shared_ptr<const core_codec::CodecSet> codecs_;
  core_codec::ChunkGeometry geometry_;
  std::optional<std::string> creator_;
  std::optional<std::vector<std::uint8_t>> sealed_;
  std::vector<OpenWarning> warnings_;
};

}  // namespace core_format::reader

namespace core_format {
using reader::ArchiveReader;
}
