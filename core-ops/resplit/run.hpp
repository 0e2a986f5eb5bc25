#pragma once

// Carrying out a planned join or split. The source stream is read once into new files under
// hidden temporary names, each new file with a fresh recovery record and volume tail; the new
// files are read back to prove they carry exactly the source's stream, the entries are tested
// when the archive can be opened, parity volumes are built when planned, and only then do the
// new files take their final names, in one commit journalled for undo. The source set is only
// read; the commit is the one step that touches files that already exist.

#include "core-ops/env.hpp"
#include "core-ops/error.hpp"
#include "core-ops/files/commit.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/report.hpp"
#include "core-ops/resplit/plan.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/spec.hpp"

#include <filesystem>
#include <functional>
#include <vector>

namespace core_ops::resplit {

// Test seams; the defaults change nothing.
struct RunSeams {
  // Called with the new temporary files once they are written, before they are checked.
  std::function<void(const std::vector<std::filesystem::path>& temporaries)> after_copy;
  files::CommitSeams commit;
};

[[nodiscard]] Report run(const OpSpec& spec, const ResplitPlan& plan, const Env& env, RunCtx& ctx,
                         const RunSeams& seams = {});

// The temporary paths of the volumes created so far, in creation order.
[[nodiscard]] std::vector<std::filesystem::path> created_temps(const files::Created& created);

// Ends a run that may have left new files: removes the temporary volumes (each failure a raw
// "discard" record) and the `further` files, then reports the run cancelled when the cancel
// flag is set (the error's detail as a raw "cancel" record), else failed with `error`.
[[nodiscard]] Report abort(files::Created& created, RunCtx& ctx, const OpError& error,
                           const std::vector<std::filesystem::path>& further);

// The temporary files of a run between the moment the first one may exist and the commit.
// Every stop goes through `abort`; a breakdown that unwinds past the guard removes the same
// files, so no run leaves hidden files behind.
class AbortGuard {
 public:
  explicit AbortGuard(files::SharedCreated created) : created_(std::move(created)) {}
  AbortGuard(const AbortGuard&) = delete;
  AbortGuard& operator=(const AbortGuard&) = delete;
  ~AbortGuard();

  // Files besides the volumes (parity files) that go with them.
  void add(std::filesystem::path further) { further_.push_back(std::move(further)); }
  [[nodiscard]] const std::vector<std::filesystem::path>& further() const { return further_; }

  // `resplit::abort` over everything the guard holds; the guard then holds nothing.
  [[nodiscard]] Report abort(RunCtx& ctx, const OpError& error);
  // The commit took the files.
  void release();

 private:
  files::SharedCreated created_;
  std::vector<std::filesystem::path> further_;
  bool settled_ = false;
};

}  // namespace core_ops::resplit
