/*
 * Checks a request to create an archive against the registry and the disk, and turns it into a
 * plan of what to pack and where. Problems go as issues into the shared PlanCtx, and planning
 * carries on after most of them, so one pass can report several. The order of steps matters: the
 * format decides the extension, the extension the archive path, the path what the scan must leave
 * out, and the scanned total feeds the space checks and suggestions. A returned plan is no proof
 * that the request is acceptable, since Block issues may stand in the context beside it.
 */
#include "core-ops/create/plan.hpp"

#include "core-fs/collision.hpp"
#include "core-fs/settings.hpp"
#include "core-ops/create/run.hpp"
#include "core-ops/error.hpp"
#include "core-ops/files/naming.hpp"
#include "core-ops/parity/parity.hpp"
#include "core-ops/suggest.hpp"
#include "core-ops/util.hpp"
#include "registry/text.hpp"
#include "sys/utf8.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <system_error>

#include <sys/stat.h>

namespace core_ops::create {
namespace {

namespace fs = std::filesystem;
using core_fs::OnCollision;
using plan::IssueLevel;
using plan::PlanCtx;

std::string lossy(const std::string& bytes) {
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Saturates instead of wrapping. The test subtracts from the maximum because a + b could itself
// wrap and look small: with a two below the maximum and b = 5, the result is the maximum, not 2.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  // Compares by division so the product is never formed when it would overflow; the a != 0 test
  // keeps that division defined, and a zero a falls through to a product of 0.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The path made absolute with its "." components and trailing separators dropped; none when
// the current folder cannot be read.
std::optional<fs::path> absolute_clean(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  fs::path clean;
  for (const auto& part : absolute) {
    // "/a/./b/" yields the parts "/", "a", ".", "b" and an empty one, and comes out as "/a/b". A
    // ".." is kept, because dropping it together with the part before it can name another folder
    // when that part is a link.
    if (part == "." || part.empty()) continue;
    clean /= part;
  }
  return clean;
}

// The final component as text; none for a path that ends in no name (the root, "..").
std::optional<std::string> final_text(const fs::path& path) {
  fs::path name = path.filename();
  // "docs/" has an empty filename, so the name is taken from its parent path, "docs". The root has
  // no relative path and stays nameless.
  if (name.empty() && path.has_relative_path()) name = path.parent_path().filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return lossy(name.string());
}

// Follows links, so a link to a folder counts as a folder. Any failure of stat, an empty path
// included, gives false.
bool is_dir_following(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string human(std::uint64_t bytes, const PlanCtx& ctx) { return util::human(bytes, ctx.catalog()); }

// Only records the issue: control returns to the caller, which must itself return if the later
// steps cannot do without the value that failed.
void block(PlanCtx& ctx, FailKind kind, std::string_view msg_id, core_log::Args args = {}) {
  ctx.issue(IssueLevel::Block, kind, msg_id, args, std::nullopt, "");
}

// This text serves twice: as the name that selects the own format in choose_format and as the
// extension of its archives.
const std::string& own_ext(const Env& env) { return env.registry.format().product.extension; }

// The first numbered volume of the archive `path`, as a split set would name it.
fs::path first_volume(const fs::path& path, bool split, const Env& env) {
  auto naming = files::VolumeNaming::with_ext(path, own_ext(env), "");
  naming.numbered = split;
  return naming.final_path(0, env.registry);
}

// Settings outside the rename and format groups keep their FsSettings defaults. Both the renaming
// of the archive and the settling of names inside it use this, so they follow the same pattern and
// limit.
core_fs::FsSettings rename_settings(const registry::Registry& registry) {
  core_fs::FsSettings settings;
  settings.names.rename_pattern = registry.defaults().names.rename_pattern;
  settings.names.rename_max = registry.defaults().names.rename_max;
  settings.formats = core_fs::FormatsSettings::from_defaults(registry.defaults().formats);
  return settings;
}

// Step 1: the own format, a foreign one, or (none) neither.
struct FormatChoice {
  // Also true for a recognised format whose request was blocked, so that plan() goes on and
  // reports the remaining problems as well.
  bool known = false;
  std::optional<ForeignPlan> foreign;
};

// A method asked for that the format does not write: one no format knows is unknown; one another
// format writes is refused by the format's name, so the user learns where it does belong.
void refuse_method(const std::string& method, const std::string& format, const registry::defaults::Formats& formats,
                   PlanCtx& ctx) {
  const bool known = std::any_of(formats.write.begin(), formats.write.end(), [&](const auto& entry) {
    return std::find(entry.second.methods.begin(), entry.second.methods.end(), method) != entry.second.methods.end();
  });
  if (known) block(ctx, FailKind::Usage, "ops.method_unavailable", {{"format", format}, {"method", method}});
  else block(ctx, FailKind::Usage, "ops.method_unknown", {{"method", method}});
}

FormatChoice choose_format(const OpSpec& spec, const Env& env, PlanCtx& ctx) {
  const auto& defaults = env.registry.defaults();
  const auto& format = spec.how.format;
  const auto* writer = defaults.formats.write_format(format);
  // The table of written formats is asked first, so the own extension selects the own format only
  // when it has no entry there. A method named for it is refused, yet the format stays known.
  if (writer == nullptr && format == own_ext(env)) {
    if (spec.how.method) refuse_method(*spec.how.method, format, defaults.formats, ctx);
    return {true, std::nullopt};
  }
  // A format on the planned list is answered as not supported, any other as a usage error. Both
  // end planning, as there is no writer to check the rest of the request against.
  if (writer == nullptr) {
    const bool planned = std::find(defaults.formats.planned.begin(), defaults.formats.planned.end(), format) !=
                         defaults.formats.planned.end();
    if (planned) block(ctx, FailKind::NotSupported, "ops.not_yet", {{"format", format}});
    else block(ctx, FailKind::Usage, "ops.format_unknown", {{"format", format}});
    return {false, std::nullopt};
  }
  // No return here: the method and protection checks below need only the writer's table entry, so
  // their problems are reported in the same pass.
  if (!env.foreign || !env.foreign->can_create())
    block(ctx, FailKind::NotSupported, "ops.foreign_unavailable", {{"format", format}});
  const std::optional<std::string_view> asked =
      spec.how.method ? std::optional<std::string_view>(*spec.how.method) : std::nullopt;
  const auto method = writer->method(asked);
  // Refused only when a method was named. If none was named and the writer offers none, the plan
  // goes on without a method.
  if (!method && spec.how.method) refuse_method(*spec.how.method, format, defaults.formats, ctx);
  // Said before anything is written: the archive will be correct, yet many cannot open it.
  if (method && std::find(writer->few_readers.begin(), writer->few_readers.end(), *method) != writer->few_readers.end())
    ctx.issue(IssueLevel::Warn, FailKind::NotSupported, "ops.method_few_readers",
              {{"format", format}, {"method", std::string(*method)}}, std::nullopt, "");
  // Asked before the password, so a request for both gets one refusal rather than two.
  if (spec.protect.hidden) {
    block(ctx, FailKind::Usage, "ops.foreign_no_hidden", {{"format", format}});
  } else if ((spec.protect.password || spec.protect.password_required) && !writer->encryption) {
    block(ctx, FailKind::Usage, "ops.foreign_no_password", {{"format", format}});
  }
  std::optional<std::int32_t> level;
  // A writer with a filter takes its level from the filter, otherwise from the method. An unknown
  // mode leaves the level empty here; plan() raises the issue for it.
  if (const auto* mode = defaults.find_mode(spec.how.mode)) {
    if (writer->filter) level = writer->level(*writer->filter, *mode);
    else if (method) level = writer->level(*method, *mode);
  }
  ForeignPlan foreign{level, format, *writer,
                      method ? std::optional<std::string>(std::string(*method)) : std::nullopt};
  return {true, std::move(foreign)};
}

// Step 12: the archive path, absolute; none when there is nothing to name it after.
std::optional<fs::path> archive_path(const OpSpec& spec, std::string_view ext) {
  std::optional<fs::path> path;
  const auto& target = spec.deliver.target;
  // An existing folder as target receives the default name inside it; any other target is taken as
  // the archive's own path.
  if (target && is_dir_following(*target)) {
    if (const auto name = default_target(spec.what.sources, ext)) path = *target / name->filename();
  } else if (target) {
    const auto name = final_text(*target);
    const std::string suffix = "." + registry::text::lower(ext);
    const std::string lowered = name ? registry::text::lower(*name) : std::string();
    // The size test must come first, or the subtraction would wrap for a name shorter than the
    // suffix. With "zip", "Old.ZIP" is kept as it stands, while "notes.txt" becomes
    // "notes.txt.zip": the extension is added, not exchanged.
    const bool has_ext = lowered.size() >= suffix.size() &&
                         lowered.compare(lowered.size() - suffix.size(), suffix.size(), suffix) == 0;
    path = has_ext ? *target : fs::path(target->native() + "." + std::string(ext));
  } else {
    path = default_target(spec.what.sources, ext);
  }
  if (!path) return std::nullopt;
  return absolute_clean(*path);
}

// Step 14: whether anything of an archive set stands at `path`.
bool archive_exists(const fs::path& path, bool split, const Env& env) {
  // Parity files alone are enough to count as existing, so a renamed archive does not take a stem
  // that old parity files already use.
  return exists_following(path) || exists_following(first_volume(path, split, env)) ||
         parity_files_exist(path, env);
}

// The identities of the files an own-format archive at `path` would replace.
std::vector<FileId> output_ids(const std::vector<fs::path>& outputs) {
  std::vector<FileId> ids;
  for (const auto& output : outputs) {
    struct stat status {};
    // Device and inode name the file itself, whatever path leads to it. Outputs that cannot be
    // read are left out, so the list may be shorter than the input.
    if (::stat(output.c_str(), &status) == 0)
      ids.push_back({static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
  }
  return ids;
}

}  // namespace

// None comes back when the format is not known, no source is given, no archive path can be formed,
// its folder is not there, or the scan finds nothing. In each of these cases a Block issue has
// been raised by then.
std::optional<CreatePlan> plan(const OpSpec& spec, const Env& env, PlanCtx& ctx) {
  const auto& registry = env.registry;
  const auto& defaults = registry.defaults();

  // Format.
  auto format = choose_format(spec, env, ctx);
  if (!format.known) return std::nullopt;
  const bool foreign = format.foreign.has_value();

  // Mode.
  const auto* mode = defaults.find_mode(spec.how.mode);
  if (mode == nullptr || !mode->enabled) block(ctx, FailKind::Usage, "ops.mode_unknown", {{"mode", spec.how.mode}});

  // Recovery share.
  const auto& presets = defaults.recovery.presets_pct;
  // The share must equal a preset exactly, and 0 is looked up like any other value; nothing is
  // rounded to the nearest preset.
  if (std::find(presets.begin(), presets.end(), spec.protect.recovery_pct) == presets.end())
    block(ctx, FailKind::Usage, "error.recovery_percent", {{"pct", std::to_string(spec.protect.recovery_pct)}});

  // Password.
  const bool password = spec.protect.password != nullptr;
  // Hidden is tested first, so a request that is both hidden and marked as needing a password gets
  // a single message.
  if (!password && spec.protect.hidden) block(ctx, FailKind::Usage, "ops.hidden_needs_password");
  else if (!password && spec.protect.password_required) block(ctx, FailKind::Usage, "ops.password_required");

  // Key profile.
  if (spec.protect.kdf_profile && defaults.find_kdf_profile(*spec.protect.kdf_profile) == nullptr)
    block(ctx, FailKind::Usage, "ops.kdf_unknown", {{"profile", *spec.protect.kdf_profile}});

  // Volume size.
  std::optional<std::uint64_t> volume;
  // A successful answer may still be empty, which means one unsplit archive. After an unknown
  // preset volume stays empty too, so the steps below treat the request as unsplit.
  if (auto bytes = spec.deliver.volume.bytes(registry)) {
    volume = *bytes;
  } else {
    block(ctx, FailKind::Usage, "ops.volume_unknown", {{"volume", "Preset(\"" + bytes.error().name + "\")"}});
  }
  const bool split = volume.has_value();

  // Parity, foreign volumes, volume size.
  check_parity(spec.deliver.parity, split, spec.protect.hidden, env, ctx);
  if (foreign && split) block(ctx, FailKind::Usage, "ops.foreign_no_volumes", {{"format", spec.how.format}});
  // Foreign formats store no recovery record: one asked for is refused (one that only the
  // profile brings is left out, said below).
  if (foreign && spec.protect.recovery_pct > 0 && spec.protect.recovery_explicit)
    block(ctx, FailKind::Usage, "ops.foreign_no_recovery", {{"format", spec.how.format}});
  // The lower bound for a volume is the smallest recovery block size; a volume of exactly that
  // size passes.
  const std::uint64_t smallest = defaults.limits.rec_block_size.min.bytes;
  if (split && *volume < smallest)
    block(ctx, FailKind::Usage, "ops.volume_too_small", {{"size", human(smallest, ctx)}});

  // Sources.
  const auto& sources = spec.what.sources;
  if (sources.empty()) {
    block(ctx, FailKind::Usage, "ops.nothing_to_do");
    return std::nullopt;
  }
  // A source that is not there is said once, here; the scan passes it over.
  std::vector<fs::path> present;
  for (const auto& source : sources) {
    struct stat status {};
    // lstat looks at the link itself, so a link whose target is gone still counts as a present
    // source. The loop runs on after a miss, so each missing source gets its own issue.
    if (::lstat(source.c_str(), &status) == 0) {
      present.push_back(source);
    } else {
      block(ctx, FailKind::Usage, "error.target_unavailable", {{"path", registry::display_path(source)}});
    }
  }

  // The archive path and its folder.
  const std::string ext = foreign ? spec.how.format : own_ext(env);
  auto target = archive_path(spec, ext);
  if (!target) {
    block(ctx, FailKind::Usage, "ops.nothing_to_do");
    return std::nullopt;
  }
  const fs::path folder = target->has_parent_path() ? target->parent_path() : fs::path();
  // The folder must already exist, as planning does not create it. The free space and file size
  // checks below ask about this same folder.
  if (!is_dir_following(folder)) {
    block(ctx, FailKind::Usage, "error.target_unavailable", {{"path", registry::display_path(folder)}});
    return std::nullopt;
  }

  // An archive already there.
  bool replaces = false;
  if (archive_exists(*target, split, env)) {
    switch (spec.deliver.overwrite) {
      case OnCollision::Rename:
        // The new name replaces target itself, so the skip list, the scan and the returned plan
        // all work with the renamed path.
        if (auto free = free_name(*target, split, env)) {
          target = std::move(*free);
        } else {
          block(ctx, FailKind::Usage, "warn.exists_skipped",
                {{"name", registry::display_path(target->filename())}});
        }
        break;
      case OnCollision::Skip:
        block(ctx, FailKind::Usage, "warn.exists_skipped", {{"name", registry::display_path(*target)}});
        break;
      case OnCollision::Ask:
      // Newer gets the same question as Ask; no times are compared here.
      case OnCollision::Newer: {
        // Named, so the user knows what a yes gives away: the whole old set, its parity files too.
        std::vector<fs::path> replaced;
        if (!foreign) replaced = existing_outputs(files::VolumeNaming::with_ext(*target, own_ext(env), ""), env);
        // Keeps the count at 1 or more: a foreign archive, or an own one for which no outputs were
        // listed, is named by its target path.
        if (replaced.empty()) replaced.push_back(*target);
        const std::string shown = registry::display_path(*target);
        ctx.issue(IssueLevel::Confirm, FailKind::Declined, "confirm.overwrite",
                  {{"count", std::to_string(replaced.size())}, {"files", util::file_names(replaced)}}, shown, "");
        replaces = true;
        break;
      }
    }
  }

  // Scan. Neither the archive nor the set it replaces goes into the new archive: the old
  // volumes of a set re-created inside its own source folder would otherwise be packed.
  std::vector<std::string> masks = spec.what.exclude;
  if (spec.what.skip_junk) masks.insert(masks.end(), defaults.junk.masks.begin(), defaults.junk.masks.end());
  // Two guards work together: the paths cover the archive under its expected name, even before it
  // exists, and the ids below catch the same files when reached by another path.
  std::vector<fs::path> skip{*target};
  std::vector<FileId> skip_ids;
  if (!foreign) {
    // Listed afresh rather than reused from the overwrite question, because that list is built
    // only when asking and target may have been renamed since.
    auto outputs = existing_outputs(files::VolumeNaming::with_ext(*target, own_ext(env), ""), env);
    skip_ids = output_ids(outputs);
    skip.insert(skip.end(), outputs.begin(), outputs.end());
  } else {
    skip_ids = output_ids({*target});
  }
  Scanner scanner(Masks(masks), std::move(skip), ctx);
  // Nothing is read before the scan ends, so it gets every worker thread: the walk of a tree
  // and the status of a long listing are system calls that spread over them.
  scanner.threads = static_cast<std::size_t>(registry.worker_threads(0));
  scanner.skip_ids = std::move(skip_ids);
  for (const auto& source : present) {
    // The name is taken from the absolute path so that "." works: inside "/home/docs" it becomes
    // "/home/docs" and is packed as "docs". A source that still has no name, such as the root, is
    // passed over.
    const fs::path absolute = absolute_clean(source).value_or(source);
    const auto name = final_text(absolute);
    if (!name || name->empty()) continue;
    scan(scanner, absolute, *name, std::nullopt);
  }

  // Runs once all sources are scanned, since a clash can span two of them: "a/x" and "b/x" both
  // arrive under the name "x".
  settle_names(scanner.items, rename_settings(registry));

  // Nothing found. Sources that are not there have said why already.
  if (scanner.items.empty()) {
    if (present.size() == sources.size()) block(ctx, FailKind::Usage, "ops.nothing_to_do");
    return std::nullopt;
  }

  // Free space.
  const std::uint64_t total = scanner.total;
  const std::uint64_t pct = foreign ? 0 : spec.protect.recovery_pct;
  // Sources count at full size, with no allowance for compression. Dividing before multiplying
  // keeps the product small at the cost of rounding down: a total of 1050 at 5 percent gives 1050
  // / 100 = 10, times 5 = 50, so 1100 plus the reserve.
  const std::uint64_t need = add_sat(add_sat(total, mul_sat(pct, total / 100)), defaults.extract.reserve.bytes);
  // Raises nothing when the free space is unknown. Too little space asks for confirmation instead
  // of blocking.
  if (auto free = registry.live().disk_free(folder); free && *free < need) {
    const auto message = no_space_message(need, defaults.extract.reserve.bytes, *free, ctx.catalog());
    ctx.issue(IssueLevel::Confirm, FailKind::NoSpace, message.key, core_log::Args(message.args), std::nullopt, "");
  }

  // Largest file the file system takes.
  const std::uint64_t largest = split ? *volume : total;
  if (const auto max = registry.live().fs_caps(folder).max_file_size; max && *max < largest)
    ctx.issue(IssueLevel::Confirm, FailKind::NoSpace, "warn.fs_file_too_big", {{"size", human(*max, ctx)}},
              std::nullopt, "");

  // Memory for the key derivation.
  if (!foreign && password) {
    std::optional<std::uint32_t> m_kib;
    // A hidden archive takes its memory figure from the registry's default hidden profile,
    // whatever profile the request names. Otherwise the named profile counts, or the default one.
    if (spec.protect.hidden) {
      if (const auto* profile = registry.format().hidden_profile(defaults.hidden.default_profile))
        m_kib = profile->m_kib;
    } else {
      const auto& name = spec.protect.kdf_profile ? *spec.protect.kdf_profile : defaults.kdf.default_profile;
      if (const auto* profile = defaults.find_kdf_profile(name)) m_kib = profile->m_kib;
    }
    const std::uint64_t free = registry.live().ram_free;
    // Widened to 64 bits before multiplying: 4194304 KiB times 1024 is 2^32, which would wrap to 0
    // in 32 bits. A free figure of 0, or a profile that was not found, skips the check.
    if (m_kib && free != 0 && std::uint64_t{*m_kib} * 1024 > free) {
      const std::string need_text = human(std::uint64_t{*m_kib} * 1024, ctx);
      const std::string free_text = human(free, ctx);
      ctx.issue(IssueLevel::Warn, FailKind::Failed, "warn.kdf_memory", {{"need", need_text}, {"free", free_text}},
                std::nullopt, "");
    }
  }

  // The profile's recovery record a foreign format cannot hold: said before anything is
  // written, and only when something will be.
  const auto& issues = ctx.issues();
  // Must stay below the last check that can block, because it sees only the issues raised so far.
  const bool blocked = std::any_of(issues.begin(), issues.end(),
                                   [](const plan::SpecIssue& issue) { return issue.level == IssueLevel::Block; });
  if (foreign && spec.protect.recovery_pct > 0 && !spec.protect.recovery_explicit && !blocked) {
    ctx.issue(IssueLevel::Warn, FailKind::NotSupported, "ops.foreign_recovery_dropped", {{"format", spec.how.format}},
              std::nullopt, "");
  }

  // Suggestions.
  std::vector<Notice> suggestions;
  if (!foreign) {
    for (const auto& suggestion : suggest::suggestions({volume, total, password}, registry))
      suggestions.push_back(suggestion.notice(ctx.catalog()));
  }

  return CreatePlan{volume, std::move(format.foreign), std::move(*target), std::move(scanner.items), total,
                    std::move(suggestions), replaces};
}

void check_parity(std::uint32_t count, bool split, bool hidden, const Env& env, PlanCtx& ctx) {
  if (count == 0) return;
  std::string_view key;
  // The first matching reason wins, so a hidden, unsplit request hears only about hidden. A count
  // equal to the stripe maximum is accepted.
  if (hidden) key = "ops.parity_hidden";
  else if (!split) key = "ops.parity_needs_volumes";
  else if (count > env.registry.format().recovery.stripe_data_max) key = "ops.parity_unknown";
  else return;
  block(ctx, FailKind::Usage, key, {{"count", std::to_string(count)}});
}

std::optional<fs::path> default_target(const std::vector<fs::path>& sources, std::string_view ext) {
  if (sources.empty()) return std::nullopt;
  const auto first = absolute_clean(sources.front());
  // The root is its own parent, so it offers neither a folder to stand beside nor a name.
  if (!first || !first->has_parent_path() || first->parent_path() == *first) return std::nullopt;
  const fs::path folder = first->parent_path();
  std::optional<std::string> name;
  if (sources.size() == 1) {
    name = final_text(*first);
    if (!name) return std::nullopt;
    if (!is_dir_following(*first)) {
      // A file's name is cut at its first dot: "report.tar.gz" with "zip" gives "report.zip". A
      // leading dot is no cut, so ".profile" gives ".profile.zip", and a folder "v1.2" keeps its
      // dots as "v1.2.zip".
      const auto dot = name->find('.');
      if (dot != std::string::npos && dot != 0) name->resize(dot);
    }
  } else {
    // Several sources are named after the folder holding the first one: "/home/docs/a" and
    // "/home/docs/b" give "/home/docs/docs.zip". Directly under the root there is no such name,
    // hence none.
    name = final_text(folder);
    if (!name) return std::nullopt;
  }
  return folder / (*name + "." + std::string(ext));
}

std::optional<fs::path> free_name(const fs::path& target, bool split, const Env& env) {
  const std::uint32_t max = env.registry.defaults().names.rename_max;
  // Tries the numbers in order and takes the first free one. If max is the largest 32-bit value, n
  // <= max always holds, and only n != 0 ends the loop when n wraps. A max of 0 tries nothing.
  for (std::uint32_t n = 1; n != 0 && n <= max; ++n) {
    if (auto free = candidate_is_free(target, n, split, env)) return free;
  }
  return std::nullopt;
}

std::optional<fs::path> candidate_is_free(const fs::path& target, std::uint32_t n, bool split, const Env& env) {
  const std::string name = lossy(target.filename().string());
  const fs::path candidate =
      target.parent_path() / core_fs::collision::rename_candidate(name, n, false, rename_settings(env.registry));
  // The candidate is tested as a whole set, with its first volume and parity files, not just as a
  // single file.
  if (archive_exists(candidate, split, env)) return std::nullopt;
  return candidate;
}

bool parity_files_exist(const fs::path& path, const Env& env) {
  const auto naming = files::VolumeNaming::with_ext(path, own_ext(env), "");
  // Looks by folder and stem, so parity files are found even when the archive they belong to is
  // gone.
  return !parity::list_parity_files(naming.dir, naming.stem, env.registry).empty();
}

}  // namespace core_ops::create
