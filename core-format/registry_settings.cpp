/*
 * Only the cipher suite settings are assembled here, field by field, so a field added to that type
 * must be copied by hand; the other conversions forward to a factory function of the type they
 * return.
 */
#include "core-format/registry_settings.hpp"

namespace core_format::settings {

spec::SpecSettings spec_settings(const registry::defaults::Defaults& defaults) {
  return spec::SpecSettings::from_defaults(defaults);
}

core_codec::CodecSettings codec_settings(const registry::defaults::Defaults& defaults) {
  return core_codec::CodecSettings::from_defaults(defaults);
}

core_crypto::suite::SuiteSettings suite_settings(const registry::defaults::Defaults& defaults) {
  core_crypto::suite::SuiteSettings out;
  out.write_suite = defaults.crypto.write_suite;
  for (const auto& [name, profile] : defaults.kdf.profiles) {
    // The braces fill the profile by position, so m_kib, t and p must stay in that order.
    out.kdf_profiles[name] = {profile.m_kib, profile.t, profile.p};
  }
  out.slots_max = defaults.limits.slots_max;
  out.kdf_mem_max_kib = defaults.limits.kdf_mem_max_kib;
  out.kdf_t_max = defaults.limits.kdf_t_max;
  return out;
}

sys::Result<Spec, SpecError> spec_of(const registry::Registry& registry) {
  return Spec::create(registry);
}

}  // namespace core_format::settings
