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
#include "core-crypto/kdf.hpp"
#include "core-crypto/secret.hpp"
#include "core-crypto/suite.hpp"
#include "core-format/constants.hpp"
#include "core-format/index.hpp"
#include "core-format/volume.hpp"
#include "core-format/writer.hpp"
#include "registry/registry.hpp"

namespace core_format::writer {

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

  [[nodiscard]] bool encrypted() const { return subkeys.has_value(); }

  // Writes stream bytes; a failure poisons the writer, since bytes may already be out.
  sys::Result<void, WriteError> write(std::span<const std::uint8_t> bytes);
};

}  // namespace core_format::writer
