#pragma once
// Application bundles as the installation sees them: the identifier and short version of their
// property list, the bundle of an identifier inside a folder (an attached disk image or an
// unpacked archive), and the checks a new bundle must pass before it is staged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/apply/commands.hpp"
#include "core-log/oplog.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

namespace app::apply {

// The string element that follows the first "<key>key</key>" of an XML property list, with
// the five XML entities undone; none when the key is missing, is followed by anything but a
// string element, or the string is not closed. Later occurrences of the key are never read.
[[nodiscard]] std::optional<std::string> plist_value(std::string_view plist, std::string_view key);

struct BundleInfo {
  std::optional<std::string> id;
  std::optional<std::string> version;

  friend bool operator==(const BundleInfo&, const BundleInfo&) = default;
};

// The identifier and short version of a bundle's property list ("Contents/Info.plist" with the
// defaults); an unreadable file gives neither.
[[nodiscard]] BundleInfo bundle_info(const registry::Registry& registry, const std::filesystem::path& bundle);

// The running bundle's identifier; without one the installation cannot tell its own
// replacement, so it is an error "update.mismatch" and `Fail::Apply`.
[[nodiscard]] sys::Result<std::string, Fail> own_id(const registry::Registry& registry,
                                                    const std::filesystem::path& bundle, core_log::OpLog& log);

// The first folder with the bundle extension directly in `folder`, in path order, whose
// identifier is `id`; none when there is none or the folder cannot be listed.
[[nodiscard]] std::optional<std::filesystem::path> find_bundle(const registry::Registry& registry,
                                                               const std::filesystem::path& folder,
                                                               std::string_view id);

// The bundle has identifier `id`, short version exactly `version` and the three programs, and
// the system's signature check (when this system has one) accepts it. Each failure is logged.
[[nodiscard]] sys::Result<void, Fail> check_bundle(const registry::Registry& registry,
                                                   const std::filesystem::path& bundle, std::string_view id,
                                                   std::string_view version, const registry::EnvLookup& env,
                                                   core_log::OpLog& log);

}  // namespace app::apply
