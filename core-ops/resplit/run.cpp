/*
 * Carries out a planned join or split by copying the source's archive stream byte for byte into
 * temporary volumes, then swapping them in for the final names. Between copy and commit the new
 * volumes are reopened and tested: tails and length, the stream's digest, the recovery records
 * and, when the content can be read, the entries. Parity volumes are built from the temporaries,
 * so they are committed together with them. Existing files are touched only by the commit, and
 * until it succeeds an AbortGuard removes what the run has made.
 */
#include "core-ops/resplit/run.hpp"

#include "core-crypto/hash.hpp"
#include "core-crypto/suite.hpp"
#include "core-crypto/suite_registry.hpp"
#include "core-format/constants.hpp"
#include "core-format/gather.hpp"
#include "core-format/parity.hpp"
#include "core-format/reader.hpp"
#include "core-format/volume.hpp"
#include "core-ops/create/run.hpp"
#include "core-ops/files/naming.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/files/volumes.hpp"
#include "core-ops/inspect/inspect.hpp"
#include "core-ops/open.hpp"
#include "core-ops/parity/parity.hpp"
#include "core-ops/recovery/check.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/recovery/rs_recovery.hpp"
#include "core-ops/unlock.hpp"
#include "core-recovery/geometry.hpp"
#include "core-recovery/sources.hpp"
#include "registry/registry.hpp"
#include "sys/checked.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <unistd.h>

namespace core_ops::resplit {
namespace {

namespace fs = std::filesystem;
using core_format::recovery::RecoveryArea;
using core_log::LogStep;

constexpr std::string_view kCancelled = "скасовано";

using sys::checked::saturating_add;

// Marks the new set as damaged when reading it back goes wrong; detail says which check stopped.
OpError verify_failed(std::string detail) {
  return OpError::create(FailKind::Damaged, "ops.verify_failed", detail);
}

// The disk refused the new volumes' bytes for want of room.
bool full_disk(const core_format::IoError& error) {
  // The kind is tested first because the code is taken as an operating system error only for Os.
  return error.kind() == core_format::IoError::Kind::Os && out_of_space(error.code());
}

// The failure of a full disk, with planning's need (the stream, new parity volumes and the
// reserve) and the free space measured once the new volumes are gone.
OpError no_space_now(files::Created& created, const ResplitPlan& plan, const Env& env, const RunCtx& ctx) {
  const fs::path folder = plan.target.has_parent_path() ? plan.target.parent_path() : fs::path(".");
  // Asked before the discard, while the temporaries are still there to be accounted for. The
  // caller's abort discards the same set once more afterwards.
  const std::uint64_t free = files::free_without_temporaries(created, folder, env.registry);
  (void)created.discard();
  const std::uint64_t reserve = env.registry.defaults().extract.reserve.bytes;
  using sys::checked::saturating_add;
  // The sums saturate, so a huge parity count times a huge volume size stays at the maximum
  // instead of wrapping to a small need. Two parity volumes of 6000 bytes add 12,000 to the
  // stream's length; a join adds nothing.
  std::uint64_t need = files::total_len(plan.volumes);
  if (plan.split) need = saturating_add(need, sys::checked::saturating_mul<std::uint64_t>(plan.parity, plan.volume));
  need = saturating_add(need, reserve);
  return OpError::no_space(need, reserve, free, ctx.catalog());
}

// abort() looks at the cancel token itself and reports a cancelled run, so normally only the
// detail of this error is seen, not its kind.
OpError cancelled_error() { return OpError::create(FailKind::Failed, "summary.failed", kCancelled); }

core_recovery::SuiteResult suite_of(const registry::Registry& registry) {
  return core_crypto::Suite::create(core_crypto::suite::suite_table(
      registry.format(), core_crypto::suite::SuiteSettings::from_defaults(registry.defaults())));
}

// The share the source's records were written with: the largest preset that plans exactly the
// record each protected volume carries. Records that fit no preset, or settings the recovery
// code refuses, give the default share.
std::uint8_t source_pct(const std::vector<RecoveryArea>& areas, const registry::Registry& registry) {
  std::vector<const RecoveryArea*> volume_areas;
  for (const auto& area : areas) {
    // Records placed elsewhere say nothing about the share used per volume and are left out.
    if (area.place == RecoveryArea::kInVolume) volume_areas.push_back(&area);
  }
  // Zero means the source had no record in its volumes, and run() then writes none unless it has a
  // reason of its own.
  if (volume_areas.empty()) return 0;
  const auto& recovery = registry.defaults().recovery;
  const auto config = core_recovery::rec_config(registry, suite_of(registry));
  if (!config) return recovery.default_pct;
  const auto& presets = recovery.presets_pct;
  // Walking backwards finds the largest share first only if the presets are listed in ascending
  // order. Should 5 and 10 both plan a record of the same length for a small volume, 10 is
  // returned.
  for (auto p = presets.rbegin(); p != presets.rend(); ++p) {
    // A preset of 0 plans no record, so it cannot explain the ones found.
    if (*p == 0) continue;
    const bool fits = std::all_of(volume_areas.begin(), volume_areas.end(), [&](const RecoveryArea* area) {
      // The record starts where the protected bytes end, so its offset serves as the length to
      // plan for. A failed plan, an empty one or another length rules the preset out.
      auto planned = core_recovery::plan_section(*config, area->offset, *p, false);
      return planned && *planned && (*planned)->area_len == area->len;
    });
    if (fits) return *p;
  }
  return recovery.default_pct;
}

// The digest of the whole stream, read again piece by piece through the run's buffer.
sys::Result<core_crypto::hash::Digest, OpError> digest_of(const core_format::ReadAt& stream, std::uint64_t len,
                                                           std::span<std::uint8_t> buffer, const CancelToken& cancel) {
  core_crypto::hash::Hasher hasher;
  // The last piece is cut to what remains: 100,000 bytes through a 65,536-byte buffer are read as
  // 65,536 and 34,464. The buffer must not be empty, or the position would never advance.
  for (std::uint64_t at = 0; at < len;) {
    // Checked before each piece, so a cancel waits for one buffer at most.
    if (cancel.is_cancelled()) return sys::fail(cancelled_error());
    const auto piece = buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), len - at)));
    if (auto read = stream.read_at(at, piece); !read) return sys::fail(verify_failed(read.error().display()));
    hasher.update(piece);
    at += piece.size();
  }
  return hasher.finalize();
}

// Whether the new archive's content is encrypted, read without a password; an archive whose
// header cannot be read counts as plain, so its test says what is wrong.
bool encrypted(const std::vector<core_format::SharedReadAt>& sources, const registry::Registry& registry) {
  auto peeked = core_format::reader::peek(sources, registry);
  if (!peeked) return false;
  // Any other outcome of the peek counts as not encrypted too; in a normal header, suite 0 means
  // plain content.
  const auto* normal = std::get_if<core_format::reader::PeekNormal>(&*peeked);
  return normal != nullptr && normal->header.crypto_suite != 0;
}

}  // namespace

// Lists the temporary paths as they stand now, so it has to be called once the writer has finished
// its last volume and before the commit gives the files their final names.
std::vector<fs::path> created_temps(const files::Created& created) {
  std::vector<fs::path> paths;
  for (auto& listed : created.paths()) paths.push_back(std::move(listed.temporary));
  return paths;
}

// Cleans up first and reports second. Volumes that cannot be removed are only logged, so the
// caller still gets the original error.
Report abort(files::Created& created, RunCtx& ctx, const OpError& error, const std::vector<fs::path>& further) {
  for (const auto& failure : files::discard_volumes(created)) ctx.log().raw(LogStep::Run, "discard", failure);
  // A file that was never made is no failure.
  for (const auto& path : further) ::unlink(path.c_str());
  // A set cancel token wins over the error: even a failed write is reported as cancelled if the
  // cancel arrived by now, with the error's detail kept.
  if (ctx.cancel().is_cancelled()) return ctx.cancelled(output::None{}, error.detail);
  return ctx.fail(LogStep::Run, error, output::None{});
}

// Covers leaving run() without abort() or release(), such as by an exception. There is no report
// to add to here, so failures to delete are dropped.
AbortGuard::~AbortGuard() {
  if (settled_) return;
  (void)created_->discard();
  for (const auto& path : further_) ::unlink(path.c_str());
}

Report AbortGuard::abort(RunCtx& ctx, const OpError& error) {
  // Set before the cleanup, so the destructor does not repeat it.
  settled_ = true;
  return resplit::abort(*created_, ctx, error, further_);
}

// Call only after the commit; from then on the files belong to the user and the guard must leave
// them alone.
void AbortGuard::release() { settled_ = true; }

// The order of the phases is the safety of the operation: nothing is committed before the checks
// pass, and stops before the guard exists can simply fail, since no volume has been made. The plan
// is taken as given, including stream_len, which bounds the copy.
Report run(const OpSpec& spec, const ResplitPlan& plan, const Env& env, RunCtx& ctx, const RunSeams& seams) {
  const auto& registry = env.registry;
  const std::string shown_target = registry::display_path(plan.target);

  // The source stream.
  ctx.sink().event(Event(event::Step{"step.run"}));
  auto sources = files::open_set(plan.volumes);
  if (!sources) {
    return ctx.fail(LogStep::Run,
                    OpError::create(FailKind::Failed, "error.target_unavailable", sources.error().display())
                        .naming(plan.volumes.empty() ? fs::path() : plan.volumes.front()),
                    output::None{});
  }
  auto source = core_format::volume::open_stream(*sources, registry);
  if (!source) {
    return ctx.fail(LogStep::Run, open::open_error(source.error(), plan.volumes.empty() ? fs::path() : plan.volumes.front()),
                    output::None{});
  }
  // A source without readable tails is refused here, which also keeps front() below from reading
  // an empty list.
  if (source->tails.empty())
    return ctx.fail(LogStep::Run, OpError::create(FailKind::NotSupported, "ops.resplit_hidden", ""), output::None{});
  // The new volumes take over this id, and their tails are compared with it after the copy.
  const auto archive_id = source->tails.front().archive_id;

  // The share of the new recovery records follows the source's. A joined file cannot use
  // the source's parity volumes, so it gets a record of its own even when the source had none.
  std::uint8_t pct = source_pct(source->recovery, registry);
  // Limited to joins: a split can build new parity volumes, while a join leaves the source's
  // behind.
  const bool old_parity_note = !plan.split && plan.source_parity != 0;
  if (old_parity_note && pct == 0) pct = registry.defaults().recovery.default_pct;
  ctx.log().raw(LogStep::Protect, "recovery_pct", std::to_string(pct));

  // Progress, names, the writer and its recovery records.
  ctx.set_total(plan.stream_len);
  ctx.sink().event(Event(event::Progress{0, plan.stream_len}));
  const std::string& op_id = ctx.log().op_id();
  auto naming = files::VolumeNaming::with_ext(plan.target, registry.format().product.extension, op_id);
  // A split numbers its files even if one volume turns out to be enough, whereas a join writes
  // under the target's own name.
  naming.numbered = plan.split;
  naming.always_numbered = plan.split;
  // Every temporary file is named on disk before it exists: a killed run's are removed by the next.
  const auto listed = files::Temporaries::open(env.undo_dir, op_id);
  const auto created = files::Created::make(ctx.log(), listed);
  // Passes the cancel token into the recovery writer, the record check and the parity build, which
  // run long outside the copy loop.
  const recovery::RecProgress progress(ctx.cancel());
  // Without a volume size the sink does not cut the stream, so a join ends up in one file.
  core_format::volume::VolumeSink sink(std::make_unique<files::FileVolumes>(naming, registry, created),
                                       plan.split ? std::optional<std::uint64_t>(plan.volume) : std::nullopt);
  if (pct != 0) {
    auto writer = recovery::RsRecovery::create(registry, pct, false, naming.dir, op_id, progress);
    if (!writer) {
      auto error = parity::from_rec_error(writer.error());
      // A share the writer refuses is reported as a usage error, with the share in place of the
      // error's own arguments.
      error.kind = FailKind::Usage;
      error.args.clear();
      return ctx.fail(LogStep::Protect, std::move(error).with_u8("pct", pct), output::None{});
    }
    // Has to come before the move, which hands the writer and its scratch file to the sink.
    listed->add((*writer)->scratch_path());
    sink.set_recovery(std::move(*writer));
  }

  // From here on new files may exist: every stop removes them.
  AbortGuard guard(created);
  if (auto prepared = sink.prepare(true, archive_id, registry); !prepared) {
    const auto& error = prepared.error();
    return guard.abort(ctx, OpError::create(FailKind::Usage, create::write_error_key(error), error.display())
                                .naming(plan.target));
  }
  ctx.step(LogStep::Run, std::nullopt, "ops.resplit_started",
           {{"path", registry::display_path(plan.source)}, {"volumes", std::to_string(plan.volumes.size())}});

  // The copy, through the one buffer the re-read uses as well.
  std::vector<std::uint8_t> buffer(std::size_t{1} << registry.defaults().limits.chunk_size_log2.write, 0);
  core_crypto::hash::Hasher hasher;
  for (std::uint64_t at = 0; at < plan.stream_len;) {
    if (ctx.cancel().is_cancelled()) return guard.abort(ctx, cancelled_error());
    const auto piece = std::span(buffer).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), plan.stream_len - at)));
    if (auto read = source->stream.read_at(at, piece); !read)
      return guard.abort(ctx, OpError::from_io(plan.target, read.error().display()));
    if (auto written = sink.write_all(piece); !written) {
      // A full disk gets its own report with the space needed and free; other write errors are
      // passed on as they are.
      if (full_disk(written.error())) return guard.abort(ctx, no_space_now(*created, plan, env, ctx));
      return guard.abort(ctx, OpError::from_io(plan.target, written.error().display()));
    }
    // Hashes the bytes as read from the source, before the next round overwrites the buffer. This
    // digest is what the re-read must reproduce.
    hasher.update(piece);
    at += piece.size();
    ctx.sink().event(Event(event::Progress{ctx.add_done(piece.size()), plan.stream_len}));
  }
  // Closing the set can still write, so it can run out of space just like the loop and needs the
  // same distinction.
  auto finished = std::move(sink).finish();
  if (!finished) {
    if (full_disk(finished.error())) return guard.abort(ctx, no_space_now(*created, plan, env, ctx));
    return guard.abort(ctx, OpError::from_io(plan.target, finished.error().display()));
  }
  const auto temporaries = created_temps(*created);
  const auto source_digest = hasher.finalize();
  // Runs between the last write and the re-read, so the checks below see whatever the hook does to
  // the files.
  if (seams.after_copy) seams.after_copy(temporaries);

  // The new files must carry exactly the source's stream.
  auto copies = files::open_set(temporaries);
  if (!copies) return guard.abort(ctx, verify_failed(copies.error().display()));
  auto copy = core_format::volume::open_stream(*copies, registry);
  if (!copy) return guard.abort(ctx, verify_failed(copy.error().display()));
  // The count is compared first because all_of is true for an empty list: a set without tails
  // would otherwise pass.
  const bool tails_match =
      copy->tails.size() == temporaries.size() &&
      std::all_of(copy->tails.begin(), copy->tails.end(), [&](const auto& tail) { return tail.archive_id == archive_id; });
  // The length must be compared on its own. The digest covers only the first stream_len bytes and
  // would not notice extra ones after them.
  if (!tails_match || copy->stream.len() != plan.stream_len)
    return guard.abort(ctx, verify_failed("VolTail або довжина потоку"));
  auto digest = digest_of(copy->stream, plan.stream_len, buffer, ctx.cancel());
  if (!digest) return guard.abort(ctx, digest.error());
  if (*digest != source_digest) return guard.abort(ctx, verify_failed("хеш потоку L не збігся"));

  // The digest covers the stream alone, so the recovery records beside it need their own check; a
  // single damaged block is enough to stop.
  auto checked = recovery::check_volumes(temporaries, nullptr, registry, false, progress);
  if (!checked) return guard.abort(ctx, checked.error());
  if (std::any_of(checked->begin(), checked->end(), [](const RecoveryState& state) { return state.damaged_blocks != 0; }))
    return guard.abort(ctx, verify_failed("запис відновлення нового тому"));

  // Encrypted content without a password cannot be tested entry by entry. The equal digest then
  // has to do, and the log says verify_stream instead of verify_full.
  if (encrypted(*copies, registry) && !spec.protect.password) {
    ctx.step(LogStep::Run, std::nullopt, "ops.verify_stream");
  } else {
    auto suite = suite_of(registry);
    if (!suite) {
      return guard.abort(ctx, OpError::create(FailKind::Failed, crypto_msg_id(suite.error()), suite.error().display()));
    }
    // Both unlockers are declared ahead of the reader because it is given only a reference; they
    // must outlive it.
    std::optional<CachedUnlocker> cached;
    if (spec.protect.password) cached.emplace(*suite, *spec.protect.password);
    const NoPassword no_password;
    const core_crypto::Unlocker& unlocker = cached ? static_cast<const core_crypto::Unlocker&>(*cached)
                                                   : static_cast<const core_crypto::Unlocker&>(no_password);
    auto reader = core_format::reader::ArchiveReader::open(*copies, unlocker, registry);
    if (!reader) return guard.abort(ctx, open::open_error(reader.error(), plan.target));
    const auto tested = inspect::test_entries(*reader, registry, ctx);
    if (tested.failed != 0)
      return guard.abort(ctx, verify_failed("записів з помилками: " + std::to_string(tested.failed)));
    ctx.step(LogStep::Run, std::nullopt, "ops.verify_full", {{"count", std::to_string(tested.entries)}});
  }

  // Parity volumes for the new set.
  std::vector<std::pair<fs::path, fs::path>> parity_pairs;
  if (plan.parity != 0) {
    const auto format_spec = core_format::Spec::create(registry);
    if (!format_spec) return guard.abort(ctx, OpError::create(FailKind::Failed, "ops.internal", format_spec.error().display()));
    std::vector<fs::path> parity_temps;
    for (std::uint32_t j = 0; j < plan.parity; ++j) {
      parity_pairs.emplace_back(naming.temp_extra("p", j),
                                naming.dir / core_format::parity::parity_file_name(naming.stem, j, *format_spec));
      parity_temps.push_back(parity_pairs.back().first);
      // Noted in both places before the file exists: the list on disk serves a later run if this
      // one is killed, the guard serves a stop within this one.
      listed->add(parity_temps.back());
      guard.add(parity_temps.back());
    }
    auto built = parity::build(temporaries, parity_temps, env, progress);
    if (!built) return guard.abort(ctx, built.error());
    const std::string count = std::to_string(plan.parity);
    ctx.step(LogStep::Protect, std::nullopt, "ops.parity_written", {{"count", count}});
    // Says where the count came from, but only when the user did not choose it; an explicit count
    // that happens to equal the source's stays unmentioned.
    if (plan.parity == plan.source_parity && !spec.deliver.parity_explicit)
      ctx.step(LogStep::Protect, std::nullopt, "ops.parity_from_source", {{"count", count}});
  }

  // The commit: the one step that touches existing files.
  auto committed = files::commit_with_undo(env, ctx.log(), op_id, plan.replaced, *created, naming, parity_pairs,
                                           seams.commit);
  if (!committed) return guard.abort(ctx, OpError::from_io(plan.target, committed.error().display()));
  // Without this the guard would discard the set on return, although the commit has succeeded.
  guard.release();

  // Done.
  const std::uint64_t total = saturating_add(files::total_len(committed->volumes), files::total_len(committed->others));
  ctx.step(LogStep::Deliver, std::nullopt, "ops.archive_done",
           {{"path", shown_target}, {"volumes", std::to_string(finished->volumes)}});
  const std::string source_count = std::to_string(plan.source_parity);
  if (old_parity_note) {
    // The share can still be 0 here if the default itself is 0; the joined file then has no record
    // at all, which the other message says.
    if (pct != 0) {
      ctx.warn(LogStep::Deliver, std::nullopt, "ops.join_parity_old",
               {{"count", source_count}, {"pct", std::to_string(pct)}});
    } else {
      ctx.warn(LogStep::Deliver, std::nullopt, "ops.join_parity_old_bare", {{"count", source_count}});
    }
  } else if (plan.parity == 0 && plan.source_parity != 0) {
    ctx.warn(LogStep::Deliver, std::nullopt, "ops.split_parity_dropped", {{"count", source_count}});
  }
  output::Created out;
  out.paths = committed->volumes;
  out.paths.insert(out.paths.end(), committed->others.begin(), committed->others.end());
  // Counts the archive volumes only, while paths and bytes include the parity files: 3 volumes
  // with 2 parity files give 5 paths and a count of 3.
  out.volumes = finished->volumes;
  out.bytes = total;
  return ctx.finish(std::move(out));
}

}  // namespace core_ops::resplit
