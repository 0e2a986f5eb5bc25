#pragma once

// The end of a run that wrote volumes: the new files take their final names together, or
// their temporary files are removed.

#include "core-log/oplog.hpp"
#include "core-ops/env.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/files/file_error.hpp"
#include "core-ops/files/naming.hpp"
#include "core-ops/files/replace.hpp"
#include "core-ops/undo/journal.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core_ops::files {

// The moves that give the listed volumes their final names: one volume without
// `always_numbered` takes the archive path itself, whatever final name it was listed with.
[[nodiscard]] std::vector<Move> volume_moves(const std::vector<VolumePaths>& created, const VolumeNaming& naming);

// Moves every listed volume to its final name, never over an existing file; on failure the
// ones already moved go back to their temporary names. The list itself is not changed.
[[nodiscard]] FileResult<std::vector<std::filesystem::path>> commit_volumes(const Created& created,
                                                                            const VolumeNaming& naming,
                                                                            core_log::OpLog& log);

// Removes the temporary files still there; one "{path}: {system text}" per failure.
[[nodiscard]] std::vector<std::string> discard_volumes(Created& created);

// The free space of `folder` once the temporary files are gone: what the system reports now
// plus their lengths, read before they are removed, since a writer may still hold them open
// and an open file keeps its blocks. Measured before `discard_volumes`.
[[nodiscard]] std::uint64_t free_without_temporaries(const Created& created, const std::filesystem::path& folder,
                                                     const registry::Registry& registry);

struct Committed {
  std::vector<std::filesystem::path> volumes;
  std::vector<std::filesystem::path> others;
};

struct CommitSeams {
  // Begins the journal in place of `Journal::begin` with the environment.
  std::function<undo::JournalResult<undo::Journal>()> begin_journal;
  ReplaceSeams replace;
};

// The commit under an undo journal named `name`: the files `replaced` are set aside, the
// volumes and then the `others` (temporary, final) move in; see `replace_files`. Without an
// undo folder, or when the journal cannot begin (logged, label "undo"), nothing is journalled.
// On success the list is marked committed; on failure it is left for the caller to discard.
[[nodiscard]] FileResult<Committed> commit_with_undo(
    const Env& env, core_log::OpLog& log, std::string_view name, const std::vector<std::filesystem::path>& replaced,
    Created& created, const VolumeNaming& naming,
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& others, const CommitSeams& seams = {});

}  // namespace core_ops::files
