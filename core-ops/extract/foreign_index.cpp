#include "core-ops/extract/foreign_index.hpp"

#include "core-fs/path.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace core_ops::extract {
namespace {

using core_format::index::Entry;
using core_format::index::EntryKind;

}  // namespace

ForeignIndex::Built ForeignIndex::build(std::span<const foreign::ForeignItem> listing) {
  EntryId next_id = 1;
  std::unordered_map<std::string, EntryId> folder_ids;  // path prefix → id
  std::unordered_map<EntryId, std::string> path_of;
  std::vector<std::pair<std::size_t, EntryId>> folder_items;  // listing position → own folder
  std::vector<Entry> folders;
  std::vector<std::pair<std::size_t, Entry>> files;
  // Each growth of the list moved every entry made so far: one allocation for the whole listing.
  files.reserve(listing.size());

  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto& item = listing[i];
    if (item.skip) continue;
    // The folder the archive calls "." is the target: it gets no entry of its own.
    if (item.is_dir && core_fs::path::names_root(item.path)) continue;
    const auto parts = path_components(item.path);
    const std::size_t folder_count = item.is_dir ? parts.size() : parts.size() - 1;

    EntryId parent = 0;
    std::string prefix;
    for (std::size_t k = 0; k < folder_count; ++k) {
      if (k > 0) prefix += '/';
      prefix += parts[k];
      if (const auto found = folder_ids.find(prefix); found != folder_ids.end()) {
        parent = found->second;
        continue;
      }
      Entry folder;
      folder.entry_id = next_id;
      folder.parent_id = parent;
      folder.kind = EntryKind::Dir;
      folder.name = std::string(parts[k]);
      // Only the item that makes its own folder gives it a time; an implied folder has none.
      if (item.is_dir && k + 1 == folder_count) folder.mtime = item.mtime;
      folders.push_back(std::move(folder));
      folder_ids.emplace(prefix, next_id);
      path_of.emplace(next_id, prefix);
      parent = next_id;
      ++next_id;
    }

    if (item.is_dir) {
      folder_items.emplace_back(i, parent);
      continue;
    }
    Entry file;
    file.entry_id = next_id;
    file.parent_id = parent;
    file.kind = EntryKind::File;
    file.name = std::string(parts.back());
    file.size = item.size;
    file.mtime = item.mtime;
    path_of.emplace(next_id, item.path);
    files.emplace_back(i, std::move(file));
    ++next_id;
  }

  Built built;
  auto& index = built.index;
  const auto folder_positions = positions_by_id(folders, 0);
  for (const auto& [position, id] : folder_items) {
    if (const auto found = folder_positions.find(id); found != folder_positions.end()) {
      index.positions[position] = found->second;
    }
  }
  index.entries = std::move(folders);
  index.entries.reserve(index.entries.size() + files.size());
  for (auto& [position, file] : files) {
    index.positions[position] = index.entries.size();
    index.entries.push_back(std::move(file));
  }

  index.paths.reserve(index.entries.size());
  built.records.reserve(index.entries.size());
  for (const auto& entry : index.entries) {
    const auto found = path_of.find(entry.entry_id);
    index.paths.push_back(found == path_of.end() ? std::string() : found->second);
    built.records.push_back(EntryBrief{entry.name, index.paths.back(), entry.entry_id, entry.parent_id, entry.size,
                                       entry.kind == EntryKind::File, true});
  }
  return built;
}

}  // namespace core_ops::extract
