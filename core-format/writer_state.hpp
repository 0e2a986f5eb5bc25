#pragma once

// What an archive writer holds between its calls; shared by the code that begins, fills and
// finishes an archive. Not part of the writer's interface.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core-codec/codec.hpp"
#include "core-crypto/hash.hpp"
#include "core-crypto/kdf.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/suite.hpp"
#include "core-format/constants.hpp"
#include "core-format/index.hpp"
#include "core-format/tlv.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "core-format/writer_pipeline.hpp"
#include "registry/registry.hpp"

namespace core_format::writer {

// Headers and trailers carry their lengths in 32 bits.
inline constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;
// Entry nonces drawn from the random source in one call.
inline constexpr std::size_t kNoncesPerDraw = 256;

struct HiddenState {
  std::string profile;
  std::uint64_t header_off = 0;
  std::array<std::uint8_t, 24> header_nonce{};
  std::uint32_t header_len = 0;
};

struct ParentInfo {
  index::EntryKind kind = index::EntryKind::File;
  std::uint32_t depth = 0;
  bool added = false;
};

// The kind and depth of every entry added, by id. Ids are handed out one after another from 1
// (a refused entry leaves a gap), so a vector indexed by id serves, without a node per entry.
class AddedEntries {
 public:
  void reserve(std::size_t entries) { by_id_.reserve(entries); }
  void add(EntryId id, index::EntryKind kind, std::uint32_t depth) {
    if (id == 0) return;
    if (by_id_.size() < id) by_id_.resize(static_cast<std::size_t>(id));
    by_id_[static_cast<std::size_t>(id - 1)] = ParentInfo{kind, depth, true};
  }
  [[nodiscard]] const ParentInfo* find(EntryId id) const {
    if (id == 0 || id > by_id_.size()) return nullptr;
    const ParentInfo& info = by_id_[static_cast<std::size_t>(id - 1)];
    return info.added ? &info : nullptr;
  }

 private:
  std::vector<ParentInfo> by_id_;  // id - 1
};

// The writer's feature bits, looked up by name in the format table.
struct FeatureBits {
  std::uint64_t encryption = 0;
  std::uint64_t multi_volume = 0;
  std::uint64_t recovery = 0;
  std::uint64_t index_copy = 0;
  std::uint64_t redundant_volumes = 0;
};

// The index as the archive is written: the record of each entry is encoded as soon as the
// entry is complete and every entry before it is, so that finishing has only to compress and
// store it, and what is held per entry is its record rather than the whole entry. An entry
// whose chunks are still being prepared waits, with those after it, in `pending`.
class IndexBuilder {
 public:
  // Room for the records of this many entries.
  void reserve(std::size_t entries);
  // Appends an entry, complete or not; gives its position in the index.
  std::uint64_t add(index::Entry entry, bool complete);
  // An entry added incomplete: complete it through `entry`, then call `completed`.
  [[nodiscard]] index::Entry& pending(std::uint64_t position);
  void completed(std::uint64_t position);
  [[nodiscard]] std::uint64_t count() const { return count_; }
  [[nodiscard]] bool all_complete() const { return waiting_.empty(); }
  // The whole plain index; every entry must be complete. A record that could not be encoded
  // is this error.
  [[nodiscard]] tlv::Result<ByteVec> finish(std::uint64_t next_entry_id) const;

 private:
  struct Waiting {
    index::Entry entry;
    bool complete = false;
  };
  void encode_ready();

  std::deque<Waiting> waiting_;
  std::uint64_t first_waiting_ = 0;  // the position of waiting_.front()
  std::uint64_t count_ = 0;
  ByteVec records_;
  std::optional<tlv::TlvError> error_;  // the first record that could not be encoded
};

// A file's chunks as they are written, in order. The entry takes them over once both its chunks
// are all written and the file was added (whichever comes last).
struct FileTally {
  std::optional<std::uint64_t> data_off;
  std::vector<index::ChunkRef> chunks;
  core_crypto::Hasher stored_hash;
  std::optional<index::Hash> plain;         // once the last chunk is written
  std::optional<index::Hash> stored;
  std::optional<std::uint64_t> entry_index;  // its position in the index, once the file was added
  bool dropped = false;                     // a chunk failed: the file's later chunks are not written
};

struct WriterState {
  WriterState(registry::Registry registry_, volume::VolumeSink sink_, Spec spec_, core_crypto::Suite suite_)
      : registry(std::move(registry_)), sink(std::move(sink_)), spec(std::move(spec_)), suite(std::move(suite_)),
        key_scratch(suite.key_scratch_len()) {}

  registry::Registry registry;
  volume::VolumeSink sink;
  Spec spec;
  core_crypto::Suite suite;
  std::shared_ptr<const core_codec::CodecSet> codecs;
  IndexBuilder index;
  std::optional<HiddenState> hidden;
  AddedEntries parents;
  std::uint64_t chunk_size = 0;
  std::uint8_t chunk_size_log2 = 0;
  ArchiveId archive_id{};
  std::optional<core_crypto::Password> password;
  std::optional<core_crypto::Fmk> fmk;
  std::optional<core_crypto::Subkeys> subkeys;
  std::uint64_t required_features = 0;
  std::uint64_t data_start = 0;
  EntryId next_entry_id = 1;
  registry::defaults::ModeProfile mode;
  bool index_copy = false;
  bool poisoned = false;
  // Reading: one chunk-sized buffer, kept at full size; used and recycled chunk buffers.
  ByteVec read_buffer;
  std::vector<ByteVec> spare;
  // Where buffers taken whole from sources go once their bytes are written; none: freed.
  std::function<void(PlainBytes)> give_back;
  // Guarded scratch for entry keys, one region per thread that seals at the same time.
  core_crypto::ScratchPool key_scratch;
  // Random bytes for the next entry nonces, drawn for many entries at once; used from `nonce_pool_at`.
  ByteVec nonce_pool;
  std::size_t nonce_pool_at = 0;
  // The file being added, so that a failure of one of its chunks is its add's error.
  std::shared_ptr<FileTally> current;
  // Last: its workers use the suite and archive id above and stop before anything else goes.
  std::unique_ptr<ChunkPipeline> pipeline;

  [[nodiscard]] bool encrypted() const { return subkeys.has_value(); }

  // Writes stream bytes; a failure poisons the writer, since bytes may already be out.
  sys::Result<void, WriteError> write(std::span<const std::uint8_t> bytes);

  // Writes prepared chunks from the front of the pipeline: those ready now; as many as free a
  // place for one more; or all of them. A codec failure of the file being added is that add's
  // error and leaves the writer usable; any other failure poisons it, and nothing is written
  // after it.
  enum class Drain : std::uint8_t { Ready, Room, All };
  sys::Result<void, EntryError> write_prepared(Drain how);
};

}  // namespace core_format::writer
