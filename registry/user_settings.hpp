#pragma once

// The user's settings file at start. A program loads the registry of the embedded tables first
// (for its command line and its errors), then once more with the user's settings; most users
// have no settings file, and then the second load would read the same tables to the same end.

#include "registry/registry.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace registry {

// The whole file; none when it does not exist; the reason when it cannot be read or is not UTF-8.
[[nodiscard]] sys::Result<std::optional<std::string>, std::string> read_settings_text(
    const std::filesystem::path& path);

// `Registry::load_from(settings, input)` when a settings file exists (or cannot be read: its
// error); none when there is none, and the registry of `input` alone stands.
[[nodiscard]] sys::Result<std::optional<Registry>, RegistryError> load_if_settings(
    const std::optional<std::filesystem::path>& settings, LoadInput input);
// The same over the embedded tables, as `Registry::load(settings)` reads them.
[[nodiscard]] sys::Result<std::optional<Registry>, RegistryError> load_if_settings(
    const std::optional<std::filesystem::path>& settings);

}  // namespace registry
