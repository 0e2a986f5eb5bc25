#include "core-format/registry_settings.hpp"

namespace core_format::settings {

spec::SpecSettings spec_settings(const registry::defaults::Defaults& defaults) {
  spec::SpecSettings out;
  for (const auto& bucket : defaults.padding.buckets) out.padding_buckets.push_back(bucket.bytes);
  const auto& in = defaults.limits;
  auto& l = out.limits;
  l.header_max = in.header_max.bytes;
  l.index_plain_max = in.index_plain_max.bytes;
  l.entries_max = in.entries_max;
  l.name_max_bytes = in.name_max_bytes;
  l.depth_max = in.depth_max;
  l.xattr_max = in.xattr_max.bytes;
  l.slots_max = in.slots_max;
  l.kdf_mem_max_kib = in.kdf_mem_max_kib;
  l.kdf_t_max = in.kdf_t_max;
  l.volumes_max = in.volumes_max;
  l.rec_block_size = {in.rec_block_size.min.bytes, in.rec_block_size.max.bytes, in.rec_block_size.write.bytes};
  l.extract_ratio_warn = in.extract_ratio_warn;
  l.chunk_size_log2 = {in.chunk_size_log2.min, in.chunk_size_log2.max, in.chunk_size_log2.write};
  out.name_width = defaults.volumes.name_width;
  return out;
}

core_codec::CodecSettings codec_settings(const registry::defaults::Defaults& defaults) {
  core_codec::CodecSettings out;
  out.chunk_log2_min = defaults.limits.chunk_size_log2.min;
  out.chunk_log2_max = defaults.limits.chunk_size_log2.max;
  out.keep_ratio = defaults.compress.keep_ratio;
  out.precompressed.extensions = defaults.types.precompressed.extensions;
  for (const auto& magic : defaults.types.precompressed.magic) {
    out.precompressed.magic.push_back({magic.name, magic.offset, magic.hex});
  }
  return out;
}

core_crypto::suite::SuiteSettings suite_settings(const registry::defaults::Defaults& defaults) {
  core_crypto::suite::SuiteSettings out;
  out.write_suite = defaults.crypto.write_suite;
  for (const auto& [name, profile] : defaults.kdf.profiles) {
    out.kdf_profiles[name] = {profile.m_kib, profile.t, profile.p};
  }
  out.slots_max = defaults.limits.slots_max;
  out.kdf_mem_max_kib = defaults.limits.kdf_mem_max_kib;
  out.kdf_t_max = defaults.limits.kdf_t_max;
  return out;
}

sys::Result<Spec, SpecError> spec_of(const registry::Registry& registry) {
  return Spec::create(registry.format(), spec_settings(registry.defaults()));
}

}  // namespace core_format::settings
