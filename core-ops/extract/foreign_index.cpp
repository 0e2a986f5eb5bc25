#include "core-ops/extract/foreign_index.hpp"

#include "core-fs/path.hpp"
#include "sys/huge_pages.hpp"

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
  std::unordered_map<EntryId, std::string> folder_paths;
  std::vector<std::pair<std::size_t, EntryId>> folder_items;  // listing position → own folder
  // The folders' list becomes the index's, files appended: room for as many entries as the
  // listing names is kept from the start (pages are touched only as entries fill them), so that
  // neither list is moved as it grows. Only folders the listing does not name can outgrow it.
  std::vector<Entry> folders;
  folders.reserve(listing.size());
  sys::advise_huge_pages(folders.data(), folders.capacity() * sizeof(Entry));
  // A listed file until the folders are all known. Its entry is made then, in its place: an
  // entry is large, and each one moved (or the pages of a list of them first touched) cost more
  // than the rest of the build.
  struct File {
    std::size_t position;
    EntryId id;
    EntryId parent;
    std::string_view name;  // in the listing's path
  };
  std::vector<File> files;
  files.reserve(listing.size());
  // The folder part of the last file's path, with its "/", and the folder's id: an archive lists
  // a folder's files one after another, and a file in the same folder as the one before needs no
  // look at its folders.
  std::optional<std::string_view> last_folder;
  EntryId last_parent = 0;

  for (std::size_t i = 0; i < listing.size(); ++i) {
    const auto& item = listing[i];
    if (item.skip) continue;
    // The folder the archive calls "." is the target: it gets no entry of its own.
    if (item.is_dir && core_fs::path::names_root(item.path)) continue;
    if (!item.is_dir && last_folder) {
      const std::string_view path = item.path;
      const std::size_t slash = path.rfind('/');
      const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
      if (folder == *last_folder) {
        files.push_back(File{i, next_id, last_parent, path.substr(slash + 1)});
        ++next_id;
        continue;
      }
    }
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
      folder_paths.emplace(next_id, prefix);
      parent = next_id;
      ++next_id;
    }

    if (item.is_dir) {
      folder_items.emplace_back(i, parent);
      continue;
    }
    files.push_back(File{i, next_id, parent, parts.back()});
    ++next_id;
    const std::string_view path = item.path;
    last_folder = path.substr(0, path.size() - parts.back().size());
    last_parent = parent;
  }

  Built built;
  auto& index = built.index;
  index.positions.reserve(folder_items.size() + files.size());
  const auto folder_positions = positions_by_id(folders, 0);
  for (const auto& [position, id] : folder_items) {
    if (const auto found = folder_positions.find(id); found != folder_positions.end()) {
      index.positions[position] = found->second;
    }
  }
  const std::size_t folder_count = folders.size();
  index.entries = std::move(folders);
  if (index.entries.capacity() < folder_count + files.size()) {
    index.entries.reserve(folder_count + files.size());
    sys::advise_huge_pages(index.entries.data(), index.entries.capacity() * sizeof(Entry));
  }
  index.paths.reserve(folder_count + files.size());
  for (const auto& entry : index.entries) {
    const auto found = folder_paths.find(entry.entry_id);
    index.paths.push_back(found == folder_paths.end() ? std::string() : found->second);
  }
  for (const auto& file : files) {
    const auto& item = listing[file.position];
    index.positions[file.position] = index.entries.size();
    Entry& entry = index.entries.emplace_back();
    entry.entry_id = file.id;
    entry.parent_id = file.parent;
    entry.kind = EntryKind::File;
    entry.name = std::string(file.name);
    entry.size = item.size;
    entry.mtime = item.mtime;
    index.paths.push_back(item.path);
  }

  built.records.reserve(index.entries.size());
  for (std::size_t i = 0; i < index.entries.size(); ++i) {
    const auto& entry = index.entries[i];
    built.records.push_back(EntryBrief{entry.name, index.paths[i], entry.entry_id, entry.parent_id, entry.size,
                                       entry.kind == EntryKind::File, true});
  }
  return built;
}

}  // namespace core_ops::extract
