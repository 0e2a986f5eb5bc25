#include "core-ops/undo/run.hpp"

#include "core-crypto/hash.hpp"
#include "core-ops/util.hpp"
#include "registry/registry.hpp"
#include "sys/lock.hpp"
#include "sys/root.hpp"
#include "sys/status.hpp"
#include "sys/sync.hpp"
#include "sys/unique_fd.hpp"
#include "sys/utf8.hpp"
#include "sys/move.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace core_ops::undo {
namespace {

namespace fs = std::filesystem;
using core_log::LogStep;

constexpr std::size_t kLineBuffer = 8 * 1024;
constexpr std::size_t kHashBlock = 64 * 1024;
constexpr mode_t kRestoreCopyMode = 0600;

// Reads a file line by line through a buffer of 8 KiB. The first read error ends the reading
// for good: asking again at the same offset would only repeat it.
class LineReader {
 public:
  enum class Got : std::uint8_t { Line, End, Error };

  LineReader(int fd, const RunSeams& seams) : fd_(fd), seams_(seams) {}

  // The next line without its line feed; a last line without one counts as a line.
  Got next(std::string& line) {
    line.clear();
    for (;;) {
      const auto newline = std::find(buffer_.begin() + begin_, buffer_.begin() + end_, '\n');
      const auto stop = static_cast<std::size_t>(newline - buffer_.begin());
      line.append(buffer_.data() + begin_, stop - begin_);
      if (stop < end_) {
        begin_ = stop + 1;
        return Got::Line;
      }
      begin_ = end_ = 0;
      if (failed_) return Got::Error;
      const ssize_t n = fill();
      if (n < 0) {
        failed_ = true;
        error_ = sys::last_error();
        return Got::Error;
      }
      if (n == 0) return line.empty() ? Got::End : Got::Line;
      end_ = static_cast<std::size_t>(n);
      offset_ += static_cast<std::uint64_t>(n);
    }
  }

  [[nodiscard]] const std::error_code& error() const { return error_; }
  // Bytes read without error.
  [[nodiscard]] std::uint64_t offset() const { return offset_; }

 private:
  ssize_t fill() {
    return sys::retry_on_eintr([this] {
      return seams_.read ? seams_.read(fd_, buffer_.data(), buffer_.size()) : ::read(fd_, buffer_.data(), buffer_.size());
    });
  }

  int fd_;
  const RunSeams& seams_;
  std::array<char, kLineBuffer> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t offset_ = 0;
  bool failed_ = false;
  std::error_code error_;
};

sys::UniqueFd open_journal(const fs::path& file, int flags) {
  return sys::UniqueFd(sys::retry_on_eintr(
      [&] { return ::open(file.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY); }));
}

fs::path journal_file_of(const fs::path& folder, const Settings& settings) { return folder / settings.journal_file; }

OpError nothing_to_undo() { return OpError::create(FailKind::Usage, "ops.undo_nothing", ""); }

// A place on disk as its opened parent folder and its last component, so that looking at it
// and removing it never follows a link at its end.
struct Place {
  sys::Root parent;
  std::string leaf;
};

sys::IoResult<Place> place_of(const fs::path& path) {
  const auto leaf = path.filename();
  if (leaf.empty()) return sys::fail(sys::error_of(EINVAL));
  auto parent = sys::Root::open(path.has_parent_path() ? path.parent_path() : fs::path("."));
  if (!parent) return sys::fail(parent.error());
  return Place{std::move(*parent), leaf.native()};
}

bool not_found(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

void report_failure(RunCtx& ctx, const fs::path& path, const std::error_code& error) {
  const std::string shown = registry::display_path(path);
  const std::string detail = error.message();
  ctx.entry_error(LogStep::Run, shown, "error.target_unavailable", {{"path", shown}}, detail);
}

// The lowercase hexadecimal BLAKE3 digest of the file looked at, read in blocks of 64 KiB.
std::optional<std::string> content_hash(const Place& place, const sys::Status& looked_at) {
  auto file = place.parent.open_existing(place.leaf);
  if (!file) return std::nullopt;
  auto opened = sys::status_of_fd(file->get());
  if (!opened || !opened->same_file(looked_at)) return std::nullopt;
  core_crypto::Hasher hasher;
  // Most files an undo looks at are small: a block no bigger than the file (and one byte to see
  // its end), left unfilled since every read overwrites what it hashes.
  const std::size_t block_size = static_cast<std::size_t>(std::min<std::uint64_t>(kHashBlock, looked_at.size + 1));
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
  for (;;) {
    const ssize_t n = sys::retry_on_eintr([&] { return ::read(file->get(), block.get(), block_size); });
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(std::span(block.get(), static_cast<std::size_t>(n)));
  }
  const auto digest = hasher.finalize();
  return util::hex(digest);
}

sys::IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = sys::retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return sys::fail(sys::last_error());
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

class Walk {
 public:
  Walk(RunCtx& ctx, fs::path stash_dir, const RunSeams& seams)
      : ctx_(ctx), stash_dir_(std::move(stash_dir)), seams_(seams) {}

  // Stops before the next entry once the run is cancelled; answers whether every entry was
  // taken back.
  bool take_back(const std::vector<Entry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (ctx_.cancel().is_cancelled()) return false;
      std::visit([this, &it](const auto& action) { undo(action, *it); }, it->action);
      if (seams_.after_entry) seams_.after_entry();
    }
    return true;
  }
  [[nodiscard]] const Counts& counts() const { return counts_; }

 private:
  void undo(const CreatedDir& dir, const Entry&) {
    auto place = place_of(dir.path);
    auto removed = place ? place->parent.remove_dir(place->leaf) : sys::IoResult<void>(sys::fail(place.error()));
    if (removed) {
      ++counts_.removed;  // a folder gets no record of its own
      return;
    }
    if (not_found(removed.error())) return;
    keep_changed(ctx_, counts_, dir.path);
  }

  void undo(const CreatedLink& link, const Entry&) {
    auto place = place_of(link.path);
    if (!place) return;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(place->parent.fd(), place->leaf.c_str(), target.data(), target.size());
    if (n < 0) return;  // nothing there, or no longer a link
    target.resize(static_cast<std::size_t>(n));
    if (fs::path(target) == link.target) {
      remove_created(ctx_, counts_, link.path);
    } else {
      keep_changed(ctx_, counts_, link.path);
    }
  }

  void undo(const CreatedFile& file, const Entry& entry) {
    auto place = place_of(file.path);
    if (!place) return;
    auto status = place->parent.stat(place->leaf);
    if (!status) return;
    // Only the very file this operation made may go: another process may have put one at the
    // name after ours failed or was removed.
    const bool identity_known = file.dev && file.ino;
    const bool same_file = identity_known && *file.dev == status->dev && *file.ino == status->ino;
    if (!status->is_regular() || (identity_known && !same_file)) return keep_changed(ctx_, counts_, file.path);
    if (entry.state == LineState::Intent) {
      if (!same_file) return keep_changed(ctx_, counts_, file.path);
      return remove_created(ctx_, counts_, file.path);
    }
    if (unchanged(file, *place, *status)) return remove_created(ctx_, counts_, file.path);
    keep_changed(ctx_, counts_, file.path);
  }

  void undo(const Overwrote& overwrote, const Entry& entry) {
    // The file may lie in the stash although its done line is missing.
    fs::path stash = overwrote.stash;
    if (stash.empty() && entry.state == LineState::Intent) stash = stash_dir_ / std::to_string(entry.seq);
    if (stash.empty()) return;
    auto from = place_of(stash);
    if (!from || !from->parent.stat(from->leaf)) return;
    auto to = place_of(overwrote.path);
    if (!to) return report_failure(ctx_, overwrote.path, to.error());
    if (to->parent.stat(to->leaf)) return keep_changed(ctx_, counts_, overwrote.path);
    if (seams_.before_restore) seams_.before_restore(overwrote.path);
    restore(*from, *to, overwrote.path);
  }

  // Moves the stashed file back without ever replacing what may have appeared at its place.
  void restore(const Place& from, const Place& to, const fs::path& path) {
    auto moved = from.parent.rename(from.leaf, to.parent, to.leaf);
    if (!moved && moved.error() == std::errc::file_exists) return keep_changed(ctx_, counts_, path);
    if (!moved) {
      auto copied = copy_back(from, to);
      if (!copied && copied.error() == std::errc::file_exists) return keep_changed(ctx_, counts_, path);
      if (!copied) return report_failure(ctx_, path, copied.error());
      // The copy is on the device; only now may the stashed file go.
      if (auto removed = from.parent.remove_file(from.leaf); !removed) return report_failure(ctx_, path, removed.error());
    }
    ++counts_.restored;
    ctx_.step(LogStep::Run, registry::display_path(path), "ops.undo_restored");
  }

  static sys::IoResult<void> copy_back(const Place& from, const Place& to) {
    auto source = from.parent.open_existing(from.leaf);
    if (!source) return sys::fail(source.error());
    auto status = sys::status_of_fd(source->get());
    if (!status) return sys::fail(status.error());
    if (!status->is_regular()) return sys::fail(sys::error_of(EISDIR));
    auto target = to.parent.create_file(to.leaf, kRestoreCopyMode);
    if (!target) return sys::fail(target.error());
    auto copied = sys::copy_contents(source->get(), target->get());
    if (copied) copied = sys::sync_file(target->get());
    if (copied && ::fchmod(target->get(), static_cast<mode_t>(status->mode & 07777)) != 0) {
      copied = sys::fail(sys::last_error());
    }
    if (copied) copied = to.parent.sync_parent(to.leaf);
    if (!copied) (void)to.parent.remove_file(to.leaf);  // ours: created new above
    return copied;
  }

  // Length, time and (when journalled) content as the operation left them.
  static bool unchanged(const CreatedFile& file, const Place& place, const sys::Status& status) {
    if (status.size != file.size) return false;
    const auto mtime = status.mtime ? nanoseconds_of(status.mtime->sec, status.mtime->nsec) : std::nullopt;
    if (mtime != file.mtime) return false;
    if (!file.hash) return true;
    const auto hash = content_hash(place, status);
    return hash && *hash == *file.hash;
  }

  RunCtx& ctx_;
  fs::path stash_dir_;
  const RunSeams& seams_;
  Counts counts_;
};

// Reads the journal into its entry list. Lines that cannot be read as text are passed over,
// damaged lines logged; after a read error the rest of the file counts as unreadable.
std::vector<Entry> read_entries(int fd, RunCtx& ctx, const RunSeams& seams) {
  std::vector<Entry> entries;
  LineReader reader(fd, seams);
  std::string text;
  for (;;) {
    const auto got = reader.next(text);
    if (got == LineReader::Got::End) break;
    if (got == LineReader::Got::Error) {
      ctx.log().raw(LogStep::Run, "journal",
                    "журнал не читається далі байта " + std::to_string(reader.offset()) + ": " +
                        reader.error().message());
      break;
    }
    std::string_view line = text;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!sys::utf8::is_valid(line)) continue;
    auto parsed = read_line(line);
    if (!parsed) {
      ctx.log().raw(LogStep::Run, "journal", line);
      continue;
    }
    add_line(entries, *parsed);
  }
  return entries;
}

// Appends the undone marker, flushed like every line of a journal. Only opening counts: a
// marker that cannot be written leaves a journal whose items a later run finds gone.
sys::IoResult<void> mark_undone(const fs::path& journal_file) {
  auto file = open_journal(journal_file, O_WRONLY | O_APPEND);
  if (!file) return sys::fail(sys::last_error());
  auto text = encode_line(Line{0, LineState::Undone, std::nullopt});
  if (!text) return {};
  text->push_back('\n');
  if (write_all(file.get(), std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size())))
    (void)sys::sync_data(file.get());
  return {};
}

}  // namespace

void add_line(std::vector<Entry>& entries, const Line& line) {
  // Numbers are unique within a journal, and a done line follows its intent closely: the search
  // runs from the end, so reading a long journal stays linear.
  const auto with_seq = [&](auto&& also) {
    return std::find_if(entries.rbegin(), entries.rend(), [&](const Entry& e) { return e.seq == line.seq && also(e); });
  };
  const auto any = [](const Entry&) { return true; };
  if (!line.action || line.state == LineState::Undone) {
    if (line.state != LineState::Done) return;
    // A done line without action: the change of that intent never happened.
    const auto it = with_seq(any);
    if (it != entries.rend() && it->state == LineState::Intent) entries.erase(std::next(it).base());
    return;
  }
  if (line.state == LineState::Intent) {
    const auto open = with_seq([](const Entry& e) { return e.state == LineState::Intent; });
    if (open != entries.rend()) {
      open->action = *line.action;
      return;
    }
    entries.push_back(Entry{*line.action, line.seq, LineState::Intent});
    return;
  }
  const auto it = with_seq(any);
  if (it == entries.rend()) return;
  it->action = *line.action;
  it->state = LineState::Done;
}

bool undone_or_unreadable(const fs::path& journal_file) {
  auto file = open_journal(journal_file, O_RDONLY);
  if (!file) return true;
  const RunSeams plain;
  LineReader reader(file.get(), plain);
  std::string text;
  for (;;) {
    const auto got = reader.next(text);
    if (got != LineReader::Got::Line) return false;
    if (!sys::utf8::is_valid(text)) return false;
    auto line = read_line(text);
    if (line && line->state == LineState::Undone) return true;
  }
}

bool records_a_change(const fs::path& journal_file) {
  auto file = open_journal(journal_file, O_RDONLY);
  if (!file) return false;
  const RunSeams plain;
  LineReader reader(file.get(), plain);
  std::string text;
  while (reader.next(text) == LineReader::Got::Line) {
    if (!sys::utf8::is_valid(text)) continue;
    auto line = read_line(text);
    if (line && line->state == LineState::Intent && line->action) return true;
  }
  return false;
}

std::optional<fs::path> pick_journal(const std::vector<fs::path>& folders, const Env& env) {
  const auto settings = settings_of(env);
  for (const auto& folder : folders) {
    const auto file = journal_file_of(folder, settings);
    // A journal of a run that changed nothing (killed before its first change) is passed over:
    // undo takes back the last operation that did change files.
    if (!undone_or_unreadable(file) && records_a_change(file)) return folder;
  }
  return std::nullopt;
}

void keep_changed(RunCtx& ctx, Counts& counts, const fs::path& path) {
  ++counts.kept;
  const std::string shown = registry::display_path(path);
  ctx.warn(LogStep::Run, shown, "ops.undo_changed", {{"name", shown}});
}

void remove_created(RunCtx& ctx, Counts& counts, const fs::path& path) {
  auto place = place_of(path);
  auto removed = place ? place->parent.remove_file(place->leaf) : sys::IoResult<void>(sys::fail(place.error()));
  if (removed) {
    ++counts.removed;
    ctx.step(LogStep::Run, registry::display_path(path), "ops.undo_removed");
    return;
  }
  if (not_found(removed.error())) return;
  ++counts.kept;
  report_failure(ctx, path, removed.error());
}

sys::Result<Outcome, OpError> run(const Env& env, RunCtx& ctx, const RunSeams& seams) {
  if (!env.undo_dir) return sys::fail(nothing_to_undo());
  const auto folder = pick_journal(journal_dirs(*env.undo_dir), env);
  if (!folder) return sys::fail(nothing_to_undo());
  return take_back(*folder, env, ctx, seams);
}

sys::Result<Outcome, OpError> take_back(const fs::path& folder, const Env& env, RunCtx& ctx, const RunSeams& seams) {
  const auto settings = settings_of(env);
  const auto journal_file = journal_file_of(folder, settings);

  auto file = open_journal(journal_file, O_RDONLY);
  if (!file) return sys::fail(OpError::target_unavailable(journal_file, sys::last_error()));
  // Held to the end: no writer, no pruning and no second undo can touch the journal meanwhile.
  // A journal still being written is not passed over either, since that would take back an
  // older operation under a running one.
  auto locked = sys::try_lock_exclusive(file.get());
  if (!locked) return sys::fail(OpError::target_unavailable(journal_file, locked.error()));
  if (!*locked) {
    const std::string shown = registry::display_path(journal_file);
    return sys::fail(OpError::create(FailKind::Failed, "error.target_unavailable",
                                     shown + ": журнал ще веде інша операція")
                         .with_string("path", shown));
  }

  const auto entries = read_entries(file.get(), ctx, seams);
  Walk walk(ctx, folder / settings.stash_name, seams);
  // A cancelled walk leaves the journal unmarked and its stash in place: a later undo takes
  // back the rest, finding what this run took back already gone.
  if (!walk.take_back(entries)) return Outcome{walk.counts(), true};

  if (auto marked = mark_undone(journal_file); !marked) {
    return sys::fail(OpError::target_unavailable(journal_file, marked.error()));
  }
  if (auto folder_root = sys::Root::open(folder)) (void)folder_root->remove_dir(settings.stash_name);
  return Outcome{walk.counts(), false};
}

bool take_back_interrupted(const Env& env, RunCtx& ctx) {
  bool changed = false;
  if (!env.undo_dir) return changed;
  for (const auto& folder : interrupted_journals(*env.undo_dir, settings_of(env))) {
    const std::string name = folder.filename().string();
    auto outcome = take_back(folder, env, ctx);
    if (!outcome) {
      // It stays: a later operation, or the user's own undo, tries again.
      ctx.log().raw(LogStep::Run, "undo", name + ": " + outcome.error().detail);
      continue;
    }
    // A cancelled take-back leaves the journal interrupted, for the next run to finish.
    ctx.log().raw(LogStep::Run, "undo", outcome->cancelled ? name + ": cancelled" : name);
    const Counts& counts = outcome->counts;
    if (counts.restored + counts.removed + counts.kept == 0) continue;
    changed = changed || counts.restored + counts.removed != 0;
    ctx.warn(LogStep::Run, std::nullopt, "ops.undo_interrupted",
             {{"restored", counts.restored}, {"removed", counts.removed}, {"kept", counts.kept}});
  }
  return changed;
}

}  // namespace core_ops::undo
