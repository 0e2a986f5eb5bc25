#pragma once

// One row of the in-app file picker, built from one entry of a folder as the system enumerates
// it. Hidden names are never offered, and a link counts as what it points to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app::picker {

struct Item {
  std::string name;             // the entry's name as UTF-8, ill-formed bytes shown as U+FFFD
  std::filesystem::path path;   // the folder joined with the entry's name, bytes kept as they are
  std::uint64_t size = 0;       // the file's length; 0 for a folder
  bool folder = false;          // a folder once links are followed

  friend bool operator==(const Item&, const Item&) = default;
};

// One entry of a folder being enumerated: the folder, open, its path, and the entry's name as
// the system gives it.
struct DirEntry {
  int folder_fd;
  const std::filesystem::path& folder;
  std::string_view name;
};

// The row of an entry: none for a name that begins with "." and for an entry whose status
// cannot be read once links are followed (a dangling link, a name gone meanwhile, no access).
[[nodiscard]] std::optional<Item> item_of(const DirEntry& entry);

}  // namespace app::picker
