#pragma once

// The window model's only way to the file system. The model never opens a file or a folder
// itself: every question goes through the probe it was given, so the model is tested against
// a fake (app/probe/fake.hpp) and the shell hands it the real one (app/probe/system.hpp).
// Every answer is quick: nothing here waits on a pipe or a device.

#include "app/picker/item.hpp"
#include "sys/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app::probe {

// What a path is once links are followed.
struct Stat {
  bool regular = false;
  bool folder = false;
  std::uint64_t size = 0;  // the length of a regular file; 0 otherwise

  friend bool operator==(const Stat&, const Stat&) = default;
};

// The id in an own archive's header, the key of its saved password.
using ArchiveId = std::array<std::uint8_t, 16>;

// A folder's rows, or the system's text of why it cannot be listed.
using Listing = sys::Result<std::vector<picker::Item>, std::string>;

class Probe {
 public:
  virtual ~Probe() = default;

  // None when nothing can be read at the path (missing, a dangling link, no access).
  [[nodiscard]] virtual std::optional<Stat> stat(const std::filesystem::path& path) const = 0;
  // Whether opening the archive asks for a password; false when it cannot be read.
  [[nodiscard]] virtual bool needs_password(const std::filesystem::path& path) const = 0;
  // None for anything but a readable own archive.
  [[nodiscard]] virtual std::optional<ArchiveId> archive_id(const std::filesystem::path& path) const = 0;
  // The foreign format the file's signature shows; none for an own archive, an unknown or an
  // unreadable file.
  [[nodiscard]] virtual std::optional<std::string> foreign_format(const std::filesystem::path& path) const = 0;
  // Up to `n` bytes from the start of a regular file (fewer when it is shorter); none when it
  // cannot be opened or is no regular file.
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> head(const std::filesystem::path& path,
                                                                      std::size_t n) const = 0;
  // The folder's rows (`picker::item_of`) in the order the system enumerates them.
  [[nodiscard]] virtual Listing list(const std::filesystem::path& folder) const = 0;

 protected:
  Probe() = default;
  Probe(const Probe&) = default;
  Probe& operator=(const Probe&) = default;
};

}  // namespace app::probe
