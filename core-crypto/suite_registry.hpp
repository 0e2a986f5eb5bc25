#pragma once

// The cipher suite's input taken from the loaded format table and the settings it reads.

#include <cstdint>
#include <map>
#include <string>

#include "core-crypto/suite_table.hpp"
#include "registry/defaults.hpp"
#include "registry/format/consts.hpp"

namespace core_crypto::suite {

// The settings `Suite::create` reads: the suite of new archives, the key-derivation profiles
// and the limits on key slots and Argon2id costs.
struct SuiteSettings {
  std::string write_suite;
  std::map<std::string, KdfProfile> kdf_profiles;
  std::uint32_t slots_max = 0;
  std::uint32_t kdf_mem_max_kib = 0;
  std::uint32_t kdf_t_max = 0;

  // [crypto].write_suite, [kdf].profiles and [limits] of the typed settings.
  static SuiteSettings from_defaults(const registry::defaults::Defaults& defaults);
};

SuiteTable suite_table(const registry::format::FormatConsts& format, const SuiteSettings& settings);

}  // namespace core_crypto::suite
