/*
 * Creates the folders, hard links and symbolic links of an extraction and applies folder metadata
 * afterwards. Whatever is put on disk follows one path: look for something already at the place,
 * journal the intent, create, then journal it as done, or close the journal record and report the
 * error. extract_dir also queues a job in ex.dir_metas, which restore_dir_metas works through at
 * the end. A link that fails or is skipped ends only its own job.
 */
#include "core-ops/extract/folders.hpp"

#include "core-log/oplog.hpp"
#include "sys/interleaved.hpp"

#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace core_ops::extract {
namespace {

using core_log::LogStep;

// For a link that was tried and could not be made: an entry error with the system's message, while
// links turned down beforehand are skipped with a warning.
void link_failed(Notes& notes, std::string_view path_text, std::string_view detail) {
  notes.entry_error(LogStep::Run, path_text, "warn.link_skipped", {{"name", path_text}}, detail);
}

}  // namespace

void extract_dir(ExtractCtx& ex, Notes& notes, const Entry& entry, const RelPath& parent, std::string_view path_text) {
  if (ex.flatten) {
    ex.place(entry.entry_id, RelPath());
    notes.done(0);
    return;
  }
  const auto name = map_entry_name(ex, notes, entry, path_text);
  if (!name) return;
  auto joined = parent.join(*name, ex.rules());
  if (!joined) {
    warn_skipped(notes, path_text, "warn.path_unsafe");
    return;
  }
  const RelPath place = std::move(*joined);
  const auto existing = existing_at(ex, place);
  if (!existing) {
    const undo::CreatedDir action{ex.full_path(place)};
    const auto [journalled, seq] = journal_new_intent(ex, notes, action);
    if (auto made = ex.make_dir(place); !made) {
      journal_close(ex, notes, journalled, seq);
      notes.entry_error(LogStep::Run, path_text, "error.target_unavailable", {{"path", path_text}},
                        made.error().message());
      return;
    }
    journal_new_done(ex, notes, journalled, seq, action);
    // Reached only for a folder created just now; a merged one was there before, so it gets
    // neither a journal record nor this call.
    ex.made_folder(place);
  } else if (!existing->is_dir) {
    warn_skipped(notes, path_text, "warn.exists_skipped");
    return;
  }
  // Merged folders queue metadata too. It has to wait, since creating anything inside the folder
  // later would change its modification time again.
  ex.dir_metas.push_back(DirMetaJob{place, entry_meta(entry, ex.acl_platform_id)});
  ex.place(entry.entry_id, place);
  notes.done(0);
}

void make_hard_links(ExtractCtx& ex, std::span<const HardLinkJob> jobs) {
  for (const auto& job : jobs) {
    Notes notes(ex.ledger);
    const auto target = ex.placed(job.target);
    if (!ex.hardlinks || !target) {
      warn_skipped(notes, job.path_text, "warn.link_skipped");
      continue;
    }
    if (existing_at(ex, job.place)) {
      warn_skipped(notes, job.path_text, "warn.exists_skipped");
      continue;
    }
    const auto full = ex.full_path(job.place);
    const std::string& rel = job.place.display();
    // The link does not exist yet, so the intent carries size 0 and no file details; the done
    // record below takes them from the stat.
    const auto [journalled, seq] = journal_intent(
        ex, notes, undo::CreatedFile{full, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // The walking root: neither end is reached through a link, not even one that stays inside.
    if (auto linked = ex.walk_root.hard_link(target->display(), rel); !linked) {
      journal_close(ex, notes, journalled, seq);
      link_failed(notes, job.path_text, linked.error().message());
      continue;
    }
    undo::CreatedFile created{full, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // When the stat fails, the link is still journalled and counted as done, with size 0 and the
    // other details empty.
    if (auto status = ex.walk_root.stat(rel)) {
      created.size = status->size;
      created.mtime = nanoseconds(status->mtime);
      created.dev = status->dev;
      created.ino = status->ino;
    }
    journal_done(ex, notes, journalled, seq, created);
    notes.done(0);
  }
}

void make_symlinks(ExtractCtx& ex, std::span<const SymlinkJob> jobs) {
  for (const auto& job : jobs) {
    Notes notes(ex.ledger);
    auto checked = core_fs::links::check_symlink(job.place, job.target, ex.symlinks);
    if (!checked) {
      notes.warn(LogStep::Deliver, job.path_text, "warn.link_skipped", {{"name", job.path_text}});
      notes.raw(LogStep::Deliver, "link", checked.error().display() + ": " + job.target);
      notes.skipped();
      continue;
    }
    if (existing_at(ex, job.place)) {
      warn_skipped(notes, job.path_text, "warn.exists_skipped");
      continue;
    }
    // The journal and the link both use the checked form of the target, not the job's own text.
    const undo::CreatedLink action{ex.full_path(job.place), *checked};
    const auto [journalled, seq] = journal_new_intent(ex, notes, action);
    if (auto made = ex.walk_root.symlink(checked->string(), job.place.display()); !made) {
      journal_close(ex, notes, journalled, seq);
      link_failed(notes, job.path_text, made.error().message());
      continue;
    }
    journal_new_done(ex, notes, journalled, seq, action);
    notes.done(0);
  }
}

void restore_dir_metas(ExtractCtx& ex) {
  const auto& jobs = ex.dir_metas;
  // One slot per job, sized up front, so that parallel calls of apply write to separate elements
  // and need no lock.
  std::vector<std::vector<core_fs::FsWarning>> warnings(jobs.size());
  const auto apply = [&](std::size_t i) {
    // Walking: a placed folder swapped for a link since gets nothing through that link.
    warnings[i] = ex.native.apply_meta(ex.walk_root, jobs[i].place, jobs[i].meta, ex.policy);
  };
  std::unordered_set<std::string> places;
  for (const auto& job : jobs) places.insert(job.place.display());
  // For jobs a, a/b, a the set holds 2 places against 3 jobs, so they run one by one as 2, 1, 0.
  if (places.size() != jobs.size()) {
    // A folder listed twice gets its metadata in the order of the list, the first one last.
    for (std::size_t i = jobs.size(); i-- > 0;) apply(i);
  } else {
    // The deepest folders first, so that no folder loses its permissions before what it holds
    // has its own; the folders of one depth do not touch each other and are set side by side,
    // as a tree of many folders spends on them what its files took.
    std::map<std::size_t, std::vector<std::size_t>, std::greater<>> by_depth;
    // Jobs a, a/b, c give the levels {1} and {2, 0}, as a/b is the deepest.
    for (std::size_t i = jobs.size(); i-- > 0;) by_depth[jobs[i].place.depth()].push_back(i);
    std::vector<std::vector<std::size_t>> levels;
    levels.reserve(by_depth.size());
    for (auto& depth : by_depth) levels.push_back(std::move(depth.second));
    const auto threads = static_cast<std::size_t>(ex.env.registry.worker_threads(0));
    sys::for_each_in_turns(levels, threads, apply);
  }
  // Logged only after all the work and in one fixed order, so that the log does not depend on
  // which thread finished first.
  for (std::size_t i = jobs.size(); i-- > 0;) {
    for (const auto& warning : warnings[i]) {
      const bool origin = warning.step == core_fs::MetaStep::Origin;
      ex.ctx.log().raw(LogStep::Deliver, origin ? "warn.origin_not_marked" : "warn.meta_partial", warning.text);
    }
  }
}

}  // namespace core_ops::extract
