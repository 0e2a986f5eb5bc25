#pragma once

// The planning record of one archive entry, whichever format the archive has, and the two maps
// planning and the foreign index build from such records and from entries.

#include "core-format/index.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace core_ops::extract {

using core_format::index::EntryId;

struct EntryBrief {
  std::string name;  // the last component
  std::string path;  // names from the top level down, joined with "/"; empty when unreachable
  EntryId id = 0;
  EntryId parent = 0;  // 0 at the top level
  std::uint64_t size = 0;
  bool is_file = false;
  bool readable = true;  // neither damaged nor in need of a newer version

  friend bool operator==(const EntryBrief&, const EntryBrief&) = default;
};

// Each entry id to its parent id; a later record with the same id wins.
[[nodiscard]] std::unordered_map<EntryId, EntryId> pair_map(std::span<const EntryBrief> records);

// Each entry id to its position, the first entry standing at `first`; a later entry with the
// same id wins.
[[nodiscard]] std::unordered_map<EntryId, std::size_t> positions_by_id(
    std::span<const core_format::index::Entry> entries, std::size_t first);

// The components of a "/"-joined path. Empty components stay: a name the run cannot write is
// refused there, with the entry named.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

}  // namespace core_ops::extract
