/*
 * Makes private folders named "<pid>-<n>" for copies that are handed over, and later decides which
 * of them to delete. hand_over writes a record beside the copy; clear_entry_folder compares the
 * two, deletes an unchanged folder and otherwise returns the copy's path. remove_own_folders
 * clears without marking, so a changed copy it leaves is reported by a later sweep_dead_folders,
 * which renames the record so that further clearing passes the folder by. The state lives on disk,
 * in names and records, and so carries over from one process to the next.
 */
#include "app/backend/entry_folders.hpp"

#include "sys/unique_fd.hpp"
#include "sys/stream.hpp"
#include "sys/whole_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <span>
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
  // lstat looks at the link itself, so a symbolic link to a folder fails with ENOTDIR.
  if (::lstat(folder.c_str(), &status) != 0) return sys::fail(sys::last_error());
  if (!S_ISDIR(status.st_mode)) return sys::fail(sys::error_of(ENOTDIR));
  // The mask takes in the set-id and sticky bits, so a folder of 02700 is set to 0700 too.
  if ((status.st_mode & 07777) != kPrivateFolder && ::chmod(folder.c_str(), kPrivateFolder) != 0)
    return sys::fail(sys::last_error());
  return {};
}

// The process id of an entry folder's name "<pid>-<n>"; none for any other name.
std::optional<std::int64_t> owner_of(std::string_view name) {
  // "123-4" gives 123, while "-4", "123-", "0-4" and "12-3-4" give none: both numbers must fill
  // their side of the first dash.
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

// Beside a handed-over copy in its entry folder: the copy's name, size and modification time
// when it was handed over. Renamed to the kept name once the folder is the user's.
constexpr const char* kHandedName = ".kestrix-opened";
constexpr const char* kKeptName = ".kestrix-kept";
constexpr mode_t kReadOnlyFile = 0400;

struct Handed {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

std::int64_t mtime_of(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

// "<size> <mtime ns> <name>"; none when the record is unreadable.
std::optional<Handed> read_handed(const std::filesystem::path& record) {
  const auto text = sys::read_whole_file(record);
  if (!text) return std::nullopt;
  const std::string& t = *text;
  Handed handed;
  const char* at = t.data();
  const char* end = t.data() + t.size();
  auto parsed = std::from_chars(at, end, handed.size);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ' ') return std::nullopt;
  parsed = std::from_chars(parsed.ptr + 1, end, handed.mtime_ns);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ' ') return std::nullopt;
  // The name comes last and takes the rest, so spaces in it survive: "5 2000000000 my notes.txt"
  // gives size 5 and the name "my notes.txt".
  handed.name.assign(parsed.ptr + 1, end);
  // The name is joined to the folder's path, so it must not lead out of the folder or mean the
  // folder itself.
  if (handed.name.empty() || handed.name.find('/') != std::string::npos || handed.name == "." || handed.name == "..")
    return std::nullopt;
  return handed;
}

// The handed-over copy of `folder` when it changed since; none when nothing was handed over,
// the copy is gone or it is as it was. An unreadable record counts as a change: better a folder
// too many than an edit lost.
std::optional<std::filesystem::path> changed_copy(const std::filesystem::path& folder) {
  const auto record = folder / kHandedName;
  struct stat status {};
  if (::lstat(record.c_str(), &status) != 0) return std::nullopt;
  const auto handed = read_handed(record);
  if (!handed) return folder;
  const auto copy = folder / handed->name;
  if (::lstat(copy.c_str(), &status) != 0) return std::nullopt;
  if (static_cast<std::uint64_t>(status.st_size) == handed->size && mtime_of(status) == handed->mtime_ns)
    return std::nullopt;
  return copy;
}

bool kept_before(const std::filesystem::path& folder) {
  struct stat status {};
  return ::lstat((folder / kKeptName).c_str(), &status) == 0;
}

// Clears the folders whose process id `doomed` picks and returns the changed copies left behind.
// Names not of the entry form are passed over; a preview folder that can't be opened gives an
// empty list.
template <class Doomed>
std::vector<std::filesystem::path> clear_entry_folders(const std::filesystem::path& preview, bool keep, Doomed doomed) {
  std::vector<std::filesystem::path> kept;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(preview, error)) {
    const auto owner = owner_of(entry.path().filename().native());
    if (!owner || !doomed(*owner)) continue;
    if (auto copy = clear_entry_folder(entry.path(), keep)) kept.push_back(std::move(*copy));
  }
  return kept;
}

}  // namespace

bool process_alive(std::int64_t pid) {
  // Signal 0 sends nothing and only checks the target; EPERM means the process exists but may not
  // be signalled. Ids of 0 and below would address process groups.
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
  // A leftover of the same name is removed first, because mkdir must create the folder itself here
  // and an existing one is an error.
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
    // A folder is entered only at the next increment, so one that came without read permission is
    // 0700 by then. A symbolic link matches neither branch.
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

void hand_over(const std::filesystem::path& copy) {
  struct stat status {};
  if (::lstat(copy.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (copy.filename() == kHandedName || copy.filename() == kKeptName) return;
  (void)::chmod(copy.c_str(), kReadOnlyFile);
  if (::lstat(copy.c_str(), &status) != 0) return;
  const std::string record = std::to_string(status.st_size) + " " + std::to_string(mtime_of(status)) + " " +
                             copy.filename().string();
  // O_EXCL keeps the first record: handing the same copy over again does not replace the size and
  // time it is compared with.
  const sys::UniqueFd fd(::open((copy.parent_path() / kHandedName).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateFile));
  if (!fd.valid()) return;
  (void)sys::write_all_to(
      fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
}

std::optional<std::filesystem::path> clear_entry_folder(const std::filesystem::path& folder, bool keep) {
  // This must come first. A kept folder has no record under the handed name, so changed_copy would
  // find nothing and the folder would be removed with the user's edit.
  if (kept_before(folder)) return std::nullopt;
  auto copy = changed_copy(folder);
  if (!copy) {
    remove_quietly(folder);
    return std::nullopt;
  }
  // Without `keep` the record stays under its name, and the next clearing examines the folder
  // again.
  if (keep) (void)::rename((folder / kHandedName).c_str(), (folder / kKeptName).c_str());
  return copy;
}

std::vector<std::filesystem::path> clear_preview(const std::filesystem::path& preview) {
  std::vector<std::filesystem::path> kept;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(preview, error)) {
    struct stat status {};
    // Names and owners don't matter here: even the folder of a living process is examined. A link
    // to a folder goes to the other branch and is removed as a link.
    if (::lstat(entry.path().c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      if (auto copy = clear_entry_folder(entry.path(), true)) kept.push_back(std::move(*copy));
    } else {
      remove_quietly(entry.path());
    }
  }
  return kept;
}

void remove_own_folders(const std::filesystem::path& preview, std::int64_t pid) {
  (void)clear_entry_folders(preview, false, [pid](std::int64_t owner) { return owner == pid; });
}

std::vector<std::filesystem::path> sweep_dead_folders(const std::filesystem::path& preview, std::int64_t pid,
                                                      const ProcessAlive& alive) {
  // A folder with this process's own id counts as dead, as if left by an earlier process with the
  // same id, so the sweep belongs before this process makes folders of its own.
  return clear_entry_folders(preview, true, [&](std::int64_t owner) { return owner == pid || !alive(owner); });
}

}  // namespace app::backend
