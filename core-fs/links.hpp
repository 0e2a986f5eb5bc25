#pragma once

// Whether a symbolic link's target, read from the link's own folder, stays inside the
// extraction root, decided from text alone.
//
// A ".." is accepted only as a leading run no longer than the depth of the link's folder; a
// ".." after a name is refused. A name in a target may itself be a link written earlier, so
// "x/../../y" could climb out through x even though the text seems to stay inside. With the
// leading-run rule every accepted link resolves beneath the root whatever other links exist,
// provided links are created at their own place (never written through another link): each
// target first climbs to a real ancestor folder, then only descends.

#include "core-fs/path.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace core_fs {

// The value of [links].symlinks.
enum class SymlinkPolicy : std::uint8_t { RelativeInside, Skip };

struct LinkReject {
  enum class Kind : std::uint8_t { Disabled = 0, Absolute = 1, Escape = 2, Invalid = 3 };

  Kind kind = Kind::Invalid;

  [[nodiscard]] std::string display() const;
  friend bool operator==(const LinkReject&, const LinkReject&) = default;
};

namespace links {

// The cleaned target (no empty or "." pieces, no leading or trailing separator) to write as the
// link's content, or why the link must be skipped.
[[nodiscard]] sys::Result<std::filesystem::path, LinkReject> check_symlink(const RelPath& link,
                                                                           std::string_view target,
                                                                           SymlinkPolicy policy);

}  // namespace links
}  // namespace core_fs
