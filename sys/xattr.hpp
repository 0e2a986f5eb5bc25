#pragma once

// Extended attributes of Linux. Names are bytes without a NUL; values are arbitrary bytes.
// Path forms never follow a symbolic link at the end of the path.

#include "sys/io.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

using Bytes = std::vector<std::uint8_t>;

// The attribute that records where a file was downloaded from (the freedesktop convention);
// files unpacked from a marked archive carry it on.
inline constexpr std::string_view kOriginXattr = "user.xdg.origin.url";

// Namespaces whose attributes carry privileges or kernel state (file capabilities, security
// labels, POSIX ACLs, trusted data): never written from untrusted input.
[[nodiscard]] bool is_privileged_xattr(std::string_view name);

// Names in the order the kernel lists them.
[[nodiscard]] IoResult<std::vector<std::string>> list_xattrs(int fd);
[[nodiscard]] IoResult<std::vector<std::string>> list_xattrs(const std::filesystem::path& path);

[[nodiscard]] IoResult<Bytes> get_xattr(int fd, const std::string& name);
[[nodiscard]] IoResult<Bytes> get_xattr(const std::filesystem::path& path, const std::string& name);

// Creates the attribute or replaces its value. A name holding a NUL is refused with EINVAL.
[[nodiscard]] IoResult<void> set_xattr(int fd, std::string_view name, const Bytes& value);

}  // namespace sys
