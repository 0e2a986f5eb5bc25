/*
 * Turns the built-in defaults table into checked settings by parsing it, reading it into records
 * and validating those against the format table, stopping at the first stage that fails.
 */
#include "embedded/defaults.hpp"
#include "embedded/format.hpp"
#include "registry/defaults.hpp"
#include "registry/error.hpp"
#include "registry/format/consts.hpp"

#include <string>
#include <vector>

namespace registry::defaults {

// Parses the built-in format table first, passes its error on unchanged, and leaves the rest to
// the overload below.
sys::Result<Defaults, RegistryError> Defaults::embedded() {
  auto format = format::FormatConsts::parse(registry::embedded::format());
  if (!format) return sys::fail(std::move(format).error());
  return embedded(**format);
}

sys::Result<Defaults, RegistryError> Defaults::embedded(const format::FormatConsts& format) {
  constexpr const char* kFile = "defaults.toml";
  auto table = record::parse_document(registry::embedded::defaults());
  if (!table) return sys::fail(RegistryError::toml(kFile, table.error().display()));

  auto settings = Defaults::deserialize(*table);
  if (!settings) return sys::fail(RegistryError::toml(kFile, settings.error().display()));

  // Validation appends to this list instead of stopping, so one error can carry every finding.
  std::vector<std::string> findings;
  settings->validate(format, findings);
  if (!findings.empty()) return sys::fail(RegistryError::invalid(kFile, std::move(findings)));
  // Moves the settings out of the local result, which would otherwise be copied.
  return std::move(*settings);
}

}  // namespace registry::defaults
