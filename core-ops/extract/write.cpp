#include "core-ops/extract/write.hpp"

#include "core-log/oplog.hpp"
#include "core-ops/util.hpp"
#include "sys/checked.hpp"
#include "sys/io.hpp"
#include "sys/sync.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace core_ops::extract {
namespace {

using core_fs::CollisionOutcome;
using core_log::LogStep;

constexpr std::size_t kForeignBuffer = 8192;
constexpr std::string_view kTargetUnavailable = "error.target_unavailable";

void target_unavailable(ExtractCtx& ex, std::string_view path_text, std::string_view detail) {
  ex.ctx.entry_error(LogStep::Run, path_text, kTargetUnavailable, {{"path", path_text}}, detail);
}

// A full disk ends the run: every later file would fail the same way. The need is what is
// left to write (the bytes of the removed file count again) plus the reserve, the free space
// as measured now.
bool stop_for_space(ExtractCtx& ex, std::uint64_t removed_bytes) {
  const std::uint64_t done = ex.ctx.done() > removed_bytes ? ex.ctx.done() - removed_bytes : 0;
  const std::uint64_t left = ex.ctx.total() > done ? ex.ctx.total() - done : 0;
  const std::uint64_t reserve = ex.env.registry.defaults().extract.reserve.bytes;
  const std::uint64_t free = ex.env.registry.live().disk_free(ex.target).value_or(0);
  ex.stopped = OpError::no_space(sys::checked::saturating_add(left, reserve), reserve, free, ex.ctx.catalog());
  return true;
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
  const auto answer = ex.ctx.sink().ask_collision(path_text, existing && existing->is_dir);
  if (answer.apply_to_all) ex.answer_all = answer.choice;
  return by_choice(ex, answer.choice, name, entry, existing, taken);
}

// Moves the old file into the stash, or removes it; false once the failure is reported.
bool clear_place(ExtractCtx& ex, const RelPath& place, std::string_view path_text) {
  const std::string rel = place.display();
  const auto old = ex.root.stat(rel);
  const std::uint64_t old_size = old ? old->size : 0;
  if (ex.journal && sys::checked::saturating_add(ex.journal->stashed(), old_size) <= ex.journal->stash_max()) {
    const auto stashed = ex.journal->stash_at(ex.root, rel, ex.full_path(place));
    if (stashed.outcome != undo::StashOutcome::NotMoved) return true;
    // Neither moved nor copied: whatever stands there stays, link or not.
    if (stashed.error) {
      target_unavailable(ex, path_text, stashed.error->message());
      return false;
    }
  }
  if (auto removed = ex.root.remove_file(rel); !removed) {
    target_unavailable(ex, path_text, removed.error().message());
    return false;
  }
  return true;
}

}  // namespace

core_format::IoResult<void> Sink::write_all(std::span<const std::uint8_t> bytes) {
  if (ctx_.cancel().is_cancelled()) return sys::fail(core_format::IoError::other(std::string(kCancelText)));
  for (std::span<const std::uint8_t> rest = bytes; !rest.empty();) {
    const ssize_t n = sys::retry_on_eintr([&] { return ::write(fd_, rest.data(), rest.size()); });
    if (n < 0) {
      write_error_ = sys::last_error();
      return sys::fail(core_format::IoError::os(write_error_));
    }
    rest = rest.subspan(static_cast<std::size_t>(n));
  }
  hasher_.update(bytes);
  written_ += bytes.size();
  const std::uint64_t done = ctx_.add_done(bytes.size());
  ctx_.sink().event(event::Progress{done, ctx_.total()});
  return {};
}

DataSource read_own(const core_format::reader::ArchiveReader& reader, EntryId id) {
  return [&reader, id](Sink& sink) -> sys::Result<void, SourceFailure> {
    auto read = reader.read_entry(id, sink);
    if (!read) return sys::fail(SourceFailure{read.error().display(), std::string(read.error().msg_id())});
    return {};
  };
}

DataSource read_foreign(foreign::ReadStream& stream) {
  return [&stream](Sink& sink) -> sys::Result<void, SourceFailure> {
    std::array<std::uint8_t, kForeignBuffer> buffer{};
    for (;;) {
      auto got = stream.read(buffer);
      if (!got) {
        if (got.error() == std::errc::interrupted) continue;
        // A damaged or cut-short entry is reported as such, by its name.
        if (auto fault = stream.fault()) return sys::fail(SourceFailure{std::move(fault->detail), std::string(fault->msg_id)});
        return sys::fail(SourceFailure{got.error().message(), "error.foreign_read"});
      }
      if (*got == 0) return {};
      auto put = sink.write_all(std::span<const std::uint8_t>(buffer.data(), *got));
      if (!put) return sys::fail(SourceFailure{put.error().display(), std::string(kTargetUnavailable)});
    }
  };
}

bool name_taken(const ExtractCtx& ex, const RelPath& parent, std::string_view candidate) {
  auto place = parent.join(candidate, ex.rules());
  if (!place) return true;
  if (place->empty()) return true;
  auto status = ex.root.stat(place->display());
  return status || status.error() != std::errc::no_such_file_or_directory;
}

bool write_file(ExtractCtx& ex, const Entry& entry, const RelPath& parent, std::string disk_name,
                std::string_view path_text, const DataSource& source) {
  // Deciding.
  const auto outcome = decide(ex, entry, parent, disk_name, path_text);
  switch (outcome.kind) {
    case CollisionOutcome::Kind::Rename:
      ex.ctx.warn(LogStep::Deliver, path_text, "warn.renamed", {{"from", disk_name}, {"to", outcome.new_name}});
      disk_name = outcome.new_name;
      break;
    case CollisionOutcome::Kind::Skip:
    case CollisionOutcome::Kind::Ask:
      warn_skipped(ex, path_text,
                   outcome.reason == CollisionOutcome::SkipReason::NotOlder ? "warn.exists_newer" : "warn.exists_skipped");
      return false;
    case CollisionOutcome::Kind::Write:
    case CollisionOutcome::Kind::Merge:
    case CollisionOutcome::Kind::Overwrite: break;
  }
  auto joined = parent.join(disk_name, ex.rules());
  if (!joined) {
    warn_skipped(ex, path_text, "warn.path_unsafe");
    return false;
  }
  const RelPath place = std::move(*joined);
  const std::string rel = place.display();
  const auto full = ex.full_path(place);

  if (outcome.kind == CollisionOutcome::Kind::Overwrite && !clear_place(ex, place, path_text)) return false;

  // Creating: only where nothing stands, so nothing is ever written through or over.
  const auto [journalled, seq] = journal_intent(ex, undo::CreatedFile{full, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  auto file = ex.root.create_file(rel, 0666);
  if (!file) {
    journal_close(ex, journalled, seq);
    if (out_of_space(file.error())) return stop_for_space(ex, 0);
    target_unavailable(ex, path_text, file.error().message());
    return false;
  }
  // Undo may remove only the file made here, even if this run stops before its done line.
  const auto identity = sys::status_of_fd(file->get());
  if (journalled && identity) {
    (void)ex.journal->amend_intent(seq, undo::CreatedFile{full, 0, std::nullopt, std::nullopt, identity->dev, identity->ino});
  }

  // Filling.
  Sink sink(ex.ctx, file->get());
  std::optional<SourceFailure> failure;
  std::error_code os_error;
  if (auto filled = source(sink); !filled) {
    failure = std::move(filled.error());
    os_error = sink.write_error();
  } else if (auto synced = sys::sync_file(file->get()); !synced) {
    failure = SourceFailure{synced.error().message(), std::string(kTargetUnavailable)};
    os_error = synced.error();
  }
  const auto digest = sink.digest();
  file->reset();
  if (failure) {
    // Never leave a half-written file; once it is gone its intent is closed.
    if (ex.root.remove_file(rel)) journal_close(ex, journalled, seq);
    if (ex.ctx.cancel().is_cancelled()) return true;
    if (out_of_space(os_error)) return stop_for_space(ex, sink.written());
    const bool is_target = failure->msg_id == kTargetUnavailable;
    ex.ctx.entry_error(LogStep::Run, path_text, failure->msg_id, {{is_target ? "path" : "name", path_text}},
                       failure->text);
    return false;
  }

  // Finishing: metadata with the origin mark set first, as a read-only mode would refuse it.
  const auto meta = entry_meta(entry, ex.acl_platform_id);
  const auto warnings = ex.origin ? ex.native.apply_meta(ex.root, place, meta, ex.policy, *ex.origin)
                                  : ex.native.apply_meta(ex.root, place, meta, ex.policy);
  for (const auto& warning : warnings) {
    const bool origin = warning.step == core_fs::MetaStep::Origin;
    ex.ctx.warn(LogStep::Deliver, path_text, origin ? "warn.origin_not_marked" : "warn.meta_partial",
                {{"name", path_text}});
    ex.ctx.log().raw(LogStep::Deliver, "meta", warning.text);
  }

  std::string hash;
  sys::hex_into(hash, digest);
  undo::CreatedFile created{full, sink.written(), std::nullopt, std::move(hash), std::nullopt, std::nullopt};
  if (auto status = ex.root.stat(rel)) {
    created.size = status->size;
    created.mtime = nanoseconds(status->mtime);
    created.dev = status->dev;
    created.ino = status->ino;
  } else if (identity) {
    created.dev = identity->dev;
    created.ino = identity->ino;
  }
  journal_done(ex, journalled, seq, created);
  ex.placed[entry.entry_id] = place;
  ex.ctx.log().entry_done(sink.written());
  return false;
}

}  // namespace core_ops::extract
