#pragma once
// Two small services of the command threads: counting what the compression wizard is about to
// pack, and the SHA-256 of an archive file for the archive view. Both return values and never
// fail: what cannot be read is left out or gives no checksum.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app::backend {

struct Scan {
  std::uint64_t files = 0;  // everything that is not a folder, links included (not followed)
  std::uint64_t dirs = 0;   // every folder reached, the root included
  std::uint64_t bytes = 0;  // sizes of the counted files as the file system gives them; saturating

  friend bool operator==(const Scan&, const Scan&) = default;
};

// Depth first, without following symbolic links: a link to a folder is one file of the link's
// own size, and a cycle cannot occur. A folder that cannot be listed counts as one folder with
// nothing inside; a root that cannot be read gives zeros. Once `stop` answers true the scan ends
// with what it counted so far.
[[nodiscard]] Scan scan(const std::filesystem::path& root, const std::function<bool()>& stop = {});

// The paths of the folder's entries in the order the system lists them; none when the folder
// cannot be opened. An error partway ends the listing with what was read.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> dir_paths(const std::filesystem::path& folder);

// 64 lower-case hexadecimal digits, or none when the file cannot be opened or read (a folder
// included). Reads in large blocks; a read a signal interrupted is repeated. Once `stop` answers
// true the reading ends without a checksum.
[[nodiscard]] std::optional<std::string> sha256_file(const std::filesystem::path& path,
                                                     const std::function<bool()>& stop = {});

}  // namespace app::backend
