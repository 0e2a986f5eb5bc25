#pragma once

// What the two writers of a planned archive share, the own format's (run.hpp) and the foreign
// formats' (foreign.hpp): the test seams of a run, the way a failed or cancelled run removes the
// files it began, the metadata policy of a request, and the report of renamed items. Both
// writers use these; neither reaches into the other.

#include "core-fs/meta.hpp"
#include "core-ops/create/plan.hpp"
#include "core-ops/create/scan.hpp"
#include "core-ops/env.hpp"
#include "core-ops/error.hpp"
#include "core-ops/files/commit.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/report.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/spec.hpp"
#include "core-recovery/io.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace core_ops::create {

// Test seams; the defaults change nothing.
struct RunSeams {
  // Stands in for parity::build.
  std::function<sys::Result<void, OpError>(const std::vector<std::filesystem::path>& volumes,
                                           const std::vector<std::filesystem::path>& parity, const Env& env,
                                           const core_recovery::Progress& progress)>
      build_parity;
  // Called after each item of the plan was handled.
  std::function<void(std::size_t item)> after_item;
  // Called once everything is written, just before the commit.
  std::function<void()> before_commit;
  files::CommitSeams commit;
};

// Tells of every item whose archive name differs from its name on disk ("warn.renamed", from
// the disk name to the archive name): the item is stored, but the run ends Partial, as the
// name will not come back as it was.
void report_renames(RunCtx& ctx, const std::vector<Item>& items);

// Removes the temporary volumes, logging each one that could not be removed.
void discard_logged(RunCtx& ctx, files::Created& created);
// Removes the temporary volumes and ends the run with `error`.
[[nodiscard]] Report fail_discarding(RunCtx& ctx, files::Created& created, const OpError& error);
// Removes the temporary volumes and ends the run as cancelled, the stop's error text as detail.
[[nodiscard]] Report cancel_discarding(RunCtx& ctx, files::Created& created, std::string_view detail = {});

// Removes the temporary volumes and ends the run as no_space: the need is planning's (the
// sources, their recovery share and the reserve), the free space measured once they are gone.
[[nodiscard]] Report fail_full_disk(RunCtx& ctx, files::Created& created, const OpSpec& spec, const CreatePlan& plan,
                                    const Env& env);

// The metadata policy of the settings with the request's choice of what to capture.
[[nodiscard]] core_fs::MetaPolicy meta_policy(const registry::Registry& registry, const MetaChoice& choice);

}  // namespace core_ops::create
