#include "core-ops/extract/write.hpp"

#include "core-log/oplog.hpp"
#include "core-ops/error.hpp"
#include "core-ops/util.hpp"
#include "sys/checked.hpp"
#include "sys/io.hpp"
#include "sys/prefault.hpp"
#include "sys/status.hpp"
#include "sys/stream.hpp"
#include "sys/sync.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace core_ops::extract {
namespace {

using core_fs::CollisionOutcome;
using core_log::LogStep;

// A foreign stream is read in pieces of this size, each handed whole to the writer: the helper's
// data frame as the settings have it by default, so that a frame is one hand-over, not four.
constexpr std::size_t kForeignPiece = 256 * 1024;
constexpr std::uint64_t kForeignFirstPieceMin = 4096;
constexpr std::string_view kTargetUnavailable = "error.target_unavailable";
// Chunks as stored that may wait in a file's feed: as many as decode at once, by the file's
// writer and helpers; the reader gets no further ahead of the writing.
constexpr std::size_t kChunksAhead = 8;
// Plain pieces that may wait in a file's feed: with one, the reader and the writer of a big file
// took turns, each waking the other at every piece.
constexpr std::size_t kPlainAhead = 4;
// A file at least this big starts its write-back as soon as it is filled, so that the device
// works on it while the writer fills the next ones.
constexpr std::uint64_t kWritebackMin = 1U << 20;

void target_unavailable(Notes& notes, std::string_view path_text, std::string_view detail) {
  notes.entry_error(LogStep::Run, path_text, kTargetUnavailable, {{"path", path_text}}, detail);
}

// A full disk ends the run: every later file would fail the same way. The need is what is
// left to write (the bytes of the removed file count again) plus the reserve, the free space
// as measured now.
void stop_for_space(ExtractCtx& ex, std::uint64_t removed_bytes) {
  const std::uint64_t done = ex.ctx.done() > removed_bytes ? ex.ctx.done() - removed_bytes : 0;
  const std::uint64_t left = ex.ctx.total() > done ? ex.ctx.total() - done : 0;
  const std::uint64_t reserve = ex.env.registry.defaults().extract.reserve.bytes;
  const std::uint64_t free = ex.env.registry.live().disk_free(ex.target).value_or(0);
  ex.stop(OpError::no_space(sys::checked::saturating_add(left, reserve), reserve, free, ex.ctx.catalog()));
}

// How the user's answer, or the answer given for all, settles one collision.
CollisionOutcome by_choice(const ExtractCtx& ex, CollisionChoice choice, std::string_view name, const Entry& entry,
                           const std::optional<Existing>& existing, const core_fs::NameTaken& taken) {
  if (!existing) return CollisionOutcome::of(CollisionOutcome::Kind::Write);
  if (choice == CollisionChoice::Overwrite) {
    if (existing->is_dir) return CollisionOutcome::skip(CollisionOutcome::SkipReason::KindsDiffer);
    return CollisionOutcome::of(CollisionOutcome::Kind::Overwrite);
  }
  return core_fs::collision::resolve_collision(static_cast<core_fs::OnCollision>(choice), name,
                                               core_fs::IncomingEntry{false, entry.mtime},
                                               core_fs::ExistingTarget{existing->is_dir, existing->mtime}, taken,
                                               ex.fs);
}

CollisionOutcome decide(ExtractCtx& ex, const Entry& entry, const RelPath& parent, std::string_view name,
                        std::string_view path_text) {
  auto first = parent.join(name, ex.rules());
  // A refused name is reported once its final place is known.
  if (!first) return CollisionOutcome::of(CollisionOutcome::Kind::Write);
  const auto existing = existing_at(ex, *first);
  const core_fs::NameTaken taken = [&](std::string_view candidate) { return name_taken(ex, parent, candidate); };
  if (ex.answer_all) return by_choice(ex, *ex.answer_all, name, entry, existing, taken);
  std::optional<core_fs::ExistingTarget> target;
  if (existing) target = core_fs::ExistingTarget{existing->is_dir, existing->mtime};
  auto outcome = core_fs::collision::resolve_collision(ex.on_collision, name, core_fs::IncomingEntry{false, entry.mtime},
                                                       target, taken, ex.fs);
  if (outcome.kind != CollisionOutcome::Kind::Ask) return outcome;
  // The user may take a while: the files handed over so far are written meanwhile.
  if (ex.writers) ex.writers->rouse();
  const auto answer = ex.ctx.sink().ask_collision(path_text, existing && existing->is_dir);
  if (answer.apply_to_all) ex.answer_all = answer.choice;
  return by_choice(ex, answer.choice, name, entry, existing, taken);
}

// One decided file, as its writer finishes it.
struct FileTask {
  ExtractCtx* ex = nullptr;
  const Entry* entry = nullptr;
  RelPath place;
  std::string path_text;
  bool overwrite = false;
  bool stash = false;  // room reserved in the undo stash for the file it replaces
  std::optional<core_format::index::Hash> digest;  // of the data, checked by the source
  Notes notes;
  // The source the writer reads itself (see DataSource::fill_on_writer); none: the feed's.
  std::function<sys::Result<void, SourceFailure>(core_format::reader::ByteWriter&)> fill_on_writer;
  std::vector<core_format::index::Hash> plain_digests;  // what the writer's digest must be
};

// Moves the old file `name` of `folder` into the stash, or removes it; false once the failure
// is reported.
bool clear_place(ExtractCtx& ex, FileTask& task, const sys::Root& folder, const std::string& name) {
  if (task.stash && ex.journal) {
    const auto stashed = ex.journal->stash_reserved(folder, name, ex.full_path(task.place));
    if (stashed.outcome != undo::StashOutcome::NotMoved) return true;
    // Neither moved nor copied: whatever stands there stays, link or not.
    if (stashed.error) {
      target_unavailable(task.notes, task.path_text, stashed.error->message());
      return false;
    }
  }
  if (auto removed = folder.remove_file(name); !removed) {
    target_unavailable(task.notes, task.path_text, removed.error().message());
    return false;
  }
  return true;
}

struct Filled {
  std::uint64_t written = 0;
  core_crypto::hash::Digest digest{};
  std::optional<SourceFailure> failure;
  std::error_code os_error;  // of the write that failed, if one did
};

// The failure of a file whose plain bytes do not have the digest the archive gives.
SourceFailure plain_digest_failure() {
  const auto error = core_format::EntryError::damaged("plain_hash не збігся");
  return SourceFailure{error.display(), std::string(error.msg_id())};
}

// Writes the feed's pieces as they come (decoded, when they were not), hashing them unless the
// source vouches for a digest, and checks the digest the source leaves to the writer.
Filled fill(ExtractCtx& ex, FileTask& task, Feed& feed, int fd) {
  Filled filled;
  core_crypto::Hasher hasher;
  while (auto piece = feed.next()) {
    const std::span<const std::uint8_t> bytes = piece->bytes;
    if (auto put = sys::write_all_to(fd, bytes); !put) {
      filled.failure = SourceFailure{put.error().message(), std::string(kTargetUnavailable)};
      filled.os_error = put.error();
      // The run stops before the reader learns that the file was given up, so that it hands
      // over nothing more.
      if (out_of_space(filled.os_error)) stop_for_space(ex, filled.written);
      feed.release(*piece);
      feed.refuse();
      return filled;
    }
    if (!task.digest) hasher.update(bytes);
    filled.written += bytes.size();
    // Counted before the room goes back: a cancel this progress brings about reaches the reader
    // before it can hand over anything more.
    const std::uint64_t done = ex.ctx.add_done(bytes.size());
    ex.ctx.sink().event(event::Progress{done, ex.ctx.total(), task.path_text});
    feed.release(*piece);
  }
  filled.failure = feed.failure();
  filled.digest = task.digest ? *task.digest : hasher.finalize();
  if (!filled.failure && !std::all_of(task.plain_digests.begin(), task.plain_digests.end(),
                                      [&](const core_format::index::Hash& expected) { return expected == filled.digest; })) {
    filled.failure = plain_digest_failure();
  }
  return filled;
}

// Where a source the writer reads itself puts the data: straight into the file. Its buffers
// count in the writers' budget while they are filled, without waiting for room (the reader,
// which does wait, then takes less), and one is reused for the next piece.
class FileBytes final : public core_format::reader::ByteWriter {
 public:
  FileBytes(ExtractCtx& ex, const FileTask& task, int fd) : ex_(ex), task_(task), fd_(fd) {}
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() override { give_back(); }

  core_format::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    if (auto put = sys::write_all_to(fd_, bytes); !put) {
      filled_.failure = SourceFailure{put.error().message(), std::string(kTargetUnavailable)};
      filled_.os_error = put.error();
      if (out_of_space(filled_.os_error)) stop_for_space(ex_, filled_.written);
      return sys::fail(core_format::IoError::other(put.error().message()));
    }
    if (!task_.digest) hasher_.update(bytes);
    filled_.written += bytes.size();
    const std::uint64_t done = ex_.ctx.add_done(bytes.size());
    ex_.ctx.sink().event(event::Progress{done, ex_.ctx.total(), task_.path_text});
    return {};
  }
  core_format::reader::PieceBytes take_buffer(std::size_t size) override {
    give_back();
    ex_.writers->charge(size);
    charged_ = size;
    spare_.clear();
    sys::reserve_prefaulted(spare_, size);
    return std::move(spare_);
  }
  core_format::IoResult<void> write_owned(core_format::reader::PieceBytes bytes) override {
    auto written = write_all(bytes);
    spare_ = std::move(bytes);
    give_back();
    return written;
  }

  // What the file got, once the source is done; `failure`: how the source failed.
  Filled finish(std::optional<SourceFailure> failure) {
    // A failed write is the reason, not what the source made of it.
    if (!filled_.failure) filled_.failure = std::move(failure);
    filled_.digest = task_.digest ? *task_.digest : hasher_.finalize();
    return std::move(filled_);
  }

 private:
  void give_back() {
    if (charged_ != 0) ex_.writers->give_back(std::exchange(charged_, 0));
  }

  ExtractCtx& ex_;
  const FileTask& task_;
  int fd_;
  core_crypto::Hasher hasher_;
  Filled filled_;
  core_format::reader::PieceBytes spare_;
  std::size_t charged_ = 0;
};

Filled fill_here(ExtractCtx& ex, FileTask& task, int fd) {
  FileBytes out(ex, task, fd);
  auto read = task.fill_on_writer(out);
  return out.finish(read ? std::nullopt : std::optional<SourceFailure>(std::move(read.error())));
}

void report_meta(FileTask& task, const std::vector<core_fs::FsWarning>& warnings) {
  for (const auto& warning : warnings) {
    const bool origin = warning.step == core_fs::MetaStep::Origin;
    task.notes.warn(LogStep::Deliver, task.path_text, origin ? "warn.origin_not_marked" : "warn.meta_partial",
                    {{"name", task.path_text}});
    task.notes.raw(LogStep::Deliver, "meta", warning.text);
  }
}

// The mode a new file can be made with at once, so that no change of mode follows: its own, where
// that is plain permission bits and leaves the owner able to write to it, since its extended
// attributes and origin mark are set through it after it is filled.
std::optional<mode_t> mode_at_creation(const core_fs::FileMeta& meta, const core_fs::MetaPolicy& policy) {
  if (!policy.unix_mode || !meta.mode) return std::nullopt;
  const auto mode = static_cast<mode_t>(*meta.mode & policy.mode_mask);
  if ((mode & ~mode_t{0777}) != 0 || (mode & S_IWUSR) == 0) return std::nullopt;
  return mode;
}

void report_failure(FileTask& task, const SourceFailure& failure) {
  const bool is_target = failure.msg_id == kTargetUnavailable;
  if (!failure.method.empty()) {
    task.notes.entry_error(LogStep::Run, task.path_text, failure.msg_id,
                           {{"name", task.path_text}, {"method", failure.method}}, failure.text);
    return;
  }
  task.notes.entry_error(LogStep::Run, task.path_text, failure.msg_id, {{is_target ? "path" : "name", task.path_text}},
                         failure.text);
}

// What is left of a filled file until its flush has been tried.
struct FilledFile {
  std::shared_ptr<FileTask> task;
  std::shared_ptr<const sys::Root> folder;
  std::filesystem::path full;  // its place on disk, as the journal names it
  std::string name;            // its place in the folder
  std::string filled_name;  // the name it was filled under
  sys::UniqueFd file;
  Filled filled;
  // Read once its metadata are set: the identity the intent names, and the length and time the
  // done line records (a rename changes neither).
  std::optional<sys::Status> status;
  std::pair<bool, std::uint64_t> intent{false, 0};     // journalled, and its number
  std::optional<undo::Journal::Unflushed> intent_line;  // to wait for before the rename
  bool in_memory = false;  // on a file system that a restart of the system empties
};

// Waits for a journal line about the new file: until it is durable, or only until it is written
// where the file itself would not outlive a crash of the system.
undo::JournalResult<void> await_file_line(ExtractCtx& ex, bool in_memory, const undo::Journal::Unflushed& line) {
  return in_memory ? ex.journal->await_written(line) : ex.journal->await_line(line);
}

// Never leaves a half-written file; after a cancel or a full disk nothing is reported for it.
void give_up(FilledFile& file, const SourceFailure& failure) {
  ExtractCtx& ex = *file.task->ex;
  file.file.reset();
  (void)file.folder->remove_file(file.filled_name);
  if (!ex.ctx.cancel().is_cancelled() && !ex.is_stopped()) report_failure(*file.task, failure);
}

// After the flush: the rename to its place (never over anything) and the done line.
// The file is reported done only once that line is durable: the step left for later.
Writers::Step place_file(FilledFile& file, const std::error_code& flushed) {
  FileTask& task = *file.task;
  ExtractCtx& ex = *task.ex;
  const bool final_names = ex.seams.final_names;
  if (file.intent_line) {
    // The intent is durable before anything relies on it: a crash after the rename finds it.
    if (auto durable = await_file_line(ex, file.in_memory, *file.intent_line); !durable) {
      task.notes.raw(LogStep::Run, "undo", durable.error().message());
      file.intent.first = false;
    }
  }
  if (flushed) {
    if (out_of_space(flushed)) stop_for_space(ex, file.filled.written);
    journal_close(ex, task.notes, file.intent.first, file.intent.second);
    give_up(file, SourceFailure{flushed.message(), std::string(kTargetUnavailable)});
    return {};
  }

  file.file.reset();

  if (!final_names) {
    if (ex.seams.before_rename) ex.seams.before_rename(task.place);
    if (auto renamed = file.folder->rename(file.filled_name, *file.folder, file.name); !renamed) {
      journal_close(ex, task.notes, file.intent.first, file.intent.second);
      (void)file.folder->remove_file(file.filled_name);
      target_unavailable(task.notes, task.path_text, renamed.error().message());
      return {};
    }
  }

  std::string hash;
  util::hex_into(hash, file.filled.digest);
  // The place's last use: the done line takes it.
  undo::CreatedFile created{std::move(file.full), file.filled.written, std::nullopt, std::move(hash), std::nullopt,
                            std::nullopt};
  if (file.status) {
    created.size = file.status->size;
    created.mtime = nanoseconds(file.status->mtime);
    created.dev = file.status->dev;
    created.ino = file.status->ino;
  }
  if (final_names) file.intent = journal_intent(ex, task.notes, created);
  if (ex.link_targets.contains(task.entry->entry_id)) ex.place(task.entry->entry_id, task.place);
  const std::uint64_t written = file.filled.written;
  if (!ex.journal || !file.intent.first) {
    task.notes.done(written);
    return {};
  }
  auto line = ex.journal->append_line(undo::Line{file.intent.second, undo::LineState::Done, std::move(created)});
  if (!line) {
    task.notes.raw(LogStep::Run, "undo", line.error().message());
    task.notes.done(written);
    return {};
  }
  return [shared = file.task, line = *line, written, in_memory = file.in_memory] {
    if (auto durable = await_file_line(*shared->ex, in_memory, line); !durable)
      shared->notes.raw(LogStep::Run, "undo", durable.error().message());
    shared->notes.done(written);
  };
}

// The writer's part of one file, on a writer thread: the file is filled under a temporary name
// and given its metadata, its write-back begun, the file it replaces goes into the stash and its
// intent is journalled;
// the writer then flushes it, with the rest of its batch, before place_file.
std::optional<Unsynced> fill_file(const std::shared_ptr<FileTask>& shared, Feed& feed) {
  FileTask& task = *shared;
  ExtractCtx& ex = *task.ex;
  if (ex.is_stopped()) {
    // The disk is full: a file handed over before the run stopped is not tried.
    feed.refuse();
    return std::nullopt;
  }
  const bool final_names = ex.seams.final_names;
  const std::string_view folder_rel = split_place(task.place.display()).first;
  // Every step works in the file's folder, resolved once.
  auto opened = ex.folder(folder_rel);
  if (!opened) {
    feed.refuse();
    target_unavailable(task.notes, task.path_text, opened.error().message());
    return std::nullopt;
  }
  auto held = std::make_shared<FilledFile>();
  FilledFile& file = *held;
  file.task = shared;
  file.full = ex.full_path(task.place);
  const auto& full = file.full;
  file.folder = std::move(*opened);
  file.name = task.place.name();
  if (final_names && task.overwrite && !clear_place(ex, task, *file.folder, file.name)) {
    feed.refuse();
    return std::nullopt;
  }

  // Creating: a new name where nothing stands, so nothing is ever written through or over.
  file.filled_name = file.name;
  if (!final_names) file.filled_name = ex.temporary_name(folder_rel, full);
  auto meta = entry_meta(*task.entry, ex.acl_platform_id);
  const auto made_with = mode_at_creation(meta, ex.policy);
  std::optional<std::uint32_t> mode_to_check;
  if (made_with) mode_to_check = std::exchange(meta.mode, std::nullopt);
  auto created = file.folder->create_file(file.filled_name, made_with.value_or(0666));
  if (!created) {
    if (out_of_space(created.error())) stop_for_space(ex, 0);
    feed.refuse();
    if (!ex.is_stopped()) target_unavailable(task.notes, task.path_text, created.error().message());
    return std::nullopt;
  }
  file.file = std::move(*created);

  // Filling, then the write-back begins while the writer fills the next file.
  file.filled = task.fill_on_writer ? fill_here(ex, task, file.file.get()) : fill(ex, task, feed, file.file.get());
  if (file.filled.failure) {
    give_up(file, *file.filled.failure);
    return std::nullopt;
  }
  // Metadata through the descriptor the data went through, so the file is not looked up again,
  // with the origin mark set first, as a read-only mode would refuse it; set before the flush,
  // they reach the device with the data. Then the state the lines record, read from the same
  // descriptor.
  report_meta(task, ex.origin ? ex.native.apply_meta_to_file(file.file.get(), task.place, meta, ex.policy, *ex.origin)
                              : ex.native.apply_meta_to_file(file.file.get(), task.place, meta, ex.policy));
  if (auto status = sys::status_of_fd(file.file.get())) file.status = *status;
  if (made_with && (!file.status || (file.status->mode & 07777) != *made_with)) {
    // The umask or a default ACL of the folder took bits away: the mode is set as any other.
    core_fs::FileMeta mode_only;
    mode_only.mode = mode_to_check;
    report_meta(task, ex.native.apply_meta_to_file(file.file.get(), task.place, mode_only, ex.policy));
  }
  if (file.status) file.in_memory = ex.file_system_in_memory(file.status->dev, file.file.get());
  // A file system in memory has no device to start writing to. Where one flush of the file
  // system serves the batch, that flush writes a small file out at no more cost than starting
  // it here would, and starting it costs the writer the allocation of its blocks file by file.
  const bool batch_flush = file.status && ex.file_system_flush_serves(file.status->dev, file.file.get());
  if (!file.in_memory && !(batch_flush && file.filled.written < kWritebackMin)) sys::start_writeback(file.file.get());
  if (!final_names && task.overwrite && !clear_place(ex, task, *file.folder, file.name)) {
    file.file.reset();
    (void)file.folder->remove_file(file.filled_name);
    return std::nullopt;
  }

  // The intent names the new file by its identity; its line is flushed while the batch is,
  // and both are on the device before the file takes its place.
  if (!final_names && ex.journal) {
    undo::CreatedFile moving{full, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (file.status) {
      moving.dev = file.status->dev;
      moving.ino = file.status->ino;
    }
    if (auto line = ex.journal->append_line(undo::Line{0, undo::LineState::Intent, std::move(moving)})) {
      file.intent = {true, line->seq};
      file.intent_line = *line;
    } else {
      task.notes.raw(LogStep::Run, "undo", line.error().message());
    }
  }
  Unsynced unsynced;
  unsynced.fd = file.file.get();
  // Flushed with others only where one flush of the file system is as good as the file's own.
  if (batch_flush) unsynced.device = file.status->dev;
  unsynced.bytes = file.filled.written;
  unsynced.complete = [held](const std::error_code& flushed) { return place_file(*held, flushed); };
  return unsynced;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sink

Sink::~Sink() {
  if (lent_ != 0) writers_.give_back(lent_);
}

core_format::reader::PieceBytes Sink::take_buffer(std::size_t size) {
  if (lent_ != 0) writers_.give_back(std::exchange(lent_, 0));  // the last one was dropped
  auto buffer = writers_.take(size);
  lent_ = buffer.capacity();
  return buffer;
}

core_format::IoResult<void> Sink::write_owned(core_format::reader::PieceBytes bytes) {
  return push(std::move(bytes), std::nullopt, PiecesAhead{.pieces = kPlainAhead});
}

core_format::IoResult<void> Sink::write_chunk(core_format::reader::StoredChunk chunk) {
  std::optional<Undecoded> undecoded;
  if (!chunk.raw) undecoded = Undecoded{chunk.codec, chunk.plain_len};
  return push(std::move(chunk.bytes), undecoded, PiecesAhead{.pieces = kChunksAhead, .chunks = true});
}

core_format::IoResult<void> Sink::push(core_format::reader::PieceBytes bytes, std::optional<Undecoded> undecoded,
                                       PiecesAhead ahead) {
  std::size_t charge = std::exchange(lent_, 0);
  if (bytes.capacity() > charge) {
    // Not a buffer of ours, or one that grew: counted as it is.
    writers_.charge(bytes.capacity() - charge);
    charge = bytes.capacity();
  }
  if (ctx_.cancel().is_cancelled()) {
    writers_.give_back(charge);
    return sys::fail(core_format::IoError::other(std::string(kCancelText)));
  }
  if (!feed_->push(Piece{std::move(bytes), charge, undecoded}, ahead)) {
    return sys::fail(core_format::IoError::other("файл не записано"));
  }
  return {};
}

core_format::IoResult<void> Sink::write_all(std::span<const std::uint8_t> bytes) {
  auto buffer = take_buffer(bytes.size());
  buffer.assign(bytes.begin(), bytes.end());
  return write_owned(std::move(buffer));
}

// ---------------------------------------------------------------------------------------------
// Sources

DataSource read_own(const core_format::reader::ArchiveReader& reader, const Entry& entry) {
  DataSource source;
  source.digest = entry.plain_hash;  // the reader checks the data against it
  const auto read_entry = [&reader, id = entry.entry_id](core_format::reader::ByteWriter& out)
      -> sys::Result<void, SourceFailure> {
    auto read = reader.read_entry(id, out);
    if (!read) return sys::fail(SourceFailure{read.error().display(), std::string(read.error().msg_id())});
    return {};
  };
  source.fill = read_entry;
  // One chunk is one piece: the writer reads it as well as the reader would.
  if (entry.chunks.size() <= 1) {
    source.fill_on_writer = read_entry;
    return source;
  }
  // Several: the reader reads and checks them as stored, the writer decodes them and checks the
  // digest of the whole.
  source.digest.reset();
  source.plain_digests = reader.plain_digests(entry.entry_id);
  source.fill = [&reader, id = entry.entry_id](Sink& sink) -> sys::Result<void, SourceFailure> {
    auto read = reader.read_entry_stored(id, sink);
    if (!read) return sys::fail(SourceFailure{read.error().display(), std::string(read.error().msg_id())});
    return {};
  };
  source.decode = [&reader](std::uint16_t codec, std::span<const std::uint8_t> stored,
                            std::span<std::uint8_t> plain) -> sys::Result<void, SourceFailure> {
    auto decoded = reader.decode_chunk(codec, stored, plain);
    if (!decoded) return sys::fail(SourceFailure{decoded.error().display(), std::string(decoded.error().msg_id())});
    return {};
  };
  return source;
}

DataSource read_foreign(foreign::ReadStream& stream, std::uint64_t listed_size) {
  DataSource source;
  // The first piece is sized from the listing, one byte over so that the end is seen in it: a
  // small file neither zero-fills nor holds a whole piece of the writers' budget. A listing that
  // understates the size only costs further pieces of the full size.
  const std::size_t first_piece =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(listed_size + 1, kForeignFirstPieceMin, kForeignPiece));
  source.fill = [&stream, first_piece](Sink& sink) -> sys::Result<void, SourceFailure> {
    for (std::size_t piece = first_piece;; piece = kForeignPiece) {
      auto buffer = sink.take_buffer(piece);
      buffer.resize(piece);
      std::size_t filled = 0;
      bool ended = false;
      while (filled < buffer.size()) {
        auto got = stream.read(std::span(buffer).subspan(filled));
        if (!got) {
          if (got.error() == std::errc::interrupted) continue;
          // A damaged or cut-short entry is reported as such, by its name.
          if (auto fault = stream.fault()) {
            return sys::fail(
                SourceFailure{std::move(fault->detail), std::string(fault->msg_id), std::move(fault->method)});
          }
          return sys::fail(SourceFailure{got.error().message(), "error.foreign_read"});
        }
        if (*got == 0) {
          ended = true;
          break;
        }
        filled += *got;
      }
      buffer.resize(filled);
      if (filled != 0) {
        auto put = sink.write_owned(std::move(buffer));
        if (!put) return sys::fail(SourceFailure{put.error().display(), std::string(kTargetUnavailable)});
      }
      if (ended) return {};
    }
  };
  return source;
}

// ---------------------------------------------------------------------------------------------
// Deciding and handing over

bool name_taken(ExtractCtx& ex, const RelPath& parent, std::string_view candidate) {
  auto place = parent.join(candidate, ex.rules());
  if (!place) return true;
  if (place->empty()) return true;
  if (ex.surely_free(*place)) return false;
  ex.settle(*place);
  auto status = ex.stat(*place);
  return status || status.error() != std::errc::no_such_file_or_directory;
}

bool write_file(ExtractCtx& ex, Notes notes, const Entry& entry, const RelPath& parent, std::string disk_name,
                std::string_view path_text, const DataSource& source) {
  if (!source.decode && ex.writers) {
    // A file of another kind is handed over only after the files before it, and not at all
    // once a cancel meanwhile dropped them.
    ex.writers->end_deferred(0);
    if (ex.ctx.cancel().is_cancelled()) return true;
  }
  if (ex.is_stopped()) return true;
  // Deciding, on the reader's thread and in listing order.
  const auto outcome = decide(ex, entry, parent, disk_name, path_text);
  switch (outcome.kind) {
    case CollisionOutcome::Kind::Rename:
      notes.warn(LogStep::Deliver, path_text, "warn.renamed", {{"from", disk_name}, {"to", outcome.new_name}});
      disk_name = outcome.new_name;
      break;
    case CollisionOutcome::Kind::Skip:
    case CollisionOutcome::Kind::Ask:
      warn_skipped(notes, path_text,
                   outcome.reason == CollisionOutcome::SkipReason::NotOlder ? "warn.exists_newer" : "warn.exists_skipped");
      return false;
    case CollisionOutcome::Kind::Write:
    case CollisionOutcome::Kind::Merge:
    case CollisionOutcome::Kind::Overwrite: break;
  }
  auto joined = parent.join(disk_name, ex.rules());
  if (!joined) {
    warn_skipped(notes, path_text, "warn.path_unsafe");
    return false;
  }

  auto task = std::make_shared<FileTask>(FileTask{&ex, &entry, std::move(*joined), std::string(path_text),
                                                  outcome.kind == CollisionOutcome::Kind::Overwrite, false,
                                                  source.digest, std::move(notes), source.fill_on_writer,
                                                  source.plain_digests});
  const std::string& rel = task->place.display();
  if (task->overwrite && ex.journal) {
    // Room in the stash is taken in listing order, so which replaced files are kept never
    // depends on how the writers happen to run.
    const auto old = ex.stat(task->place);
    task->stash = ex.journal->reserve_stash(old ? old->size : 0);
  }

  if (source.fill_on_writer) {
    // Handed over whole: the writer reads the data itself.
    ex.writers->submit(rel, [task](Feed& fed) { return fill_file(task, fed); })->end(std::nullopt);
    return ex.ctx.cancel().is_cancelled() || ex.is_stopped();
  }
  // Handing over: the writer takes the data as the source decodes them.
  auto feed = ex.writers->submit_when_fed(rel, [task](Feed& fed) { return fill_file(task, fed); });
  if (source.decode) feed->decode_with(source.decode);
  try {
    Sink sink(ex.ctx, *ex.writers, feed);
    auto filled = source.fill(sink);
    if (filled && source.decode) {
      // The last chunks may still be decoding: the file is handed over whole only once they
      // are written, so that a cancel or a full disk meanwhile drops it; the next file of this
      // kind is read meanwhile.
      ex.writers->defer_end(feed, [&ex] { return ex.ctx.cancel().is_cancelled() || ex.is_stopped(); },
                            SourceFailure{std::string(kCancelText), std::string(kTargetUnavailable)});
      return ex.ctx.cancel().is_cancelled() || ex.is_stopped();
    }
    feed->end(filled ? std::nullopt : std::optional<SourceFailure>(std::move(filled.error())));
  } catch (...) {
    // The writer must not wait for data that will never come.
    feed->end(SourceFailure{"обірвано", std::string(kTargetUnavailable)});
    throw;
  }
  return ex.ctx.cancel().is_cancelled() || ex.is_stopped();
}

}  // namespace core_ops::extract
