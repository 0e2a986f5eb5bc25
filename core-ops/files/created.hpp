#pragma once

// The files a run has created under temporary names, each with the name it takes when the run
// commits. Shared between the run and whatever writes the files; when the last holder lets go
// of a list that was neither committed nor discarded (a failed run, or one left by an
// exception), every temporary file still there is removed, so a breakdown leaves no hidden
// files behind.

#include "core-log/oplog.hpp"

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

  Created(const Created&) = delete;
  Created& operator=(const Created&) = delete;
  ~Created();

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
  explicit Created(core_log::OpLog& log) : log_(log) {}
  std::vector<std::string> remove_temporaries();  // under the lock

  core_log::OpLog& log_;
  mutable std::mutex mutex_;
  std::vector<VolumePaths> list_;
  bool settled_ = false;
};

using SharedCreated = std::shared_ptr<Created>;

}  // namespace core_ops::files
