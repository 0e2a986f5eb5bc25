#include "core-ops/create/scan.hpp"

#include "core-crypto/sodium.hpp"
#include "core-fs/collision.hpp"
#include "core-fs/error.hpp"
#include "core-fs/names.hpp"
#include "registry/text.hpp"
#include "sys/unique_fd.hpp"
#include "sys/utf8.hpp"
#include "sys/checked.hpp"
#include "sys/interleaved.hpp"

#include <sodium/crypto_shorthash.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <cerrno>
#include <random>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core_ops::create {
namespace {

std::string lossy(std::string_view bytes) {
  return sys::utf8::decode_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The final component as text; empty when the path has none.
std::string final_component(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name == ".." ? std::string() : lossy(name);
}

// The status of a place without following a final link, or the error reading it gave.
struct PlaceStatus {
  struct stat status {};
  int error = 0;
};

PlaceStatus status_at(int dir_fd, const char* at) {
  PlaceStatus out;
  if (::fstatat(dir_fd, at, &out.status, AT_SYMLINK_NOFOLLOW) != 0) out.error = errno;
  return out;
}

// Where a place is looked up: a folder already opened and the entry's name in it, or (for a
// source) the path itself; with its status when that was read beforehand.
struct Place {
  int dir_fd = AT_FDCWD;
  std::string at;  // the entry's name under dir_fd, or the whole path
  const PlaceStatus* status = nullptr;
};

// Listings this long have their entries' status read on several threads at once.
constexpr std::size_t kParallelListing = 64;

// The status of every entry of an open folder, read on `threads` threads in interleaved turns.
std::vector<PlaceStatus> statuses_of(int dir_fd, const std::vector<std::string>& names, std::size_t threads) {
  std::vector<PlaceStatus> out(names.size());
  sys::for_each_interleaved(names.size(), threads, [&](std::size_t i) { out[i] = status_at(dir_fd, names[i].c_str()); });
  return out;
}

void say_unavailable(plan::PlanCtx& ctx, const SubtreeNotes::Unreadable& place) {
  ctx.issue(plan::IssueLevel::Warn, FailKind::Failed, "error.target_unavailable", {{"path", place.shown}},
            place.name, place.text);
}

void unavailable(Scanner& scanner, const std::filesystem::path& path, const std::string& name,
                 std::string_view operation, int errnum) {
  const std::string shown = lossy(path.string());
  SubtreeNotes::Unreadable place{
      shown, name,
      core_fs::FsError::io(shown, std::string(operation), std::error_code(errnum, std::generic_category()))
          .display()};
  if (scanner.notes != nullptr) {
    scanner.notes->unreadable.push_back(std::move(place));
    return;
  }
  say_unavailable(*scanner.ctx, place);
}

using sys::checked::saturating_add;

// The names in an open folder, in byte order; entries that cannot be read are left out.
std::vector<std::string> sorted_entries(int dir_fd) {
  std::vector<std::string> names;
  // The stream takes its own descriptor so the folder stays open for the entries' lookups.
  const int listing_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return names;
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    ::close(listing_fd);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    names.emplace_back(entry_name);
  }
  ::closedir(dir);
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::string read_link(const Place& place) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(place.dir_fd, place.at.c_str(), buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Room for `more` items at once, growing as push_back would: a folder of many entries then
// moves the items walked so far once, not once for every doubling its entries would bring.
void make_room(std::vector<Item>& items, std::size_t more) {
  const std::size_t wanted = items.size() + more;
  if (wanted > items.capacity()) items.reserve(std::max(wanted, 2 * items.capacity()));
}

bool skipped_id(const Scanner& scanner, const struct stat& status) {
  const FileId id{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  return std::find(scanner.skip_ids.begin(), scanner.skip_ids.end(), id) != scanner.skip_ids.end();
}

// The path and name are taken by value: a file's are moved into its item, not copied.
void scan_place(Scanner& scanner, const Place& place, std::filesystem::path path, std::string name,
                std::optional<std::size_t> parent);

// One subfolder walked apart from the rest, and what the walk takes of it.
struct Subtree {
  SubtreeNotes notes;
  std::vector<Item> items;  // parents within the subtree; its own folder has none
  std::uint64_t total = 0;  // of its files with one name
  bool done = false;
};

// Takes a subtree walked apart into the walk, as if the walk had just walked it: its items
// follow those of the walk under the folder item `parent`. The walk of the whole says its
// problems now and matches its files with other names against the links met so far; the walk
// of a subtree has no say in either and passes them on, in order, to the walk above it.
void take_in(Scanner& scanner, Subtree& subtree, std::size_t parent) {
  const std::size_t offset = scanner.items.size();
  for (auto& item : subtree.items) item.parent = item.parent ? *item.parent + offset : parent;
  scanner.total = saturating_add(scanner.total, subtree.total);
  if (scanner.notes != nullptr) {
    auto& unreadable = scanner.notes->unreadable;
    unreadable.insert(unreadable.end(), std::make_move_iterator(subtree.notes.unreadable.begin()),
                      std::make_move_iterator(subtree.notes.unreadable.end()));
    for (const std::size_t i : subtree.notes.linked) scanner.notes->linked.push_back(offset + i);
  } else {
    for (const auto& place : subtree.notes.unreadable) say_unavailable(*scanner.ctx, place);
    for (const std::size_t i : subtree.notes.linked) {
      Item& item = subtree.items[i];
      if (const auto found = scanner.links.find(*item.file_id); found != scanner.links.end()) {
        item.kind = item_kind::Hardlink{found->second};
        item.size = 0;
      } else {
        scanner.links.emplace(*item.file_id, offset + i);
        scanner.total = saturating_add(scanner.total, item.size);
      }
    }
  }
  scanner.items.insert(scanner.items.end(), std::make_move_iterator(subtree.items.begin()),
                       std::make_move_iterator(subtree.items.end()));
}

// Walks the subfolders `folders` (indices into `entries`) of an open folder on helper threads,
// each into a scanner of its own, while this thread takes the entries in order: the entries
// between them as it meets them, each subfolder no helper has started by walking it itself
// (straight into its own items, with nothing to take in afterwards), and each subfolder a
// helper walked once it is done. The items, their order and what is said of them are those
// of a walk on one thread. Helpers are taken from the walk's spare threads whenever unclaimed
// subfolders remain, so a subtree far larger than its siblings gets the threads they are done
// with instead of being walked by one alone.
void scan_apart(Scanner& scanner, int dir_fd, const std::vector<std::string>& entries,
                const std::vector<PlaceStatus>& statuses, const std::vector<std::size_t>& folders,
                const std::filesystem::path& path, const std::string& name, std::size_t index) {
  std::vector<Subtree> subtrees(folders.size());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable walked;
  const auto walk = [&](std::size_t j) {
    const std::size_t k = folders[j];
    Scanner apart(scanner.masks, scanner.skip, *scanner.ctx);
    apart.skip_ids = scanner.skip_ids;
    apart.notes = &subtrees[j].notes;
    apart.helpers = scanner.helpers;
    // Threads left over when there are fewer subfolders than threads read the status of the
    // long listings inside them, as the walk itself would.
    apart.threads = std::max<std::size_t>(scanner.threads / folders.size(), 1);
    scan_place(apart, Place{dir_fd, entries[k], &statuses[k]}, path / entries[k], name + "/" + lossy(entries[k]),
               std::nullopt);
    const std::lock_guard lock(mutex);
    subtrees[j].items = std::move(apart.items);
    subtrees[j].total = apart.total;
    subtrees[j].done = true;
    walked.notify_all();
  };
  WalkHelpers& spare = *scanner.helpers;
  const auto help = [&] {
    for (std::size_t j = next.fetch_add(1); j < folders.size(); j = next.fetch_add(1)) walk(j);
    spare.give_back(1);
  };
  std::vector<std::jthread> helpers;
  // Starts helpers for the subfolders from `first` on that none has claimed, as far as spare
  // threads allow.
  const auto add_helpers = [&](std::size_t first) {
    const std::size_t unclaimed = folders.size() - std::min(folders.size(), std::max(next.load(), first));
    for (std::size_t got = spare.take(unclaimed); got != 0; --got) {
      try {
        helpers.emplace_back(help);
      } catch (const std::system_error&) {
        spare.give_back(got);  // the platform refused a thread: this one walks what the others do not
        return;
      }
    }
  };
  std::size_t j = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Place place{dir_fd, entries[k], &statuses[k]};
    if (j < folders.size() && folders[j] == k) {
      add_helpers(j + 1);
      // Every subfolder before this one was claimed: `next` is this one's or past it.
      if (std::size_t claimed = j; next.compare_exchange_strong(claimed, j + 1)) {
        scan_place(scanner, place, path / entries[k], name + "/" + lossy(entries[k]), index);
      } else {
        std::size_t walked_items = 0;
        {
          std::unique_lock lock(mutex);
          walked.wait(lock, [&] { return subtrees[j].done; });
          // Room for every subtree walked by now at once: the items taken in so far then
          // move to a larger place once, not at every doubling the subtrees would bring.
          for (std::size_t i = j; i < folders.size(); ++i) {
            if (subtrees[i].done) walked_items += subtrees[i].items.size();
          }
        }
        make_room(scanner.items, walked_items);
        take_in(scanner, subtrees[j], index);
        subtrees[j] = Subtree{};
      }
      ++j;
      continue;
    }
    scan_place(scanner, place, path / entries[k], name + "/" + lossy(entries[k]), index);
  }
}

void scan_folder(Scanner& scanner, const Place& place, const std::filesystem::path& path,
                 const std::string& name, std::size_t index) {
  // Never through a link: a folder swapped for a link after its status was read fails here.
  const sys::UniqueFd dir(
      ::openat(place.dir_fd, place.at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    unavailable(scanner, path, name, "open", errno);
    return;
  }
  const auto entries = sorted_entries(dir.get());
  make_room(scanner.items, entries.size());
  const bool apart = scanner.helpers != nullptr;
  std::vector<PlaceStatus> statuses;
  if (scanner.threads > 1 && entries.size() >= kParallelListing) {
    statuses = statuses_of(dir.get(), entries, scanner.threads);
  } else if (apart) {
    statuses = statuses_of(dir.get(), entries, 1);  // to know the subfolders beforehand
  }
  std::vector<std::size_t> folders;
  if (apart) {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (statuses[k].error == 0 && S_ISDIR(statuses[k].status.st_mode)) folders.push_back(k);
    }
  }
  if (folders.size() >= 2) {
    scan_apart(scanner, dir.get(), entries, statuses, folders, path, name, index);
    return;
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& entry = entries[k];
    scan_place(scanner, Place{dir.get(), entry, statuses.empty() ? nullptr : &statuses[k]}, path / entry,
               name + "/" + lossy(entry), index);
  }
}

void scan_file(Scanner& scanner, const struct stat& status, std::filesystem::path path, std::string name,
               std::optional<std::size_t> parent) {
  const FileId id{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  const bool linked = status.st_nlink > 1;
  const std::size_t index = scanner.items.size();
  Item item{parent, std::move(path), std::move(name), item_kind::File{}, 0, id, std::nullopt};
  if (linked && scanner.notes != nullptr) {
    // Matched against the links of the whole walk when the subtree is taken in.
    scanner.notes->linked.push_back(index);
    item.size = static_cast<std::uint64_t>(status.st_size);
    scanner.items.push_back(std::move(item));
    return;
  }
  if (linked) {
    if (const auto found = scanner.links.find(id); found != scanner.links.end()) {
      item.kind = item_kind::Hardlink{found->second};
      scanner.items.push_back(std::move(item));
      return;
    }
    scanner.links.emplace(id, index);
  }
  item.size = static_cast<std::uint64_t>(status.st_size);
  scanner.total = saturating_add(scanner.total, item.size);
  scanner.items.push_back(std::move(item));
}

bool skipped(const Scanner& scanner, const std::filesystem::path& path) {
  return std::any_of(scanner.skip.begin(), scanner.skip.end(),
                     [&](const std::filesystem::path& skip) { return skip == path; });
}

void scan_place(Scanner& scanner, const Place& place, std::filesystem::path path, std::string name,
                std::optional<std::size_t> parent) {
  if (skipped(scanner, path)) return;
  if (scanner.masks.matches(final_component(path), name)) return;
  const PlaceStatus read = place.status != nullptr ? *place.status : status_at(place.dir_fd, place.at.c_str());
  if (read.error != 0) {
    unavailable(scanner, path, name, "stat", read.error);
    return;
  }
  const struct stat& status = read.status;
  switch (status.st_mode & S_IFMT) {
    case S_IFDIR: {
      const std::size_t index = scanner.items.size();
      scanner.items.push_back(Item{parent, path, name, item_kind::Dir{}, 0, std::nullopt, std::nullopt});
      scan_folder(scanner, place, path, name, index);
      return;
    }
    case S_IFREG:
      if (skipped_id(scanner, status)) return;
      scan_file(scanner, status, std::move(path), std::move(name), parent);
      return;
    case S_IFLNK:
      scanner.items.push_back(Item{parent, std::move(path), std::move(name), item_kind::Symlink{link_text(read_link(place))},
                                   0, std::nullopt, std::nullopt});
      return;
    default:
      return;  // devices, sockets and pipes are not stored
  }
}

}  // namespace

FileIdHash::FileIdHash() {
  static_assert(sizeof(key_) == crypto_shorthash_KEYBYTES);
  if (!core_crypto::sodium::random_fill(std::span(key_.data(), key_.size()))) {
    // Without libsodium the table still works; the key then comes from the system's generator.
    std::random_device device;
    for (auto& byte : key_) byte = static_cast<unsigned char>(device());
  }
}

std::size_t FileIdHash::operator()(const FileId& id) const {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(id.device >> (8 * i));
    bytes[8 + i] = static_cast<unsigned char>(id.inode >> (8 * i));
  }
  std::array<unsigned char, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), bytes.data(), bytes.size(), key_.data());
  std::size_t hash = 0;
  for (std::size_t i = 0; i < sizeof(hash); ++i) hash |= static_cast<std::size_t>(out[i]) << (8 * i);
  return hash;
}

std::size_t WalkHelpers::take(std::size_t wanted) {
  std::size_t free = free_.load();
  while (free != 0 && wanted != 0) {
    const std::size_t got = std::min(free, wanted);
    if (free_.compare_exchange_weak(free, free - got)) return got;
  }
  return 0;
}

void WalkHelpers::give_back(std::size_t count) { free_.fetch_add(count); }

void scan(Scanner& scanner, const std::filesystem::path& path, const std::string& name,
          std::optional<std::size_t> parent) {
  if (scanner.threads <= 1 || scanner.helpers != nullptr) {
    scan_place(scanner, Place{AT_FDCWD, path.string()}, path, name, parent);
    return;
  }
  WalkHelpers helpers(scanner.threads - 1);
  scanner.helpers = &helpers;
  try {
    scan_place(scanner, Place{AT_FDCWD, path.string()}, path, name, parent);
  } catch (...) {
    scanner.helpers = nullptr;
    throw;
  }
  scanner.helpers = nullptr;
}

std::string_view final_name(const Item& item) {
  const std::string_view name = item.name;
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

void settle_names(std::vector<Item>& items, const core_fs::FsSettings& settings) {
  // The names taken in each folder, keyed by the folder's item; sources share the top.
  std::unordered_map<std::size_t, std::unordered_set<std::string>> taken;
  constexpr std::size_t kTop = std::numeric_limits<std::size_t>::max();
  for (auto& item : items) {
    // A source named by a path with no final name (".") keeps the scan's name.
    const std::string disk = item.parent || item.path.has_filename() ? item.path.filename().string()
                                                                     : std::string(final_name(item));
    const auto stored = core_fs::names::archive_name(disk);
    auto& names = taken[item.parent.value_or(kTop)];
    std::string chosen = stored.name;
    const bool is_dir = std::holds_alternative<item_kind::Dir>(item.kind);
    const std::uint32_t last = std::max<std::uint32_t>(settings.names.rename_max, 2);
    for (std::uint32_t n = 2; names.count(chosen) != 0 && n <= last; ++n) {
      chosen = core_fs::collision::rename_candidate(stored.name, n, is_dir, settings);
    }
    if (stored.raw || chosen != stored.name) {
      const std::string quoted = registry::text::quoted_bytes(disk);
      item.renamed_from = quoted.substr(1, quoted.size() - 2);
    }
    names.insert(chosen);
    item.name = item.parent ? items[*item.parent].name + "/" + chosen : chosen;
  }
}

std::string link_text(std::string_view target) {
  std::string text = lossy(target);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace core_ops::create
