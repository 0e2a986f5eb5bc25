#pragma once

// A foreign listing seen as an index of entries with ids and parents, the shape extraction works
// on: one folder entry per distinct folder path, named in the listing or only implied by a
// deeper item, and one file entry per listed file. Items the listing marks as not to be written
// (links, devices and the like, unsafe paths) get no entry.

#include "core-format/index.hpp"
#include "core-ops/extract/brief.hpp"
#include "core-ops/foreign.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace core_ops::extract {

struct ForeignIndex {
  // Folder entries in the order they were made, then file entries in listing order.
  std::vector<core_format::index::Entry> entries;
  // One per entry: the folder's path, or the file item's whole path.
  std::vector<std::string> paths;
  // Listing position → entry position, for every listed folder or file that has an entry.
  std::unordered_map<std::size_t, std::size_t> positions;

  struct Built;
  // Never fails: names are checked when the run writes them.
  [[nodiscard]] static Built build(std::span<const foreign::ForeignItem> listing);

  friend bool operator==(const ForeignIndex&, const ForeignIndex&) = default;
};

struct ForeignIndex::Built {
  ForeignIndex index;
  std::vector<EntryBrief> records;  // one per entry, in entry order
};

}  // namespace core_ops::extract
