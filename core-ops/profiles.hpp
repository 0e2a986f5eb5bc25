#pragma once

// The user's own creation profiles, kept beside the built-in ones in profiles.toml in the
// configuration folder. Loading is lenient (a broken file is no profiles, an invalid profile is
// dropped); changes go through checks that answer with message keys; saving replaces the file
// as a whole and reports every failure.

#include "core-ops/error.hpp"
#include "registry/defaults/creation.hpp"
#include "registry/messages.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace core_ops::profiles {

// The message keys of refused names and changes; they carry no arguments.
inline constexpr std::string_view kNameEmpty = "profile.name_empty";
inline constexpr std::string_view kNameLong = "profile.name_long";
inline constexpr std::string_view kNameTaken = "profile.name_taken";
inline constexpr std::string_view kFull = "profile.full";
inline constexpr std::string_view kInternal = "ops.internal";

// The text without Unicode white space at either end.
[[nodiscard]] std::string_view trim_name(std::string_view name);
// Profile names are equal when their trimmed, fully lower-cased forms are the same bytes.
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);

struct UserProfile {
  std::string name;
  std::string mode;               // an enabled mode of [modes.*]
  std::uint8_t recovery_pct = 0;  // one of [recovery].presets_pct
  std::string volume;             // a key of [volumes.presets]
  bool password = false;
  bool hidden = false;
  bool index_copy = false;

  // The settings' profile record with every field set: unlike a built-in profile, a user
  // profile leaves nothing to the section defaults.
  [[nodiscard]] registry::defaults::Profile to_profile() const;

  friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

// A save that failed: the file it was meant for and the system's reason.
struct SaveError {
  std::filesystem::path path;
  std::error_code error;

  // "{path}: {system text}".
  [[nodiscard]] std::string display() const;
  // What a front end shows: "error.target_unavailable" with the path.
  static constexpr std::string_view kMsgId = "error.target_unavailable";
  [[nodiscard]] std::vector<registry::messages::Arg> msg_args() const;
  [[nodiscard]] std::string render(const registry::Messages& messages) const;
  // The same as an operation error, whose notice a front end shows like any failed run's.
  [[nodiscard]] OpError to_op_error() const { return OpError::target_unavailable(path, error); }

  friend bool operator==(const SaveError&, const SaveError&) = default;
};

template <class T>
using Refusal = sys::Result<T, std::string_view>;  // the error is a message key

class UserProfiles {
 public:
  // profiles.toml in the configuration folder; none when the layout has no such folder.
  [[nodiscard]] static std::optional<std::filesystem::path> path(const registry::Registry& registry);
  // No path, or a file that cannot be read as UTF-8 text, gives no profiles.
  [[nodiscard]] static UserProfiles load(const std::optional<std::filesystem::path>& path,
                                         const registry::Registry& registry);
  // A document that is not the file's layout gives no profiles at all; a profile that names
  // unknown choices, or whose name is refused, is dropped; profiles past the limit are dropped.
  [[nodiscard]] static UserProfiles parse(std::string_view text, const registry::Registry& registry);

  // The file text, every table with its seven keys; none when a text is not UTF-8 and so cannot
  // be written as TOML.
  [[nodiscard]] std::optional<std::string> to_toml() const;
  // Replaces the file; on failure the former file keeps its bytes.
  [[nodiscard]] sys::Result<void, SaveError> save(const std::filesystem::path& path) const;

  // The trimmed name, or the key of the first failing check. A name equal to the list's
  // profile named `current` is not taken (saving a profile under its own name).
  [[nodiscard]] Refusal<std::string> check_name(std::string_view proposed, const registry::Registry& registry,
                                                std::optional<std::string_view> current) const;

  // The first profile whose name equals `name`, if any.
  [[nodiscard]] const UserProfile* get(std::string_view name) const;
  // Replaces the profile named `current` in place, or appends; the stored name is trimmed.
  [[nodiscard]] Refusal<void> put(std::optional<std::string_view> current, UserProfile profile,
                                  const registry::Registry& registry);
  // Removes every profile with an equal name; true when one was removed.
  bool remove(std::string_view name);

  [[nodiscard]] const std::vector<UserProfile>& list() const { return list_; }

  friend bool operator==(const UserProfiles&, const UserProfiles&) = default;

 private:
  std::vector<UserProfile> list_;
};

}  // namespace core_ops::profiles

namespace core_ops {
using profiles::UserProfile;
using profiles::UserProfiles;
}  // namespace core_ops
