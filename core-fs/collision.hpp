#pragma once

// What to do when a file about to be written already exists, and the numbered alternative names
// used when it is written under another name. Nothing here touches a file: whether a candidate
// name is free is asked through a callback.

#include "core-fs/settings.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace core_fs {

// A request's collision policy; the same four values as [extract].on_collision.
enum class OnCollision : std::uint8_t { Ask = 0, Skip = 1, Rename = 2, Newer = 3 };

struct CollisionOutcome {
  enum class Kind : std::uint8_t { Write = 0, Merge = 1, Overwrite = 2, Skip = 3, Rename = 4, Ask = 5 };
  enum class SkipReason : std::uint8_t { Policy = 0, NotOlder = 1, KindsDiffer = 2, NoFreeName = 3 };

  Kind kind = Kind::Write;
  SkipReason reason = SkipReason::Policy;  // Skip
  std::string new_name;                    // Rename

  static CollisionOutcome of(Kind kind) { return {kind, SkipReason::Policy, {}}; }
  static CollisionOutcome skip(SkipReason reason) { return {Kind::Skip, reason, {}}; }
  static CollisionOutcome rename(std::string name) { return {Kind::Rename, SkipReason::Policy, std::move(name)}; }
  friend bool operator==(const CollisionOutcome&, const CollisionOutcome&) = default;
};

// What stands at the target, found without following links. Times are signed counts in the
// same unit as the entry's.
struct ExistingTarget {
  bool is_dir = false;
  std::optional<std::int64_t> mtime;
};

struct IncomingEntry {
  bool is_dir = false;
  std::optional<std::int64_t> mtime;
};

// Answers whether a candidate name (one component in the same folder) is already taken.
using NameTaken = std::function<bool(std::string_view)>;

namespace collision {

[[nodiscard]] CollisionOutcome resolve_collision(OnCollision policy, std::string_view name,
                                                 const IncomingEntry& entry,
                                                 const std::optional<ExistingTarget>& existing,
                                                 const NameTaken& taken, const FsSettings& settings);

// The n-th alternative of `name` by [names].rename_pattern; compound extensions such as .tar.gz
// stay together, and a directory's name is all stem.
[[nodiscard]] std::string rename_candidate(std::string_view name, std::uint32_t n, bool is_dir,
                                           const FsSettings& settings);

}  // namespace collision
}  // namespace core_fs
