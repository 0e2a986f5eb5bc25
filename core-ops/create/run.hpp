#pragma once

// Writing a planned archive in the own format. Volumes are written under hidden temporary
// names beside the target, parity volumes are built from them, and only a complete set takes
// its final names, in one commit journalled for undo; a failure, a cancellation or a breakdown
// before that leaves nothing behind.

#include "core-format/error.hpp"
#include "core-fs/meta.hpp"
#include "core-ops/create/plan.hpp"
#include "core-ops/create/source.hpp"
#include "core-ops/env.hpp"
#include "core-ops/error.hpp"
#include "core-ops/files/commit.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/files/naming.hpp"
#include "core-ops/report.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-recovery/io.hpp"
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

[[nodiscard]] Report run(const OpSpec& spec, CreatePlan plan, const Env& env, RunCtx& ctx,
                         const RunSeams& seams = {});

// Tells of every item whose archive name differs from its name on disk ("warn.renamed", from
// the disk name to the archive name): the item is stored, but the run ends Partial, as the
// name will not come back as it was.
void report_renames(RunCtx& ctx, const std::vector<Item>& items);

// Removes the temporary volumes and ends the run as no_space: the need is planning's (the
// sources, their recovery share and the reserve), the free space measured once they are gone.
[[nodiscard]] Report fail_full_disk(RunCtx& ctx, files::Created& created, const OpSpec& spec, const CreatePlan& plan,
                                    const Env& env);
// Removes the temporary volumes and ends the run with `error`.
[[nodiscard]] Report fail_discarding(RunCtx& ctx, files::Created& created, const OpError& error);
// Removes the temporary volumes and ends the run as cancelled, the stop's error text as detail.
[[nodiscard]] Report cancel_discarding(RunCtx& ctx, files::Created& created, std::string_view detail = {});

// The metadata policy of the settings with the request's choice of what to capture.
[[nodiscard]] core_fs::MetaPolicy meta_policy(const registry::Registry& registry, const MetaChoice& choice);

// The message key a user is shown when writing the archive fails this way.
[[nodiscard]] std::string_view write_error_key(const core_format::WriteError& error);
// A failure of the archive's writer as the run reports it: that key, kind failed, the error's
// text as detail and `target` named for keys about a place ({path}) or an entry ({name}).
[[nodiscard]] OpError write_error(const core_format::WriteError& error, const std::filesystem::path& target);

// The files of an archive set standing at the naming's archive path: the plain file, the
// numbered volumes and the parity files, sorted by path, each once.
[[nodiscard]] std::vector<std::filesystem::path> existing_outputs(const files::VolumeNaming& naming, const Env& env);

// Whether anything is at `path`, a symbolic link counting as what it points to.
[[nodiscard]] bool exists_following(const std::filesystem::path& path);

}  // namespace core_ops::create
