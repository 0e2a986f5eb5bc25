#include "core-ops/create/foreign.hpp"

#include "core-ops/create/read_ahead.hpp"
#include "core-ops/create/source.hpp"
#include "core-ops/files/commit.hpp"
#include "core-ops/files/created.hpp"
#include "core-ops/files/naming.hpp"
#include "registry/registry.hpp"
#include "sys/interleaved.hpp"
#include "sys/status.hpp"
#include "sys/sync.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core_ops::create {
namespace {

namespace fs = std::filesystem;
using core_log::LogStep;

// Temporary files are created for everyone to read and write, as the process's file-creation
// mask allows.
constexpr mode_t kTempMode = 0666;

// A source reader as the foreign writer reads it. A file read ahead gives its buffer back to
// the reading threads once the writer is done with it.
class SourceStream final : public foreign::ReadStream {
 public:
  explicit SourceStream(SourceReader reader, ReadAhead* ahead = nullptr) : reader_(std::move(reader)), ahead_(ahead) {}
  SourceStream(const SourceStream&) = delete;
  SourceStream& operator=(const SourceStream&) = delete;
  ~SourceStream() override {
    if (ahead_ != nullptr) ahead_->recycle(reader_.take_head_buffer());
  }

  sys::IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    auto n = reader_.read(out);
    if (n) return *n;
    if (n.error().kind() == core_format::IoError::Kind::Os) return sys::fail(n.error().code());
    // The only failure of its own a source reader has is the cancelled run.
    return sys::fail(std::make_error_code(std::errc::operation_canceled));
  }

 private:
  SourceReader reader_;
  ReadAhead* ahead_;
};

// The data of a file prepared ahead, as open_source gives it.
sys::IoResult<foreign::SourceData> prepared_source(Prepared prepared, RunCtx& ctx, ReadAhead& ahead) {
  if (prepared.cancelled) return sys::fail(std::make_error_code(std::errc::operation_canceled));
  if (prepared.unreachable) return sys::fail(*prepared.unreachable);
  if (!prepared.file) return sys::fail(std::make_error_code(std::errc::invalid_argument));
  auto& opened = *prepared.file;
  if (!opened) return sys::fail(opened.error().code);
  foreign::SourceData data;
  // A file read to its end is announced at the length read; one still open, at the length its
  // status gives now, as a file opened here would be.
  if (prepared.head.ended) {
    data.size = prepared.head.bytes.size();
  } else {
    auto status = sys::status_of_fd(opened->get());
    if (!status) return sys::fail(status.error());
    data.size = status->size;
  }
  data.data = std::make_unique<SourceStream>(SourceReader(ctx, std::move(*opened), std::move(prepared.head)), &ahead);
  return data;
}

std::uint32_t default_mode(const ItemKind& kind, const registry::defaults::Foreign& settings) {
  return std::holds_alternative<item_kind::Dir>(kind) ? settings.dir_mode : settings.file_mode;
}

// What a foreign entry keeps of an item's metadata, or why it could not be read.
struct ItemMeta {
  std::optional<std::int64_t> mtime;
  std::optional<std::uint32_t> mode;
  std::unique_ptr<core_fs::FsError> failed;  // rare: kept apart, so the list of all items stays small
};

ItemMeta item_meta(const std::vector<Item>& items, std::size_t index, const core_fs::MetaPolicy& policy) {
  const auto place = reach(items, index);
  auto captured = place ? core_fs::meta::read_meta(place->path, policy)
                        : sys::Result<core_fs::CapturedMeta, core_fs::FsError>(sys::fail(
                              core_fs::FsError::io(items[index].path.string(), "open", place.error())));
  if (!captured) return ItemMeta{{}, {}, std::make_unique<core_fs::FsError>(std::move(captured.error()))};
  return ItemMeta{captured->meta.mtime, captured->meta.mode, nullptr};
}

// Lists shorter than this are read on the calling thread: threads would cost more than they save.
constexpr std::size_t kParallelMetas = 256;

// The metadata of every item, read on up to `threads` threads in interleaved turns. One status
// call per item by path, on one thread, held up the start of a large run by a few tenths of a
// second before the first byte went to the writer.
std::vector<ItemMeta> item_metas(const std::vector<Item>& items, const core_fs::MetaPolicy& policy, std::size_t threads) {
  std::vector<ItemMeta> out(items.size());
  const std::size_t shares = items.size() < kParallelMetas ? 1 : std::max<std::size_t>(threads, 1);
  sys::for_each_interleaved(items.size(), shares, [&](std::size_t i) { out[i] = item_meta(items, i, policy); });
  return out;
}

}  // namespace

std::vector<foreign::ForeignNewEntry> entries_of(const std::vector<Item>& items,
                                                 const registry::defaults::Foreign& settings,
                                                 const core_fs::MetaPolicy& policy, RunCtx& ctx, std::size_t threads) {
  const auto metas = item_metas(items, policy, threads);
  std::vector<foreign::ForeignNewEntry> entries;
  entries.reserve(items.size());
  for (std::size_t index = 0; index < items.size(); ++index) {
    const Item& item = items[index];
    foreign::ForeignNewEntry entry;
    entry.path = item.name;
    entry.mode = default_mode(item.kind, settings);
    if (const auto* link = std::get_if<item_kind::Symlink>(&item.kind)) {
      entry.kind = foreign::ForeignNewEntry::Symlink{link->target};
    } else if (std::holds_alternative<item_kind::Dir>(item.kind)) {
      entry.kind = foreign::ForeignNewEntry::Dir{};
    } else {
      // A hard link has no entry kind of its own there: its content is stored again.
      entry.kind = foreign::ForeignNewEntry::File{};
    }
    // Warned about here, in item order, whichever thread read the metadata.
    const ItemMeta& meta = metas[index];
    if (meta.failed) {
      ctx.warn(LogStep::How, item.name, "warn.meta_partial", {{"name", item.name}});
      ctx.log().raw(LogStep::How, "meta", meta.failed->display());
    } else {
      entry.mtime = meta.mtime;
      // Type bits and set-id bits do not travel.
      if (meta.mode) entry.mode = *meta.mode & policy.mode_mask;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

sys::IoResult<foreign::SourceData> open_source(const std::vector<Item>& items, std::size_t index, RunCtx& ctx) {
  if (index >= items.size()) return sys::fail(std::make_error_code(std::errc::no_such_file_or_directory));
  const Item& item = items[index];
  // Only files have data; a folder or a link is never opened, whatever stands at its place now.
  if (!std::holds_alternative<item_kind::File>(item.kind) && !std::holds_alternative<item_kind::Hardlink>(item.kind))
    return sys::fail(std::make_error_code(std::errc::invalid_argument));
  const auto place = reach(items, index);
  if (!place) return sys::fail(place.error());
  // The size the archive announces is the one the opening check read: no second status call.
  sys::Status status;
  auto opened = open_source(place->path, item.file_id, &status);
  if (!opened) return sys::fail(opened.error().code);
  foreign::SourceData data;
  data.size = status.size;
  data.data = std::make_unique<SourceStream>(SourceReader(ctx, std::move(*opened)));
  return data;
}

sys::IoResult<foreign::SourceData> ItemSources::open(std::size_t index) const {
  // Only a file the read-ahead may still give is taken from it: anything else (an item out of
  // turn, a hard link, which is not read ahead) is opened here as before.
  if (ahead_ != nullptr && index < items_.size() && std::holds_alternative<item_kind::File>(items_[index].kind)) {
    std::unique_lock lock(mutex_);
    if (index >= next_) {
      next_ = index + 1;
      Prepared prepared = ahead_->take(index);
      lock.unlock();
      return prepared_source(std::move(prepared), ctx_, *ahead_);
    }
  }
  return open_source(items_, index, ctx_);
}

bool is_cancelled(const RunCtx& ctx) { return ctx.cancel().is_cancelled(); }

sys::IoResult<void> TempOutput::noted(sys::IoResult<void> result) {
  if (!result && out_of_space(result.error())) out_of_space_ = true;
  return result;
}

sys::IoResult<void> TempOutput::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return noted(sys::fail(sys::last_error()));
    }
    if (n == 0) return sys::fail(std::make_error_code(std::errc::io_error));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

sys::IoResult<void> TempOutput::seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return sys::fail(std::make_error_code(std::errc::invalid_argument));
  if (::lseek(file_.get(), static_cast<off_t>(position), SEEK_SET) < 0) return sys::fail(sys::last_error());
  return {};
}

sys::IoResult<void> TempOutput::flush() { return noted(sys::sync_file(file_.get())); }

Report run_foreign(const OpSpec& spec, CreatePlan plan, const Env& env, RunCtx& ctx, const RunSeams& seams) {
  const auto& registry = env.registry;
  const ForeignPlan& format = *plan.foreign;

  // Progress starts.
  ctx.sink().event(Event(event::Step{"step.run"}));
  ctx.set_total(plan.total);
  ctx.sink().event(Event(event::Progress{0, plan.total}));
  report_renames(ctx, plan.items);

  // The one temporary file, listed at once so that a breakdown removes it too.
  const std::string& op_id = ctx.log().op_id();
  const auto naming = files::VolumeNaming::with_ext(plan.target, format.format, op_id);
  const auto created = files::Created::make(ctx.log(), files::Temporaries::open(env.undo_dir, op_id));
  const fs::path temporary = naming.temp_path(0);
  created->note(temporary);
  sys::UniqueFd file(sys::retry_on_eintr(
      [&] { return ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempMode); }));
  if (!file) {
    const auto error = sys::last_error();
    return ctx.fatal(LogStep::Run, FailKind::Failed, "error.target_unavailable",
                     {{"path", registry::display_path(temporary)}}, error.message(), output::None{});
  }
  created->add(files::VolumePaths{temporary, naming.final_path(0, registry)});
  TempOutput output(std::move(file));

  // The archive begins.
  const std::string shown_target = registry::display_path(plan.target);
  ctx.step(LogStep::Run, std::nullopt, "ops.archive_started", {{"path", shown_target}});

  // The entries, with only what a foreign archive keeps.
  MetaChoice choice;
  choice.unix_mode = spec.how.meta.unix_mode;
  choice.win_attrs = spec.how.meta.win_attrs;
  const auto policy = meta_policy(registry, choice);
  const auto entries = entries_of(plan.items, registry.defaults().foreign, policy, ctx, registry.worker_threads(0));

  // The writer; the password is lent, never copied.
  foreign::ForeignCreate settings;
  settings.level = format.level;
  settings.settings = format.writer;
  settings.cancelled = [&ctx] { return is_cancelled(ctx); };
  settings.method = format.method;
  settings.password = spec.protect.password;
  settings.total = plan.total;
  // The files are opened and small ones read on other threads, ahead of the writer, which only
  // passes their bytes on: one after another on its own thread, the system calls of many small
  // files held up the whole pipeline.
  ReadAhead ahead(plan.items, policy, read_ahead_limits(registry, ReadAheadLimits{}.small_max), ctx.cancel());
  const ItemSources sources(plan.items, ctx, &ahead);
  auto written = env.foreign ? env.foreign->create(settings, entries, sources, output)
                             : foreign::Result<foreign::CreateOutcome>(sys::fail(foreign::ForeignError::unavailable()));
  output.close();

  // The writer failed.
  if (!written) {
    if (is_cancelled(ctx)) return cancel_discarding(ctx, *created, written.error().display());
    // The disk filled up: the figures say how much room the archive wants.
    if (output.ran_out_of_space()) {
      ctx.log().raw(LogStep::Run, "foreign", written.error().display());
      return fail_full_disk(ctx, *created, spec, plan, env);
    }
    return fail_discarding(ctx, *created, OpError::from_foreign(written.error(), plan.target, format.format));
  }

  // What the writer wrote and refused.
  ctx.log().raw(LogStep::Run, "foreign", written->description);
  std::vector<bool> failed(plan.items.size(), false);
  for (const auto& failure : written->failures) {
    const bool known = failure.index < plan.items.size();
    const std::string name = known ? plan.items[failure.index].name : std::string();
    ctx.entry_error(LogStep::Run, name, failure.msg_id, {{"name", name}, {"path", name}}, failure.detail);
    if (known) failed[failure.index] = true;
  }
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (failed[i]) continue;
    ctx.log().entry_done(std::holds_alternative<item_kind::File>(plan.items[i].kind) ? plan.items[i].size : 0);
  }

  // What the new archive replaces, as the disk is now.
  std::vector<fs::path> replaced;
  struct stat status {};
  if (plan.replaces && ::stat(plan.target.c_str(), &status) == 0) replaced.push_back(plan.target);

  // Commit.
  if (seams.before_commit) seams.before_commit();
  auto committed = files::commit_with_undo(env, ctx.log(), op_id, replaced, *created, naming, {}, seams.commit);
  if (!committed)
    return fail_discarding(ctx, *created, OpError::from_io(plan.target, committed.error().display()));

  // A copy of the log beside the archive.
  if (!committed->volumes.empty()) {
    if (auto copy = ctx.log().copy_next_to_archive(committed->volumes.front()); copy && !*copy)
      ctx.log().raw(LogStep::Deliver, "log copy", copy->error().message());
  }

  // Done.
  ctx.step(LogStep::Deliver, std::nullopt, "ops.archive_done", {{"path", shown_target}, {"volumes", "1"}});
  output::Created out;
  out.paths = committed->volumes;
  out.volumes = 1;
  out.bytes = written->bytes;
  out.suggestions = std::move(plan.suggestions);
  return ctx.finish(std::move(out));
}

}  // namespace core_ops::create
