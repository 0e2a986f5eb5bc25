#pragma once

// One opened folder under which every path of an operation is resolved. No path handed to a
// Root can name anything outside the folder: "..", absolute paths and symbolic links that lead
// out are refused (EXDEV or ELOOP), and nothing at the end of a path is followed.
//
// Paths are relative texts with "/" between components ("a/b/c"); empty components, "." and
// ".." are refused before the kernel sees them. The kernel's confined lookup (openat2 with
// RESOLVE_BENEATH) resolves the folders on the way; where it is refused (older kernels,
// seccomp filters), a walk one component at a time that refuses every symbolic link does.
// A walking root asks the kernel to refuse every link in one lookup where it can: a folder k
// levels down then costs one call instead of k, which matters to a tree hundreds deep whose
// every level is looked up in turn.

#include "sys/io.hpp"
#include "sys/status.hpp"
#include "sys/times.hpp"
#include "sys/unique_fd.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sys {

class Root {
 public:
  enum class Resolver : std::uint8_t {
    Kernel,  // openat2: symbolic links on the way are followed while they stay inside
    Walk,    // any symbolic link on the way is refused: by the kernel in one lookup where it
             // can, else one component at a time (O_PATH|O_NOFOLLOW each)
    Steps,   // as Walk, always one component at a time: what a system without the kernel's
             // lookup gets, selectable so that it stays tested everywhere
  };

  // Opens `folder`, a path of any length (one the kernel refuses whole is opened piece by
  // piece), and picks the kernel's lookup when it is available.
  [[nodiscard]] static IoResult<Root> open(const std::filesystem::path& folder);
  // The same with the lookup chosen by the caller (the walk is what older systems get).
  [[nodiscard]] static IoResult<Root> open(const std::filesystem::path& folder, Resolver resolver);

  // The same folder again, looked up the other way: a caller that must not pass through any
  // link on the way takes a walking copy of a kernel root.
  [[nodiscard]] IoResult<Root> with_resolver(Resolver resolver) const;
  // The folder `rel` below this one (empty: this one) as a root of its own, with the same
  // lookup: a caller working on several names of one folder resolves the folder once, and
  // keeps working in it even if its path is changed meanwhile.
  [[nodiscard]] IoResult<Root> folder(std::string_view rel) const;

  [[nodiscard]] Resolver resolver() const { return resolver_; }
  // An O_PATH descriptor of the folder: good for lookups relative to it, not for reading.
  [[nodiscard]] int fd() const { return dir_.get(); }

  // Status of the place itself, never of a link's target. ENOENT when nothing stands there.
  [[nodiscard]] IoResult<Status> stat(std::string_view rel) const;

  // A new file for writing; fails with EEXIST when anything (a link, a FIFO, a file) stands
  // at the place, so nothing is ever written through or over by accident.
  [[nodiscard]] IoResult<UniqueFd> create_file(std::string_view rel, mode_t mode = 0666) const;
  [[nodiscard]] IoResult<void> make_dir(std::string_view rel, mode_t mode = 0777) const;

  // An existing regular file or folder, open for reading. A symbolic link at the place gives
  // ELOOP; a FIFO, socket or device gives EPERM without being opened.
  [[nodiscard]] IoResult<UniqueFd> open_existing(std::string_view rel) const;
  // An existing folder, open for reading, without a look first: opening a folder neither blocks
  // nor has effects of its own. Anything else at the place gives ENOTDIR, a symbolic link ELOOP
  // or ENOTDIR, and is not opened.
  [[nodiscard]] IoResult<UniqueFd> open_dir(std::string_view rel) const;

  // Removes the name; a symbolic link is removed itself. A folder gives EISDIR.
  [[nodiscard]] IoResult<void> remove_file(std::string_view rel) const;
  [[nodiscard]] IoResult<void> remove_dir(std::string_view rel) const;

  // Moves `from` of this root to `to` of `to_root` (which may be this root); fails with EEXIST
  // when `to` is taken. Only the move: make it durable with sync_parent of both places.
  [[nodiscard]] IoResult<void> rename(std::string_view from, const Root& to_root,
                                      std::string_view to) const;
  // A second name `link` for the file at `existing`; a link at `existing` is not followed.
  [[nodiscard]] IoResult<void> hard_link(std::string_view existing, std::string_view link) const;
  // A symbolic link at `link` holding `target`. A target that begins at the file-system root is
  // an escape and gives EXDEV; checking where a relative target leads is the caller's job.
  [[nodiscard]] IoResult<void> symlink(std::string_view target, std::string_view link) const;

  // Times and permission bits of the place itself (a link gets the times, never its target).
  [[nodiscard]] IoResult<void> set_times(std::string_view rel, const TimesToSet& times) const;
  [[nodiscard]] IoResult<void> set_mode(std::string_view rel, mode_t mode) const;

  // Forces the folder holding `rel` to the device, so a rename or a new name in it survives.
  [[nodiscard]] IoResult<void> sync_parent(std::string_view rel) const;

 private:
  Root(UniqueFd dir, Resolver resolver, bool kernel_lookup)
      : dir_(std::move(dir)), resolver_(resolver), kernel_lookup_(kernel_lookup) {}

  // The folder holding the last component, and that component.
  struct Parent {
    UniqueFd owned;  // empty when the parent is the root itself
    int fd = -1;
    std::string leaf;
  };
  [[nodiscard]] IoResult<Parent> parent_of(std::string_view rel) const;
  [[nodiscard]] IoResult<UniqueFd> open_folder(std::string_view rel) const;
  [[nodiscard]] IoResult<UniqueFd> open_folder_by_kernel(const std::string& rel, std::uint64_t resolve) const;
  [[nodiscard]] IoResult<UniqueFd> open_folder_by_walk(std::string_view rel) const;

  UniqueFd dir_;
  Resolver resolver_ = Resolver::Kernel;
  bool kernel_lookup_ = true;  // openat2 answers here
};

}  // namespace sys
