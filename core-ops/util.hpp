#pragma once

// Text helpers of reports and front ends: bytes as hexadecimal, sizes for people, lists of
// files.

#include "core-log/catalog.hpp"
#include "sys/hex.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace core_ops::util {

// Lower-case hexadecimal, two digits per byte, no separators; `hex_into` appends to a text.
using sys::hex;
using sys::hex_into;

// "1023 B", "1.5 KB", "1024.0 KB": below 1024 bytes the count; otherwise one rounded decimal
// in the largest binary unit the exact size reaches. Units and the decimal separator are the
// catalogue's.
[[nodiscard]] std::string human(std::uint64_t bytes, const core_log::Catalog& catalog);

// The file names of `paths` (invalid UTF-8 replaced), joined with ", "; past `shown` names the
// list ends in "…", the count being said beside it by the message.
[[nodiscard]] std::string file_names(std::span<const std::filesystem::path> paths, std::size_t shown = 8);

}  // namespace core_ops::util
