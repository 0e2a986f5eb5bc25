/*
 * Turns the temporary volumes listed in `Created` into moves and hands them to `replace_files` in
 * a single call, with or without an undo journal. Both commits build their moves through
 * `volume_moves`, so they name the volumes alike. The other functions serve a run that gives up:
 * one removes the temporaries, the other works out the space this frees.
 */
#include "core-ops/files/commit.hpp"

#include "core-ops/files/set.hpp"
#include "registry/registry.hpp"
#include "sys/checked.hpp"

#include <optional>

namespace core_ops::files {

std::vector<Move> volume_moves(const std::vector<VolumePaths>& created, const VolumeNaming& naming) {
  std::vector<Move> moves;
  if (created.size() == 1 && !naming.always_numbered) {
    moves.push_back(Move{created.front().temporary, naming.archive_path});
    return moves;
  }
  // An empty list ends here too and gives no moves.
  for (const auto& paths : created) moves.push_back(Move{paths.temporary, paths.final_path});
  return moves;
}

FileResult<std::vector<std::filesystem::path>> commit_volumes(const Created& created, const VolumeNaming& naming,
                                                              core_log::OpLog& log) {
  const auto moves = volume_moves(created.paths(), naming);
  // The null journal and the empty list mean that nothing is journalled or set aside.
  if (auto replaced = replace_files(nullptr, log, naming.tag, {}, moves); !replaced) {
    return sys::fail(std::move(replaced.error()));
  }
  std::vector<std::filesystem::path> finals;
  for (const auto& move : moves) finals.push_back(move.to);
  return finals;
}

std::vector<std::string> discard_volumes(Created& created) { return created.discard(); }

std::uint64_t free_without_temporaries(const Created& created, const std::filesystem::path& folder,
                                       const registry::Registry& registry) {
  std::vector<std::filesystem::path> temporaries;
  for (auto& paths : created.paths()) temporaries.push_back(std::move(paths.temporary));
  // An unreadable free space counts as 0, so temporaries of 300 bytes then give 300; the sum stops
  // at the type's maximum instead of wrapping.
  const std::uint64_t free = registry.live().disk_free(folder).value_or(0);
  return sys::checked::saturating_add(free, total_len(temporaries));
}

FileResult<Committed> commit_with_undo(const Env& env, core_log::OpLog& log, std::string_view name,
                                       const std::vector<std::filesystem::path>& replaced, Created& created,
                                       const VolumeNaming& naming,
                                       const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& others,
                                       const CommitSeams& seams) {
  std::optional<undo::Journal> journal;
  auto begun = seams.begin_journal ? seams.begin_journal() : undo::Journal::begin(env, name);
  // A journal that cannot begin costs only the undo: the commit goes on without it.
  if (begun) journal.emplace(std::move(*begun));
  else log.raw(core_log::LogStep::Deliver, "undo", begun.error().message());

  auto moves = volume_moves(created.paths(), naming);
  Committed committed;
  // Filled before the others join `moves`, so that only volumes are listed here.
  for (const auto& move : moves) committed.volumes.push_back(move.to);
  for (const auto& [temporary, final_path] : others) {
    moves.push_back(Move{temporary, final_path});
    committed.others.push_back(final_path);
  }
  auto done = replace_files(journal ? &*journal : nullptr, log, naming.tag, replaced, moves, seams.replace);
  // Returning before `committed()` leaves the list unmarked, so `discard_volumes` can still clear
  // it.
  if (!done) return sys::fail(std::move(done.error()));
  created.committed();
  return committed;
}

}  // namespace core_ops::files
