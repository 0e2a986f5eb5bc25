#pragma once

// The undo journal of one operation: a file of JSON lines, each forced to the device before the
// call that wrote it returns, and a stash folder receiving the files the operation replaces. An
// intent line comes before every change and a done line after it, so a crash in between leaves
// a journal from which the change can still be judged. Journal errors never fail an operation:
// callers log them and go on without undo.
//
// Several threads may write one journal at once: each line is appended under the journal's
// lock, and one flush writes and covers every line appended before it began, so concurrent
// writers share their writes and flushes while each call still returns only once its own line
// is durable. While its run
// lives the journal folder holds the mark "running" beside the journal; a journal whose mark is
// still there although no run holds it belongs to a run that was killed, and is never pruned
// while it has changes left to take back: the next journalled operation takes it back first.

#include "core-ops/env.hpp"
#include "sys/result.hpp"
#include "sys/root.hpp"
#include "sys/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace core_ops::undo {

// A failed journal step: the system's code, or (code empty) a text of our own.
struct JournalError {
  std::error_code code;
  std::string text;

  [[nodiscard]] std::string message() const { return text.empty() ? code.message() : text; }
};

template <class T>
using JournalResult = sys::Result<T, JournalError>;

enum class LineState : std::uint8_t { Intent, Done, Undone };

struct CreatedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;  // ns since 1970, negative before
  std::optional<std::string> hash;    // 64 lowercase hex digits of the content's digest
  // The file's identity, so undo removes only the file this operation made; none when unknown.
  std::optional<std::uint64_t> dev;
  std::optional<std::uint64_t> ino;

  friend bool operator==(const CreatedFile&, const CreatedFile&) = default;
};

struct CreatedLink {
  std::filesystem::path path;
  std::filesystem::path target;

  friend bool operator==(const CreatedLink&, const CreatedLink&) = default;
};

struct CreatedDir {
  std::filesystem::path path;

  friend bool operator==(const CreatedDir&, const CreatedDir&) = default;
};

struct Overwrote {
  std::filesystem::path path;
  std::filesystem::path stash;  // empty in the intent line

  friend bool operator==(const Overwrote&, const Overwrote&) = default;
};

using Action = std::variant<CreatedFile, CreatedLink, CreatedDir, Overwrote>;

struct Line {
  std::uint64_t seq = 0;
  LineState state = LineState::Intent;
  std::optional<Action> action;  // none in the marker the undo operation appends

  friend bool operator==(const Line&, const Line&) = default;
};

// The line's text without its line feed; fails with the encoder's message for a path that is
// not UTF-8.
[[nodiscard]] JournalResult<std::string> encode_line(const Line& line);

// One line of a journal (its line feed already removed; a carriage return before it is
// dropped here). Anything that is not exactly one well-formed line object is refused with a
// short reason.
[[nodiscard]] sys::Result<Line, std::string> read_line(std::string_view text);

struct FileState {
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// Size and modification time of `path` itself (a final symbolic link is not followed); none
// when its metadata cannot be read.
[[nodiscard]] std::optional<FileState> file_state(const std::filesystem::path& path);

// Nanoseconds since 1970 of a kernel time; none when the magnitude is 2^63 ns or more.
[[nodiscard]] std::optional<std::int64_t> nanoseconds_of(std::int64_t sec, std::uint32_t nsec);

// The journal folders directly in `undo_dir` (real folders only), newest first.
[[nodiscard]] std::vector<std::filesystem::path> journal_dirs(const std::filesystem::path& undo_dir);

// The [undo] settings a journal uses, with the journal file's full name.
struct Settings {
  std::string journal_file;  // "<journal_name>.<log file_ext>"
  std::string stash_name;
  std::uint32_t depth = 1;
  std::uint64_t stash_max = 0;
  std::uint32_t retention_days = 0;
};

[[nodiscard]] Settings settings_of(const Env& env);

// Whether the journal in `folder` belongs to a run that was interrupted with changes made: its
// file opens, no living run holds it, its running mark is still there, and it has an intent
// line but no undone line. Journals of versions without the mark never count.
[[nodiscard]] bool interrupted(const std::filesystem::path& folder, const Settings& settings);
// The folders of such journals in `undo_dir`, newest first.
[[nodiscard]] std::vector<std::filesystem::path> interrupted_journals(const std::filesystem::path& undo_dir,
                                                                      const Settings& settings);

// Places where a journal step starts or ends; tests hook into them to stop a run there.
enum class Point : std::uint8_t { BeforeLine, AfterLine, BeforeMove, AfterMove };

// Test and benchmark seams; a default Seams changes nothing.
struct Seams {
  // Called on the writing thread; several may call it at once.
  std::function<void(Point, std::uint64_t seq)> at_point;
  // Called before a line is written; an error makes that write fail.
  std::function<std::error_code(const Line&)> fail_line;
  // Stands in for the flush of the journal file (fdatasync); an error fails the lines it covers.
  std::function<std::error_code(int fd)> sync;
  bool flush = true;  // benchmarks measure the cost of the flush by turning it off
};

enum class StashOutcome : std::uint8_t {
  NotMoved,            // the file stays where it was
  Journalled,          // moved into the stash and its done line written
  MovedNotJournalled,  // moved, but only the intent records it: never delete the original path
};

struct Stashed {
  StashOutcome outcome = StashOutcome::NotMoved;
  std::filesystem::path stash_path;  // set whenever the file lies in the stash
  // Why the file stayed: set when its intent was written but neither the move nor the copy
  // worked, so the caller must not remove it either.
  std::optional<std::error_code> error;
};

class Journal {
 public:
  Journal(Journal&&) noexcept;
  Journal& operator=(Journal&&) = delete;
  // Ends the journal unless `end` did.
  ~Journal();

  // Creates the undo folder if needed and the folder `name` with its stash folder and journal
  // file. Old journal folders are pruned once the first change is done (its done line written),
  // never for an operation that changes nothing; a journal ended without any intent is removed.
  [[nodiscard]] static JournalResult<Journal> begin(const Env& env, std::string_view name);
  // The same with the settings and the wall-clock time (ns since 1970) given.
  [[nodiscard]] static JournalResult<Journal> begin(const std::filesystem::path& undo_dir,
                                                    const Settings& settings, std::string_view name,
                                                    std::int64_t now_ns, Seams seams = {});

  // Takes the next number and writes its intent line; the number is used up even on failure.
  [[nodiscard]] JournalResult<std::uint64_t> intent(const Action& action);
  // The same, doing `meanwhile` between writing the line and waiting for it to be durable (a
  // writer flushes its file while the journal flushes the line). `meanwhile` runs whatever
  // becomes of the line.
  [[nodiscard]] JournalResult<std::uint64_t> intent(const Action& action, const std::function<void()>& meanwhile);
  // Encodes, appends in one write and forces the line to the device.
  [[nodiscard]] JournalResult<void> write_line(const Line& line);

  // A line written and not yet known to be durable.
  struct Unflushed {
    std::uint64_t seq = 0;
    std::uint64_t request = 0;  // of the flush that must cover it
  };
  // Appends the line and returns at once; `await_line` then returns once a flush has written and
  // covered it. For a writer with other work before it relies on the line: nothing may treat the
  // change as recorded until `await_line` has returned.
  [[nodiscard]] JournalResult<Unflushed> append_line(Line line);
  [[nodiscard]] JournalResult<void> await_line(const Unflushed& line);
  // Returns once the line is in the journal file, flushed or not: for a change that a restart of
  // the system undoes by itself (a file on a file system held in memory), the line need only
  // outlive the process.
  [[nodiscard]] JournalResult<void> await_written(const Unflushed& line);
  // For a flush of the whole file system `device` (syncfs) the caller is about to begin: writes
  // the lines waiting in memory, and gives what to call once that flush has finished well, which
  // answers every line written so far without a flush of the journal's own. Nothing to call
  // when the journal lies on another file system or is not flushed at all.
  [[nodiscard]] std::function<void()> before_file_system_flush(std::uint64_t device);
  // A done line without action: the change of intent `seq` did not happen.
  [[nodiscard]] JournalResult<void> close(std::uint64_t seq);
  // The operation ended, whatever its outcome: its running mark goes, for good. Nothing is
  // written to the journal afterwards.
  [[nodiscard]] JournalResult<void> end();

  [[nodiscard]] std::filesystem::path stash_path(std::uint64_t seq) const;
  // Moves the file `rel` of `root` into the stash before it is replaced; `full_path` is what
  // the lines record. The source is only ever opened through `root`. Within the stash limit
  // only; the room it takes is counted once the file is in the stash.
  [[nodiscard]] Stashed stash_at(const sys::Root& root, std::string_view rel,
                                 const std::filesystem::path& full_path);
  // The same for a file whose room the caller reserved (reserve_stash) beforehand.
  [[nodiscard]] Stashed stash_reserved(const sys::Root& root, std::string_view rel,
                                       const std::filesystem::path& full_path);
  [[nodiscard]] Stashed stash(const std::filesystem::path& path);
  // Journals a file just created or moved into place; failures are dropped.
  void record_created(const std::filesystem::path& path);

  // The last number used; only a single writer can tell the next one from it.
  [[nodiscard]] std::uint64_t seq() const;
  [[nodiscard]] std::uint64_t stashed() const;
  void add_stashed(std::uint64_t bytes);
  // Counts `bytes` as stashed when they fit the limit (reaching it exactly fits); false, and
  // nothing counted, when they do not. Callers that decide in a fixed order reserve in it.
  [[nodiscard]] bool reserve_stash(std::uint64_t bytes);
  [[nodiscard]] std::uint64_t stash_max() const { return stash_max_; }
  [[nodiscard]] const std::filesystem::path& stash_dir() const { return stash_dir_; }
  [[nodiscard]] const sys::Root& stash_root() const { return stash_root_; }

 private:
  struct Shared;

  Journal(std::filesystem::path folder, std::filesystem::path stash_dir, sys::Root stash_root, sys::UniqueFd file,
          std::uint64_t stash_max, Seams seams);
  void hook(Point point, std::uint64_t seq) const;
  // Prunes the other journal folders, the first time only.
  void prune_once();
  // Appends the line (numbering an intent) and asks for the flush that will cover it.
  [[nodiscard]] JournalResult<Unflushed> put(Line line);
  // Appends the line, does `meanwhile` and, with `flush`, returns once a flush covers the line.
  // Gives the line's number.
  [[nodiscard]] JournalResult<std::uint64_t> append(Line line, bool flush, const std::function<void()>& meanwhile = {});
  // Writes the lines appended since the last write, in their order; `last_request` receives
  // the last flush request whose line is now written. After a failed write every later one
  // fails too: the lines it lost must never count as covered by a flush.
  [[nodiscard]] sys::IoResult<void> write_lines(std::uint64_t* last_request = nullptr);
  [[nodiscard]] sys::IoResult<void> flush_lines();
  [[nodiscard]] sys::IoResult<void> sync_folder(const sys::Root& root, std::string_view rel,
                                                const std::string& key) const;
  [[nodiscard]] sys::IoResult<void> move_to_stash(const sys::Root& root, std::string_view rel,
                                                  const std::filesystem::path& full_path,
                                                  const std::string& dest) const;
  [[nodiscard]] sys::IoResult<void> copy_to_stash(const sys::Root& root, std::string_view rel,
                                                  const std::string& dest) const;

  std::filesystem::path folder_;
  std::filesystem::path stash_dir_;
  sys::Root stash_root_;
  sys::UniqueFd file_;  // append-only, exclusively locked while the journal lives
  std::unique_ptr<Shared> shared_;  // the lock, the numbers and the grouped flushes
  std::uint64_t stash_max_ = 0;
  Seams seams_;
  Settings settings_;  // for pruning
  std::int64_t now_ns_ = 0;
};

}  // namespace core_ops::undo
