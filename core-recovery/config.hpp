#pragma once

// RecConfig: every constant and setting the recovery code needs, gathered once per operation
// and checked against the shape of area this code writes. All later recovery functions take it
// by reference and never read the registry themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core-recovery/crypto_seam.hpp"
#include "core-recovery/error.hpp"
#include "core-recovery/gf.hpp"
#include "registry/format/records.hpp"
#include "sys/result.hpp"

namespace core_recovery {

// The value type of a tag in the format table.
using TagType = registry::format::TagType;

struct TagDef {
  std::uint64_t id = 0;
  std::string name;
  TagType type;
};

struct RsVariantDef {
  std::string name;
  std::uint64_t id = 0;
};

// What RecConfig reads of the registry: the format table's [recovery], [crypto] and [format]
// values, the recovery, limits and threads settings, the live measurements, and the crypto
// context. Filled from the loaded registry by the operation that builds the RecConfig.
struct RecSources {
  // Format table.
  std::vector<TagDef> tags;  // [recovery].tags in table order
  std::vector<RsVariantDef> rs_variants;
  std::uint32_t block_align = 0;
  std::uint32_t stripe_data_max = 0;
  std::uint32_t stripe_total_max = 0;
  std::uint64_t block_hash_len = 0;
  std::uint64_t varint_max_len = 0;
  std::uint64_t nonce_len = 0;
  std::uint64_t tag_len = 0;
  std::uint64_t stream_block_len = 0;
  // Settings.
  std::uint32_t stripe_data = 0;
  std::vector<std::uint8_t> presets_pct;
  std::uint8_t default_pct = 0;
  std::uint64_t rec_block_min = 0;
  std::uint64_t rec_block_max = 0;
  std::uint64_t rec_block_write = 0;
  std::uint64_t header_max = 0;
  std::uint64_t threads_max = 0;
  std::uint8_t mem_budget_pct = 0;
  // Live measurements.
  std::uint64_t cores = 0;
  std::uint64_t ram_total = 0;
  std::uint64_t ram_free = 0;
  // Crypto context: the failure of building the cipher-suite context, if any, then one probe
  // (or the failure of building it) per known suite id, in order.
  std::optional<core_crypto::CryptoError> suite_error;
  std::vector<sys::Result<SuiteProbe, core_crypto::CryptoError>> suite_probes;
  HashPrefix hash_prefix;
};

struct FieldSpec {
  std::uint64_t id = 0;
  std::uint64_t width = 0;
};

struct HeaderFields {
  FieldSpec block_size;
  FieldSpec data_blocks;
  FieldSpec stripe_data;
  FieldSpec stripe_parity;
  FieldSpec rs_variant;
  FieldSpec covered_len;
};

struct RecConfig {
  std::vector<std::pair<std::uint64_t, std::string>> header_tags;  // sorted by id
  HeaderFields fields;
  std::uint64_t rec_check_tag = 0;
  std::uint64_t rec_check_len = 0;
  std::uint64_t rs_variant = 0;
  std::uint64_t block_align = 0;
  std::uint64_t block_hash_len = 0;
  std::uint64_t stripe_data_max = 0;
  std::uint64_t stripe_total_max = 0;
  std::uint64_t stripe_data = 0;
  std::vector<std::uint8_t> presets_pct;
  std::uint8_t default_pct = 0;
  std::uint64_t rec_block_min = 0;
  std::uint64_t rec_block_max = 0;
  std::uint64_t rec_block_write = 0;
  std::uint64_t header_max = 0;
  std::uint64_t varint_max_len = 0;
  std::uint64_t nonce_len = 0;
  std::uint64_t tag_len = 0;
  std::uint64_t stream_block_len = 0;
  std::uint64_t mem_budget = 0;
  std::uint64_t threads = 1;
  // The kernel that multiplies shards: the fastest this processor runs, unless a caller asks
  // for the scalar reference (both give the same bytes).
  gf::Simd simd = gf::best_simd();
  HashPrefix hash_prefix;

  // Checks the sources against what this code writes and reads; the first disagreement is
  // returned and no RecConfig exists.
  static sys::Result<RecConfig, RecError> create(const RecSources& sources);
};

namespace config {

// The area header's tags as (id, name), sorted by id (stable).
sys::Result<std::vector<std::pair<std::uint64_t, std::string>>, RecError> header_tags(const RecSources& sources);

}  // namespace config

}  // namespace core_recovery
