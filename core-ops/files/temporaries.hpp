#pragma once

// A run's temporary files, named on disk so that a run killed while it had some does not leave
// them behind for good. Each temporary file is listed before it is created, in a file of the
// undo folder ("{operation id}.temporaries", the paths separated by NUL bytes) that the run
// keeps locked while it lives and removes when it ends. The next run of any operation removes
// what the lists of dead runs name, then those lists (`sweep_leftovers`).
//
// Only the lock tells a dead run from a living one, so a list is never judged by its age. The
// list is not forced to the device: it serves a run killed by a signal, which the page cache
// survives; after a power cut a hidden temporary may stay behind, never a user's file.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/unique_fd.hpp"

namespace core_ops::files {

class Temporaries {
 public:
  // The list of run `op_id` in `undo_dir`, created at the first `add`; without an undo folder
  // nothing is listed.
  [[nodiscard]] static std::shared_ptr<Temporaries> open(const std::optional<std::filesystem::path>& undo_dir,
                                                         std::string_view op_id);

  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  // The run is over: its list goes.
  ~Temporaries();

  // Names a temporary file about to be created; safe from any thread. A list that cannot be
  // written is given up silently: it only ever serves leftovers.
  void add(const std::filesystem::path& temporary);
  // Names several at once, in one write to the list: a caller that will make many temporaries
  // names a block of them ahead. A name listed and never created costs the sweep nothing.
  void add(std::span<const std::filesystem::path> temporaries);
  // Names several in one folder at once, by their names in it.
  void add_names(const std::filesystem::path& folder, std::span<const std::string> names);

 private:
  Temporaries(std::optional<std::filesystem::path> undo_dir, std::string op_id)
      : undo_dir_(std::move(undo_dir)), op_id_(std::move(op_id)) {}
  [[nodiscard]] bool ensure_open();  // under mutex_
  // Writes records made outside the lock (paths, each ended by a NUL byte) to the list.
  void append(std::string_view records);

  std::optional<std::filesystem::path> undo_dir_;
  std::string op_id_;
  std::mutex mutex_;
  sys::UniqueFd list_;  // opened at the first add
  bool given_up_ = false;
  bool made_folder_ = false;  // the undo folder was made for the list
};

using SharedTemporaries = std::shared_ptr<Temporaries>;

struct Swept {
  std::vector<std::filesystem::path> removed;  // leftovers removed
  std::vector<std::string> failures;           // "{path}: {system text}"
};

// Removes the leftovers the lists of dead runs in `undo_dir` name, and the lists. A listed
// path is removed only when its name is hidden and carries the list's operation id, as every
// temporary name does; a list that a living run holds is left alone.
[[nodiscard]] Swept sweep_leftovers(const std::filesystem::path& undo_dir);

}  // namespace core_ops::files
