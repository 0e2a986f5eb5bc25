#pragma once

// Tests and benchmarks only: the cipher suite's input from the embedded format table and the
// shipped settings, and a variant whose Argon2id costs are small enough for sanitizer builds.

#include <stdexcept>

#include "core-crypto/suite.hpp"
#include "core-crypto/suite_registry.hpp"
#include "embedded/format.hpp"
#include "registry/format/consts.hpp"

namespace kx_test {

// The settings the suite reads, with the shipped defaults.
inline core_crypto::suite::SuiteSettings shipped_suite_settings() {
  return {"aes256gcm_blake3_argon2id",
          {{"standard", {262144, 3, 1}}, {"strong", {1048576, 4, 1}}, {"test", {1024, 1, 1}}},
          64,
          4194304,
          32};
}

inline registry::format::SharedFormatConsts shipped_format() {
  auto parsed = registry::format::FormatConsts::parse(registry::embedded::format());
  if (!parsed) throw std::runtime_error(parsed.error().display());
  return *parsed;
}

inline core_crypto::suite::SuiteTable shipped_suite_table() {
  return core_crypto::suite::suite_table(*shipped_format(), shipped_suite_settings());
}

// The shipped shape with Argon2id costs of a few KiB: H1 and H2 differ in cost as shipped, and
// the memory and pass limits sit just above the "test" profile so their edges are cheap to try.
inline core_crypto::suite::SuiteTable cheap_suite_table() {
  auto t = shipped_suite_table();
  t.hidden_profiles = {{1, "H1", 4, 256, 8, 1, 1}, {2, "H2", 4, 256, 16, 1, 1}};
  t.kdf_profiles = {{"test", {8, 1, 1}}};
  t.kdf_mem_max_kib = 64;
  t.kdf_t_max = 2;
  return t;
}

inline core_crypto::KdfProfile cheap_kdf() { return {8, 1, 1}; }

}  // namespace kx_test
