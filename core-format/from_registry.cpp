/*
 * Copies values from a registry's typed defaults into the plain settings structs of the container,
 * codec and cipher code. Sizes are unwrapped to byte counts on the way, and nothing is validated
 * here. Limits that several structs need, such as slots_max and the chunk size range, come from
 * the same registry field, so the components agree on them.
 */
#include "core-format/from_registry.hpp"

namespace core_format::from_registry {

spec::SpecSettings spec_settings(const registry::Registry& registry) {
  const auto& d = registry.defaults();
  const auto& l = d.limits;
  spec::SpecSettings s;
  // Appended in registry order, without sorting or removing duplicates.
  for (const auto& bucket : d.padding.buckets) s.padding_buckets.push_back(bucket.bytes);
  s.limits.header_max = l.header_max.bytes;
  s.limits.index_plain_max = l.index_plain_max.bytes;
  s.limits.entries_max = l.entries_max;
  s.limits.name_max_bytes = l.name_max_bytes;
  s.limits.depth_max = l.depth_max;
  s.limits.xattr_max = l.xattr_max.bytes;
  s.limits.slots_max = l.slots_max;
  s.limits.kdf_mem_max_kib = l.kdf_mem_max_kib;
  s.limits.kdf_t_max = l.kdf_t_max;
  s.limits.volumes_max = l.volumes_max;
  // Filled by position: min, max, then write, here and for chunk_size_log2 below.
  s.limits.rec_block_size = {l.rec_block_size.min.bytes, l.rec_block_size.max.bytes, l.rec_block_size.write.bytes};
  s.limits.extract_ratio_warn = l.extract_ratio_warn;
  s.limits.chunk_size_log2 = {l.chunk_size_log2.min, l.chunk_size_log2.max, l.chunk_size_log2.write};
  s.name_width = d.volumes.name_width;
  return s;
}

core_codec::CodecSettings codec_settings(const registry::Registry& registry) {
  const auto& d = registry.defaults();
  core_codec::CodecSettings s;
  s.chunk_log2_min = d.limits.chunk_size_log2.min;
  s.chunk_log2_max = d.limits.chunk_size_log2.max;
  s.keep_ratio = d.compress.keep_ratio;
  s.precompressed.extensions = d.types.precompressed.extensions;
  for (const auto& magic : d.types.precompressed.magic) {
    s.precompressed.magic.push_back({magic.name, magic.offset, magic.hex});
  }
  return s;
}

core_crypto::suite::SuiteSettings suite_settings(const registry::Registry& registry) {
  const auto& d = registry.defaults();
  core_crypto::suite::SuiteSettings s;
  s.write_suite = d.crypto.write_suite;
  // Keyed by profile name; the values go in by position as memory in KiB, t, p.
  for (const auto& [name, profile] : d.kdf.profiles) s.kdf_profiles[name] = {profile.m_kib, profile.t, profile.p};
  s.slots_max = d.limits.slots_max;
  s.kdf_mem_max_kib = d.limits.kdf_mem_max_kib;
  s.kdf_t_max = d.limits.kdf_t_max;
  return s;
}

index::IndexLimits index_limits(const Spec& spec) {
  // Filled by position, and the order differs from spec_settings: xattr_max comes second, before
  // the name and depth limits. Swapped numbers could still compile.
  return {spec.limits.entries_max, spec.limits.xattr_max, spec.limits.name_max_bytes, spec.limits.depth_max};
}

}  // namespace core_format::from_registry
