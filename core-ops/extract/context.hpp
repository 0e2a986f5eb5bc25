#pragma once

// What every step of an extraction run shares: the target opened as a root, the undo journal,
// the platform and its policies, where each entry was placed, and the small decisions the
// folder, link and file steps make alike.

#include "core-format/index.hpp"
#include "core-fs/collision.hpp"
#include "core-fs/links.hpp"
#include "core-fs/meta.hpp"
#include "core-fs/origin.hpp"
#include "core-fs/path.hpp"
#include "core-fs/platform.hpp"
#include "core-fs/settings.hpp"
#include "core-ops/env.hpp"
#include "core-ops/event.hpp"
#include "core-ops/extract/notes.hpp"
#include "core-ops/extract/temporary_numbers.hpp"
#include "core-ops/extract/writers.hpp"
#include "core-ops/files/temporaries.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/undo/journal.hpp"
#include "sys/root.hpp"
#include "sys/text_hash.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace core_ops::extract {

using core_format::index::Entry;
using core_format::index::EntryId;
using core_fs::RelPath;

struct DirMetaJob {
  RelPath place;
  core_fs::FileMeta meta;
};

struct HardLinkJob {
  RelPath place;
  EntryId target = 0;
  std::string path_text;
};

struct SymlinkJob {
  RelPath place;
  std::string path_text;
  std::string target;  // as the entry stores it
};

// Test and benchmark seams; the defaults change nothing.
struct RunSeams {
  // Called once every entry is handled, just before the links are made.
  std::function<void()> before_links;
  // Called on a writer thread just before a new file takes its place.
  std::function<void(const RelPath& place)> before_rename;
  // Files are written under their final names, without the temporary name: benchmarks measure
  // what that step costs. Never for a target holding files the run replaces.
  bool final_names = false;
};

// The folder part of a place's text (empty: the target itself) and its name.
[[nodiscard]] std::pair<std::string_view, std::string_view> split_place(std::string_view text);

struct ExtractCtx {
  ExtractCtx(const Env& run_env, RunCtx& run_ctx, core_fs::Native platform, sys::Root target_root,
             sys::Root walking_root)
      : native(std::move(platform)),
        env(run_env),
        ctx(run_ctx),
        root(std::move(target_root)),
        walk_root(std::move(walking_root)),
        ledger(run_ctx) {}

  std::filesystem::path target;
  core_fs::Native native;
  core_fs::MetaPolicy policy;
  std::optional<undo::Journal> journal;
  std::optional<core_fs::Origin> origin;
  const Env& env;
  RunCtx& ctx;
  sys::Root root;
  // The same folder, walked one component at a time: the link steps must never pass through
  // a link, not even one that stays inside.
  sys::Root walk_root;
  bool flatten = false;
  core_fs::OnCollision on_collision = core_fs::OnCollision::Ask;
  std::optional<CollisionChoice> answer_all;
  std::vector<DirMetaJob> dir_metas;
  // The files a hard link of the archive points at: only their places are kept, as a tree of
  // many files would otherwise keep (and free at the end) a path for each.
  std::unordered_set<EntryId> link_targets;

  core_fs::FsSettings fs;
  bool restore_nfd = false;
  std::optional<std::uint8_t> acl_platform_id;
  bool hardlinks = true;
  core_fs::SymlinkPolicy symlinks = core_fs::SymlinkPolicy::RelativeInside;
  RunSeams seams;

  // The temporary names of new files carry the run's operation id, and each is listed on disk
  // before it exists.
  std::string tag;
  files::SharedTemporaries temporaries;

  // The last line of a new folder or link not yet known to be on the device (journal_settle).
  std::optional<undo::Journal::Unflushed> unsettled_line;

  // The entries' reports in listing order, and the writers (gone before anything they use).
  Ledger ledger;
  std::unique_ptr<Writers> writers;

  // target joined with the place, as the journal records it.
  [[nodiscard]] std::filesystem::path full_path(const RelPath& place) const;
  [[nodiscard]] const core_fs::NameRules& rules() const { return native.name_rules(); }

  // Where each created or merged folder went, and each written file a hard link of the archive
  // points at (link_targets); writers add to it.
  void place(EntryId id, RelPath at);
  [[nodiscard]] std::optional<RelPath> placed(EntryId id) const;

  // Waits until no writer works at `place`, so that what stands there can be judged.
  void settle(const RelPath& place) const;

  // The folder `rel` of the target (empty: the target), opened once for the many files the run
  // writes or looks for in it, so that each of them costs no lookup of its folder's path. A
  // lookup that failed is not kept.
  [[nodiscard]] sys::IoResult<std::shared_ptr<const sys::Root>> folder(std::string_view rel) const;
  // A hidden name, unused so far, for a file filled in the folder `rel` of the target before it
  // takes its place at `full` on disk. The names are listed among the run's temporaries a
  // block per folder at a time, so a folder of many files costs one write to the list for many
  // of them instead of one each.
  [[nodiscard]] std::string temporary_name(std::string_view rel, const std::filesystem::path& full);
  // Whether one flush of the file system `device`, which holds the open file `fd`, puts the
  // file on the device as its own flush would. Asked of the system once per file system.
  [[nodiscard]] bool file_system_flush_serves(std::uint64_t device, int fd) const;
  // Whether the file system `device`, which holds the open file `fd`, lives in memory only: a
  // restart of the system takes the run's new files there away by itself, so the journal's lines
  // about them need only outlive the process, not a crash of the system. Asked once per file
  // system.
  [[nodiscard]] bool file_system_in_memory(std::uint64_t device, int fd) const;
  // Status of the place itself, looked up in its folder (see folder()).
  [[nodiscard]] sys::IoResult<sys::Status> stat(const RelPath& place) const;
  // Makes the folder at `place` in its folder (see folder()), which a tree's folders share.
  [[nodiscard]] sys::IoResult<void> make_dir(const RelPath& place) const;
  // The run has just made the folder at `place`: nothing stands in it but what the run puts
  // there, and every name the run puts there is looked up first (existing_at, name_taken).
  void made_folder(const RelPath& place);
  // Removes the folders the run made that stayed empty, deepest first: a run stopped for want of
  // space leaves no bare folders behind.
  void remove_empty_made_folders() const;
  // Whether `place` is free without asking the file system: its folder was made by the run,
  // tells names apart byte for byte, and this name was never looked up in it before (it counts
  // as looked up from now on). Looking a name up in a folder the writers are filling waits
  // behind them for the folder's lock; a name the run never looked up cannot stand there. False
  // (look it up) whenever that is not certain.
  [[nodiscard]] bool surely_free(const RelPath& place) const;

  // A write showed that the run cannot go on (the disk is full): the run ends failed with the
  // first such error instead of reporting one entry after another. Any writer may stop it.
  void stop(OpError error);
  [[nodiscard]] bool is_stopped() const { return is_stopped_.load(); }
  [[nodiscard]] std::optional<OpError> stopped() const;

 private:
  mutable std::mutex stopped_mutex_;
  std::optional<OpError> stopped_;
  std::atomic<bool> is_stopped_{false};
  mutable std::mutex placed_mutex_;
  std::unordered_map<EntryId, RelPath> placed_;
  // Folders kept open at most: a listing goes folder by folder, so a few serve the writers, and
  // a tree of many folders must not use up the descriptors the process may open. The blocks of
  // temporary names of as many folders are kept.
  static constexpr std::size_t kOpenFolders = 64;
  TemporaryNumbers temporary_numbers_{kOpenFolders};
  struct FlushKind {
    bool flush_serves = false;
    bool in_memory = false;
  };
  [[nodiscard]] FlushKind flush_kind(std::uint64_t device, int fd) const;
  mutable std::mutex flush_kinds_mutex_;
  mutable std::unordered_map<std::uint64_t, FlushKind> flush_kinds_;
  mutable std::mutex folders_mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const sys::Root>, sys::TextHash, std::equal_to<>> folders_;
  // The folders the run made and the names looked up in each (see made_folder).
  mutable std::mutex made_mutex_;
  mutable std::unordered_map<std::string, std::unordered_set<std::string>, sys::TextHash, std::equal_to<>> made_folders_;
  std::vector<std::string> made_in_order_;  // every folder the run made, in order (made_mutex_)
};

// What stands at a place, found without following a final link.
struct Existing {
  std::optional<std::int64_t> mtime;
  bool is_dir = false;
};

// The path and those of its ancestors that do not exist (links followed), nearest first.
[[nodiscard]] std::vector<std::filesystem::path> missing_dirs(const std::filesystem::path& path);

// The folder an entry goes into; none when its parent was not placed.
[[nodiscard]] std::optional<RelPath> parent_rel(const ExtractCtx& ex, const Entry& entry,
                                                const std::optional<std::unordered_set<EntryId>>& named_ids);

// The name to write on disk, or none once the refusal is reported.
[[nodiscard]] std::optional<std::string> map_entry_name(ExtractCtx& ex, Notes& notes, const Entry& entry,
                                                        std::string_view path_text);

// Waits for a writer at the place first (see ExtractCtx::settle).
[[nodiscard]] std::optional<Existing> existing_at(const ExtractCtx& ex, const RelPath& place);

// (written, sequence number). `meanwhile` runs after the line is written and before it is
// waited for, whatever becomes of it (and at once without a journal).
[[nodiscard]] std::pair<bool, std::uint64_t> journal_intent(ExtractCtx& ex, Notes& notes, const undo::Action& action,
                                                            const std::function<void()>& meanwhile = {});
void journal_done(ExtractCtx& ex, Notes& notes, bool written, std::uint64_t seq, const undo::Action& action);
// The same for a new folder or link, whose undo is its removal. The intent is in the journal
// file before the change, so a killed run is taken back; it reaches the device with the next
// flush of the journal, which every file's intent waits for before the file takes its place: a
// folder's line is on the device before anything the run puts in it is. Nothing else relies on
// these lines, so they cost no flush of their own; journal_settle covers the last of them.
[[nodiscard]] std::pair<bool, std::uint64_t> journal_new_intent(ExtractCtx& ex, Notes& notes,
                                                                const undo::Action& action);
void journal_new_done(ExtractCtx& ex, Notes& notes, bool written, std::uint64_t seq, const undo::Action& action);
// Puts the lines of new folders and links written so far on the device, where the target is
// not a file system held in memory; called once every change is made.
void journal_settle(ExtractCtx& ex);
// The change of an intent did not happen: undo must leave its place alone.
void journal_close(ExtractCtx& ex, Notes& notes, bool written, std::uint64_t seq);

[[nodiscard]] core_fs::FileMeta entry_meta(const Entry& entry, std::optional<std::uint8_t> acl_platform_id);

// Signed nanoseconds of a status time; none when it does not fit.
[[nodiscard]] std::optional<std::int64_t> nanoseconds(const std::optional<sys::Timestamp>& time);

// Reports a skip with a warning and counts it.
void warn_skipped(Notes& notes, std::string_view path_text, std::string_view msg_id);

}  // namespace core_ops::extract
