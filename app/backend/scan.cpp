/*
 * Walks a folder tree with an explicit stack and hashes a file block by block. The walk lists
 * folders through dir_paths and pushes their children, so deep trees use heap rather than call
 * stack. Both loops ask the optional stop callback at the start of a round, before they touch the
 * next entry or block.
 */
#include "app/backend/scan.hpp"

#include "core-crypto/sodium.hpp"
#include "sys/checked.hpp"
#include "sys/hex.hpp"
#include "sys/stream.hpp"
#include "sys/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace app::backend {

namespace {

// Hashing reads this much per call: few system calls, and still small beside the file cache.
constexpr std::size_t kHashBlock = std::size_t{1} << 20;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::optional<std::vector<std::filesystem::path>> dir_paths(const std::filesystem::path& folder) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    // Without this skip the walk would enter the same folder again through "." and climb out of
    // the root through "..".
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    paths.push_back(folder / name);
  }
  return paths;
}

Scan scan(const std::filesystem::path& root, const std::function<bool()>& stop) {
  Scan counted;
  std::vector<std::filesystem::path> stack{root};
  while (!stack.empty()) {
    if (stop && stop()) break;
    const std::filesystem::path path = std::move(stack.back());
    stack.pop_back();
    struct stat status {};
    // An entry can vanish between its listing and this call; it is then skipped uncounted.
    if (::lstat(path.c_str(), &status) != 0) continue;
    if (!S_ISDIR(status.st_mode)) {
      ++counted.files;
      counted.bytes = sys::checked::saturating_add(counted.bytes, static_cast<std::uint64_t>(status.st_size));
      continue;
    }
    // The root is the stack's only first entry, and links are never followed back to it.
    ++counted.dirs;
    auto children = dir_paths(path);
    if (!children) continue;
    for (auto& child : *children) stack.push_back(std::move(child));
  }
  return counted;
}

std::optional<std::string> sha256_file(const std::filesystem::path& path, const std::function<bool()>& stop) {
  sys::UniqueFd fd(sys::retry_on_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) return std::nullopt;
  auto hash = core_crypto::sodium::Sha256::create();
  if (!hash) return std::nullopt;
  sys::FdReader reader(std::move(fd));
  const auto block = std::make_unique<std::uint8_t[]>(kHashBlock);
  const std::span<std::uint8_t> buffer(block.get(), kHashBlock);
  for (;;) {
    if (stop && stop()) return std::nullopt;
    const auto got = reader.read(buffer);
    // No value means a read error, zero means the end of the file. A folder opens read-only
    // without error and fails here.
    if (!got) return std::nullopt;
    if (*got == 0) break;
    // A read may fill only part of the buffer; the rest still holds bytes of earlier rounds.
    hash->update(buffer.first(*got));
  }
  const auto digest = hash->finalize();
  return sys::hex(digest);
}

}  // namespace app::backend
