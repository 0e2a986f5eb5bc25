#include "core-ops/undo/journal.hpp"

#include "core-log/dirs.hpp"
#include "sys/group_sync.hpp"
#include "sys/lock.hpp"
#include "sys/move.hpp"
#include "sys/status.hpp"
#include "sys/sync.hpp"
#include "sys/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace core_ops::undo {

namespace {

constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr mode_t kJournalFileMode = 0600;
constexpr mode_t kStashCopyMode = 0600;
// Room for the lines appended between two writes of the journal: those of a few batches of files.
constexpr std::size_t kUnwrittenRoom = 16 * 1024;
constexpr std::size_t kSpareRoomMax = 256 * 1024;

JournalError own_error(std::string text) { return JournalError{{}, std::move(text)}; }
JournalError system_error(std::error_code code) { return JournalError{code, {}}; }

std::string_view state_name(LineState state) {
  switch (state) {
    case LineState::Intent: return "intent";
    case LineState::Done: return "done";
    case LineState::Undone: return "undone";
  }
  return "intent";
}

// A line is written by hand rather than through a JSON object: a run writes two lines per file,
// and building and dumping a JSON object for each cost more than the write of the line itself.
// The text is the one the JSON library writes (compact, keys in this order, non-ASCII as plain
// UTF-8), which the tests hold it to.
void put_string(std::string& out, std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  const auto plain = [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; };
  out += '"';
  while (!text.empty()) {
    // What needs no escape goes in at once.
    const auto run = static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), plain) - text.begin());
    out.append(text.substr(0, run));
    if (run == text.size()) break;
    const char c = text[run];
    text.remove_prefix(run + 1);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
    }
  }
  out += '"';
}

// `"key":`, after a comma unless it opens the object.
void put_key(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  put_string(out, key);
  out += ':';
}

// The path as a JSON text; false when its bytes are not UTF-8.
bool put_path(std::string& out, std::string_view key, const std::filesystem::path& path) {
  if (!sys::utf8::is_valid(path.native())) return false;
  put_key(out, key);
  put_string(out, path.native());
  return true;
}

template <class T>
void put_number(std::string& out, std::string_view key, const std::optional<T>& value) {
  put_key(out, key);
  out += value ? std::to_string(*value) : "null";
}

// The action as a JSON object.
bool put_action(std::string& out, const Action& action) {
  out += '{';
  put_key(out, "action");
  bool paths = true;
  if (const auto* file = std::get_if<CreatedFile>(&action)) {
    out += R"("created_file")";
    paths = put_path(out, "path", file->path);
    put_number(out, "size", std::optional<std::uint64_t>(file->size));
    put_number(out, "mtime", file->mtime);
    put_key(out, "hash");
    if (file->hash) {
      put_string(out, *file->hash);
    } else {
      out += "null";
    }
    put_number(out, "dev", file->dev);
    put_number(out, "ino", file->ino);
  } else if (const auto* link = std::get_if<CreatedLink>(&action)) {
    out += R"("created_link")";
    paths = put_path(out, "path", link->path) && put_path(out, "target", link->target);
  } else if (const auto* dir = std::get_if<CreatedDir>(&action)) {
    out += R"("created_dir")";
    paths = put_path(out, "path", dir->path);
  } else {
    const auto& overwrote = std::get<Overwrote>(action);
    out += R"("overwrote")";
    paths = put_path(out, "path", overwrote.path) && put_path(out, "stash", overwrote.stash);
  }
  out += '}';
  return paths;
}

// The line's text around the action's, which was made before the journal's lock was taken,
// appended to `out`: under the lock, nothing but the copy of the pieces.
void append_line_text(std::string& out, std::uint64_t seq, LineState state, std::string_view action) {
  std::array<char, 20> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), seq).ptr;
  out += R"({"seq":)";
  out.append(digits.data(), end);
  out += R"(,"state":")";
  out += state_name(state);
  out += '"';
  if (!action.empty()) {
    out += R"(,"action":)";
    out += action;
  }
  out += '}';
}

std::string line_text(std::uint64_t seq, LineState state, std::string_view action) {
  std::string text;
  append_line_text(text, seq, state, action);
  return text;
}

JournalResult<std::string> action_text(const std::optional<Action>& action) {
  std::string text;
  text.reserve(256);  // most lines fit, without growing step by step
  if (action && !put_action(text, *action)) return sys::fail(own_error(std::string(kInvalidPath)));
  return text;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::optional<std::int64_t> mtime_ns(const sys::Status& status) {
  if (!status.mtime) return std::nullopt;
  return nanoseconds_of(status.mtime->sec, status.mtime->nsec);
}

constexpr std::size_t kScanBlock = 64 * 1024;
// Beside the journal while its run lives.
constexpr std::string_view kRunningMark = "running";

// Whether the journal read from `fd` records changes that are still to be taken back: a change
// line and no undone line. Only lines that could be the marker are decoded.
bool changes_left_open(int fd) {
  std::string carry;
  std::array<char, kScanBlock> block{};
  bool changes = false;
  const auto undone = [&changes](std::string_view text) {
    if (text.find("\"intent\"") != std::string_view::npos) changes = true;
    if (text.find("undone") == std::string_view::npos) return false;
    auto line = read_line(text);
    return line && line->state == LineState::Undone;
  };
  for (;;) {
    const ssize_t n = sys::retry_on_eintr([&] { return ::read(fd, block.data(), block.size()); });
    if (n < 0) return false;
    if (n == 0) return !undone(carry) && changes;
    carry.append(block.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end = carry.find('\n'); end != std::string::npos; end = carry.find('\n', start)) {
      if (undone(std::string_view(carry).substr(start, end - start))) return false;
      start = end + 1;
    }
    carry.erase(0, start);
  }
}

bool running_mark_in(const std::filesystem::path& folder) {
  struct stat mark {};
  return ::lstat((folder / kRunningMark).c_str(), &mark) == 0;
}

// The journal file of `folder` opened and locked against every other run; none when it cannot
// be opened, or a living run holds it.
std::optional<sys::UniqueFd> take_journal_file(const std::filesystem::path& folder, const Settings& settings) {
  const auto file = folder / settings.journal_file;
  sys::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  auto taken = sys::try_lock_exclusive(fd.get());
  if (!taken || !*taken) return std::nullopt;
  return fd;
}

// Removes one journal folder unless a living journal holds its file's lock, or its run was
// interrupted (its changes are still to be taken back); the lock is held through the removal
// so no writer can start in between.
void remove_unless_in_use(const std::filesystem::path& folder, const Settings& settings) {
  const auto file = folder / settings.journal_file;
  sys::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd) {
    auto taken = sys::try_lock_exclusive(fd.get());
    if (!taken || !*taken) return;
    if (running_mark_in(folder) && changes_left_open(fd.get())) return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

bool too_old(const std::filesystem::path& folder, const Settings& settings, std::int64_t now_ns) {
  if (settings.retention_days == 0) return false;
  auto status = sys::status_of(folder);
  if (!status) return false;
  const auto mtime = mtime_ns(*status);
  if (!mtime || *mtime > now_ns) return false;
  const auto age = static_cast<std::uint64_t>(now_ns) - static_cast<std::uint64_t>(*mtime);
  const std::uint64_t limit = std::uint64_t{settings.retention_days} * kSecondsPerDay * kNsPerSecond;
  return age > limit;
}

// Every journal folder of `undo_dir` but `own` beyond the newest depth − 1, and those too old.
void prune(const std::filesystem::path& undo_dir, const std::filesystem::path& own, const Settings& settings,
           std::int64_t now_ns) {
  const std::size_t keep = settings.depth == 0 ? 0 : settings.depth - 1;
  auto folders = journal_dirs(undo_dir);
  std::erase(folders, own);
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i >= keep || too_old(folders[i], settings, now_ns)) remove_unless_in_use(folders[i], settings);
  }
}

// The undo folder opened and locked against every other beginning or pruning.
sys::IoResult<sys::UniqueFd> lock_undo_dir(const std::filesystem::path& undo_dir) {
  sys::UniqueFd fd(::open(undo_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return sys::fail(sys::last_error());
  if (auto locked = sys::lock_exclusive(fd.get()); !locked) return sys::fail(locked.error());
  return fd;
}

std::int64_t wall_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds_of(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)).value_or(0);
}

sys::IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::fail(sys::last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lines, states and folders

JournalResult<std::string> encode_line(const Line& line) {
  auto action = action_text(line.action);
  if (!action) return sys::fail(std::move(action.error()));
  return line_text(line.seq, line.state, *action);
}

std::optional<std::int64_t> nanoseconds_of(std::int64_t sec, std::uint32_t nsec) {
  std::int64_t scaled = 0;
  std::int64_t total = 0;
  if (__builtin_mul_overflow(sec, kNsPerSecond, &scaled)) return std::nullopt;
  if (__builtin_add_overflow(scaled, static_cast<std::int64_t>(nsec), &total)) return std::nullopt;
  if (total == std::numeric_limits<std::int64_t>::min()) return std::nullopt;  // magnitude 2^63
  return total;
}

std::optional<FileState> file_state(const std::filesystem::path& path) {
  auto status = sys::status_of(path);
  if (!status) return std::nullopt;
  return FileState{status->size, mtime_ns(*status), status->dev, status->ino};
}

std::vector<std::filesystem::path> journal_dirs(const std::filesystem::path& undo_dir) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  std::filesystem::directory_iterator it(undo_dir, error);
  if (error) return folders;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code type_error;
    const auto status = it->symlink_status(type_error);
    if (!type_error && std::filesystem::is_directory(status)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  std::reverse(folders.begin(), folders.end());
  return folders;
}

Settings settings_of(const Env& env) {
  const auto& defaults = env.registry.defaults();
  return Settings{defaults.undo.journal_name + "." + defaults.log.file_ext, defaults.undo.stash_name,
                  defaults.undo.depth, defaults.undo.stash_max.bytes, defaults.undo.retention_days};
}

bool interrupted(const std::filesystem::path& folder, const Settings& settings) {
  if (!running_mark_in(folder)) return false;
  auto fd = take_journal_file(folder, settings);
  return fd && changes_left_open(fd->get());
}

std::vector<std::filesystem::path> interrupted_journals(const std::filesystem::path& undo_dir,
                                                        const Settings& settings) {
  auto folders = journal_dirs(undo_dir);
  std::erase_if(folders, [&](const std::filesystem::path& folder) { return !interrupted(folder, settings); });
  return folders;
}

// ---------------------------------------------------------------------------------------------
// Journal

struct Journal::Shared {
  std::mutex mutex;  // the lines not yet written, the numbers, the stash count
  std::string unwritten;  // lines appended since the last write, in their order
  std::mutex writing;     // held from taking the unwritten lines to the end of their write
  std::error_code broken;  // of a failed write (under `writing`): its lines are lost
  // The text of the last write, emptied (under `writing`): the room for the lines appended during
  // the next one, so that a run of many writes does not allocate and free a buffer for each.
  std::string spare;
  // The flush request of the last line known to be in the file: a writer waiting for its line
  // to be written need not queue for the lock of a write that has long taken it.
  std::atomic<std::uint64_t> written_request{0};
  std::optional<std::uint64_t> device;  // the file system holding the journal file
  std::uint64_t seq = 0;
  std::uint64_t stashed = 0;
  bool ended = false;
  std::once_flag pruned;
  sys::GroupSync lines;
  std::mutex folders_mutex;
  std::map<std::string, sys::GroupSync> folders;  // one grouped flush per folder stashing changes
};

Journal::Journal(std::filesystem::path folder, std::filesystem::path stash_dir, sys::Root stash_root,
                 sys::UniqueFd file, std::uint64_t stash_max, Seams seams)
    : folder_(std::move(folder)),
      stash_dir_(std::move(stash_dir)),
      stash_root_(std::move(stash_root)),
      file_(std::move(file)),
      shared_(std::make_unique<Shared>()),
      stash_max_(stash_max),
      seams_(std::move(seams)) {
  if (auto status = sys::status_of_fd(file_.get())) shared_->device = status->dev;
}

Journal::Journal(Journal&&) noexcept = default;

Journal::~Journal() {
  if (file_ && shared_) (void)end();
}

JournalResult<Journal> Journal::begin(const Env& env, std::string_view name) {
  if (!env.undo_dir) return sys::fail(own_error("тека скасування не задана"));
  return begin(*env.undo_dir, settings_of(env), name, wall_clock_ns());
}

JournalResult<Journal> Journal::begin(const std::filesystem::path& undo_dir, const Settings& settings,
                                      std::string_view name, std::int64_t now_ns, Seams seams) {
  if (auto error = core_log::dirs::create_folders(undo_dir)) return sys::fail(system_error(error));
  // Held while creating, so that no pruning judges the folder before its journal is locked.
  auto undo_lock = lock_undo_dir(undo_dir);
  if (!undo_lock) return sys::fail(system_error(undo_lock.error()));

  const auto folder = undo_dir / std::string(name);
  const auto stash_dir = folder / settings.stash_name;
  if (auto error = core_log::dirs::create_folders(stash_dir)) return sys::fail(system_error(error));
  const auto journal_path = folder / settings.journal_file;
  sys::UniqueFd file(::open(journal_path.c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kJournalFileMode));
  if (!file) return sys::fail(system_error(sys::last_error()));
  if (auto locked = sys::lock_exclusive(file.get()); !locked) return sys::fail(system_error(locked.error()));
  // The mark is durable with the folder before any change is journalled.
  sys::UniqueFd mark(::open((folder / kRunningMark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            kJournalFileMode));
  if (!mark) return sys::fail(system_error(sys::last_error()));
  for (const auto* changed : {&undo_dir, &folder}) {
    if (auto synced = sys::sync_dir(*changed); !synced) return sys::fail(system_error(synced.error()));
  }
  auto stash_root = sys::Root::open(stash_dir);
  if (!stash_root) return sys::fail(system_error(stash_root.error()));
  Journal journal(folder, stash_dir, std::move(*stash_root), std::move(file), settings.stash_max, std::move(seams));
  journal.settings_ = settings;
  journal.now_ns_ = now_ns;
  return journal;
}

void Journal::prune_once() {
  // Older journals go only once this operation has changed something: a run that changes
  // nothing (a retry whose every file is skipped) must leave the undo of the last real change.
  std::call_once(shared_->pruned, [this] {
    const auto undo_dir = folder_.parent_path();
    auto lock = lock_undo_dir(undo_dir);
    if (!lock) return;
    prune(undo_dir, folder_, settings_, now_ns_);
  });
}

void Journal::hook(Point point, std::uint64_t seq) const {
  if (seams_.at_point) seams_.at_point(point, seq);
}

sys::IoResult<void> Journal::write_lines(std::uint64_t* last_request) {
  const std::lock_guard writing(shared_->writing);
  if (shared_->broken) return sys::fail(shared_->broken);
  std::string text;
  std::uint64_t last = 0;
  // The lines appended meanwhile go into room made here, outside the lock, rather than into a
  // text that grows under it.
  std::string room = std::exchange(shared_->spare, {});
  room.reserve(kUnwrittenRoom);
  {
    const std::lock_guard lock(shared_->mutex);
    text.swap(shared_->unwritten);
    shared_->unwritten.swap(room);
    // Lines are appended and their flushes requested under this lock: every request made so far
    // is for a line in this text or in one written before.
    last = shared_->lines.last_request();
  }
  if (last_request) *last_request = last;
  const auto keep_room = [&] {
    // Kept only while it stays of the usual size: a burst of lines does not pin its memory.
    if (text.capacity() > kSpareRoomMax) return;
    text.clear();
    shared_->spare = std::move(text);
  };
  if (text.empty()) {
    keep_room();
    return {};
  }
  auto written = write_all(file_.get(), text);
  if (!written) {
    shared_->broken = written.error();
    return written;
  }
  // Under `writing`: the writes, and so these numbers, follow each other in order.
  shared_->written_request.store(last, std::memory_order_release);
  keep_room();
  return written;
}

std::function<void()> Journal::before_file_system_flush(std::uint64_t device) {
  if (!seams_.flush || shared_->device != device) return {};
  std::uint64_t last = 0;
  if (!write_lines(&last)) return {};
  // The shared state, not the journal: it stays where it is when the journal is moved.
  return [shared = shared_.get(), last] { shared->lines.covered(last); };
}

sys::IoResult<void> Journal::flush_lines() {
  // The lines of every caller this flush covers go to the file in one write, just before it.
  if (auto written = write_lines(); !written) return written;
  if (seams_.sync) {
    if (auto error = seams_.sync(file_.get())) return sys::fail(error);
    return {};
  }
  return sys::sync_data(file_.get());
}

JournalResult<Journal::Unflushed> Journal::put(Line line) {
  if (line.state == LineState::Done && line.action) prune_once();
  // The action, the bulk of the line, is encoded before the lock, so that writers do not queue
  // for each other's encoding.
  auto action = action_text(line.action);
  if (!action) {
    // A refused intent still takes its number, as one refused at the write does.
    if (line.state == LineState::Intent) {
      const std::lock_guard lock(shared_->mutex);
      ++shared_->seq;
    }
    return sys::fail(std::move(action.error()));
  }
  Unflushed unflushed;
  {
    // Numbered and appended under one lock: the file holds the intents in the order of their
    // numbers, and lines of several writers never mix. The lines wait in memory for the flush
    // that covers them, which writes them all at once: one write per flush, not one per line.
    const std::lock_guard lock(shared_->mutex);
    if (line.state == LineState::Intent) line.seq = ++shared_->seq;
    hook(Point::BeforeLine, line.seq);
    if (seams_.fail_line) {
      if (auto error = seams_.fail_line(line)) return sys::fail(system_error(error));
    }
    append_line_text(shared_->unwritten, line.seq, line.state, *action);
    shared_->unwritten += '\n';
    // Asked for only now that the line is appended: the flush that answers writes and covers it.
    unflushed = Unflushed{line.seq, shared_->lines.request()};
  }
  if (!seams_.flush) {
    // No flush will come to write it.
    if (auto written = write_lines(); !written) return sys::fail(system_error(written.error()));
  }
  return unflushed;
}

JournalResult<void> Journal::await_line(const Unflushed& line) {
  if (seams_.flush) {
    if (auto synced = shared_->lines.wait(line.request, [this] { return flush_lines(); }); !synced)
      return sys::fail(system_error(synced.error()));
  }
  hook(Point::AfterLine, line.seq);
  return {};
}

JournalResult<void> Journal::await_written(const Unflushed& line) {
  const bool written_already = line.request <= shared_->written_request.load(std::memory_order_acquire);
  if (!written_already) {
    if (auto written = write_lines(); !written) return sys::fail(system_error(written.error()));
  }
  hook(Point::AfterLine, line.seq);
  return {};
}

JournalResult<Journal::Unflushed> Journal::append_line(Line line) { return put(std::move(line)); }

JournalResult<std::uint64_t> Journal::append(Line line, bool flush, const std::function<void()>& meanwhile) {
  auto written = put(std::move(line));
  if (meanwhile) meanwhile();
  if (!written) return sys::fail(std::move(written.error()));
  if (flush) {
    if (auto durable = await_line(*written); !durable) return sys::fail(std::move(durable.error()));
  }
  return written->seq;
}

JournalResult<void> Journal::write_line(const Line& line) {
  auto written = append(line, true);
  if (!written) return sys::fail(std::move(written.error()));
  return {};
}

JournalResult<std::uint64_t> Journal::intent(const Action& action) {
  return append(Line{0, LineState::Intent, action}, true);
}

JournalResult<std::uint64_t> Journal::intent(const Action& action, const std::function<void()>& meanwhile) {
  return append(Line{0, LineState::Intent, action}, true, meanwhile);
}

JournalResult<void> Journal::close(std::uint64_t seq) {
  return write_line(Line{seq, LineState::Done, std::nullopt});
}

JournalResult<void> Journal::end() {
  {
    const std::lock_guard lock(shared_->mutex);
    if (shared_->ended) return {};
    shared_->ended = true;
  }
  // Lines no caller waited for are still kept (after a failed write too: the run's end is
  // recorded, whatever lines were lost before).
  {
    const std::lock_guard writing(shared_->writing);
    shared_->broken.clear();
  }
  if (auto written = write_lines(); !written) return sys::fail(system_error(written.error()));
  if (seq() == 0) {
    // Nothing was changed, nothing even begun: the folder would only hide older journals.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    if (!ignored) return {};
  }
  if (::unlink((folder_ / kRunningMark).c_str()) != 0 && errno != ENOENT) return sys::fail(system_error(sys::last_error()));
  // Only a durable removal says the run ended: a mark that comes back after a crash would have
  // its journal taken back.
  if (auto synced = sys::sync_dir(folder_); !synced) return sys::fail(system_error(synced.error()));
  return {};
}

std::filesystem::path Journal::stash_path(std::uint64_t seq) const {
  return stash_dir_ / std::to_string(seq);
}

std::uint64_t Journal::seq() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->seq;
}

std::uint64_t Journal::stashed() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->stashed;
}

void Journal::add_stashed(std::uint64_t bytes) {
  const std::lock_guard lock(shared_->mutex);
  shared_->stashed = saturating_add(shared_->stashed, bytes);
}

bool Journal::reserve_stash(std::uint64_t bytes) {
  const std::lock_guard lock(shared_->mutex);
  const std::uint64_t total = saturating_add(shared_->stashed, bytes);
  if (total > stash_max_) return false;
  shared_->stashed = total;
  return true;
}

sys::IoResult<void> Journal::sync_folder(const sys::Root& root, std::string_view rel, const std::string& key) const {
  sys::GroupSync* group = nullptr;
  {
    const std::lock_guard lock(shared_->folders_mutex);
    group = &shared_->folders.try_emplace(key).first->second;
  }
  return group->sync([&] { return root.sync_parent(rel); });
}

sys::IoResult<void> Journal::copy_to_stash(const sys::Root& root, std::string_view rel,
                                           const std::string& dest) const {
  auto source = root.open_existing(rel);
  if (!source) return sys::fail(source.error());
  auto status = sys::status_of_fd(source->get());
  if (!status) return sys::fail(status.error());
  if (!status->is_regular()) return sys::fail(sys::error_of(EINVAL));
  auto target = stash_root_.create_file(dest, kStashCopyMode);
  if (!target) return sys::fail(target.error());
  auto copied = sys::copy_contents(source->get(), target->get());
  if (copied) copied = sys::sync_file(target->get());
  if (copied && ::fchmod(target->get(), static_cast<mode_t>(status->mode & 07777)) != 0) {
    copied = sys::fail(sys::last_error());
  }
  if (!copied) {
    (void)stash_root_.remove_file(dest);
    return copied;
  }
  return root.remove_file(rel);
}

sys::IoResult<void> Journal::move_to_stash(const sys::Root& root, std::string_view rel,
                                           const std::filesystem::path& full_path, const std::string& dest) const {
  if (!root.rename(rel, stash_root_, dest)) {
    auto copied = copy_to_stash(root, rel, dest);
    if (!copied) return copied;
  }
  // Both folders changed; the done line may only claim the move once it survives a crash.
  // Writers stashing at once share the flush of each folder.
  if (auto synced = sync_folder(root, rel, full_path.parent_path().native()); !synced) return synced;
  return sync_folder(stash_root_, dest, stash_dir_.native());
}

Stashed Journal::stash_reserved(const sys::Root& root, std::string_view rel, const std::filesystem::path& full_path) {
  auto seq = intent(Overwrote{full_path, {}});
  if (!seq) return {};
  const std::string dest = std::to_string(*seq);
  hook(Point::BeforeMove, *seq);
  auto moved = move_to_stash(root, rel, full_path, dest);
  // A failed flush after the move still leaves the file in the stash: it is reported as moved.
  const bool in_stash = moved || stash_root_.stat(dest).has_value();
  if (!in_stash) return Stashed{StashOutcome::NotMoved, {}, moved.error()};
  hook(Point::AfterMove, *seq);
  Stashed result{StashOutcome::MovedNotJournalled, stash_path(*seq), std::nullopt};
  if (!moved) return result;
  if (write_line(Line{*seq, LineState::Done, Overwrote{full_path, result.stash_path}})) {
    result.outcome = StashOutcome::Journalled;
  }
  return result;
}

Stashed Journal::stash_at(const sys::Root& root, std::string_view rel, const std::filesystem::path& full_path) {
  auto status = root.stat(rel);
  const std::uint64_t size = status ? status->size : 0;
  if (!reserve_stash(size)) return {};
  auto stashed = stash_reserved(root, rel, full_path);
  if (stashed.outcome == StashOutcome::NotMoved) {
    const std::lock_guard lock(shared_->mutex);
    shared_->stashed -= size;
  }
  return stashed;
}

Stashed Journal::stash(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  if (parent.empty()) parent = ".";
  auto root = sys::Root::open(parent);
  if (!root) {
    // Nothing can be moved, but the attempt is journalled like any other failed move.
    if (saturating_add(stashed(), file_state(path).value_or(FileState{}).size) > stash_max_) return {};
    (void)intent(Overwrote{path, {}});
    return {};
  }
  return stash_at(*root, path.filename().native(), path);
}

void Journal::record_created(const std::filesystem::path& path) {
  const auto state = file_state(path);
  CreatedFile action{path, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (state) {
    action.size = state->size;
    action.mtime = state->mtime;
    action.dev = state->dev;
    action.ino = state->ino;
  }
  auto seq = intent(action);
  if (!seq) return;
  (void)write_line(Line{*seq, LineState::Done, action});
}

}  // namespace core_ops::undo
