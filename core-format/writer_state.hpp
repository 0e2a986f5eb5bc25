#pragma once

// What an archive writer holds between its calls; shared by the code that begins, fills and
// finishes an archive. Not part of the writer's interface.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core-codec/codec.hpp"
#include "core-crypto/hash.hpp"
#include "core-crypto/kdf.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/suite.hpp"
#include "core-format/constants.hpp"
#include "core-format/index.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "core-format/writer_pipeline.hpp"
#include "registry/registry.hpp"

namespace core_format::writer {

// Headers and trailers carry their lengths in 32 bits.
inline constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;

struct HiddenState {
  std::string profile;
  std::uint64_t header_off = 0;
  std::array<std::uint8_t, 24> header_nonce{};
  std::uint32_t header_len = 0;
};

struct ParentInfo {
  index::EntryKind kind = index::EntryKind::File;
  std::uint32_t depth = 0;
};

// The writer's feature bits, looked up by name in the format table.
struct FeatureBits {
  std::uint64_t encryption = 0;
  std::uint64_t multi_volume = 0;
  std::uint64_t recovery = 0;
  std::uint64_t index_copy = 0;
  std::uint64_t redundant_volumes = 0;
};

// A file's chunks as they are written, in order. The entry takes them over once both its chunks
// are all written and the file was added (whichever comes last).
struct FileTally {
  std::optional<std::uint64_t> data_off;
  std::vector<index::ChunkRef> chunks;
  core_crypto::Hasher stored_hash;
  std::optional<index::Hash> plain;         // once the last chunk is written
  std::optional<index::Hash> stored;
  std::optional<std::size_t> entry_index;   // in `entries`, once the file was added
  bool dropped = false;                     // a chunk failed: the file's later chunks are not written
};

struct WriterState {
  WriterState(registry::Registry registry_, volume::VolumeSink sink_, Spec spec_, core_crypto::Suite suite_)
      : registry(std::move(registry_)), sink(std::move(sink_)), spec(std::move(spec_)), suite(std::move(suite_)) {}

  registry::Registry registry;
  volume::VolumeSink sink;
  Spec spec;
  core_crypto::Suite suite;
  std::shared_ptr<const core_codec::CodecSet> codecs;
  std::vector<index::Entry> entries;
  std::optional<HiddenState> hidden;
  std::unordered_map<EntryId, ParentInfo> parents;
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
