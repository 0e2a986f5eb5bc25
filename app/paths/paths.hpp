#pragma once
// Paths compared the way a person reads them: "/x//a.kstx", "/x/./a.kstx" and "/x/a.kstx" name the
// same file. Nothing is resolved: ".." and links stay as written, and no file is touched.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::paths {

// The non-empty "/"-separated pieces of a path as written, "." included: "a//b/" gives a, b, and
// "/a/./b" gives a, ., b. An archive's entry paths are split this way.
[[nodiscard]] std::vector<std::string_view> pieces(std::string_view path);

// The components of a path: an absolute path starts with the component "/"; empty components
// (repeated or trailing separators) and "." are left out.
[[nodiscard]] std::vector<std::string_view> components(std::string_view path);

// Whether two paths have equal lists of components.
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

// Whether the list holds a path equal to the given one as a path.
[[nodiscard]] bool contains_path(const std::vector<std::string>& paths, std::string_view path);

// Orders paths by their components, each compared by its bytes, a shorter list first when it
// is the start of the longer one; paths equal as paths are neither less nor greater.
[[nodiscard]] bool less_path(std::string_view a, std::string_view b);

// `less_path` for ordered sets and maps of paths.
struct PathLess {
  [[nodiscard]] bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return less_path(a.native(), b.native());
  }
};

// The path without its last component ("/x/a/" gives "/x", "/x" gives "/"); none for the root,
// an empty path or a single relative component.
[[nodiscard]] std::optional<std::string> parent(std::string_view path);

}  // namespace app::paths
