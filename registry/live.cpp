/*
 * Gathers the machine's figures into a record, then answers free-space, file-system and offset
 * questions on demand. Both path questions first reduce the path to its nearest existing folder,
 * so they also work for a target that has yet to be created. A folder with a NUL byte is turned
 * away before it reaches the machine. A file-system answer goes from the type name to the profile
 * that lists it, else to the profile called default. The machine pointer must be set before a path
 * question is asked.
 */
#include "registry/live.hpp"

#include "registry/text.hpp"

#include <unicode/unistr.h>

namespace registry {
namespace {

// System calls take C strings, which end at the first NUL: "/a\0b" would be measured as "/a".
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// The round trip through UTF-16 puts U+FFFD in place of ill-formed bytes; valid UTF-8 comes back
// unchanged.
std::string replace_invalid(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUTF8String(out);
  return out;
}

}  // namespace

namespace live {

sys::Result<std::filesystem::path, Error> nearest_dir(const std::filesystem::path& path) {
  if (path.empty()) return sys::fail(Error{std::make_error_code(std::errc::invalid_argument), {}});
  std::filesystem::path absolute;
  if (path.is_relative()) {
    std::error_code error;
    absolute = std::filesystem::current_path(error);
    if (error) return sys::fail(Error{error, {}});
  }
  // An absolute path starts with the piece "/", which replaces the empty start. Pieces ".." are
  // kept, since cancelling them as text could give the wrong folder behind a symbolic link.
  for (const auto& piece : path) {
    if (piece == ".") continue;
    if (piece.empty()) continue;  // a trailing slash
    absolute /= piece;
  }
  // Climbs one component at a time: /no/such/place, /no/such, /no, then /. The root is its own
  // parent, which ends the loop. A folder that cannot be examined counts as absent and is passed
  // over.
  for (std::filesystem::path current = absolute;; current = current.parent_path()) {
    std::error_code ignored;
    if (std::filesystem::is_directory(current, ignored)) return current;
    if (current == current.parent_path()) break;
  }
  return sys::fail(Error{std::make_error_code(std::errc::no_such_file_or_directory),
                         "немає жодної наявної теки на шляху " + path.string()});
}

}  // namespace live

Live Live::measure(std::shared_ptr<const Machine> machine,
                   std::map<std::string, defaults::FsProfile> profiles, dirs::Layout layout) {
  Live live;
  live.layout = std::move(layout);
  live.cores = machine->cores().value_or(1);
  if (const auto memory = machine->memory()) {
    live.ram_total = memory->total;
    live.ram_free = memory->available;
  }
  live.fs_profiles = std::move(profiles);
  // Moved last, because cores and memory are read through this pointer above.
  live.machine = std::move(machine);
  return live;
}

Live Live::fixed(std::uint64_t cores, std::uint64_t ram_total, std::uint64_t ram_free,
                 std::map<std::string, defaults::FsProfile> profiles) {
  Live live;
  live.utc_fixed = 0;
  live.cores = cores;
  live.ram_total = ram_total;
  live.ram_free = ram_free;
  live.fs_profiles = std::move(profiles);
  live.machine = std::make_shared<LinuxMachine>();
  return live;
}

std::int64_t Live::utc_offset(std::int64_t t) const {
  if (utc_fixed) return *utc_fixed;
  return machine->utc_offset(t).value_or(0);
}

sys::Result<std::uint64_t, live::Error> Live::disk_free(const std::filesystem::path& path) const {
  auto folder = live::nearest_dir(path);
  if (!folder) return sys::fail(std::move(folder).error());
  if (has_nul(*folder))
    return sys::fail(live::Error{std::make_error_code(std::errc::invalid_argument), "NUL у шляху"});
  auto free = machine->free_bytes(*folder);
  if (!free) return sys::fail(live::Error{free.error(), {}});
  return *free;
}

FsCaps Live::fs_caps(const std::filesystem::path& path) const {
  FsCaps caps;
  // A failure here is not reported: the type stays empty and the fallback profile decides.
  if (auto folder = live::nearest_dir(path); folder && !has_nul(*folder)) {
    if (auto name = machine->fs_type_name(*folder)) caps.fs_type = replace_invalid(*name);
  }
  // Only the reading is lowered, so names in the profiles have to be in lower case to match. The
  // caller still gets the system's own spelling.
  const std::string wanted = text::lower(caps.fs_type);
  const defaults::FsProfile* chosen = nullptr;
  std::string id;
  // The map is ordered by id, so when two profiles list the same name the lower id wins.
  for (const auto& [profile_id, profile] : fs_profiles) {
    for (const std::string& name : profile.names) {
      if (!wanted.empty() && name == wanted) {
        chosen = &profile;
        id = profile_id;
        break;
      }
    }
    if (chosen != nullptr) break;
  }
  if (chosen == nullptr) {
    const auto fallback = fs_profiles.find("default");
    if (fallback == fs_profiles.end()) return caps;
    chosen = &fallback->second;
    id = "default";
  }
  caps.profile_id = id;
  // Zero in a profile means no limit and must not reach the caller as a limit of 0 bytes.
  if (chosen->max_file_size.bytes != 0) caps.max_file_size = chosen->max_file_size.bytes;
  caps.xattr = chosen->xattr;
  caps.ads = chosen->ads;
  caps.hardlinks = chosen->hardlinks;
  caps.symlinks = chosen->symlinks;
  caps.case_sensitive = chosen->case_sensitive;
  return caps;
}

}  // namespace registry
