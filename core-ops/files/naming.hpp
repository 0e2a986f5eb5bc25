#pragma once

// The names of one volume set being written: hidden temporary names while the run works, the
// final names once it commits.

#include "core-ops/files/created.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace registry {
class Registry;
}

namespace core_ops::files {

struct VolumeNaming {
  std::filesystem::path archive_path;  // as the user asked for it
  std::string stem;                    // file name without "." + ext (UTF-8, invalid bytes replaced)
  std::filesystem::path dir;           // empty for a bare file name
  std::string ext;
  std::string tag;              // makes temporary names unique: the run's operation id
  bool numbered = false;        // volumes take numbered final names
  bool always_numbered = false;  // a set of one volume keeps its numbered name

  // Both flags off.
  [[nodiscard]] static VolumeNaming with_ext(const std::filesystem::path& archive_path, std::string_view ext,
                                             std::string_view tag);

  // "photos.001.kstx" in `dir` when numbered, else the archive path itself.
  [[nodiscard]] std::filesystem::path final_path(std::uint32_t index, const registry::Registry& registry) const;
  // ".photos.<tag>.<index>.<ext>" in `dir`.
  [[nodiscard]] std::filesystem::path temp_path(std::uint32_t index) const;
  // ".photos.<tag>.<kind><number>.tmp" in `dir`.
  [[nodiscard]] std::filesystem::path temp_extra(std::string_view kind, std::uint64_t number) const;
};

}  // namespace core_ops::files
