/*
 * Builds lookup maps keyed by entry id and splits archive paths, each in one pass over its input.
 */
#include "core-ops/extract/brief.hpp"

namespace core_ops::extract {

std::unordered_map<EntryId, EntryId> pair_map(std::span<const EntryBrief> records) {
  std::unordered_map<EntryId, EntryId> parents;
  parents.reserve(records.size());
  // Assigning through operator[] overwrites an earlier parent; emplace would keep the first.
  for (const auto& record : records) parents[record.id] = record.parent;
  return parents;
}

std::unordered_map<EntryId, std::size_t> positions_by_id(std::span<const core_format::index::Entry> entries,
                                                         std::size_t first) {
  std::unordered_map<EntryId, std::size_t> positions;
  positions.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) positions[entries[i].entry_id] = first + i;
  return positions;
}

// The parts point into the text behind `path`, which must outlive them. "a//b" gives "a", "" and
// "b"; an empty path gives one empty part.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace core_ops::extract
