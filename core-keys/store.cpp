/*
 * Keeps passwords in a map in process memory, holding one mutex for the whole of each call. A
 * password is cloned both on the way in and on the way out, so callers get their own copy, not a
 * reference into the map.
 */
#include "core-keys/store.hpp"

namespace core_keys::store {

Result<void> MemoryStore::put(std::string_view id, const Password& password) {
  std::lock_guard lock(mutex_);
  // Cloned before the map is touched, so a failed clone leaves a former password in place.
  auto copy = password.try_clone();
  if (!copy) return sys::fail(KeysError(std::move(copy).error()));
  // Assigning over a former password releases, and so wipes, it.
  secrets_.insert_or_assign(std::string(id), std::move(*copy));
  return {};
}

Result<std::optional<Password>> MemoryStore::get(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto found = secrets_.find(id);
  if (found == secrets_.end()) return std::optional<Password>();
  auto copy = found->second.try_clone();
  if (!copy) return sys::fail(KeysError(std::move(copy).error()));
  return std::optional<Password>(std::move(*copy));
}

Result<void> MemoryStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (const auto found = secrets_.find(id); found != secrets_.end()) secrets_.erase(found);
  return {};
}

}  // namespace core_keys::store
