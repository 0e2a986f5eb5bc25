#pragma once

// Fetching the index of an opened archive from its stream: bounded before anything is read,
// then checked layer by layer (stored hash, seals, zstd frame, plain hash, records), so damage
// is reported at the earliest layer that can see it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core-crypto/kdf.hpp"
#include "core-crypto/suite.hpp"
#include "core-format/constants.hpp"
#include "core-format/error.hpp"
#include "core-format/index.hpp"
#include "core-format/io.hpp"
#include "core-format/plain_index.hpp"
#include "core-format/trailer.hpp"
#include "sys/result.hpp"

namespace core_format {

// `len` bytes at `offset` of the stream, refused above `limit` before anything is allocated;
// a range past the stream's end is damage of `region`.
sys::Result<std::vector<std::uint8_t>, FormatError> read_region(const ReadAt& stream, std::uint64_t offset,
                                                                std::uint64_t len, std::uint64_t limit,
                                                                Region region);

}  // namespace core_format

namespace core_format::index_load {

struct IndexSource {
  const ReadAt& stream;
  const Trailer& trailer;
  std::span<const std::uint8_t> archive_id;
  const core_crypto::Suite& suite;
  const core_crypto::Subkeys* keys;  // none: the archive is not encrypted
  std::uint64_t end = 0;             // where the trailer begins; no index byte may reach it
  const index::IndexContext& context;
};

// The index stored at `offset` (the trailer's index_off, or its index_copy_off).
sys::Result<index::Index, OpenError> load_index(const IndexSource& source, std::uint64_t offset);

// The index at index_off, else its copy; with the copy, the first failure's text as a warning.
// Kept in the form asked for: decoded whole in `index`, or as its plain bytes in `plain`.
struct LoadedIndex {
  index::Index index;
  std::optional<index::PlainIndex> plain;
  std::optional<std::string> primary_failure;
};
sys::Result<LoadedIndex, OpenError> load_index_or_copy(const IndexSource& source,
                                                       index::IndexForm form = index::IndexForm::Table);

}  // namespace core_format::index_load
