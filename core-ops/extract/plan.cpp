#include "core-ops/extract/plan.hpp"

#include "core-fs/collision.hpp"
#include "core-fs/names.hpp"
#include "core-fs/path.hpp"
#include "core-fs/risks.hpp"
#include "core-fs/settings.hpp"
#include "core-ops/error.hpp"
#include "core-ops/recovery/progress.hpp"
#include "core-ops/util.hpp"
#include "sys/checked.hpp"
#include "sys/interleaved.hpp"
#include "sys/prefault.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace core_ops::extract {
namespace {

namespace fs = std::filesystem;
using core_log::Args;
using plan::IssueLevel;

using sys::checked::saturating_add;

// The key a foreign reader marks an entry with when it cannot decrypt it, and the message of
// refusing the archive for it.
constexpr std::string_view kEncryptionUnsupported = "error.foreign_encrypted_unsupported";

// Status without following a final symbolic link; a failure counts as nothing there.
std::optional<struct stat> status_of(const fs::path& place) {
  struct stat st {};
  if (::lstat(place.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_folder(const fs::path& place) {
  struct stat st {};
  return ::stat(place.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path absolute_or_same(const fs::path& path) {
  std::error_code error;
  auto made = fs::absolute(path, error);
  return error ? path : made;
}

void fatal(PlanCtx& ctx, FailKind kind, std::string_view msg_id, Args args = {}) {
  ctx.issue(IssueLevel::Block, kind, msg_id, args, std::nullopt, "");
}

void fatal(PlanCtx& ctx, const OpError& error) {
  ctx.issue(IssueLevel::Block, error.kind, error.msg_id, Args(error.args), std::nullopt, error.detail);
}

// The ids named by the selection and every id below them. The walk up from each record tests at
// most one id more than there are records, so a parent chain that loops ends.
struct Selection {
  std::unordered_set<EntryId> named;
  std::unordered_set<EntryId> wanted;
};

Selection select(std::span<const EntryBrief> records, std::span<const std::string> select_texts) {
  std::unordered_set<std::string_view> texts;
  for (const auto& text : select_texts) {
    std::string_view trimmed = text;
    while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    texts.insert(trimmed);
  }
  const auto parent_of = pair_map(records);
  Selection selection;
  for (const auto& record : records) {
    if (texts.contains(record.path)) selection.named.insert(record.id);
  }
  const std::size_t bound = records.size() + 1;
  for (const auto& record : records) {
    EntryId current = record.id;
    for (std::size_t tested = 0; tested < bound; ++tested) {
      if (selection.named.contains(current)) {
        selection.wanted.insert(record.id);
        break;
      }
      if (current == 0) break;
      const auto up = parent_of.find(current);
      if (up == parent_of.end()) break;
      current = up->second;
    }
  }
  return selection;
}

// The nearest existing folder at or above `target`, links followed.
std::optional<fs::path> existing_folder(const fs::path& target) {
  if (target.empty()) return std::nullopt;
  fs::path place = target;
  for (;;) {
    if (is_folder(place)) return place;
    auto up = place.parent_path();
    if (up.empty() || up == place) return std::nullopt;
    place = std::move(up);
  }
}

// The risks of each file's name. A real tree holds tens of thousands of names, each looked at
// character by character: they are checked side by side, each thread taking enough names to be
// worth starting.
std::vector<std::vector<core_fs::NameRisk>> name_risks(std::span<const EntryBrief* const> files,
                                                       const core_fs::risks::RiskChecker& checker,
                                                       std::size_t threads) {
  constexpr std::size_t kNamesPerThread = 2048;
  std::vector<std::vector<core_fs::NameRisk>> risks(files.size());
  threads = std::clamp<std::size_t>(files.size() / kNamesPerThread, 1, std::max<std::size_t>(threads, 1));
  sys::for_each_interleaved(files.size(), threads,
                            [&](std::size_t i) { risks[i] = core_fs::risks::name_risks(files[i]->name, checker); });
  return risks;
}

// Bytes of what already stands at the places the wanted files take. Only paths the run would
// accept are looked at, so no status is read outside the target.
std::uint64_t replaced_bytes(const fs::path& target, std::span<const EntryBrief> records,
                             const ExtractPlan& plan, const core_fs::NameRules& rules) {
  // An empty target, as most are, has nothing to replace: no name needs mapping to see that.
  std::error_code unread;
  if (fs::directory_iterator(target, unread) == fs::directory_iterator() && !unread) return 0;
  std::uint64_t sum = 0;
  // A folder that is not there holds nothing, and neither does one inside it: each folder is
  // looked at once, from the top down, so a new tree costs one look for its top folder, not one
  // per folder or file. Links are followed, as they are on the way to the place.
  std::unordered_map<std::string, bool> folder_there;  // by its path inside the target
  std::string inside;
  for (const auto& record : records) {
    if (!record.is_file || !plan.wants(record.id)) continue;
    const auto place = core_fs::path::sanitize_path(record.path, rules);
    if (!place) continue;
    const auto& parts = place->components();
    bool there = true;
    inside.clear();
    for (std::size_t depth = 0; there && depth + 1 < parts.size(); ++depth) {
      if (depth != 0) inside += '/';
      inside += parts[depth];
      const auto [folder, first] = folder_there.try_emplace(inside, false);
      if (first) folder->second = is_folder(target / inside);
      there = folder->second;
    }
    if (!there) continue;
    if (const auto st = status_of(target / place->to_path())) sum = saturating_add(sum, static_cast<std::uint64_t>(st->st_size));
  }
  return sum;
}

std::optional<Opened> open_source(const fs::path& archive, const OpSpec& spec, const Env& env, PlanCtx& ctx) {
  if (auto format = open::sniff(archive, env.registry)) {
    const core_crypto::Password* password = spec.protect.password.get();
    auto listing = env.foreign->list_for_extraction(archive, *format, password);
    if (!listing) {
      fatal(ctx, OpError::from_foreign(listing.error(), archive, *format));
      return std::nullopt;
    }
    // Checked on the whole listing, before any selection. Encryption the reader cannot undo
    // refuses the archive first, so nobody is asked for a password that could not help; then an
    // encrypted archive without a password is refused as a whole.
    const bool undecryptable = std::any_of(listing->begin(), listing->end(), [](const foreign::ForeignItem& item) {
      return !item.is_dir && item.skip == kEncryptionUnsupported;
    });
    if (undecryptable) {
      fatal(ctx, FailKind::NotSupported, kEncryptionUnsupported,
            {{"format", *format}, {"path", registry::display_path(archive)}});
      return std::nullopt;
    }
    const bool locked = std::any_of(listing->begin(), listing->end(),
                                    [](const foreign::ForeignItem& item) { return !item.is_dir && item.encrypted; });
    if (!password && locked) {
      fatal(ctx, FailKind::WrongPassword, "error.foreign_needs_password",
            {{"format", *format}, {"path", registry::display_path(archive)}});
      return std::nullopt;
    }
    std::error_code error;
    const auto size = fs::file_size(archive, error);
    auto built = ForeignIndex::build(*listing);
    return Opened{ForeignSource{std::move(*format), std::move(*listing), std::move(built.index)},
                  error ? 0 : size, std::move(built.records)};
  }

  const recovery::RecProgress progress{ctx.cancel()};
  auto opened = open::open_archive(archive, spec.protect, env, false, progress, nullptr, ctx.sink());
  if (!opened) {
    fatal(ctx, opened.error());
    return std::nullopt;
  }
  auto records = briefs_of(opened->reader.index());
  const auto size = opened->bytes;
  return Opened{OwnSource{std::move(*opened)}, size, std::move(records)};
}

}  // namespace

SmartTarget smart_target(std::uint64_t count, bool no_clash, std::string_view stem, const NameExists& exists,
                         const registry::Registry& registry) {
  if (count < 2 && no_clash) return {SmartTarget::InPlace{}};
  if (!exists(stem)) return {SmartTarget::Folder{std::string(stem)}};
  const auto settings = core_fs::FsSettings::from_registry(registry);
  const std::uint64_t last = registry.defaults().names.rename_max;
  for (std::uint64_t n = registry.defaults().extract.dir_rename_from; n <= last; ++n) {
    auto candidate = core_fs::collision::rename_candidate(stem, static_cast<std::uint32_t>(n), true, settings);
    if (!exists(candidate)) return {SmartTarget::Folder{std::move(candidate)}};
  }
  return {SmartTarget::NoFreeName{}};
}

std::vector<EntryBrief> briefs_of(const core_format::index::Index& index) {
  const auto& entries = index.entries;
  std::vector<EntryBrief> records;
  records.reserve(entries.size());
  sys::prefault(records.data(), records.capacity() * sizeof(EntryBrief));
  // A parent has a smaller id than its child and mostly comes before it: a child's path is then
  // its parent's with its name, and only an entry whose parent was not met is walked up the index.
  // Records stand at their entries' positions, so a parent's record is found through the index.
  std::vector<bool> path_known(entries.size(), false);
  const auto position_of = [&](const core_format::index::Entry& entry) {
    return static_cast<std::size_t>(&entry - entries.data());
  };
  for (const auto& entry : entries) {
    std::string path;
    // Only the entry the index finds by this id, as a walk up the index would.
    const bool found_by_id = index.get(entry.entry_id) == &entry;
    const core_format::index::Entry* parent =
        found_by_id && entry.parent_id < entry.entry_id ? index.get(entry.parent_id) : nullptr;
    // Only a parent met before this entry has its record yet.
    const bool parent_known = parent != nullptr && parent < &entry && path_known[position_of(*parent)];
    bool known = true;
    if (found_by_id && entry.parent_id == core_format::index::kTopLevel) {
      path = entry.name;
    } else if (parent_known) {
      const std::string& above = records[position_of(*parent)].path;
      path.reserve(above.size() + 1 + entry.name.size());
      path += above;
      path += '/';
      path += entry.name;
    } else if (const auto names = index.path(entry.entry_id)) {
      for (std::size_t i = 0; i < names->size(); ++i) {
        if (i > 0) path += '/';
        path += (*names)[i];
      }
    } else {
      known = false;
    }
    path_known[position_of(entry)] = known && found_by_id;
    records.push_back(EntryBrief{entry.name, std::move(path), entry.entry_id, entry.parent_id, entry.size,
                                 entry.kind == core_format::index::EntryKind::File, !entry.fault.any()});
  }
  return records;
}

std::optional<ExtractPlan> plan(const OpSpec& spec, const Env& env, PlanCtx& ctx) {
  if (spec.what.sources.empty()) {
    fatal(ctx, FailKind::Usage, "ops.nothing_to_do");
    return std::nullopt;
  }
  auto opened = open_source(spec.what.sources.front(), spec, env, ctx);
  if (!opened) return std::nullopt;
  return plan_opened(spec, env, ctx, std::move(*opened));
}

std::optional<ExtractPlan> plan_opened(const OpSpec& spec, const Env& env, PlanCtx& ctx, Opened opened) {
  if (spec.what.sources.empty()) {
    fatal(ctx, FailKind::Usage, "ops.nothing_to_do");
    return std::nullopt;
  }
  const auto& registry = env.registry;
  const auto& settings = registry.defaults();
  const auto& records = opened.records;

  ExtractPlan result{spec.what.sources.front(), {}, std::move(opened.source), std::nullopt, 0, std::nullopt, {}};

  if (!spec.what.select.empty()) {
    auto selection = select(records, spec.what.select);
    if (selection.wanted.empty()) {
      fatal(ctx, FailKind::Usage, "ops.nothing_to_do");
      return std::nullopt;
    }
    result.named_ids = std::move(selection.named);
    result.wanted_ids = std::move(selection.wanted);
  }
  const bool selected = result.named_ids.has_value();
  const auto in_count = [&](const EntryBrief& record) {
    return selected ? result.wanted_ids.contains(record.id) : record.parent == 0;
  };

  const fs::path absolute_archive = absolute_or_same(result.archive);
  fs::path base;
  if (spec.deliver.target) {
    base = spec.deliver.target->empty() ? fs::path() : absolute_or_same(*spec.deliver.target);
  } else if (absolute_archive.has_parent_path()) {
    base = absolute_archive.parent_path();
  }

  const std::uint64_t count =
      selected ? result.wanted_ids.size()
               : static_cast<std::uint64_t>(std::count_if(records.begin(), records.end(),
                                                          [](const EntryBrief& r) { return r.parent == 0; }));

  result.target = base;
  if (spec.deliver.smart) {
    const auto stem = open::archive_stem(result.archive, registry);
    const auto exists = [&base](std::string_view name) {
      return status_of(base / fs::path(std::string(name))).has_value();
    };
    bool no_clash = true;
    if (spec.deliver.fresh) {
      for (const auto& record : records) {
        if (in_count(record) && exists(record.name)) {
          no_clash = false;
          break;
        }
      }
    }
    const auto chosen = smart_target(count, no_clash, stem, exists, registry);
    if (std::holds_alternative<SmartTarget::NoFreeName>(chosen.choice)) {
      fatal(ctx, FailKind::Usage, "warn.exists_skipped", {{"name", stem}});
      return std::nullopt;
    }
    if (const auto* folder = std::get_if<SmartTarget::Folder>(&chosen.choice)) {
      result.target = base / fs::path(folder->name);
    }
  }

  for (const auto& record : records) {
    if (record.is_file && record.readable && result.wants(record.id)) {
      result.total = saturating_add(result.total, record.size);
    }
  }

  std::optional<std::uint64_t> room;
  std::optional<std::uint64_t> free;
  if (const auto folder = existing_folder(result.target)) {
    if (auto max = registry.extract_total_max(*folder)) room = *max;
    if (auto measured = registry.live().disk_free(*folder)) free = *measured;
  }
  if (!room) {
    fatal(ctx, FailKind::Usage, "error.target_unavailable", {{"path", registry::display_path(result.target)}});
    return std::nullopt;
  }
  if (result.total > *room) {
    // The free space as measured: below the reserve, room plus reserve would only repeat the
    // reserve and claim that much is free.
    const std::uint64_t reserve = settings.extract.reserve.bytes;
    const std::uint64_t shown_free = free.value_or(saturating_add(*room, reserve));
    const std::uint64_t need = saturating_add(result.total, reserve);
    const auto message = no_space_message(need, reserve, shown_free, ctx.catalog());
    ctx.issue(IssueLevel::Block, FailKind::NoSpace, message.key, core_log::Args(message.args), std::nullopt,
              no_space_detail(need, reserve, shown_free));
    return std::nullopt;
  }

  const std::uint64_t ratio = result.total / std::max<std::uint64_t>(opened.archive_size, 1);
  if (ratio > settings.limits.extract_ratio_warn) {
    ctx.issue(IssueLevel::Confirm, FailKind::Declined, "warn.bomb_ratio", {{"ratio", ratio}}, std::nullopt, "");
  }

  const auto fs_settings = core_fs::FsSettings::from_registry(registry);
  {
    std::vector<const EntryBrief*> files;
    for (const auto& record : records) {
      if (record.is_file && result.wants(record.id)) files.push_back(&record);
    }
    const core_fs::risks::RiskChecker checker(fs_settings);
    const auto risks = name_risks(files, checker, static_cast<std::size_t>(registry.worker_threads(0)));
    for (std::size_t i = 0; i < files.size(); ++i) {
      for (const auto& risk : risks[i]) {
        ctx.issue(IssueLevel::Warn, FailKind::Failed, risk.message_key(), {{"name", files[i]->path}}, files[i]->path,
                  "");
      }
    }
  }

  if (!env.undo_dir) {
    ctx.issue(IssueLevel::Warn, FailKind::Failed, "warn.undo_unavailable", {}, std::nullopt, "");
  } else if (spec.deliver.overwrite != core_fs::OnCollision::Skip && !records.empty() && is_folder(result.target)) {
    const auto rules = core_fs::NameRules::from_settings(fs_settings);
    if (replaced_bytes(result.target, records, result, rules) > settings.undo.stash_max.bytes) {
      ctx.issue(IssueLevel::Confirm, FailKind::Declined, "warn.undo_unavailable", {}, std::nullopt, "");
    }
  }

  result.origin = core_fs::origin::read_origin(result.archive, core_fs::OriginPolicy::from_registry(registry));
  return result;
}

}  // namespace core_ops::extract
