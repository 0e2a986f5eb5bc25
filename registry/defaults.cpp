#include "registry/defaults.hpp"

namespace registry::defaults {

// Instantiated here once: the readers of all nested records are generated from their field
// tables in this one translation unit.
record::Result<Defaults> Defaults::deserialize(const toml::node& value) {
  return record::read<Defaults>(value, record::Dialect::settings);
}

}  // namespace registry::defaults
