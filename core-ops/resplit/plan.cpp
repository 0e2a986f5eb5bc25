/*
 * Plans a join or a split of an existing archive: it reads the source set, settles volume size,
 * parity and target, and records what stands in the way as issues in the PlanCtx. Problems that
 * leave nothing to plan with end planning at once with no plan. Other blocks are recorded and
 * planning goes on, so one pass can report several. The order matters, because the target decides
 * what is replaced and which folder's file system is queried, and the split size feeds the space
 * estimate.
 */
#include "core-ops/resplit/plan.hpp"

#include "core-format/gather.hpp"
#include "core-ops/create/plan.hpp"
#include "core-ops/create/run.hpp"
#include "core-ops/error.hpp"
#include "core-ops/files/naming.hpp"
#include "core-ops/files/set.hpp"
#include "core-ops/open.hpp"
#include "core-ops/parity/parity.hpp"
#include "core-ops/util.hpp"
#include "registry/text.hpp"
#include "sys/utf8.hpp"
#include "sys/checked.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace core_ops::resplit {
namespace {

namespace fs = std::filesystem;
using core_fs::OnCollision;
using plan::IssueLevel;
using plan::PlanCtx;

using sys::checked::saturating_add;
using sys::checked::saturating_mul;

std::string lossy(const std::string& bytes) {
  return sys::utf8::decode_lossy(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that is missing or
// cannot be queried answers false.
bool is_dir_following(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void block(PlanCtx& ctx, FailKind kind, std::string_view msg_id, core_log::Args args = {}) {
  ctx.issue(IssueLevel::Block, kind, msg_id, args, std::nullopt, "");
}

void block(PlanCtx& ctx, const OpError& error) {
  ctx.issue(IssueLevel::Block, error.kind, error.msg_id, core_log::Args(error.args), std::nullopt, error.detail);
}

// Gives text such as Preset("name") or Size(1048576), which is used to show the requested volume
// in the message about an unknown size.
std::string volume_debug(const VolumeChoice& choice) {
  if (const auto* preset = std::get_if<VolumeChoice::Preset>(&choice.choice)) return "Preset(\"" + preset->name + "\")";
  return "Size(" + std::to_string(std::get<VolumeChoice::Size>(choice.choice).bytes) + ")";
}

// Works on the text of the path: the file need not exist, and links and ".." are not resolved. An
// empty path or a failed lookup of the current folder gives none.
std::optional<fs::path> absolute_of(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  auto absolute = fs::absolute(path, error);
  if (error) return std::nullopt;
  return absolute;
}

// Where the new archive goes: beside the source under the source's stem, into a folder the
// request names, or at the path the request names with the archive extension added unless it
// has it already (in any case).
std::optional<fs::path> choose_target(const OpSpec& spec, const fs::path& source, const Env& env) {
  const std::string& ext = env.registry.format().product.extension;
  const std::string default_name = open::archive_stem(source, env.registry) + "." + ext;
  std::optional<fs::path> target;
  const auto& asked = spec.deliver.target;
  if (!asked) {
    // A bare file name lies in the current folder; only the root has no folder above it.
    if (source.has_relative_path()) target = source.parent_path() / default_name;
  } else if (is_dir_following(*asked)) {
    target = *asked / default_name;
  } else {
    const std::string extension = lossy(asked->extension().string());
    // The extension includes its dot, so the emptiness test must come first: substr(1) on an empty
    // string would throw.
    const bool has_ext = !extension.empty() && registry::text::lower(extension.substr(1)) == registry::text::lower(ext);
    // The extension is appended, not swapped in, so the asked name stays whole. With the extension
    // "x", "a.tar" becomes "a.tar.x" and "a.X" stays as it is.
    target = has_ext ? *asked : fs::path(asked->native() + "." + ext);
  }
  if (!target) return std::nullopt;
  return absolute_of(*target);
}

bool is_source_volume(const fs::path& path, const std::vector<fs::path>& sources) {
  // Both sides are made absolute, so a relative and an absolute spelling of one file compare
  // equal. Testing absolute first keeps two failed conversions from counting as a match.
  const auto absolute = absolute_of(path);
  return std::any_of(sources.begin(), sources.end(),
                     [&](const fs::path& source) { return absolute && absolute_of(source) == absolute; });
}

// The size of the parity set the source belongs to, when that set was made for this archive.
std::uint32_t parity_of_source(const std::vector<fs::path>& volumes, const core_format::fixed::VolTail& first,
                               const Env& env) {
  const auto found = parity::find(volumes.front(), env);
  if (!found) return 0;
  // Finding a set from the first volume is not enough. It must list at least one of the source
  // volumes and carry the same archive id; otherwise the answer is 0, as if there were no parity.
  const bool ours = std::any_of(volumes.begin(), volumes.end(), [&](const fs::path& v) { return found->contains(v); });
  if (!ours || found->header.archive_id != first.archive_id) return 0;
  return found->header.parity_volumes;
}

}  // namespace

// Gives a list of at most one path, the same shape that a split collects, so the code after it
// treats both operations alike.
std::vector<fs::path> existing_target(const std::optional<fs::path>& path) {
  struct stat status {};
  if (path && ::stat(path->c_str(), &status) == 0) return {*path};
  return {};
}

std::optional<ResplitPlan> plan(const OpSpec& spec, const Env& env, PlanCtx& ctx) {
  const auto& registry = env.registry;
  const auto& defaults = registry.defaults();
  const bool join = spec.op == Op::Join;

  // The source set and its stream.
  if (spec.what.sources.empty()) {
    block(ctx, FailKind::Usage, "ops.nothing_to_do");
    return std::nullopt;
  }
  const fs::path& source = spec.what.sources.front();
  auto volumes = open::locate(source, env);
  if (!volumes) {
    block(ctx, volumes.error());
    return std::nullopt;
  }
  auto opened = files::open_set(*volumes);
  if (!opened) {
    block(ctx, FailKind::Failed, "error.target_unavailable", {{"path", registry::display_path(source)}});
    return std::nullopt;
  }
  auto stream = core_format::volume::open_stream(*opened, registry);
  if (!stream) {
    block(ctx, open::open_error(stream.error(), source));
    return std::nullopt;
  }
  // A stream without tails is refused before anything else uses them, because the parity lookup
  // below reads the first tail.
  if (stream->tails.empty()) {
    block(ctx, FailKind::NotSupported, "ops.resplit_hidden");
    return std::nullopt;
  }

  ResplitPlan planned;
  planned.source = source;
  planned.volumes = *volumes;
  planned.stream_len = stream->stream.len();

  // The volume size, or a join that has something to join.
  if (!join) {
    auto bytes = spec.deliver.volume.bytes(registry);
    // The result can fail or hold no size, and both cases are reported alike. The split flag is
    // then not set, so the later estimates do not work with a volume size that was never settled.
    if (!bytes || !*bytes) {
      block(ctx, FailKind::Usage, "ops.volume_unknown", {{"volume", volume_debug(spec.deliver.volume)}});
    } else {
      planned.split = true;
      planned.volume = **bytes;
      const std::uint64_t smallest = defaults.limits.rec_block_size.min.bytes;
      // The smallest volume is the lower limit of the recovery block size. The plan keeps the
      // refused size and goes on, so further problems are still reported.
      if (planned.volume < smallest)
        block(ctx, FailKind::Usage, "ops.volume_too_small", {{"size", util::human(smallest, ctx.catalog())}});
    }
  } else if (volumes->size() == 1) {
    block(ctx, FailKind::Usage, "ops.join_single");
  }

  // Parity: a split keeps the source's count unless the request says otherwise.
  planned.source_parity = parity_of_source(*volumes, stream->tails.front(), env);
  if (!join) {
    // The condition groups as (no source parity or explicit request) ? request : source. A source
    // with 3 parity volumes keeps 3 when the request is silent, while an explicit 0 drops them.
    planned.parity = planned.source_parity == 0 || spec.deliver.parity_explicit ? spec.deliver.parity
                                                                               : planned.source_parity;
  }
  create::check_parity(planned.parity, !join, false, env, ctx);

  // The target and its folder.
  auto target = choose_target(spec, source, env);
  if (!target) {
    block(ctx, FailKind::Usage, "ops.nothing_to_do");
    return std::nullopt;
  }
  planned.target = std::move(*target);
  const fs::path folder = planned.target.parent_path();
  // The folder must already exist, as planning does not create it. The space and file size checks
  // below also query this folder.
  if (!is_dir_following(folder)) {
    block(ctx, FailKind::Usage, "error.target_unavailable", {{"path", registry::display_path(folder)}});
    return std::nullopt;
  }

  // What the new set replaces. Numbered volumes never take the plain name, so a split
  // leaves a single file of that name alone.
  const std::string shown_target = registry::display_path(planned.target);
  if (join) {
    planned.replaced = existing_target(planned.target);
  } else {
    for (auto& path : create::existing_outputs(
             files::VolumeNaming::with_ext(planned.target, registry.format().product.extension, ""), env)) {
      if (path != planned.target) planned.replaced.push_back(std::move(path));
    }
  }
  if (!planned.replaced.empty()) {
    // Skip and Rename block the plan, since the set cannot be written under its name without
    // replacing files. Ask and Newer leave the decision to a confirmation. A policy without a case
    // here raises no issue.
    switch (spec.deliver.overwrite) {
      case OnCollision::Skip:
      case OnCollision::Rename: block(ctx, FailKind::Usage, "warn.exists_skipped", {{"name", shown_target}}); break;
      case OnCollision::Ask:
      case OnCollision::Newer: {
        // One replaced file that is also a source volume is enough to choose the message about
        // replacing the source set itself.
        const bool own = std::any_of(planned.replaced.begin(), planned.replaced.end(),
                                     [&](const fs::path& path) { return is_source_volume(path, *volumes); });
        ctx.issue(IssueLevel::Confirm, FailKind::Declined, own ? "ops.resplit_replaces" : "confirm.overwrite",
                  {{"count", std::to_string(planned.replaced.size())}, {"files", util::file_names(planned.replaced)}},
                  shown_target, "");
        break;
      }
    }
  }

  // Free space: the whole stream again, its parity volumes, and the reserve.
  std::uint64_t need = files::total_len(*volumes);
  if (planned.split) need = saturating_add(need, saturating_mul<std::uint64_t>(planned.parity, planned.volume));
  need = saturating_add(need, defaults.extract.reserve.bytes);
  if (auto free = registry.live().disk_free(folder); free && *free < need) {
    const auto message = no_space_message(need, defaults.extract.reserve.bytes, *free, ctx.catalog());
    ctx.issue(IssueLevel::Confirm, FailKind::NoSpace, message.key, core_log::Args(message.args), std::nullopt, "");
  }

  // The largest file the file system takes.
  const std::uint64_t largest = planned.split ? planned.volume : planned.stream_len;
  if (const auto max = registry.live().fs_caps(folder).max_file_size; max && *max < largest) {
    ctx.issue(IssueLevel::Confirm, FailKind::NoSpace, "warn.fs_file_too_big",
              {{"size", util::human(*max, ctx.catalog())}}, std::nullopt, "");
  }

  // The plan is returned even when blocking issues were recorded, so a caller has to consult the
  // context's issues before acting on it.
  return planned;
}

}  // namespace core_ops::resplit
