#include "core-ops/files/replace.hpp"

#include "sys/move.hpp"
#include "sys/status.hpp"
#include "sys/sync.hpp"

#include <sys/stat.h>

#include <optional>
#include <set>

namespace core_ops::files {

namespace {

namespace fs = std::filesystem;
using undo::CreatedFile;
using undo::Journal;
using undo::Line;
using undo::LineState;
using undo::Overwrote;

fs::path folder_of(const fs::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// An old file that no longer stands at its place.
struct Aside {
  fs::path original;
  fs::path now;
  bool in_stash = false;
};

class Replacement {
 public:
  Replacement(Journal* journal, core_log::OpLog& log, std::string_view tag)
      : journal_(journal), log_(log), tag_(tag) {}

  FileResult<void> run(const std::vector<fs::path>& replaced, const std::vector<Move>& moves,
                       const ReplaceSeams& seams) {
    for (const auto& path : replaced) {
      if (auto set = set_aside(path); !set) return fail(std::move(set.error()));
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
      if (auto moved = move_in(i, moves[i], seams); !moved) return fail(std::move(moved.error()));
    }
    sync_folders();
    for (const auto& aside : asides_) {
      if (aside.in_stash) continue;
      std::error_code error;
      if (!fs::remove(aside.now, error) && error) {
        log_.raw(core_log::LogStep::Deliver, "discard", aside.now.string() + ": " + error.message());
      }
      touched_.insert(folder_of(aside.now));
    }
    sync_folders();
    return {};
  }

 private:
  void journal_failed(const undo::JournalError& error) {
    log_.raw(core_log::LogStep::Deliver, "undo", error.message());
  }

  FileResult<void> set_aside(const fs::path& path) {
    // Anything at the place goes, a dangling link too: the new file could not move in past it.
    struct stat place {};
    if (::lstat(path.c_str(), &place) != 0) return {};
    if (journal_ != nullptr && fits_stash(path)) {
      // The intent already names the stash file, so a crash right after the move still leaves
      // a journal from which undo brings the file back.
      const auto size = place_size(path);
      if (move_aside(path, journal_->stash_path(journal_->seq() + 1), true)) {
        journal_->add_stashed(size);
        return {};
      }
      // The stash refused it (a link cannot be copied across file systems): beside its place.
    }
    return move_aside(path, aside_path(path, tag_), false);
  }

  static std::uint64_t place_size(const fs::path& path) {
    struct stat place {};  // the place itself: a link is stashed as a link
    return ::lstat(path.c_str(), &place) == 0 ? static_cast<std::uint64_t>(place.st_size) : 0;
  }

  bool fits_stash(const fs::path& path) const {
    std::uint64_t total = 0;
    return !__builtin_add_overflow(journal_->stashed(), place_size(path), &total) && total <= journal_->stash_max();
  }

  // Moves the old file to `now`, journalled as overwritten with that place when a journal is
  // kept. A move that happened counts even when its done line is missing: the path is empty
  // now, and nothing may ever be removed there.
  FileResult<void> move_aside(const fs::path& path, const fs::path& now, bool in_stash) {
    std::optional<std::uint64_t> seq;
    if (journal_ != nullptr) {
      auto opened = journal_->intent(Overwrote{path, now});
      if (opened) {
        seq = *opened;
      } else {
        journal_failed(opened.error());
        // Undo finds a stashed file only through its line: unjournalled, it would lie in the
        // stash for good. Beside its place it is at least removed once the commit is through.
        if (in_stash) return sys::fail(FileError{path, std::make_error_code(std::errc::io_error)});
      }
    }
    auto moved = in_stash ? sys::move_file(path, now) : sys::rename_noreplace(path, now);
    if (!moved) return sys::fail(FileError{path, moved.error()});
    asides_.push_back(Aside{path, now, in_stash});
    touched_.insert(folder_of(path));
    if (seq) {
      for (const auto& folder : {folder_of(path), folder_of(now)}) {
        if (auto synced = sys::sync_dir(folder); !synced) return sys::fail(FileError{folder, synced.error()});
      }
      auto done = journal_->write_line(Line{*seq, LineState::Done, Overwrote{path, now}});
      if (!done) journal_failed(done.error());
    }
    return {};
  }

  FileResult<void> move_in(std::size_t index, const Move& move, const ReplaceSeams& seams) {
    std::optional<std::uint64_t> seq;
    CreatedFile action{move.to, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (journal_ != nullptr) {
      // The rename keeps the file's identity, so undo can tell this file from any other.
      if (const auto state = undo::file_state(move.from)) {
        action.size = state->size;
        action.mtime = state->mtime;
        action.dev = state->dev;
        action.ino = state->ino;
      }
      auto opened = journal_->intent(action);
      if (opened) seq = *opened;
      else journal_failed(opened.error());
    }
    if (seams.fail_move) {
      if (auto error = seams.fail_move(index, move)) return sys::fail(FileError{move.to, error});
    }
    if (auto moved = sys::rename_noreplace(move.from, move.to); !moved) {
      // A name taken since planning is the one to report; anything else concerns the source.
      const auto& named = moved.error() == std::errc::file_exists ? move.to : move.from;
      return sys::fail(FileError{named, moved.error()});
    }
    moved_.push_back(move);
    touched_.insert(folder_of(move.to));
    touched_.insert(folder_of(move.from));
    if (seq) {
      if (auto synced = sys::sync_dir(folder_of(move.to)); !synced) return sys::fail(FileError{move.to, synced.error()});
      auto done = journal_->write_line(Line{*seq, LineState::Done, action});
      if (!done) journal_failed(done.error());
    }
    return {};
  }

  // Puts everything back, newest first; what cannot go back is logged and left where it is.
  sys::Unexpected<FileError> fail(FileError error) {
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
      if (auto back = sys::rename_noreplace(it->to, it->from); !back) {
        log_.raw(core_log::LogStep::Deliver, "rollback", it->to.string() + ": " + back.error().message());
      }
    }
    for (auto it = asides_.rbegin(); it != asides_.rend(); ++it) {
      if (auto back = sys::move_file(it->now, it->original); !back) {
        log_.raw(core_log::LogStep::Deliver, "rollback", it->original.string() + ": " + back.error().message());
      }
      touched_.insert(folder_of(it->original));
    }
    sync_folders();
    if (journal_ != nullptr) {
      auto marked = journal_->write_line(Line{0, LineState::Undone, std::nullopt});
      if (!marked) journal_failed(marked.error());
    }
    return sys::fail(std::move(error));
  }

  void sync_folders() {
    for (const auto& folder : touched_) (void)sys::sync_dir(folder);
    touched_.clear();
  }

  Journal* journal_;
  core_log::OpLog& log_;
  std::string tag_;
  std::vector<Aside> asides_;
  std::vector<Move> moved_;
  std::set<fs::path> touched_;
};

}  // namespace

fs::path aside_path(const fs::path& path, std::string_view tag) {
  return path.parent_path() / ("." + path.filename().string() + "." + std::string(tag) + ".old");
}

FileResult<void> replace_files(Journal* journal, core_log::OpLog& log, std::string_view tag,
                               const std::vector<fs::path>& replaced, const std::vector<Move>& moves,
                               const ReplaceSeams& seams) {
  return Replacement(journal, log, tag).run(replaced, moves, seams);
}

}  // namespace core_ops::files
