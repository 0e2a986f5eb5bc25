#include "app/backend/entry_folders.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace app::backend {

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// A folder of exactly 0700 (the process's mask may only have narrowed what mkdir gave); an
// existing one is narrowed too. Something else at the place is an error.
sys::IoResult<void> private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return sys::fail(sys::last_error());
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return sys::fail(sys::last_error());
  if (!S_ISDIR(status.st_mode)) return sys::fail(sys::error_of(ENOTDIR));
  if ((status.st_mode & 07777) != kPrivateFolder && ::chmod(folder.c_str(), kPrivateFolder) != 0)
    return sys::fail(sys::last_error());
  return {};
}

// The process id of an entry folder's name "<pid>-<n>"; none for any other name.
std::optional<std::int64_t> owner_of(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  std::int64_t pid = 0;
  const auto* end = name.data() + dash;
  if (const auto [at, error] = std::from_chars(name.data(), end, pid); error != std::errc() || at != end || pid <= 0)
    return std::nullopt;
  std::uint64_t n = 0;
  const auto* last = name.data() + name.size();
  if (const auto [at, error] = std::from_chars(end + 1, last, n); error != std::errc() || at != last)
    return std::nullopt;
  return pid;
}

template <class Doomed>
void remove_entry_folders(const std::filesystem::path& preview, Doomed doomed) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(preview, error)) {
    const auto owner = owner_of(entry.path().filename().native());
    if (owner && doomed(*owner)) remove_quietly(entry.path());
  }
}

}  // namespace

bool process_alive(std::int64_t pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::string entry_folder_name(std::int64_t pid, std::uint64_t n) {
  return std::to_string(pid) + "-" + std::to_string(n);
}

sys::IoResult<void> make_entry_folder(const std::filesystem::path& folder) {
  const auto preview = folder.parent_path();
  std::error_code error;
  if (preview.has_parent_path()) std::filesystem::create_directories(preview.parent_path(), error);
  if (error) return sys::fail(error);
  if (auto made = private_folder(preview); !made) return made;
  struct stat status {};
  if (::lstat(folder.c_str(), &status) == 0) remove_quietly(folder);
  if (::mkdir(folder.c_str(), kPrivateFolder) != 0) return sys::fail(sys::last_error());
  return private_folder(folder);
}

void make_private(const std::filesystem::path& folder) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat status {};
    const auto& path = it->path();
    if (::lstat(path.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) {
      (void)::chmod(path.c_str(), kPrivateFolder);
    } else if (S_ISREG(status.st_mode)) {
      (void)::chmod(path.c_str(), kPrivateFile);
    }
  }
}

void remove_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void remove_own_folders(const std::filesystem::path& preview, std::int64_t pid) {
  remove_entry_folders(preview, [pid](std::int64_t owner) { return owner == pid; });
}

void sweep_dead_folders(const std::filesystem::path& preview, std::int64_t pid, const ProcessAlive& alive) {
  remove_entry_folders(preview, [&](std::int64_t owner) { return owner == pid || !alive(owner); });
}

}  // namespace app::backend
