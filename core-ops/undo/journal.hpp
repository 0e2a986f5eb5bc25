#pragma once

// The undo journal of one operation: a file of JSON lines, each forced to the device before the
// call that wrote it returns, and a stash folder receiving the files the operation replaces. An
// intent line comes before every change and a done line after it, so a crash in between leaves
// a journal from which the change can still be judged. Journal errors never fail an operation:
// callers log them and go on without undo.

#include "core-ops/env.hpp"
#include "sys/result.hpp"
#include "sys/root.hpp"
#include "sys/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Places where a journal step starts or ends; tests hook into them to stop a run there.
enum class Point : std::uint8_t { BeforeLine, AfterLine, BeforeMove, AfterMove };

// Test and benchmark seams; a default Seams changes nothing.
struct Seams {
  std::function<void(Point, std::uint64_t seq)> at_point;
  // Called before a line is written; an error makes that write fail.
  std::function<std::error_code(const Line&)> fail_line;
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
  // Creates the undo folder if needed, prunes old journal folders and creates the folder
  // `name` with its stash folder and journal file.
  [[nodiscard]] static JournalResult<Journal> begin(const Env& env, std::string_view name);
  // The same with the settings and the wall-clock time (ns since 1970) given.
  [[nodiscard]] static JournalResult<Journal> begin(const std::filesystem::path& undo_dir,
                                                    const Settings& settings, std::string_view name,
                                                    std::int64_t now_ns, Seams seams = {});

  // Takes the next number and writes its intent line; the number is used up even on failure.
  [[nodiscard]] JournalResult<std::uint64_t> intent(const Action& action);
  // Replaces the action of the open intent `seq` (a writer that learned the file's identity
  // after creating it). Not flushed: the done line's flush covers it.
  [[nodiscard]] JournalResult<void> amend_intent(std::uint64_t seq, const Action& action);
  // Encodes, appends in one write and forces the line to the device.
  [[nodiscard]] JournalResult<void> write_line(const Line& line);
  // A done line without action: the change of intent `seq` did not happen.
  [[nodiscard]] JournalResult<void> close(std::uint64_t seq);

  [[nodiscard]] std::filesystem::path stash_path(std::uint64_t seq) const;
  // Moves the file `rel` of `root` into the stash before it is replaced; `full_path` is what
  // the lines record. The source is only ever opened through `root`.
  [[nodiscard]] Stashed stash_at(const sys::Root& root, std::string_view rel,
                                 const std::filesystem::path& full_path);
  [[nodiscard]] Stashed stash(const std::filesystem::path& path);
  // Journals a file just created or moved into place; failures are dropped.
  void record_created(const std::filesystem::path& path);

  [[nodiscard]] std::uint64_t seq() const { return seq_; }
  [[nodiscard]] std::uint64_t stashed() const { return stashed_; }
  void add_stashed(std::uint64_t bytes);
  [[nodiscard]] std::uint64_t stash_max() const { return stash_max_; }
  [[nodiscard]] const std::filesystem::path& stash_dir() const { return stash_dir_; }
  [[nodiscard]] const sys::Root& stash_root() const { return stash_root_; }

 private:
  Journal(std::filesystem::path stash_dir, sys::Root stash_root, sys::UniqueFd file,
          std::uint64_t stash_max, Seams seams);
  void hook(Point point, std::uint64_t seq) const;
  [[nodiscard]] JournalResult<void> append(const Line& line, bool flush);
  [[nodiscard]] sys::IoResult<void> move_to_stash(const sys::Root& root, std::string_view rel,
                                                  const std::string& dest) const;
  [[nodiscard]] sys::IoResult<void> copy_to_stash(const sys::Root& root, std::string_view rel,
                                                  const std::string& dest) const;

  std::filesystem::path stash_dir_;
  sys::Root stash_root_;
  sys::UniqueFd file_;  // append-only, exclusively locked while the journal lives
  std::uint64_t seq_ = 0;
  std::uint64_t stashed_ = 0;
  std::uint64_t stash_max_ = 0;
  Seams seams_;
};

}  // namespace core_ops::undo
