/*
 * Plans and runs the operations that look at an existing archive. plan() turns the first source
 * into a path, its volumes and, for a foreign listing, a format; run() opens the archive again
 * from that plan and branches by operation. A foreign listing and a repair leave before the
 * archive is opened here. For the others the opening warnings are reported first, and the damage
 * they tell of can turn a finished report into a partial one. Listings are handed on as row
 * sources that own their data, so they outlast the reader.
 */
#include "core-ops/inspect/inspect.hpp"

#include "core-crypto/suite_registry.hpp"
#include "core-ops/inspect/repair.hpp"
#include "core-ops/parity/parity.hpp"
#include "core-ops/recovery/check.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/unlock.hpp"
#include "registry/record.hpp"
#include "sys/checked.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

namespace core_ops::inspect {

namespace {

namespace fs = std::filesystem;
namespace warning = core_format::error::open_warning;
using core_format::index::EntryKind;
using core_log::LogStep;
using plan::IssueLevel;

// Joins several lambdas into one visitor. std::visit needs a call for each alternative, so a
// warning type without a lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// What the opening warnings say about the archive beyond being shown: whether index records
// were damaged, and whether anything was damaged at all.
struct OpenDamage {
  // Set only together with `any`, so damaged entries also count as damage in general.
  bool entries = false;
  bool any = false;
};

std::string_view kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::File: return "file";
    case EntryKind::Dir: return "dir";
    case EntryKind::Symlink: return "symlink";
    case EntryKind::Hardlink: return "hardlink";
    case EntryKind::AltStream: return "alt_stream";
  }
  // Reached when the index holds a number outside the enum, such as 9; the entry is still listed.
  return "unknown";
}

// Each warning is shown and logged in the record notation. Damage the reader worked around
// must not pass for a sound archive, so the caller learns what kind it was.
OpenDamage report_warnings(RunCtx& ctx, const std::vector<core_format::OpenWarning>& warnings) {
  OpenDamage damage;
  for (const auto& found : warnings) {
    const auto* skipped = std::get_if<warning::EntriesSkipped>(&found);
    // A need for a newer version takes precedence in the shown message: with needs_newer 1 and
    // damaged 1 the user sees the update hint, while the raw record keeps both counts.
    const bool newer = skipped != nullptr && skipped->needs_newer > 0;
    ctx.warn(LogStep::What, std::nullopt, newer ? "hint.update_required" : "error.damaged");
    ctx.log().raw(LogStep::What, "open", warning_record(found));
    // A warning other than EntriesSkipped counts as damage without touching `entries`. Entries
    // skipped only for being newer set neither flag: { needs_newer: 2, damaged: 0 } leaves the
    // report's status alone.
    if (skipped == nullptr) {
      damage.any = true;
    } else if (skipped->damaged > 0) {
      damage.entries = true;
      damage.any = true;
    }
  }
  return damage;
}

// A run that finished as if all were well is partial when `partial` says otherwise.
Report partial_if(Report report, bool partial) {
  // Only Ok is lowered; a failed or cancelled report keeps its stronger status.
  if (partial && std::holds_alternative<status::Ok>(report.status)) report.status = status::Partial{};
  return report;
}

// The rows of an own archive, made from its index's bytes as they are handed out.
class IndexRows final : public ListRows {
 public:
  explicit IndexRows(core_format::index::PlainIndex index) : index_(std::move(index)) {}
  [[nodiscard]] std::uint64_t count() const override { return index_.size(); }
  bool each(const std::function<bool(const ListEntry&)>& take) const override {
    // One row is reused for the whole walk, so a callback must copy whatever it keeps after it
    // returns.
    ListEntry row;
    return index_.each([&](const core_format::index::Entry& entry, const std::vector<std::string_view>* names) {
      // Names are appended below, so without this the path would grow onto the one before it. The
      // names docs and a.txt give docs/a.txt.
      row.path.clear();
      // An entry whose id another entry took first cannot be looked up: its path is unknown.
      if (names != nullptr) fmt::format_to(std::back_inserter(row.path), "{}", fmt::join(*names, "/"));
      row.kind = kind_name(entry.kind);
      row.size = entry.size;
      row.stored = entry.stored_len();
      row.mtime = entry.mtime;
      // One flag covers every kind of fault, an unknown entry kind as well as data outside the
      // archive's region.
      row.ok = !entry.fault.any();
      return take(row);
    });
  }

 private:
  core_format::index::PlainIndex index_;
};

// The rows of a foreign archive, made from the helper's listing as they are handed out.
class ForeignRows final : public ListRows {
 public:
  explicit ForeignRows(std::vector<foreign::ForeignItem> items) : items_(std::move(items)) {}
  [[nodiscard]] std::uint64_t count() const override { return items_.size(); }
  bool each(const std::function<bool(const ListEntry&)>& take) const override {
    ListEntry row;
    for (const auto& item : items_) {
      row.path = item.path;
      row.kind = item.is_dir ? "dir" : "file";
      row.size = item.size;
      // Foreign rows give 0 stored bytes; the field must be set because the row is reused.
      row.stored = 0;
      row.mtime = item.mtime;
      // An item with a reason to be skipped is still listed, but marked as not ok.
      row.ok = !item.skip.has_value();
      // A false from the callback ends the walk and is passed on; true means that the rows ran
      // out, also when there were none.
      if (!take(row)) return false;
    }
    return true;
  }

 private:
  std::vector<foreign::ForeignItem> items_;
};

// Needs plan.format to be set, which run() checks before calling. Whatever error the reader gives
// fails the whole run with no output.
Report list_foreign(const OpSpec& spec, const InspectPlan& plan, const Env& env, RunCtx& ctx) {
  const auto& format = *plan.format;
  auto listed = env.foreign->list(plan.path, format, spec.protect.password.get());
  if (!listed) return ctx.fail(LogStep::What, OpError::from_foreign(listed.error(), plan.path, format), output::None{});
  return ctx.finish(output::List{std::make_shared<const ForeignRows>(std::move(*listed))});
}

// Entries are tested first, then the recovery records. A bad entry does not stop the second stage,
// but a cancel between them does, and the counts gathered so far are dropped.
Report test_archive(const OpSpec& spec, const OpenedArchive& opened, const Env& env, RunCtx& ctx,
                    const recovery::RecProgress& progress) {
  const auto tested = test_entries(opened.reader, env.registry, ctx);
  if (ctx.cancel().is_cancelled()) return ctx.cancelled(output::None{});

  std::vector<RecoveryState> states;
  if (!opened.reader.recovery().empty()) {
    const auto suite = core_crypto::Suite::create(core_crypto::suite::suite_table(
        env.registry.format(), core_crypto::suite::SuiteSettings::from_defaults(env.registry.defaults())));
    // Stays empty without a password or when the suite could not be made; the check then gets a
    // null unlocker and still runs.
    std::optional<CachedUnlocker> unlocker;
    if (spec.protect.password && suite) unlocker.emplace(*suite, *spec.protect.password);
    auto checked =
        recovery::check_volumes(opened.volumes, unlocker ? &*unlocker : nullptr, env.registry, false, progress);
    // A check that fails is only a warning: the entry counts are still reported, with no recovery
    // states.
    if (!checked) {
      const auto& error = checked.error();
      // A check stopped by the cancel flag fails too; the user asked for it, so it is no warning.
      if (ctx.cancel().is_cancelled()) return ctx.cancelled(output::None{}, error.detail);
      ctx.warn(LogStep::Run, std::nullopt, error.msg_id, core_log::Args(error.args));
      ctx.log().raw(LogStep::Run, "recovery", error.detail);
    } else {
      states = std::move(*checked);
      for (const auto& state : states) {
        // Sound volumes raise no warning, yet their states stay in the output.
        if (state.damaged_blocks == 0) continue;
        std::optional<std::string> entry;
        // The volume number stands in for the entry name, so damage in the first volume is
        // reported for entry "0".
        if (state.volume) entry = std::to_string(*state.volume);
        ctx.warn(LogStep::Run, entry, "recovery.damaged", {{"count", state.damaged_blocks}});
      }
    }
  }
  return ctx.finish(output::Tested{tested.entries, tested.failed, std::move(states)});
}

// A parity volume stands for its set: the operation takes the set's first data volume that
// is there, or the first of all when none is (repair then rebuilds it).
fs::path set_path(const fs::path& path, const Env& env) {
  // Compares the extension, dot included, before searching for a set, so ordinary paths cost no
  // lookup.
  if (path.extension() != "." + env.registry.format().parity_extension) return path;
  const auto set = parity::find(path, env);
  // The path is kept unless it is a parity file of a set with data volumes. This check also
  // guarantees that front() below has an element.
  if (!set || set->volumes.empty() || set->contains(path) || !set->has_parity_file(path)) return path;
  for (const auto& volume : set->volumes) {
    // With an error code exists() does not throw; a volume that cannot be examined counts as
    // absent.
    std::error_code error;
    if (fs::exists(volume, error)) return volume;
  }
  return set->volumes.front();
}

}  // namespace

std::optional<InspectPlan> plan(const OpSpec& spec, const Env& env, PlanCtx& ctx) {
  if (spec.what.sources.empty()) {
    ctx.issue(IssueLevel::Block, FailKind::Usage, "ops.nothing_to_do", {}, std::nullopt, "");
    return std::nullopt;
  }
  // Only the first source is used. For a parity volume this may be a data volume that does not
  // exist, which the repair branch below can still plan.
  const fs::path path = set_path(spec.what.sources.front(), env);
  // Foreign formats are looked for only when listing; the other operations go on to locate(), and
  // its error is what they report.
  if (spec.op == Op::List) {
    if (auto format = open::sniff(path, env.registry)) return InspectPlan{path, {path}, std::move(format)};
  }
  if (spec.op == Op::Repair) {
    // The set's own list, so a repair can be planned while some of its volumes are missing.
    if (auto set = parity::find(path, env); set && set->contains(path)) {
      return InspectPlan{path, set->volumes, std::nullopt};
    }
  }
  auto located = open::locate(path, env);
  if (!located) {
    const auto& error = located.error();
    ctx.issue(IssueLevel::Block, error.kind, error.msg_id, core_log::Args(error.args), std::nullopt, error.detail);
    return std::nullopt;
  }
  return InspectPlan{path, std::move(*located), std::nullopt};
}

// Needs a plan made for the same spec: the plan carries paths and a format, while the operation
// and the password are read from the spec again.
Report run(const OpSpec& spec, const InspectPlan& plan, const Env& env, RunCtx& ctx) {
  ctx.sink().event(Event(event::Step{"step.run"}));
  if (plan.format) return list_foreign(spec, plan, env, ctx);

  const recovery::RecProgress progress(ctx.cancel());
  // Taken before open_archive, so an archive too damaged to open can still be repaired.
  if (spec.op == Op::Repair) return repair(spec, plan, env, ctx, progress);

  // A listing walks the index once in order: kept as its bytes, it costs no decoded entry each.
  const auto form = spec.op == Op::List ? core_format::index::IndexForm::Plain : core_format::index::IndexForm::Table;
  auto opened = open::open_archive(plan.path, spec.protect, env, false, progress, nullptr, &ctx.sink(), form);
  if (!opened) {
    // An opening stopped by the cancel flag also returns an error, so the flag is looked at first;
    // otherwise the user's own cancel would be shown as a failure.
    if (ctx.cancel().is_cancelled()) return ctx.cancelled(output::None{}, opened.error().detail);
    return ctx.fail(LogStep::What, opened.error(), output::None{});
  }
  open::report_recovery(ctx, opened->recovery);
  // Must come before the switch, because listing moves the reader away to take its index.
  const OpenDamage damage = report_warnings(ctx, opened->reader.warnings());

  switch (spec.op) {
    case Op::List:
      // The plain index is there because the form chosen above for a listing is Plain;
      // dereferencing it relies on that choice.
      return partial_if(ctx.finish(list_rows(*std::move(opened->reader).take_plain_index())), damage.entries);
    case Op::Info:
      return partial_if(ctx.finish(output::Info{describe(*opened, plan.path, env)}), damage.entries);
    // A test is partial for any damage, while list and info are partial only for lost records: an
    // index read from its copy still lists everything.
    case Op::Test: return partial_if(test_archive(spec, *opened, env, ctx, progress), damage.any);
    case Op::Create:
    case Op::Extract:
    case Op::Repair:
    case Op::Undo:
    case Op::Join:
    case Op::Split: break;
  }
  return ctx.finish(output::None{});
}

std::vector<fs::path> existing_files(const std::vector<fs::path>& paths) {
  std::vector<fs::path> found;
  for (const auto& path : paths) {
    struct stat info {};
    // stat follows links, so a link to a file is kept under its own name, while a dangling link, a
    // folder or a path that cannot be examined is dropped.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) found.push_back(path);
  }
  return found;
}

// Doubled braces print as single ones. Details pass through quoted(), which escapes quotes and
// line breaks, so a record stays on one line.
std::string warning_record(const core_format::OpenWarning& found) {
  return std::visit(
      Overloaded{
          [](const warning::UsedIndexCopy& w) { return fmt::format("UsedIndexCopy {{ detail: {} }}", registry::record::quoted(w.detail)); },
          [](const warning::VolTailIgnored&) { return std::string("VolTailIgnored"); },
          [](const warning::VolumeCountMismatch& w) {
            return fmt::format("VolumeCountMismatch {{ trailer: {}, found: {} }}", w.trailer, w.found);
          },
          [](const warning::EntriesSkipped& w) {
            return fmt::format("EntriesSkipped {{ needs_newer: {}, damaged: {} }}", w.needs_newer, w.damaged);
          },
          [](const warning::SealedHeaderUnreadable& w) {
            return fmt::format("SealedHeaderUnreadable {{ detail: {} }}", registry::record::quoted(w.detail));
          },
      },
      found);
}

output::List list_rows(core_format::index::PlainIndex index) {
  return output::List{std::make_shared<const IndexRows>(std::move(index))};
}

// Reads the decoded index through reader.index(), so the archive has to be opened with the Table
// form, as run() does for info.
InfoOut describe(const OpenedArchive& opened, const fs::path& path, const Env& env) {
  const auto& reader = opened.reader;
  const auto& header = reader.header();
  InfoOut info;
  info.mode = reader.hidden() ? "hidden" : "normal";
  info.version = fmt::format("{}.{}", reader.major(), reader.minor());
  info.encrypted = reader.encrypted();
  if (reader.hidden()) info.hidden_profile = reader.hidden_profile();
  info.volumes = reader.volumes();
  const auto totals = reader.index().totals();
  info.entries = totals.entries;
  info.files = totals.files;
  info.dirs = totals.dirs;
  info.plain_bytes = totals.plain_bytes;
  info.stored_bytes = totals.stored_bytes;
  info.physical_bytes = opened.bytes;
  info.recovery_areas = reader.recovery().size();
  for (const auto& area : reader.recovery()) {
    // The lengths come from the archive, so their sum stops at the largest value instead of
    // wrapping to a small one.
    info.recovery_bytes = sys::checked::saturating_add(info.recovery_bytes, area.len);
  }
  for (const auto& feature : reader.format().features) {
    // The bit number comes from the format tables; shifting by the width of the value or more
    // would be undefined, so such a bit is passed over.
    if (feature.name == "redundant_volumes" && feature.bit < 64) {
      info.redundant_volumes = ((header.optional_features >> feature.bit) & 1U) != 0;
    }
  }
  // Parity files of another archive that share the stem describe nothing of this one.
  if (auto set = parity::find(path, env); set && set->header.archive_id == header.archive_id && set->contains(path)) {
    // The total is what the parity header states and may exceed the number of files found, which
    // are listed separately.
    info.parity_total = set->header.parity_volumes;
    // Works on a copy, sorted by index so that the paths come out in parity order whatever order
    // the search gave.
    auto files = set->files;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    for (const auto& file : files) info.parity_files.push_back(file.path);
  }
  info.created = header.created;
  info.creator = reader.creator();
  return info;
}

}  // namespace core_ops::inspect
