#include "registry/defaults.hpp"

namespace registry::defaults {

// Instantiated here once: the readers of all nested records are generated from their field
// tables in this one translation unit.
record::Result<Defaults> Defaults::deserialize(const toml::node& value) {
  return record::read<Defaults>(value, record::Dialect::settings);
}

namespace {

template <class T>
const T* entry(const std::map<std::string, T>& map, std::string_view id) {
  const auto found = map.find(std::string(id));
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

const ModeProfile* Defaults::find_mode(std::string_view id) const { return entry(modes, id); }
const Profile* Defaults::find_profile(std::string_view id) const { return entry(profiles, id); }
const KdfProfile* Defaults::find_kdf_profile(std::string_view id) const { return entry(kdf.profiles, id); }

}  // namespace registry::defaults
