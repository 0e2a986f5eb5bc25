#pragma once

// The files a run has created under temporary names, each with the name it takes when the run
// commits. Shared between the run and whatever writes the files; when the last holder lets go
// of a list that was neither committed nor discarded (a failed run, or one left by an
// exception), every temporary file still there is removed, so a breakdown leaves no hidden
// files behind. With the run's list on disk (Temporaries) each file is also named there before
// it exists, so that not even a killed run leaves one behind for good.

#include "core-log/oplog.hpp"
#include "core-ops/files/temporaries.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace core_ops::files {

struct VolumePaths {
  std::filesystem::path temporary;
  std::filesystem::path final_path;

  friend bool operator==(const VolumePaths&, const VolumePaths&) = default;
};

class Created {
 public:
  // Removal failures of an unsettled list go to `log` as raw "discard" records. The log is the
  // run's and outlives the list, as the run outlives everything it creates.
  [[nodiscard]] static std::shared_ptr<Created> make(core_log::OpLog& log);
  // The same, naming every file in the run's list on disk too.
  [[nodiscard]] static std::shared_ptr<Created> make(core_log::OpLog& log, SharedTemporaries temporaries);

  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  ~Created();

  // Names a temporary file about to be created in the list on disk, if the run keeps one.
  void note(const std::filesystem::path& temporary);
  // Lists a file right after its temporary file was created.
  void add(VolumePaths paths);
  // The list in creation order; the list itself is not changed.
  [[nodiscard]] std::vector<VolumePaths> paths() const;

  // The files took their final names: nothing is removed when the list is dropped.
  void committed();
  // Removes every temporary file still there; a file already gone is no failure. Gives one
  // text "{path}: {system text}" per failure. Nothing is removed again when the list is dropped.
  std::vector<std::string> discard();

 private:
  Created(core_log::OpLog& log, SharedTemporaries temporaries) : log_(log), temporaries_(std::move(temporaries)) {}
  std::vector<std::string> remove_temporaries();  // under the lock

  core_log::OpLog& log_;
  SharedTemporaries temporaries_;  // may be empty
  mutable std::mutex mutex_;
  std::vector<VolumePaths> list_;
  bool settled_ = false;
};

using SharedCreated = std::shared_ptr<Created>;

}  // namespace core_ops::files
