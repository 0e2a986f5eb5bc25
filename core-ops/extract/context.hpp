#pragma once

// What every step of an extraction run shares: the target opened as a root, the undo journal,
// the platform and its policies, where each entry was placed, and the small decisions the
// folder, link and file steps make alike.

#include "core-format/index.hpp"
#include "core-fs/collision.hpp"
#include "core-fs/links.hpp"
#include "core-fs/meta.hpp"
#include "core-fs/origin.hpp"
#include "core-fs/path.hpp"
#include "core-fs/platform.hpp"
#include "core-fs/settings.hpp"
#include "core-ops/env.hpp"
#include "core-ops/event.hpp"
#include "core-ops/run_ctx.hpp"
#include "core-ops/undo/journal.hpp"
#include "sys/root.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace core_ops::extract {

using core_format::index::Entry;
using core_format::index::EntryId;
using core_fs::RelPath;

struct DirMetaJob {
  RelPath place;
  core_fs::FileMeta meta;
};

struct HardLinkJob {
  RelPath place;
  EntryId target = 0;
  std::string path_text;
};

struct SymlinkJob {
  RelPath place;
  std::string path_text;
  std::string target;  // as the entry stores it
};

// Test seams; the defaults change nothing.
struct RunSeams {
  // Called once every entry is handled, just before the links are made.
  std::function<void()> before_links;
};

struct ExtractCtx {
  std::filesystem::path target;
  core_fs::Native native;
  core_fs::MetaPolicy policy;
  std::optional<undo::Journal> journal;
  std::optional<core_fs::Origin> origin;
  const Env& env;
  RunCtx& ctx;
  std::unordered_map<EntryId, RelPath> placed;
  sys::Root root;
  // The same folder, walked one component at a time: the link steps must never pass through
  // a link, not even one that stays inside.
  sys::Root walk_root;
  bool flatten = false;
  core_fs::OnCollision on_collision = core_fs::OnCollision::Ask;
  std::optional<CollisionChoice> answer_all;
  std::vector<DirMetaJob> dir_metas;

  core_fs::FsSettings fs;
  bool restore_nfd = false;
  std::optional<std::uint8_t> acl_platform_id;
  bool hardlinks = true;
  core_fs::SymlinkPolicy symlinks = core_fs::SymlinkPolicy::RelativeInside;
  RunSeams seams;
  // Set when a write shows that the run cannot go on (the disk is full): the run ends failed
  // with it instead of reporting one entry after another.
  std::optional<OpError> stopped;

  // target joined with the place, as the journal records it.
  [[nodiscard]] std::filesystem::path full_path(const RelPath& place) const { return target / place.to_path(); }
  [[nodiscard]] const core_fs::NameRules& rules() const { return native.name_rules(); }
};

// What stands at a place, found without following a final link.
struct Existing {
  std::optional<std::int64_t> mtime;
  bool is_dir = false;
};

// The path and those of its ancestors that do not exist (links followed), nearest first.
[[nodiscard]] std::vector<std::filesystem::path> missing_dirs(const std::filesystem::path& path);

// The folder an entry goes into; none when its parent was not placed.
[[nodiscard]] std::optional<RelPath> parent_rel(const ExtractCtx& ex, const Entry& entry,
                                                const std::optional<std::unordered_set<EntryId>>& named_ids);

// The name to write on disk, or none once the refusal is reported.
[[nodiscard]] std::optional<std::string> map_entry_name(ExtractCtx& ex, const Entry& entry, std::string_view path_text);

[[nodiscard]] std::optional<Existing> existing_at(const ExtractCtx& ex, const RelPath& place);

// (written, sequence number).
[[nodiscard]] std::pair<bool, std::uint64_t> journal_intent(ExtractCtx& ex, const undo::Action& action);
void journal_done(ExtractCtx& ex, bool written, std::uint64_t seq, const undo::Action& action);
// The change of an intent did not happen: undo must leave its place alone.
void journal_close(ExtractCtx& ex, bool written, std::uint64_t seq);

[[nodiscard]] core_fs::FileMeta entry_meta(const Entry& entry, std::optional<std::uint8_t> acl_platform_id);

// Signed nanoseconds of a status time; none when it does not fit.
[[nodiscard]] std::optional<std::int64_t> nanoseconds(const std::optional<sys::Timestamp>& time);

// Reports a skip with a warning and counts it.
void warn_skipped(ExtractCtx& ex, std::string_view path_text, std::string_view msg_id);

}  // namespace core_ops::extract
