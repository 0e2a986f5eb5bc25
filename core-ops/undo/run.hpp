#pragma once

// The undo operation: takes back the newest journalled operation that is not undone yet.
// Replaced files come back from the journal's stash; created files, links and folders are
// removed, but only those nobody changed since (a changed one is kept and reported). Every
// place is looked at and removed through its opened parent folder, never following a link at
// its end. The journal is locked for the whole run, so a journal whose operation still runs is
// never taken back under it. An undo writes no journal of its own: it cannot be undone.

#include "core-ops/env.hpp"
#include "core-ops/error.hpp"
#include "core-ops/report.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/undo/journal.hpp"
#include "sys/result.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace core_ops::undo {

// Restored, removed and kept items: the output of a successful run.
using Counts = output::Undone;

// What one run took back; `cancelled` when it stopped between two entries because the run was
// cancelled, the journal then left unmarked for a later run to finish.
struct Outcome {
  Counts counts;
  bool cancelled = false;
};

// One change of the journal being undone: the action of its intent, or of its done line once
// one was read.
struct Entry {
  Action action;
  std::uint64_t seq = 0;
  LineState state = LineState::Intent;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// Adds one journal line to the entry list, in file order. An intent appends an entry, or
// replaces the action of the open intent with its number (a writer that learned the file's
// identity after creating it). A done line completes the entry with its number (numbers are unique in a journal); without
// an action it says the change never happened, and the entry is dropped. Other lines change
// nothing.
void add_line(std::vector<Entry>& entries, const Line& line);

// Test seams; the defaults change nothing.
struct RunSeams {
  // Stands in for read(2) on the journal file.
  std::function<ssize_t(int fd, void* buffer, std::size_t size)> read;
  // Called after the place of a stashed file was found free, just before it is moved back.
  std::function<void(const std::filesystem::path& path)> before_restore;
  // Called after each entry was taken back (or left).
  std::function<void()> after_entry;
};

// Takes back one journal, newest change first, looking at the cancel flag before each entry;
// an error ends the run before anything changed, except when the journal cannot be marked
// undone afterwards.
[[nodiscard]] sys::Result<Outcome, OpError> run(const Env& env, RunCtx& ctx, const RunSeams& seams = {});

// Takes back the journal in `folder` and marks it undone, as `run` does with the one it picks.
[[nodiscard]] sys::Result<Outcome, OpError> take_back(const std::filesystem::path& folder, const Env& env,
                                                      RunCtx& ctx, const RunSeams& seams = {});

// Takes back every journal of a run that was killed before it ended (newest first), so that
// nothing it stashed is lost when a later operation prunes journals: called before an operation
// that journals. Each taken back with changes is a warning "ops.undo_interrupted" with its
// counts; the items themselves are reported as the undo operation reports them. True when a
// file was restored or removed.
[[nodiscard]] bool take_back_interrupted(const Env& env, RunCtx& ctx);

// The first folder (newest first) whose journal can still be undone and records a change.
[[nodiscard]] std::optional<std::filesystem::path> pick_journal(const std::vector<std::filesystem::path>& folders,
                                                                const Env& env);

// True when the journal file cannot be opened or holds an undone marker before its first line
// that cannot be read.
[[nodiscard]] bool undone_or_unreadable(const std::filesystem::path& journal_file);
// True when the journal file holds an intent line with an action.
[[nodiscard]] bool records_a_change(const std::filesystem::path& journal_file);

// An item left in place because it changed: counted as kept, with a warning.
void keep_changed(RunCtx& ctx, Counts& counts, const std::filesystem::path& path);

// Removes the directory entry at `path` (a link itself, never its target): counted as removed
// and logged; gone already, nothing; any other failure is an entry error and counts as kept.
void remove_created(RunCtx& ctx, Counts& counts, const std::filesystem::path& path);

}  // namespace core_ops::undo
