/*
 * Writes an archive from a finished plan: it streams the planned items into temporary volume
 * files, adds recovery records and parity files when the settings ask for them, and then commits
 * everything under the final names. Items pass from the read-ahead to the archive writer, which
 * feeds the volume sink; the id each stored item receives is kept, so that later children and hard
 * links can refer to it. A problem with one source costs only that entry and whatever depends on
 * it, while a failed write, a full disk or a cancellation ends the run and goes through the
 * discarding exits. The order is fixed: recovery is attached before the writer takes the sink,
 * parity is built from finished volumes, and the commit comes last.
 */
#include "core-ops/create/run.hpp"

#include "core-crypto/secret.hpp"
#include "core-format/constants.hpp"
#include "core-format/parity.hpp"
#include "core-fs/error.hpp"
#include "core-fs/meta.hpp"
#include "core-fs/names.hpp"
#include "core-ops/create/foreign.hpp"
#include "core-ops/create/read_ahead.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/files/volumes.hpp"
#include "core-ops/parity/parity.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/recovery/rs_recovery.hpp"
#include "registry/registry.hpp"
#include "sys/checked.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace core_ops::create {
namespace {

namespace fs = std::filesystem;
using core_format::EntryError;
using core_format::WriteError;
using core_format::index::EntryId;
using core_log::LogStep;

// The ACL platform id the format table gives the captured ACL's platform; none when it has none.
std::optional<std::uint8_t> acl_platform_id(const registry::Registry& registry, std::uint8_t tag) {
  // Tag 1 selects the macOS name; every other tag is taken as Windows.
  const std::string_view wanted = tag == 1 ? "macos_acl_text" : "windows_sddl";
  for (const auto& named : registry.format().entry.acl_platforms) {
    if (named.name == wanted) {
      // The stored id is one byte: 255 still fits, while 256 would be cut to 0 and so counts as no
      // id.
      if (named.id < 256) return static_cast<std::uint8_t>(named.id);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Runs on the reading threads through the read-ahead's callback, several at once, and on the run's
// thread as a fallback. It therefore only reads its arguments and builds a value of its own;
// shared state changed here would need a lock.
core_format::EntryMeta entry_meta(const Item& item, const std::optional<core_fs::FileMeta>& meta,
                                  const registry::Registry& registry) {
  core_format::EntryMeta attrs;
  // The form and the bytes of the name on disk; the name itself as planning settled it.
  const auto stored = core_fs::names::archive_name(item.path.filename().string());
  attrs.name = std::string(final_name(item));
  // Raw bytes are set only when the name helper returned some; otherwise the field stays unset.
  if (stored.raw) attrs.raw_name = core_format::writer::ByteVec(stored.raw->begin(), stored.raw->end());
  attrs.name_form = static_cast<std::uint8_t>(stored.form);
  // Without captured metadata the entry still gets its name and form, so the item can be stored
  // with the other fields left at their defaults.
  if (!meta) return attrs;
  attrs.mtime = meta->mtime;
  attrs.btime = meta->btime;
  attrs.atime = meta->atime;
  attrs.unix_mode = meta->mode;
  for (const auto& xattr : meta->xattrs) {
    attrs.xattrs.push_back({core_format::writer::ByteVec(xattr.name.begin(), xattr.name.end()),
                            core_format::writer::ByteVec(xattr.value.begin(), xattr.value.end())});
  }
  if (meta->acl) {
    // An ACL whose platform has no usable id in the format table is left out; the rest of the
    // metadata is kept.
    if (const auto id = acl_platform_id(registry, meta->acl->platform)) {
      attrs.acl = core_format::index::Acl{*id, core_format::writer::ByteVec(meta->acl->text.begin(),
                                                                             meta->acl->text.end())};
    }
  }
  return attrs;
}

// The parity files of a run while they are temporary: removed when the guard goes, unless the
// commit took them. A breakdown that unwinds out of the run leaves none of them behind.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() { remove(); }

  // Replaces the list without removing files named by an earlier one, so it is to be called once
  // with all the paths, before any of the files is made.
  void set(std::vector<fs::path> paths) { paths_ = std::move(paths); }
  // Failures to remove are ignored: the file may never have been made.
  void remove() {
    // The list is emptied afterwards, so the destructor does nothing after an explicit removal.
    for (const auto& path : paths_) ::unlink(path.c_str());
    paths_.clear();
  }
  // Forgets the paths and leaves the files alone.
  void release() { paths_.clear(); }

 private:
  std::vector<fs::path> paths_;
};

// The disk refused a volume's bytes for want of room.
bool full_disk(const WriteError& error) {
  // The tests run from left to right: the I/O error is asked for only once the kind is Volume, and
  // its system code only once that error is of the Os kind.
  return error.kind() == WriteError::Kind::Volume && error.io_error().kind() == core_format::IoError::Kind::Os &&
         out_of_space(error.io_error().code());
}

}  // namespace

// Follows links, so a link whose target is gone counts as absent. Any other failure of stat, such
// as a folder that may not be searched, gives false as well.
bool exists_following(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

OpError write_error(const WriteError& error, const fs::path& target) {
  return OpError::create(FailKind::Failed, write_error_key(error), error.display()).naming(target);
}

// Maps the writer's error kinds to message keys. Neither switch has a default, so a compiler that
// warns about unhandled enum values can point out a new kind; the returns after the switches catch
// values outside the lists.
std::string_view write_error_key(const WriteError& error) {
  using Kind = WriteError::Kind;
  using Codec = core_codec::CodecError::Kind;
  switch (error.kind()) {
    case Kind::Volume: return "error.target_unavailable";
    case Kind::Crypto: return crypto_msg_id(error.crypto_error());
    case Kind::Codec:
      // Codec errors are split by what the user can be told: the entry needs something
      // unsupported, the settings do not fit, or data is damaged.
      switch (error.codec_error().kind()) {
        case Codec::UnknownCodec:
        case Codec::NeedsNewer:
        case Codec::DictUnsupported: return "error.entry_unsupported";
        case Codec::RegistryMismatch: return "error.settings_invalid";
        case Codec::ChunkSizeOutOfRange: return "error.damaged";
        case Codec::ChunkTooLarge:
        case Codec::ChunkOutOfRange:
        case Codec::Corrupt:
        case Codec::SizeMismatch:
        case Codec::CompressFailed: return "error.entry_damaged";
      }
      return "error.entry_damaged";
    case Kind::Tlv:
    case Kind::Registry:
    case Kind::Settings:
    case Kind::Limit: return "error.settings_invalid";
    case Kind::Recovery:
    case Kind::Poisoned: return "error.target_unavailable";
  }
  return "error.target_unavailable";
}

// Looks for the single archive, for a numbered set and for parity files of the same stem,
// whichever form the new archive takes. An unsplit archive thus also finds the volumes of an
// earlier split one.
std::vector<fs::path> existing_outputs(const files::VolumeNaming& naming, const Env& env) {
  std::vector<fs::path> found;
  if (exists_following(naming.archive_path)) found.push_back(naming.archive_path);
  auto numbered = files::VolumeNaming::with_ext(naming.archive_path, env.registry.format().product.extension, "");
  numbered.numbered = true;
  const fs::path first = numbered.final_path(0, env.registry);
  // A numbered set is looked up from its first volume, index 0; when that one is absent, no search
  // for the others is made.
  if (exists_following(first)) {
    for (auto& volume : files::discover(first, env.registry)) found.push_back(std::move(volume));
  }
  for (auto& parity : parity::list_parity_files(naming.dir, naming.stem, env.registry))
    found.push_back(std::move(parity));
  std::stable_sort(found.begin(), found.end());
  // std::unique drops only neighbouring equals, hence the sort before it: a path found by two of
  // the searches is listed once.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Takes the plan by value, since parts of it are moved out. An item's parent, and the first file
// of a hard link, are indexes into the plan's items and must come earlier in the list, because
// their entry ids are looked up when the item's turn comes.
Report run(const OpSpec& spec, CreatePlan plan, const Env& env, RunCtx& ctx, const RunSeams& seams) {
  const auto& registry = env.registry;
  // The plan is moved away here, so this branch must return at once: nothing below could still
  // read it.
  if (plan.foreign) return run_foreign(spec, std::move(plan), env, ctx, seams);

  // Progress starts.
  ctx.sink().event(Event(event::Step{"step.run"}));
  ctx.set_total(plan.total);
  ctx.sink().event(Event(event::Progress{0, plan.total}));

  report_renames(ctx, plan.items);

  // Names, volume files and the sink.
  const std::string& op_id = ctx.log().op_id();
  auto naming = files::VolumeNaming::with_ext(plan.target, registry.format().product.extension, op_id);
  // Volumes are numbered only when the plan gives a volume size.
  naming.numbered = plan.volume.has_value();
  // Every temporary file of the run is named on disk before it exists: a killed run's are
  // removed by the next run.
  const auto temporaries = files::Temporaries::open(env.undo_dir, op_id);
  const auto created = files::Created::make(ctx.log(), temporaries);
  core_format::volume::VolumeSink sink(std::make_unique<files::FileVolumes>(naming, registry, created), plan.volume);

  // Recovery records.
  const std::uint8_t pct = spec.protect.recovery_pct;
  // Zero per cent means no recovery records, and no scratch file is made.
  if (pct != 0) {
    const fs::path folder = plan.target.has_parent_path() ? plan.target.parent_path() : fs::path();
    auto writer = recovery::RsRecovery::create(registry, pct, spec.protect.hidden, folder, op_id,
                                               recovery::RecProgress(ctx.cancel()));
    if (!writer) {
      // A plain fatal end is enough here: the archive has not begun, so there are no volumes to
      // discard.
      const auto error = OpError::from_recovery(writer.error());
      return ctx.fatal(LogStep::Protect, FailKind::Usage, error.msg_id, {{"pct", std::to_string(pct)}},
                       error.detail, output::None{});
    }
    // The scratch path is registered before the move on the next line, which leaves this pointer
    // empty.
    temporaries->add((*writer)->scratch_path());
    sink.set_recovery(std::move(*writer));
  }

  // Options, with a copy of the password.
  core_format::WriterOptions options;
  options.mode = spec.how.mode;
  options.kdf_profile = spec.protect.kdf_profile;
  options.creator = env.creator;
  options.hidden = spec.protect.hidden;
  options.index_copy = spec.protect.index_copy;
  // Parity needs both a count above zero and a split archive; the parity step after the index
  // tests the same two conditions, and the two must stay in agreement.
  options.parity = spec.deliver.parity != 0 && plan.volume.has_value();
  if (spec.protect.password) {
    // The spec is const and keeps its own password; the options need one they can own. Cloning can
    // fail, and then the run ends before any volume exists.
    auto copy = spec.protect.password->try_clone();
    if (!copy) {
      return ctx.fatal(LogStep::Protect, FailKind::Failed, crypto_msg_id(copy.error()), {},
                       copy.error().display(), output::None{});
    }
    options.password = std::move(*copy);
  }

  // The archive begins: from here on temporary volumes may exist.
  auto made = core_format::ArchiveWriter::create(std::move(sink), std::move(options), registry);
  if (!made) {
    // A full disk is told apart before the general write error, since it has an ending of its own.
    // The same order is kept at each later write failure.
    if (full_disk(made.error())) return fail_full_disk(ctx, *created, spec, plan, env);
    return fail_discarding(ctx, *created, write_error(made.error(), plan.target));
  }
  auto writer = std::move(*made);
  writer.reserve(plan.items.size());
  const std::string shown_target = registry::display_path(plan.target);
  ctx.step(LogStep::Run, std::nullopt, "ops.archive_started", {{"path", shown_target}});

  // The items, opened, captured and (when small) read ahead of this loop on other threads.
  const auto policy = meta_policy(registry, spec.how.meta);
  // Each item's entry name and metadata are made there too.
  ReadAhead ahead(plan.items, policy, read_ahead_limits(registry, writer.chunk_size()), ctx.cancel(),
                  [&registry](const Item& item, const std::optional<core_fs::FileMeta>& meta) {
                    return entry_meta(item, meta, registry);
                  });
  // A small file's buffer, handed to the writer whole, comes back once its bytes are written.
  writer.give_back_buffers([&ahead](HeadBytes buffer) { ahead.recycle(std::move(buffer)); });
  // One place per planned item, empty until the item is stored. If folder 0 fails, ids[0] stays
  // empty; item 1 inside it is skipped, which leaves ids[1] empty, so item 2 inside item 1 is
  // skipped too.
  std::vector<std::optional<EntryId>> ids(plan.items.size());
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const Item& item = plan.items[i];
    if (ctx.cancel().is_cancelled()) return cancel_discarding(ctx, *created);

    // Items without a parent in the plan are added under id 0.
    EntryId parent = 0;
    if (item.parent) {
      // Leaves before the item is taken from the read-ahead; the next take, with a higher index,
      // drops the preparations passed over.
      if (!ids[*item.parent]) {
        ctx.log().entry_skipped();
        if (seams.after_item) seams.after_item(i);
        continue;
      }
      parent = *ids[*item.parent];
    }
    // Only a problem shows the path: most items never need it made.
    const auto shown_path = [&item] { return registry::display_path(item.path); };
    Prepared prepared = ahead.take(i);
    // Must come before the file and metadata are looked at: a cancelled preparation was left
    // undone and may hold neither.
    if (prepared.cancelled) return cancel_discarding(ctx, *created);

    // A file is opened before anything of it is read: only the file the scan saw, never a
    // link put in its place, goes into the archive.
    if (prepared.unreachable) {
      const std::string text = core_fs::FsError::io(shown_path(), "open", *prepared.unreachable).display();
      ctx.entry_error(LogStep::What, item.name, "error.target_unavailable", {{"path", shown_path()}}, text);
      if (seams.after_item) seams.after_item(i);
      continue;
    }
    std::optional<sys::UniqueFd> file;
    if (std::holds_alternative<item_kind::File>(item.kind)) {
      // The outer optional is set here: a file item that was reached has either an open file or
      // the reason it did not open.
      auto& opened = *prepared.file;
      if (!opened) {
        const std::string text = opened.error().display();
        ctx.entry_error(LogStep::What, item.name, "error.target_unavailable", {{"path", shown_path()}}, text);
        if (seams.after_item) seams.after_item(i);
        continue;
      }
      // The descriptor inside may be empty: a small file read to its end is closed already, and
      // its content comes from the head.
      file = std::move(*opened);
    }

    std::optional<core_fs::FileMeta> meta;
    // Set at this point, because items that could not be reached or opened have left the loop
    // above.
    auto& captured = *prepared.meta;
    // Failing to capture metadata does not cost the item: it is reported as a warning, and the
    // entry is stored without these details.
    if (!captured) {
      ctx.warn(LogStep::How, item.name, "warn.meta_partial", {{"name", item.name}});
      ctx.log().raw(LogStep::How, "meta", captured.error().display());
    } else {
      for (const auto& warning : captured->warnings) {
        const std::string_view label =
            warning.step == core_fs::MetaStep::Origin ? "warn.origin_not_marked" : "warn.meta_partial";
        ctx.log().raw(LogStep::How, label, warning.path + ": " + warning.text);
      }
      meta = std::move(captured->meta);
    }
    // A folder swapped for a link after the scan is not stored, nor anything below it.
    if (std::holds_alternative<item_kind::Dir>(item.kind) && meta && meta->mode && !S_ISDIR(*meta->mode)) {
      ctx.entry_error(LogStep::What, item.name, "error.target_unavailable", {{"path", shown_path()}},
                      std::string(kSourceChanged));
      if (seams.after_item) seams.after_item(i);
      continue;
    }
    const auto attrs = prepared.attrs ? std::move(*prepared.attrs) : entry_meta(item, meta, registry);

    // A placeholder failure, overwritten by whichever add call runs. It remains when a hard link
    // is skipped, which is why `skipped` is tested before `added` below.
    sys::Result<EntryId, EntryError> added = sys::fail(EntryError::not_found(0));
    bool skipped = false;
    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, item_kind::Dir>) {
            added = writer.add_dir(parent, attrs);
          } else if constexpr (std::is_same_v<K, item_kind::File>) {
            // The reader gives out the head's bytes first and then reads on from the descriptor,
            // so small and large files take the same path.
            SourceReader reader(ctx, std::move(*file), std::move(prepared.head));
            added = writer.add_file(parent, attrs, reader);
            // Returns the buffer the reader still has; one the writer took whole comes back
            // through the callback set before the loop.
            ahead.recycle(reader.take_head_buffer());
          } else if constexpr (std::is_same_v<K, item_kind::Symlink>) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(kind.target.data());
            added = writer.add_symlink(parent, attrs, std::span(bytes, kind.target.size()));
          } else {
            // A hard link can only point at a stored entry. When its first file was not stored,
            // the link is counted as skipped and not as a second error.
            if (!ids[kind.first]) {
              skipped = true;
              return;
            }
            added = writer.add_hardlink(parent, attrs, *ids[kind.first]);
          }
        },
        item.kind);
    if (skipped) {
      ctx.log().entry_skipped();
    } else if (added) {
      ids[i] = *added;
      // Counts the size the scan measured, and for files only; folders and links count as 0 bytes.
      ctx.log().entry_done(std::holds_alternative<item_kind::File>(item.kind) ? item.size : 0);
    } else if (ctx.cancel().is_cancelled()) {
      return cancel_discarding(ctx, *created, added.error().display());
    } else if (added.error().kind() == EntryError::Kind::Write) {
      const auto& error = added.error();
      if (full_disk(error.write_error())) return fail_full_disk(ctx, *created, spec, plan, env);
      return fail_discarding(
          ctx, *created,
          OpError::create(FailKind::Failed, error.msg_id(), error.display())
              .with_path("path", plan.target)
              .with_str("name", item.name));
    } else {
      // What remains is a problem of this item alone: it is reported, its id stays empty and the
      // loop goes on.
      const auto& error = added.error();
      const std::string_view key = error.msg_id();
      // This message is filled in with a path, the others with the item's name, so the argument
      // must follow the key.
      if (key == "error.target_unavailable") {
        ctx.entry_error(LogStep::Run, item.name, key, {{"path", shown_path()}}, error.display());
      } else {
        ctx.entry_error(LogStep::Run, item.name, key, {{"name", item.name}}, error.display());
      }
    }
    if (seams.after_item) seams.after_item(i);
  }

  // The index and the end.
  auto finished = std::move(writer).finish();
  if (!finished) {
    if (ctx.cancel().is_cancelled()) return cancel_discarding(ctx, *created, finished.error().display());
    if (full_disk(finished.error())) return fail_full_disk(ctx, *created, spec, plan, env);
    return fail_discarding(ctx, *created, write_error(finished.error(), plan.target));
  }

  // Parity volumes.
  TempFiles parity_temps;
  // Temporary path first, final path second, in the form the commit takes them.
  std::vector<std::pair<fs::path, fs::path>> parity_pairs;
  if (plan.volume && spec.deliver.parity != 0) {
    const auto format_spec = core_format::Spec::create(registry);
    if (!format_spec) {
      return fail_discarding(ctx, *created,
                             OpError::create(FailKind::Failed, "ops.internal", format_spec.error().display()));
    }
    std::vector<fs::path> volumes;
    // The volumes still bear their temporary names, since the commit has not run yet.
    for (const auto& paths : created->paths()) volumes.push_back(paths.temporary);
    std::vector<fs::path> temporary;
    // One pair per parity file, numbered from 0: a count of 2 gives j = 0 and j = 1. Each
    // temporary path is registered before the build may create it.
    for (std::uint32_t j = 0; j < spec.deliver.parity; ++j) {
      parity_pairs.emplace_back(naming.temp_extra("p", j),
                                naming.dir / core_format::parity::parity_file_name(naming.stem, j, *format_spec));
      temporary.push_back(parity_pairs.back().first);
      temporaries->add(temporary.back());
    }
    parity_temps.set(temporary);
    const recovery::RecProgress progress(ctx.cancel());
    // A test or caller may supply its own build step; without one the regular build runs on the
    // same arguments.
    auto built = seams.build_parity ? seams.build_parity(volumes, temporary, env, progress)
                                    : parity::build(volumes, temporary, env, progress);
    if (!built) {
      // The partial parity files go before the volumes are discarded, and whichever exit follows.
      parity_temps.remove();
      if (ctx.cancel().is_cancelled()) return cancel_discarding(ctx, *created, built.error().detail);
      return fail_discarding(ctx, *created, built.error());
    }
    ctx.step(LogStep::Protect, std::nullopt, "ops.parity_written",
             {{"count", std::to_string(spec.deliver.parity)}});
  }

  // What the new set replaces, as the disk is now.
  std::vector<fs::path> replaced;
  if (plan.replaces) replaced = existing_outputs(naming, env);

  // Commit.
  if (seams.before_commit) seams.before_commit();
  // The list of replaced files, the new volumes and the parity pairs go in together, so that one
  // call covers the whole exchange.
  auto committed = files::commit_with_undo(env, ctx.log(), op_id, replaced, *created, naming, parity_pairs,
                                           seams.commit);
  if (!committed) {
    parity_temps.remove();
    return fail_discarding(ctx, *created,
                           OpError::from_io(plan.target, committed.error().display()));
  }
  parity_temps.release();

  // A copy of the log beside the archive.
  if (!committed->volumes.empty()) {
    // The result has two layers: none, or a copy that succeeded or failed. Only a failure is
    // logged, and it does not undo the archive, which is already committed.
    if (auto copy = ctx.log().copy_next_to_archive(committed->volumes.front()); copy && !*copy)
      ctx.log().raw(LogStep::Deliver, "log copy", copy->error().message());
  }

  // Done.
  ctx.step(LogStep::Deliver, std::nullopt, "ops.archive_done",
           {{"path", shown_target}, {"volumes", std::to_string(finished->volumes)}});
  output::Created out;
  out.paths = committed->volumes;
  // Volumes come first in the reported paths, then the other files the commit placed; the volume
  // count covers the former only.
  out.paths.insert(out.paths.end(), committed->others.begin(), committed->others.end());
  out.volumes = finished->volumes;
  out.bytes = finished->bytes_out;
  out.suggestions = std::move(plan.suggestions);
  return ctx.finish(std::move(out));
}

}  // namespace core_ops::create
