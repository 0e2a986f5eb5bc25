#include "core-ops/extract/run.hpp"

#include "core-log/oplog.hpp"
#include "core-ops/create/run.hpp"
#include "core-ops/error.hpp"
#include "core-ops/extract/folders.hpp"
#include "core-ops/extract/write.hpp"
#include "core-ops/files/temporaries.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace core_ops::extract {
namespace {

namespace fs = std::filesystem;
using core_format::index::EntryKind;
using core_log::LogStep;

// The settings' metadata policy with the request's switches; extended attributes only where the
// target can hold them.
core_fs::MetaPolicy meta_policy(const registry::Registry& registry, MetaChoice choice, bool xattr_capable) {
  choice.xattr = choice.xattr && xattr_capable;
  return create::meta_policy(registry, choice);
}

std::optional<std::uint8_t> mac_acl_id(const registry::Registry& registry) {
  for (const auto& named : registry.format().entry.acl_platforms) {
    if (named.name == "macos_acl_text" && named.id < 256) return static_cast<std::uint8_t>(named.id);
  }
  return std::nullopt;
}

// The names from the top level down joined with "/", or none when the entry cannot be reached.
std::optional<std::string> reachable_path_text(const core_format::index::Index& index, EntryId id) {
  const auto names = index.path(id);
  if (!names || names->empty()) return std::nullopt;
  std::size_t length = names->size();
  for (const auto& name : *names) length += name.size();
  std::string text;
  text.reserve(length);
  for (const auto& name : *names) {
    if (!text.empty()) text += '/';
    text += name;
  }
  return text;
}

// An entry's path as warnings and the log show it. An archive lists a folder's files one after
// another, so the path of the last parent met serves the files after it instead of a walk up
// the index for each.
class OwnPathTexts {
 public:
  explicit OwnPathTexts(const core_format::index::Index& index) : index_(index) {}

  std::string of(const Entry& entry) {
    // Where a walk up the index would not start at this very entry (an id met twice) or would
    // not pass through its parent (a parent that is not older), the walk itself decides.
    if (entry.parent_id == core_format::index::kTopLevel || entry.parent_id >= entry.entry_id ||
        index_.get(entry.entry_id) != &entry) {
      return reachable_path_text(index_, entry.entry_id).value_or(entry.name);
    }
    if (!parent_ || parent_->first != entry.parent_id) {
      parent_.emplace(entry.parent_id, reachable_path_text(index_, entry.parent_id));
    }
    const auto& parent_text = parent_->second;
    if (!parent_text) return entry.name;
    std::string text;
    text.reserve(parent_text->size() + 1 + entry.name.size());
    if (!parent_text->empty()) {
      text += *parent_text;
      text += '/';
    }
    text += entry.name;
    return text;
  }

 private:
  const core_format::index::Index& index_;
  std::optional<std::pair<EntryId, std::optional<std::string>>> parent_;
};

// What one reading worker needs of data in flight: two chunks.
std::uint64_t feed_room(const registry::Registry& registry) {
  return std::uint64_t{2} << registry.defaults().limits.chunk_size_log2.write;
}

// A writer spends most of its time waiting for the device (the file's flush, then the
// journal's); several per worker keep the device busy while each waits.
constexpr std::size_t kWritersPerWorker = 4;

std::size_t writer_count(const registry::Registry& registry, const RunOptions& options) {
  if (options.writers != 0) return options.writers;
  return kWritersPerWorker * static_cast<std::size_t>(registry.worker_threads(feed_room(registry)));
}

// A writer's batch at most: enough that one flush serves many small files; each file holds a
// descriptor until its batch is flushed, and the batches of all writers together take at most
// a quarter of the open files the process may have.
constexpr std::size_t kBatchMax = 32;

std::size_t batch_size(const RunOptions& options, std::size_t writers) {
  if (options.batch != 0) return options.batch;
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kBatchMax;
  return std::clamp<std::size_t>(static_cast<std::size_t>(files.rlim_cur) / 4 / std::max<std::size_t>(writers, 1), 1,
                                 kBatchMax);
}

// Creates the missing folders of the target, farthest first, each journalled; gives them.
sys::IoResult<std::vector<fs::path>> make_target(const fs::path& target, std::optional<undo::Journal>& journal) {
  auto missing = missing_dirs(target);
  for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
    std::optional<std::uint64_t> seq;
    if (journal) {
      if (auto written = journal->intent(undo::CreatedDir{*dir})) seq = *written;
    }
    if (::mkdir(dir->c_str(), 0777) != 0) return sys::fail(sys::last_error());
    if (journal && seq) (void)journal->write_line(undo::Line{*seq, undo::LineState::Done, undo::CreatedDir{*dir}});
  }
  return missing;
}

class Runner {
 public:
  Runner(const OpSpec& spec, ExtractPlan& plan, ExtractCtx& ex) : spec_(spec), plan_(plan), ex_(ex) {}

  void own(const core_format::reader::ArchiveReader& reader) {
    const auto& index = reader.index();
    for (const auto& entry : index.entries) {
      const auto* hard = entry.link ? std::get_if<core_format::index::HardlinkTarget>(&*entry.link) : nullptr;
      if (entry.kind == EntryKind::Hardlink && hard) ex_.link_targets.insert(hard->target);
    }
    std::vector<HardLinkJob> hard_links;
    std::vector<SymlinkJob> symlinks;
    OwnPathTexts path_texts(index);
    for (const auto& entry : index.entries) {
      if (cancelled()) break;
      if (!plan_.wants(entry.entry_id)) continue;
      const std::string path_text = path_texts.of(entry);
      own_entry(reader, entry, path_text, hard_links, symlinks);
      if (cancelled_) break;
    }
    // Every file is in place (or given up) before a link may point at it.
    ex_.writers->finish();
    if (cancelled()) return;
    if (ex_.seams.before_links) ex_.seams.before_links();
    make_hard_links(ex_, hard_links);
    make_symlinks(ex_, symlinks);
  }

  void foreign(const ForeignSource& source) {
    const auto& index = source.index;
    if (!plan_.named_ids) {
      for (const auto& item : source.listing) {
        Notes notes(ex_.ledger);
        if (item.skip) warn_skipped(notes, item.path, *item.skip);
      }
    }
    // The folders come first, made while the helper starts and reads up to the first file
    // (when the first one arrives), so that its start adds nothing to their time.
    bool folders_made = false;
    const auto make_folders = [&] {
      if (std::exchange(folders_made, true)) return;
      for (std::size_t at = 0; at < index.entries.size(); ++at) {
        const auto& entry = index.entries[at];
        if (entry.kind != EntryKind::Dir || !plan_.wants(entry.entry_id)) continue;
        if (cancelled()) return;
        Notes notes(ex_.ledger);
        const auto parent = parent_rel(ex_, entry, plan_.named_ids);
        if (!parent) {
          notes.skipped();
          continue;
        }
        extract_dir(ex_, notes, entry, *parent, index.paths[at]);
      }
    };
    std::set<std::size_t> wanted;
    for (const auto& [position, at] : index.positions) {
      if (at >= index.entries.size()) continue;
      const auto& entry = index.entries[at];
      if (entry.kind == EntryKind::File && plan_.wants(entry.entry_id)) wanted.insert(position);
    }
    const std::uint64_t free_space = ex_.env.registry.extract_total_max(ex_.target).value_or(0);
    const std::vector<std::size_t> list(wanted.begin(), wanted.end());
    const auto consumer = [&](std::size_t position, foreign::ReadStream& data) -> sys::IoResult<void> {
      make_folders();
      if (cancelled_ || ex_.ctx.cancel().is_cancelled()) {
        cancelled_ = true;
        return sys::fail(std::make_error_code(std::errc::operation_canceled));
      }
      // The reader runs on archive data: a position it was not asked for, or has delivered
      // already, is left unread.
      if (wanted.erase(position) == 0) return {};
      const auto found = index.positions.find(position);
      if (found == index.positions.end() || found->second >= index.entries.size()) return {};
      const auto& entry = index.entries[found->second];
      const std::string& path_text = index.paths[found->second];
      Notes notes(ex_.ledger);
      const auto parent = parent_rel(ex_, entry, plan_.named_ids);
      if (!parent) {
        notes.skipped();
        return {};
      }
      auto name = map_entry_name(ex_, notes, entry, path_text);
      if (!name) return {};
      const bool stop = write_file(ex_, std::move(notes), entry, *parent, std::move(*name), path_text,
                                   read_foreign(data, entry.size));
      if (stop) {
        cancelled_ = true;
        return sys::fail(std::make_error_code(std::errc::operation_canceled));
      }
      return {};
    };
    auto extracted = ex_.env.foreign->extract(plan_.archive, source.format, spec_.protect.password.get(), list,
                                              free_space, consumer);
    // No file came (none was wanted, or the helper failed first): the folders are made all the same.
    make_folders();
    ex_.writers->finish();
    if (cancelled()) return;
    if (!extracted) {
      foreign_error_ = OpError::from_foreign(extracted.error(), plan_.archive, source.format);
      return;
    }
    // The reader ended without these: each is an error of its own, not of the run.
    for (const std::size_t position : wanted) {
      const auto found = index.positions.find(position);
      if (found == index.positions.end() || found->second >= index.entries.size()) continue;
      const std::string& path_text = index.paths[found->second];
      Notes notes(ex_.ledger);
      notes.entry_error(LogStep::Run, path_text, "error.foreign_read", {{"name", path_text}}, "");
    }
  }

  [[nodiscard]] bool cancelled() {
    if (ex_.ctx.cancel().is_cancelled()) cancelled_ = true;
    return cancelled_;
  }
  [[nodiscard]] const std::optional<OpError>& foreign_error() const { return foreign_error_; }

 private:
  void own_entry(const core_format::reader::ArchiveReader& reader, const Entry& entry, const std::string& path_text,
                 std::vector<HardLinkJob>& hard_links, std::vector<SymlinkJob>& symlinks) {
    Notes notes(ex_.ledger);
    if (entry.fault.kind != core_format::index::EntryFault::Kind::None) {
      const bool damaged = entry.fault.kind == core_format::index::EntryFault::Kind::Damaged;
      notes.entry_error(LogStep::Run, path_text, damaged ? "error.entry_damaged" : "error.entry_unsupported",
                        {{"name", path_text}}, entry.fault.message);
      return;
    }
    const auto parent = parent_rel(ex_, entry, plan_.named_ids);
    if (!parent) {
      notes.skipped();
      return;
    }
    switch (entry.kind) {
      case EntryKind::Dir: extract_dir(ex_, notes, entry, *parent, path_text); return;
      case EntryKind::AltStream:
        // Alternate streams have nowhere to go on this system.
        notes.raw(LogStep::Deliver, "ads", path_text);
        notes.skipped();
        return;
      case EntryKind::File:
      case EntryKind::Symlink:
      case EntryKind::Hardlink: break;
      default: notes.skipped(); return;
    }
    auto name = map_entry_name(ex_, notes, entry, path_text);
    if (!name) return;
    if (entry.kind == EntryKind::File) {
      if (write_file(ex_, std::move(notes), entry, *parent, std::move(*name), path_text, read_own(reader, entry))) {
        cancelled_ = true;
      }
      return;
    }
    auto place = parent->join(*name, ex_.rules());
    if (!place) {
      warn_skipped(notes, path_text, "warn.path_unsafe");
      return;
    }
    const auto* symlink = entry.link ? std::get_if<core_format::index::SymlinkTarget>(&*entry.link) : nullptr;
    const auto* hard = entry.link ? std::get_if<core_format::index::HardlinkTarget>(&*entry.link) : nullptr;
    if (entry.kind == EntryKind::Symlink && symlink) {
      symlinks.push_back(SymlinkJob{std::move(*place), path_text, symlink->path});
    } else if (entry.kind == EntryKind::Hardlink && hard) {
      hard_links.push_back(HardLinkJob{std::move(*place), hard->target, path_text});
    } else {
      notes.entry_error(LogStep::Run, path_text, "error.entry_damaged", {{"name", path_text}}, "посилання без цілі");
    }
  }

  const OpSpec& spec_;
  ExtractPlan& plan_;
  ExtractCtx& ex_;
  bool cancelled_ = false;
  std::optional<OpError> foreign_error_;
};

}  // namespace

Report run(const OpSpec& spec, ExtractPlan plan, const Env& env, RunCtx& ctx, const RunOptions& options) {
  ctx.sink().event(event::Step{"step.run"});
  if (auto* own = std::get_if<OwnSource>(&plan.source)) open::report_recovery(ctx, own->archive.recovery);
  ctx.set_total(plan.total);
  ctx.sink().event(event::Progress{0, plan.total});

  std::optional<undo::Journal> journal;
  auto begun = options.begin_journal ? options.begin_journal(env, ctx.log().op_id())
                                     : undo::Journal::begin(env, ctx.log().op_id());
  if (begun) journal.emplace(std::move(*begun));
  else ctx.log().raw(LogStep::Deliver, "undo", begun.error().message());

  const auto target_failed = [&](const std::error_code& error) {
    return ctx.fail(LogStep::Deliver, OpError::target_unavailable(plan.target, error), output::None{});
  };
  if (plan.target.empty()) return target_failed(std::make_error_code(std::errc::invalid_argument));
  auto made_target = make_target(plan.target, journal);
  if (!made_target) return target_failed(made_target.error());
  auto root = sys::Root::open(plan.target);
  if (!root) return target_failed(root.error());
  auto walk_root = root->with_resolver(sys::Root::Resolver::Walk);
  if (!walk_root) return target_failed(walk_root.error());

  const auto& registry = env.registry;
  const auto fs_settings = core_fs::FsSettings::from_registry(registry);
  const bool xattr_capable = registry.live().fs_caps(plan.target).xattr;
  ExtractCtx ex(env, ctx, core_fs::Native::from_settings(fs_settings, core_fs::OriginSettings::from_registry(registry)),
                std::move(*root), std::move(*walk_root));
  ex.target = plan.target;
  ex.policy = meta_policy(registry, spec.how.meta, xattr_capable);
  if (journal) ex.journal.emplace(std::move(*journal));
  ex.origin = plan.origin;
  ex.flatten = spec.deliver.flatten;
  ex.on_collision = spec.deliver.overwrite;
  ex.fs = fs_settings;
  ex.restore_nfd = registry.defaults().names.restore_nfd;
  ex.acl_platform_id = mac_acl_id(registry);
  ex.hardlinks = registry.defaults().links.hardlinks == registry::defaults::HardlinkPolicy::inside;
  ex.symlinks = registry.defaults().links.symlinks == registry::defaults::SymlinkPolicy::skip
                    ? core_fs::SymlinkPolicy::Skip
                    : core_fs::SymlinkPolicy::RelativeInside;
  ex.seams = options.seams;
  ex.tag = ctx.log().op_id();
  ex.temporaries = files::Temporaries::open(env.undo_dir, ex.tag);
  // The data in flight stay within what the workers [threads] allows may hold.
  const std::size_t writers = writer_count(registry, options);
  ex.writers = std::make_unique<Writers>(writers, registry.worker_threads(feed_room(registry)) * feed_room(registry),
                                         batch_size(options, writers));
  if (ex.journal) {
    // A batch's flush of the file system holding the journal makes its lines durable as well:
    // a file's lines then seldom need a flush of their own.
    ex.writers->before_flushing_file_systems(
        [journal = &*ex.journal](std::uint64_t device) { return journal->before_file_system_flush(device); });
  }

  Runner runner(spec, plan, ex);
  if (auto* own = std::get_if<OwnSource>(&plan.source)) runner.own(own->archive.reader);
  else runner.foreign(std::get<ForeignSource>(plan.source));
  const bool cancelled = runner.cancelled();

  journal_settle(ex);
  restore_dir_metas(ex);
  // Only now is the run's journal complete: one that lacks this line was interrupted.
  if (ex.journal) {
    if (auto ended = ex.journal->end(); !ended) ctx.log().raw(LogStep::Deliver, "undo", ended.error().message());
  }

  output::Extracted out{plan.target, spec.deliver.open_folder, std::nullopt};
  if (spec.deliver.trash_archive && ctx.log().snapshot().errors == 0 && !cancelled) out.trash_archive = plan.archive;
  if (runner.foreign_error()) return ctx.fail(LogStep::Run, *runner.foreign_error(), out);
  if (auto stopped = ex.stopped()) {
    // Stopped for want of space: nothing is said to be extracted, and the folders made for
    // files that never came go again (the target's own ones included, innermost first).
    ex.remove_empty_made_folders();
    for (const auto& dir : *made_target) (void)::rmdir(dir.c_str());
    return ctx.fail(LogStep::Run, *stopped, output::None{});
  }
  if (cancelled) return ctx.cancelled(out);
  ctx.log().step(LogStep::Deliver, std::nullopt, "ops.extract_done", {{"path", plan.target.string()}});
  return ctx.finish(out);
}

}  // namespace core_ops::extract
