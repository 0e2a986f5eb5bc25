/*
 * Flattens a loaded registry into one RecSources: format table values first, then default
 * settings, then live machine measurements. To these it adds the outcome of building the cipher
 * suite and a hash callback. Nothing is validated on the way; rec_config hands the whole set to
 * RecConfig::create, whose result or error goes straight back to the caller.
 */
#include "core-recovery/sources.hpp"

#include "core-crypto/hash.hpp"
#include "core-crypto/recovery_keystream.hpp"

namespace core_recovery {
namespace {

void plain_hash_prefix(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  // RecConfig::create has checked that the check is at most one digest long.
  const auto digest = core_crypto::hash::hash(data);
  // Taking the smaller length keeps the copy inside both ranges: a 16-byte `out` gets digest bytes
  // 0 to 15.
  std::copy_n(digest.begin(), std::min(out.size(), digest.size()), out.begin());
}

}  // namespace

RecSources rec_sources(const registry::Registry& registry, const SuiteResult& suite) {
  const auto& format = registry.format();
  const auto& defaults = registry.defaults();
  const auto& live = registry.live();
  RecSources s;
  // Tags are appended in table order, and the id, name and type of an entry stay together.
  for (const auto& tag : format.recovery.tags) s.tags.push_back({tag.id, tag.name, tag.type});
  for (const auto& variant : format.recovery.rs_variants) s.rs_variants.push_back({variant.name, variant.id});
  s.block_align = format.recovery.block_align;
  s.stripe_data_max = format.recovery.stripe_data_max;
  s.stripe_total_max = format.recovery.stripe_total_max;
  s.block_hash_len = format.recovery.block_hash_len;
  s.varint_max_len = format.varint_max_len;
  s.nonce_len = format.crypto.nonce_len;
  s.tag_len = format.crypto.tag_len;
  s.stream_block_len = format.crypto.stream_block_len;

  s.stripe_data = defaults.recovery.stripe_data;
  s.presets_pct = defaults.recovery.presets_pct;
  s.default_pct = defaults.recovery.default_pct;
  s.rec_block_min = defaults.limits.rec_block_size.min.bytes;
  s.rec_block_max = defaults.limits.rec_block_size.max.bytes;
  s.rec_block_write = defaults.limits.rec_block_size.write.bytes;
  s.header_max = defaults.limits.header_max.bytes;
  s.threads_max = defaults.threads.max;
  s.mem_budget_pct = defaults.threads.mem_budget_pct;

  s.cores = live.cores;
  s.ram_total = live.ram_total;
  s.ram_free = live.ram_free;

  // Exactly one branch runs, so the sources carry either keystream probes or the suite's error,
  // and `*suite` is read only after success.
  if (suite) {
    s.suite_probes = core_crypto::suite::keystream_probes(*suite);
  } else {
    s.suite_error = suite.error();
  }
  s.hash_prefix = plain_hash_prefix;
  return s;
}

sys::Result<RecConfig, RecError> rec_config(const registry::Registry& registry, const SuiteResult& suite) {
  return RecConfig::create(rec_sources(registry, suite));
}

}  // namespace core_recovery
