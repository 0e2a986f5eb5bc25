#pragma once

// Carrying out an extraction plan: the target folder is made and opened as a root, the undo
// journal started, then every entry is written, folders merged, links made last and folder
// times restored at the very end. Only the target itself, cancellation and a failing foreign
// reader end a run early; anything wrong with one entry is reported for that entry alone.

#include "core-ops/extract/context.hpp"
#include "core-ops/extract/plan.hpp"
#include "core-ops/report.hpp"
#include "core-ops/spec.hpp"

#include <cstddef>
#include <functional>

namespace core_ops::extract {

struct RunOptions {
  RunSeams seams;
  // The number of writer threads; 0: as [threads] and the free memory allow.
  std::size_t writers = 0;
  // The files a writer fills before it flushes them together; 0: as many as the limit of open
  // files leaves room for.
  std::size_t batch = 0;
  // Stands in for the journal's start (tests choose its limits); none: the environment's.
  std::function<undo::JournalResult<undo::Journal>(const Env& env, std::string_view name)> begin_journal;
};

[[nodiscard]] Report run(const OpSpec& spec, ExtractPlan plan, const Env& env, RunCtx& ctx,
                         const RunOptions& options = {});

}  // namespace core_ops::extract
