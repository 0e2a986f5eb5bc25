/*
 * Cuts blocks of numbers from one counter shared by all folders, under one mutex. `take` drains a
 * folder's stored blocks before it cuts a new one, which it doesn't store. Only `listed` stores
 * the rest and raises the size that the next block doubles.
 */
#include "core-ops/extract/temporary_numbers.hpp"

#include <algorithm>

namespace core_ops::extract {

TemporaryNumbers::Folder& TemporaryNumbers::folder(std::string_view rel) {
  if (const auto found = folders_.find(rel); found != folders_.end()) return found->second;
  return folders_.try_emplace(std::string(rel)).first->second;
}

std::variant<std::uint64_t, TemporaryNumbers::Block> TemporaryNumbers::take(std::string_view rel) {
  const std::lock_guard lock(mutex_);
  auto& folder = this->folder(rel);
  if (folder.current.first == folder.current.end && !folder.later.empty()) {
    folder.current = folder.later.back();
    folder.later.pop_back();
  }
  if (folder.current.first != folder.current.end) return folder.current.first++;
  // `listed` alone raises the size, so two first takers at once both get 4 numbers; the block
  // after has 8.
  const std::uint64_t size = folder.size == 0 ? kFirstBlock : std::min(folder.size * 2, kLargestBlock);
  const Block fresh{next_, next_ + size};
  next_ = fresh.end;
  return fresh;
}

void TemporaryNumbers::listed(std::string_view rel, Block rest) {
  const std::lock_guard lock(mutex_);
  // Clearing must precede the lookup, or `folder` would dangle; `next_` stays, so dropped numbers
  // never come back.
  if (folders_.size() > folders_kept_) folders_.clear();
  auto& folder = this->folder(rel);
  // The block's size counts the number its lister took.
  folder.size = std::max(folder.size, rest.end - rest.first + 1);
  if (rest.first == rest.end) return;
  if (folder.current.first == folder.current.end) {
    folder.current = rest;
  } else {
    folder.later.push_back(rest);
  }
}

}  // namespace core_ops::extract
