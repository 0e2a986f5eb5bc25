#pragma once

// Writing a planned archive in a foreign format. The foreign writer produces the whole archive
// in one call; the run describes the entries, lends it a way to open their data and gives it
// one hidden temporary file beside the target, which is then committed like an own archive.
// The writer may open and read sources and ask whether the run was cancelled from threads of
// its own, so everything handed to it is safe to use from any thread.

#include "core-fs/meta.hpp"
#include "core-ops/create/common.hpp"
#include "core-ops/create/plan.hpp"
#include "core-ops/create/read_ahead.hpp"
#include "core-ops/create/scan.hpp"
#include "core-ops/env.hpp"
#include "core-ops/foreign.hpp"
#include "core-ops/report.hpp"
#include "core-ops/run_ctx.hpp"
#include "registry/defaults/foreign.hpp"
#include "sys/io.hpp"
#include "sys/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace core_ops::create {

// The foreign writer's entries, one per item and in item order. Only the modification time and
// the permission bits travel; an item whose metadata cannot be read is warned about and gets
// the default mode of its kind. A long list's metadata is read on up to `threads` threads; the
// warnings still come in item order.
[[nodiscard]] std::vector<foreign::ForeignNewEntry> entries_of(const std::vector<Item>& items,
                                                               const registry::defaults::Foreign& settings,
                                                               const core_fs::MetaPolicy& policy, RunCtx& ctx,
                                                               std::size_t threads);

// The data of the item at `index`, opened only when it is still the file the scan saw, with its
// length; every read counts towards the run's progress and fails once the run is cancelled.
[[nodiscard]] sys::IoResult<foreign::SourceData> open_source(const std::vector<Item>& items, std::size_t index,
                                                             RunCtx& ctx);

// Whether the run's cancel token is set.
[[nodiscard]] bool is_cancelled(const RunCtx& ctx);

// The items of a plan as the foreign writer opens them. With a read-ahead, files are taken from
// it while they come in increasing order; a file asked for out of turn is opened directly.
class ItemSources final : public foreign::CreateSources {
 public:
  ItemSources(const std::vector<Item>& items, RunCtx& ctx, ReadAhead* ahead = nullptr)
      : items_(items), ctx_(ctx), ahead_(ahead) {}
  sys::IoResult<foreign::SourceData> open(std::size_t index) const override;

 private:
  const std::vector<Item>& items_;
  RunCtx& ctx_;
  ReadAhead* ahead_;
  mutable std::mutex mutex_;
  mutable std::size_t next_ = 0;  // the first item the read-ahead may still give
};

// The temporary file a foreign writer fills, written at the file's own position.
class TempOutput final : public foreign::Output {
 public:
  explicit TempOutput(sys::UniqueFd file) : file_(std::move(file)) {}

  sys::IoResult<void> write(std::span<const std::uint8_t> bytes) override;
  sys::IoResult<void> seek(std::uint64_t position) override;
  // Forces what was written to the storage device, so the commit moves a complete file.
  sys::IoResult<void> flush() override;

  [[nodiscard]] int fd() const { return file_.get(); }
  void close() { file_.reset(); }
  // A write or flush was refused for want of room.
  [[nodiscard]] bool ran_out_of_space() const { return out_of_space_; }

 private:
  // Notes a refusal for want of room, and hands the result on.
  sys::IoResult<void> noted(sys::IoResult<void> result);

  sys::UniqueFd file_;
  bool out_of_space_ = false;
};

// The run of a plan that holds a foreign format.
[[nodiscard]] Report run_foreign(const OpSpec& spec, CreatePlan plan, const Env& env, RunCtx& ctx,
                                 const RunSeams& seams);

}  // namespace core_ops::create
