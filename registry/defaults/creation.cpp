/*
 * Answers lookups in the creation settings once they are read: a format by id, its method, the
 * level a mode gives that method, and the ids holding a dot. Absence is an empty optional or a
 * null pointer, not an error. The returned views and pointers refer to strings and map nodes
 * inside the record, so they must not outlive it or be kept across a change to it.
 */
#include "registry/defaults/creation.hpp"

#include <algorithm>

namespace registry::defaults {

std::optional<std::string_view> WriteFormat::method(std::optional<std::string_view> name) const {
  if (!name) {
    if (methods.empty()) return std::nullopt;
    return methods.front();
  }
  const auto found = std::find(methods.begin(), methods.end(), *name);
  if (found == methods.end()) return std::nullopt;
  // Returns a view of the stored string, not of the argument, so the result stays valid after a
  // temporary `name` is gone.
  return *found;
}

std::optional<std::int32_t> WriteFormat::level(std::string_view key, const ModeProfile& mode) const {
  const auto found = levels.find(std::string(key));
  if (found == levels.end()) return std::nullopt;
  // The table holds the name of a mode field, not a number: `deflate` maps to `deflate_level`,
  // which gives 9 for a mode whose `deflate_level` is 9. A field name not compared here yields no
  // level.
  if (found->second == "zstd_level") return mode.zstd_level;
  if (found->second == "deflate_level") return mode.deflate_level;
  return std::nullopt;
}

const WriteFormat* Formats::write_format(std::string_view id) const {
  const auto found = write.find(std::string(id));
  return found == write.end() ? nullptr : &found->second;
}

std::vector<std::string_view> Formats::compound_exts() const {
  std::vector<std::string_view> out;
  const auto take = [&](std::string_view id) {
    if (id.find('.') != std::string_view::npos) out.push_back(id);
  };
  for (const auto& entry : write) take(entry.first);
  for (const std::string& id : order) take(id);
  for (const std::string& id : planned) take(id);
  return out;
}

}  // namespace registry::defaults
