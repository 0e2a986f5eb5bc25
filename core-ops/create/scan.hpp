#pragma once

// The walk over the sources of a new archive: every folder, file and link below them in a
// fixed order, filtered by the masks, with hard links recognised and unreadable places turned
// into warnings of the plan.

#include "core-fs/settings.hpp"
#include "core-ops/mask.hpp"
#include "core-ops/plan.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace core_ops::create {

// The identity of a file on disk.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

namespace item_kind {
struct Dir {
  friend bool operator==(const Dir&, const Dir&) = default;
};
struct File {
  friend bool operator==(const File&, const File&) = default;
};
struct Hardlink {
  std::size_t first = 0;  // index of the item that holds the content
  friend bool operator==(const Hardlink&, const Hardlink&) = default;
};
struct Symlink {
  std::string target;
  friend bool operator==(const Symlink&, const Symlink&) = default;
};
}  // namespace item_kind

using ItemKind = std::variant<item_kind::Dir, item_kind::File, item_kind::Hardlink, item_kind::Symlink>;

// One thing to store. `parent` and a Hardlink's index always point to earlier items.
struct Item {
  std::optional<std::size_t> parent;  // the folder item this one lies in; none for a source
  std::filesystem::path path;         // on disk
  std::string name;                   // inside the archive, components joined by "/"
  ItemKind kind;
  std::uint64_t size = 0;  // a File's length when scanned; 0 for everything else
  // For File and Hardlink: the file the scan saw, so that the run can tell when another file
  // was put in its place before it is read.
  std::optional<FileId> file_id;
  // The name on disk, bytes that are not UTF-8 shown as "\xHH", when the archive name had to
  // differ from it (settle_names); none when it is the same text.
  std::optional<std::string> renamed_from;
};

// Hashes file identities with a random key per table, so that names on disk cannot be chosen
// to make the table slow.
class FileIdHash {
 public:
  FileIdHash();
  std::size_t operator()(const FileId& id) const;

 private:
  std::array<unsigned char, 16> key_{};
};

// What the scan of one subtree on a helper thread leaves for the walk to settle in order: the
// places it could not read, said by the walk when it reaches them, and its files that have
// other names, matched against the links of the whole walk.
struct SubtreeNotes {
  struct Unreadable {
    std::string shown;  // the place as shown
    std::string name;   // its archive name
    std::string text;   // what the system said
  };
  std::vector<Unreadable> unreadable;
  std::vector<std::size_t> linked;  // the subtree's items that are files with more than one name
};

// Threads a walk may start, beyond its own, to walk subfolders apart, shared by the walks of
// all its subtrees: a helper with no subfolder left to walk gives its place back, and a walk
// that meets subfolders later takes it up.
class WalkHelpers {
 public:
  explicit WalkHelpers(std::size_t count) : free_(count) {}
  // Takes up to `wanted` places; returns how many it got.
  [[nodiscard]] std::size_t take(std::size_t wanted);
  void give_back(std::size_t count);

 private:
  std::atomic<std::size_t> free_;
};

// The state of one scan over all sources of a creation.
struct Scanner {
  Scanner(Masks masks_in, std::vector<std::filesystem::path> skip_in, plan::PlanCtx& ctx_in)
      : masks(std::move(masks_in)), skip(std::move(skip_in)), ctx(&ctx_in) {}

  Masks masks;
  std::vector<Item> items;
  std::vector<std::filesystem::path> skip;  // never taken: the archive being written
  // Files never taken whatever name they are reached by: the archive set being replaced.
  std::vector<FileId> skip_ids;
  std::unordered_map<FileId, std::size_t, FileIdHash> links;  // first item of a linked file
  plan::PlanCtx* ctx;
  std::uint64_t total = 0;  // sum of the items' sizes, saturating
  // Threads that read the status of the entries of a long folder listing at once, and that
  // walk the subfolders of a folder at once; the walk then takes what they found in order, as
  // it would have found it itself. 1: one after another.
  std::size_t threads = 1;
  // Set while the scanner walks one subtree for another on a helper thread: problems and hard
  // links are noted here instead of said and matched.
  SubtreeNotes* notes = nullptr;
  // The spare threads of the walk while it lasts (`scan` sets them up when `threads` > 1).
  WalkHelpers* helpers = nullptr;
};

// Scans `path` and everything below it into the scanner under the archive name `name`.
void scan(Scanner& scanner, const std::filesystem::path& path, const std::string& name,
          std::optional<std::size_t> parent);

// Gives every item its archive name: the stored form of its disk name (UTF-8 in normalization
// form C, broken bytes replaced), made distinct by the rename pattern when an earlier item of
// the same folder (or, for sources, another source) already has that name, so that no two
// entries of one folder meet in one name. Items whose name changed on the way (bytes that are
// not UTF-8, or a number added) get `renamed_from`.
void settle_names(std::vector<Item>& items, const core_fs::FsSettings& settings);

// The last component of an item's archive name.
[[nodiscard]] std::string_view final_name(const Item& item);

// A link target as stored: UTF-8 with bad sequences replaced, backslashes turned into "/".
[[nodiscard]] std::string link_text(std::string_view target);

}  // namespace core_ops::create
