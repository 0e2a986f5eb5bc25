/*
 * Keeps a list on disk of one run's temporary paths and deletes the files named by lists whose run
 * has died. Adding paths builds NUL-ended records, which append writes under the mutex, creating
 * the list on first use. A sweep collects the folder's lists, skips those still locked, and
 * unlinks the matching paths and then each list. The folder's lock covers creating and sweeping;
 * the list's lock lasts as long as the run's object holds the file open.
 */
#include "core-ops/files/temporaries.hpp"

#include "core-log/dirs.hpp"
#include "registry/registry.hpp"
#include "sys/io.hpp"
#include "sys/lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>

namespace core_ops::files {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kListSuffix = ".temporaries";
constexpr mode_t kListMode = 0600;
constexpr std::size_t kListBlock = 64 * 1024;

// The undo folder opened and locked: list files are created and swept only under it, so a
// sweep never takes a list a starting run has created but not locked yet.
sys::UniqueFd lock_folder(const fs::path& undo_dir) {
  sys::UniqueFd folder(sys::retry_on_eintr(
      [&] { return ::open(undo_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder || !sys::lock_exclusive(folder.get())) return {};
  return folder;
}

bool write_record(int fd, std::string_view rest) {
  while (!rest.empty()) {
    const ssize_t n = sys::retry_on_eintr([&] { return ::write(fd, rest.data(), rest.size()); });
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_list(int fd) {
  std::string text;
  std::array<char, kListBlock> block{};
  for (;;) {
    const ssize_t n = sys::retry_on_eintr([&] { return ::read(fd, block.data(), block.size()); });
    if (n < 0) return std::nullopt;
    // An empty list gives an empty string, and sweep_list goes on to delete it; nullopt means a
    // read error, which leaves the list for a later sweep.
    if (n == 0) return text;
    text.append(block.data(), static_cast<std::size_t>(n));
  }
}

// Every temporary name of a run is hidden and carries its operation id; a listed path that is
// not such a name is never removed, whatever the list says.
bool temporary_of(const fs::path& path, std::string_view op_id) {
  const std::string name = path.filename().native();
  return name.size() > 1 && name.front() == '.' && name.find(op_id) != std::string::npos;
}

void sweep_list(const fs::path& list, std::string_view op_id, Swept& swept) {
  sys::UniqueFd fd(sys::retry_on_eintr([&] { return ::open(list.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!fd) return;
  auto taken = sys::try_lock_exclusive(fd.get());
  if (!taken || !*taken) return;  // its run is alive
  const auto text = read_list(fd.get());
  if (!text) return;
  for (std::size_t start = 0; start < text->size();) {
    // A last record without its NUL still counts: in "/o/.a\0/o/.b" the first end is 5, the second
    // find gives npos, cut to the size 11, and start becomes 12, which ends the loop.
    const std::size_t end = std::min(text->find('\0', start), text->size());
    const fs::path path(text->substr(start, end - start));
    start = end + 1;
    if (path.empty() || !temporary_of(path, op_id)) continue;
    if (::unlink(path.c_str()) == 0) {
      swept.removed.push_back(path);
    } else if (errno != ENOENT) {
      swept.failures.push_back(registry::display_path(path) + ": " + sys::last_error().message());
    }
  }
  ::unlink(list.c_str());
}

}  // namespace

std::shared_ptr<Temporaries> Temporaries::open(const std::optional<fs::path>& undo_dir, std::string_view op_id) {
  return std::shared_ptr<Temporaries>(new Temporaries(undo_dir, std::string(op_id)));
}

// Members are destroyed after this body, so the list's name is gone before list_ closes and gives
// up its lock.
Temporaries::~Temporaries() {
  if (!list_ || !undo_dir_) return;
  ::unlink((*undo_dir_ / (op_id_ + std::string(kListSuffix))).c_str());
  // A folder made only for the list goes with it, unless something else came to live in it.
  if (made_folder_) ::rmdir(undo_dir_->c_str());
}

bool Temporaries::ensure_open() {
  if (list_) return true;
  if (given_up_ || !undo_dir_ || op_id_.empty()) return false;
  // Set ahead so that every early return below leaves it set and later adds do not retry; only
  // full success clears it.
  given_up_ = true;
  struct stat folder_status {};
  // Asked before create_folders, after which the folder exists either way.
  const bool had_folder = ::stat(undo_dir_->c_str(), &folder_status) == 0;
  if (core_log::dirs::create_folders(*undo_dir_)) return false;
  made_folder_ = !had_folder;
  const auto folder = lock_folder(*undo_dir_);
  if (!folder) return false;
  const auto path = *undo_dir_ / (op_id_ + std::string(kListSuffix));
  // O_EXCL makes an existing list of the same id a failure, so two runs never write into one file.
  sys::UniqueFd list(sys::retry_on_eintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kListMode);
  }));
  if (!list) return false;
  // An unlocked list would look like a dead run's to a sweep, so it is removed at once.
  if (!sys::lock_exclusive(list.get())) {
    ::unlink(path.c_str());
    return false;
  }
  list_ = std::move(list);
  given_up_ = false;
  return true;
}

void Temporaries::add(const fs::path& temporary) { add(std::span(&temporary, 1)); }

void Temporaries::add(std::span<const fs::path> temporaries) {
  std::string records;
  for (const auto& temporary : temporaries) {
    records += temporary.native();
    records.push_back('\0');
  }
  append(records);
}

void Temporaries::add_names(const fs::path& folder, std::span<const std::string> names) {
  std::string prefix = folder.native();
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::string records;
  records.reserve(names.size() * (prefix.size() + 48));
  for (const auto& name : names) {
    records += prefix;
    records += name;
    records.push_back('\0');
  }
  append(records);
}

void Temporaries::append(std::string_view records) {
  // Held over the whole write, so records of two threads cannot mix even when write_record needs
  // several calls. After a failure the records already written stay listed.
  const std::lock_guard lock(mutex_);
  if (given_up_ || !ensure_open()) return;
  if (!write_record(list_.get(), records)) given_up_ = true;
}

Swept sweep_leftovers(const fs::path& undo_dir) {
  Swept swept;
  std::error_code error;
  if (!fs::is_directory(undo_dir, error)) return swept;
  const auto folder = lock_folder(undo_dir);
  if (!folder) return swept;
  // Gathered first, since sweep_list unlinks entries of the folder being walked.
  std::vector<fs::path> lists;
  for (fs::directory_iterator it(undo_dir, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().native();
    // The suffix has 12 characters; a file named just that has an empty id, which temporary_of
    // would find in every hidden name.
    if (name.size() <= kListSuffix.size() || !name.ends_with(kListSuffix)) continue;
    std::error_code type_error;
    // A symbolic link is not followed, so it is never taken as a list.
    if (it->symlink_status(type_error).type() == fs::file_type::regular) lists.push_back(it->path());
  }
  for (const auto& list : lists) {
    const std::string name = list.filename().native();
    sweep_list(list, std::string_view(name).substr(0, name.size() - kListSuffix.size()), swept);
  }
  return swept;
}

}  // namespace core_ops::files
