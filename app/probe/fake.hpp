#pragma once

// A probe over a made-up file system, for tests of the window model: folders and files are
// added by path (folders above them appear by themselves), paths are compared as paths, and a
// folder lists its entries in the order they were added.

#include "app/paths/paths.hpp"
#include "app/probe/probe.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace app::probe {

class Fake final : public Probe {
 public:
  struct Entry {
    Stat stat;
    bool needs_password = false;
    std::optional<ArchiveId> archive_id;
    std::optional<std::string> foreign_format;
    std::vector<std::uint8_t> head;  // the file's first bytes
  };

  // The entry, to set its answers; valid until the next entry is added.
  Entry& add_folder(const std::filesystem::path& path) { return add(path, Stat{false, true, 0}); }
  Entry& add_file(const std::filesystem::path& path, std::uint64_t size = 0) {
    return add(path, Stat{true, false, size});
  }
  // Listing the folder fails with this text, as a folder without access does.
  void fail_list(const std::filesystem::path& folder, std::string text) { list_errors_[key(folder)] = std::move(text); }

  [[nodiscard]] std::optional<Stat> stat(const std::filesystem::path& path) const override {
    const Entry* entry = find(path);
    return entry ? std::optional(entry->stat) : std::nullopt;
  }
  [[nodiscard]] bool needs_password(const std::filesystem::path& path) const override {
    const Entry* entry = find(path);
    return entry != nullptr && entry->needs_password;
  }
  [[nodiscard]] std::optional<ArchiveId> archive_id(const std::filesystem::path& path) const override {
    const Entry* entry = find(path);
    return entry ? entry->archive_id : std::nullopt;
  }
  [[nodiscard]] std::optional<std::string> foreign_format(const std::filesystem::path& path) const override {
    const Entry* entry = find(path);
    return entry ? entry->foreign_format : std::nullopt;
  }
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> head(const std::filesystem::path& path,
                                                              std::size_t n) const override {
    const Entry* entry = find(path);
    if (entry == nullptr || !entry->stat.regular) return std::nullopt;
    return std::vector<std::uint8_t>(entry->head.begin(),
                                     entry->head.begin() + static_cast<std::ptrdiff_t>(std::min(n, entry->head.size())));
  }
  [[nodiscard]] Listing list(const std::filesystem::path& folder) const override {
    const std::string wanted = key(folder);
    if (const auto failed = list_errors_.find(wanted); failed != list_errors_.end()) return sys::fail(failed->second);
    const Entry* entry = find(folder);
    if (entry == nullptr) return sys::fail(std::string("No such file or directory"));
    if (!entry->stat.folder) return sys::fail(std::string("Not a directory"));
    std::vector<picker::Item> rows;
    for (const auto& [path, child] : entries_) {
      if (paths::parent(path) != wanted) continue;
      const std::string name(paths::components(path).back());
      if (name.starts_with('.')) continue;  // as picker::item_of leaves hidden names out
      rows.push_back(picker::Item{name, folder / name, child.stat.folder ? 0 : child.stat.size, child.stat.folder});
    }
    return rows;
  }

 private:
  // One spelling per path: its components joined by "/".
  static std::string key(const std::filesystem::path& path) {
    std::string out;
    for (const std::string_view part : paths::components(path.native())) {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    return out;
  }

  Entry& add(const std::filesystem::path& path, Stat stat) {
    if (const auto above = paths::parent(path.native()); above && find(*above) == nullptr) add_folder(*above);
    const std::string wanted = key(path);
    for (auto& [existing, entry] : entries_) {
      if (existing == wanted) {
        entry.stat = stat;
        return entry;
      }
    }
    return entries_.emplace_back(wanted, Entry{stat, false, std::nullopt, std::nullopt, {}}).second;
  }

  [[nodiscard]] const Entry* find(const std::filesystem::path& path) const {
    const std::string wanted = key(path);
    for (const auto& [existing, entry] : entries_) {
      if (existing == wanted) return &entry;
    }
    return nullptr;
  }

  std::vector<std::pair<std::string, Entry>> entries_;  // in the order they were added
  std::map<std::string, std::string> list_errors_;
};

}  // namespace app::probe
