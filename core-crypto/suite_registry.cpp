/*
 * Flattens the parsed format table and the typed settings into the plain record that
 * `Suite::create` takes. `from_defaults` picks out the settings, and `suite_table` joins them with
 * the format table, using the helpers below for the TLV tags. Values are copied without being
 * judged, so a wrong length or id travels on to `Suite::create` and is reported there with the
 * rest.
 */
#include "core-crypto/suite_registry.hpp"

namespace core_crypto::suite {

namespace {

namespace fmt_table = registry::format;

// Only `Fixed` carries a size: `fixed:24` becomes {Fixed, 24}, and the other kinds get 0 so that
// the defaulted `==` finds equal types equal.
TlvType tlv_type_of(const fmt_table::TagType& type) {
  using From = fmt_table::TagType::Kind;
  using To = TlvType::Base;
  switch (type.kind) {
    case From::U8: return {To::U8, 0};
    case From::U16: return {To::U16, 0};
    case From::U32: return {To::U32, 0};
    case From::U64: return {To::U64, 0};
    case From::I64: return {To::I64, 0};
    case From::Varint: return {To::Varint, 0};
    case From::Bytes: return {To::Bytes, 0};
    case From::Fixed: return TlvType::fixed(type.fixed_len);
  }
  // Reached only by a kind outside the enumerators; without a default case, compilers can warn
  // when a new kind is not handled above.
  return {To::Bytes, 0};
}

std::vector<TagDef> tags_of(const std::vector<fmt_table::Tag>& tags) {
  std::vector<TagDef> out;
  for (const auto& tag : tags) out.push_back({tag.name, tlv_type_of(tag.type)});
  return out;
}

}  // namespace

SuiteSettings SuiteSettings::from_defaults(const registry::defaults::Defaults& defaults) {
  SuiteSettings out;
  out.write_suite = defaults.crypto.write_suite;
  for (const auto& [name, profile] : defaults.kdf.profiles) out.kdf_profiles[name] = {profile.m_kib, profile.t, profile.p};
  out.slots_max = defaults.limits.slots_max;
  out.kdf_mem_max_kib = defaults.limits.kdf_mem_max_kib;
  out.kdf_t_max = defaults.limits.kdf_t_max;
  return out;
}

SuiteTable suite_table(const registry::format::FormatConsts& format, const SuiteSettings& settings) {
  SuiteTable t;
  const auto& crypto = format.crypto;
  t.key_len = crypto.key_len;
  t.nonce_len = crypto.nonce_len;
  t.gcm_nonce_len = crypto.gcm_nonce_len;
  t.tag_len = crypto.tag_len;
  t.hash_len = crypto.hash_len;
  t.fmk_len = crypto.fmk_len;
  t.salt_len = crypto.salt_len;
  t.archive_id_len = crypto.archive_id_len;
  t.entry_nonce_len = crypto.entry_nonce_len;
  t.stream_block_len = crypto.stream_block_len;
  t.argon2_version = crypto.argon2_version;
  for (const auto& suite : crypto.suites) t.suites.push_back({suite.name, suite.id});
  t.header_tags = tags_of(format.header);
  t.slot_tags = tags_of(format.slot.tags);
  for (const auto& type : format.slot.types) {
    // A status other than v1 counts as reserved, so a status added to the table later does not
    // make a type usable by itself.
    t.slot_types.push_back({type.id, type.name, type.status == fmt_table::Status::v1 ? Status::V1 : Status::Reserved});
  }
  t.ad = format.ad;
  // Repeated names are kept in table order, because the later entry decides a subkey's context.
  for (const auto& subkey : format.subkeys) t.subkeys.push_back({subkey.name, subkey.context});
  t.kdf_contexts = format.kdf_contexts;
  for (const auto& field : format.hidden_slot_fields.fields) {
    t.hidden_slot_fields.push_back({field.name, field.offset, field.size});
  }
  for (const auto& profile : format.hidden_profiles) {
    // Filled by position: slots and slot_len share a type, as do the three costs, so a swap would
    // compile unnoticed.
    t.hidden_profiles.push_back(
        {profile.id, profile.name, profile.slots, profile.slot_len, profile.m_kib, profile.t, profile.p});
  }
  t.format_major = format.major;
  t.write_suite = settings.write_suite;
  t.kdf_profiles = settings.kdf_profiles;
  t.slots_max = settings.slots_max;
  t.kdf_mem_max_kib = settings.kdf_mem_max_kib;
  t.kdf_t_max = settings.kdf_t_max;
  return t;
}

}  // namespace core_crypto::suite
