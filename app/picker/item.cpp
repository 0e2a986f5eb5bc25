#include "app/picker/item.hpp"

#include "sys/utf8.hpp"

#include <fcntl.h>
#include <span>
#include <sys/stat.h>

namespace app::picker {

std::optional<Item> item_of(const DirEntry& entry) {
  if (entry.name.starts_with('.')) return std::nullopt;
  // Relative to the open folder, following a link at the end: a folder renamed while it is
  // listed still gives the rows of the folder that was opened.
  struct stat status {};
  const std::string name(entry.name);
  if (::fstatat(entry.folder_fd, name.c_str(), &status, 0) != 0) return std::nullopt;
  Item item;
  item.name = sys::utf8::decode_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(entry.name.data()), entry.name.size()));
  item.path = entry.folder / name;
  item.folder = S_ISDIR(status.st_mode);
  item.size = item.folder ? 0 : static_cast<std::uint64_t>(status.st_size);
  return item;
}

}  // namespace app::picker
