/*
 * Decides what happens when an arriving entry meets an existing target, and builds the numbered
 * names for the rename policy. An absent target and a folder meeting a folder are settled before
 * the policy is looked at. The rename policy then tries candidates from 1 upwards, asking the
 * callback about each until one is free, while the newer policy compares modification times. A
 * candidate is made by splitting the name into stem and extension and filling in the configured
 * pattern.
 */
#include "core-fs/collision.hpp"

namespace core_fs {
namespace {

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    // Folds only A to Z; the bytes of non-ASCII letters must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(tail[i]) != lower(suffix[i])) return false;
  }
  return true;
}

// The dot that opens the longest compound extension the name ends with.
std::optional<std::size_t> compound_extension_dot(std::string_view name,
                                                  const FormatsSettings& formats) {
  std::optional<std::size_t> earliest;
  for (const std::string& id : formats.compound_exts) {
    // Requires at least one byte before the dot: ".tar.gz" has 7 bytes and "tar.gz" needs 8, so
    // that name falls back to its last dot. The check also keeps the subtraction below from
    // wrapping.
    if (name.size() <= id.size() + 1) continue;
    const std::size_t dot = name.size() - id.size() - 1;
    if (name[dot] != '.' || !ends_with_ignoring_ascii_case(name, id)) continue;
    // All matches end where the name ends, so the smallest offset marks the longest extension.
    if (!earliest || dot < *earliest) earliest = dot;
  }
  return earliest;
}

// Where the extension of a file name starts, if it has one worth keeping apart.
std::optional<std::size_t> extension_dot(std::string_view name, const FormatsSettings& formats) {
  std::optional<std::size_t> dot = compound_extension_dot(name, formats);
  if (!dot) {
    const std::size_t last = name.rfind('.');
    if (last != std::string_view::npos) dot = last;
  }
  // A leading dot (".profile") or a trailing one ("name.") opens no extension, and the whole name
  // becomes the stem.
  if (!dot || *dot == 0 || *dot + 1 >= name.size()) return std::nullopt;
  return dot;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder
  // cannot loop forever.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

CollisionOutcome first_free_name(std::string_view name, bool is_dir, const NameTaken& taken,
                                 const FsSettings& settings) {
  // The n != 0 test ends the loop if rename_max is the largest 32-bit value and ++n wraps to 0.
  for (std::uint32_t n = 1; n != 0 && n <= settings.names.rename_max; ++n) {
    std::string candidate = collision::rename_candidate(name, n, is_dir, settings);
    if (!taken(candidate)) return CollisionOutcome::rename(std::move(candidate));
  }
  return CollisionOutcome::skip(CollisionOutcome::SkipReason::NoFreeName);
}

CollisionOutcome newer_or_skip(const IncomingEntry& entry, const ExistingTarget& existing) {
  using Reason = CollisionOutcome::SkipReason;
  if (entry.is_dir != existing.is_dir) return CollisionOutcome::skip(Reason::KindsDiffer);
  // Both times must be known and the entry strictly later; otherwise the existing file stays.
  if (entry.mtime && existing.mtime && *entry.mtime > *existing.mtime) {
    return CollisionOutcome::of(CollisionOutcome::Kind::Overwrite);
  }
  return CollisionOutcome::skip(Reason::NotOlder);
}

}  // namespace

namespace collision {

CollisionOutcome resolve_collision(OnCollision policy, std::string_view name,
                                   const IncomingEntry& entry,
                                   const std::optional<ExistingTarget>& existing,
                                   const NameTaken& taken, const FsSettings& settings) {
  using Kind = CollisionOutcome::Kind;
  if (!existing) return CollisionOutcome::of(Kind::Write);
  // Stands before the switch so that two folders merge even under Skip.
  if (entry.is_dir && existing->is_dir) return CollisionOutcome::of(Kind::Merge);
  switch (policy) {
    case OnCollision::Ask: return CollisionOutcome::of(Kind::Ask);
    case OnCollision::Skip: return CollisionOutcome::skip(CollisionOutcome::SkipReason::Policy);
    case OnCollision::Rename: return first_free_name(name, entry.is_dir, taken, settings);
    case OnCollision::Newer: return newer_or_skip(entry, *existing);
  }
  // Reached only by a policy value outside the four enumerators.
  return CollisionOutcome::of(Kind::Ask);
}

std::string rename_candidate(std::string_view name, std::uint32_t n, bool is_dir,
                             const FsSettings& settings) {
  std::string_view stem = name;
  std::string_view ext;
  if (!is_dir) {
    if (auto dot = extension_dot(name, settings.formats)) {
      stem = name.substr(0, *dot);
      ext = name.substr(*dot);
    }
  }
  // Each replacement works on the text the one before produced.
  std::string result = settings.names.rename_pattern;
  replace_all(result, "{stem}", stem);
  replace_all(result, "{n}", std::to_string(n));
  replace_all(result, "{ext}", ext);
  return result;
}

}  // namespace collision
}  // namespace core_fs
