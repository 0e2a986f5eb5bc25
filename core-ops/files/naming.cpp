/*
 * Derives all names of a volume set from the archive path, the extension and the tag. with_ext()
 * splits the path once into folder and stem, and the other methods only join these parts, without
 * looking at the disk.
 */
#include "core-ops/files/naming.hpp"

#include "core-format/volume.hpp"
#include "sys/utf8.hpp"

#include <span>

namespace core_ops::files {

namespace {

std::string lossy(const std::string& bytes) {
  return sys::utf8::decode_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

VolumeNaming VolumeNaming::with_ext(const std::filesystem::path& archive_path, std::string_view ext,
                                    std::string_view tag) {
  VolumeNaming naming;
  naming.archive_path = archive_path;
  const std::string name = archive_path.has_filename() ? lossy(archive_path.filename().native()) : std::string();
  const std::string suffix = "." + std::string(ext);
  // "photos.kstx" with "kstx" gives "photos". A name that is nothing but the suffix, ".kstx", is
  // kept whole, so the stem does not become empty.
  naming.stem = name.size() > suffix.size() && name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size())
                                                                      : name;
  naming.dir = archive_path.parent_path();
  naming.ext = std::string(ext);
  naming.tag = std::string(tag);
  return naming;
}

std::filesystem::path VolumeNaming::final_path(std::uint32_t index, const registry::Registry& registry) const {
  if (!numbered) return archive_path;
  return dir / core_format::volume::volume_file_name(stem, index, registry);
}

std::filesystem::path VolumeNaming::temp_path(std::uint32_t index) const {
  // Index 0 of photos.kstx gives ".photos.<tag>.0.kstx", unpadded. It lies in the archive's own
  // folder, so a plain rename can give it its final name.
  return dir / ("." + stem + "." + tag + "." + std::to_string(index) + "." + ext);
}

std::filesystem::path VolumeNaming::temp_extra(std::string_view kind, std::uint64_t number) const {
  return dir / ("." + stem + "." + tag + "." + std::string(kind) + std::to_string(number) + ".tmp");
}

}  // namespace core_ops::files
