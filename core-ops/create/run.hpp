#pragma once

// Writing a planned archive in the own format; a plan that holds a foreign format is handed on
// to run_foreign (foreign.hpp). Volumes are written under hidden temporary names beside the
// target, parity volumes are built from them, and only a complete set takes its final names, in
// one commit journalled for undo; a failure, a cancellation or a breakdown before that leaves
// nothing behind.

#include "core-format/error.hpp"
#include "core-ops/create/common.hpp"
#include "core-ops/create/plan.hpp"
#include "core-ops/create/source.hpp"
#include "core-ops/env.hpp"
#include "core-ops/error.hpp"
#include "core-ops/files/naming.hpp"
#include "core-ops/report.hpp"
#include "core-ops/run_ctx.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace core_ops::create {

[[nodiscard]] Report run(const OpSpec& spec, CreatePlan plan, const Env& env, RunCtx& ctx,
                         const RunSeams& seams = {});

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
