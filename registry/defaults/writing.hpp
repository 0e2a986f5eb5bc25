#pragma once

// How new archives are written: when a chunk is worth compressing, the Argon2id profiles of
// password slots, the hidden-mode profile, the cipher suite, the length buckets of hidden
// archives and the recovery-record defaults. The names of profiles and suites are looked up
// in the format table by the settings validation, not here.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace registry::defaults {

// [compress]
struct Compress {
  double keep_ratio = 0;  // compressed only when below keep_ratio × plain length

  friend bool operator==(const Compress&, const Compress&) = default;
};
inline auto record_fields(record::Of<Compress>) {
  return record::fields<Compress>("Compress", record::field("keep_ratio", &Compress::keep_ratio));
}

// One Argon2id cost profile, [kdf.profiles.<id>]. The full 32-bit ranges are kept, since a
// password slot stores each value as 32 bits.
struct KdfProfile {
  std::uint32_t m_kib = 0;  // memory in KiB
  std::uint32_t t = 0;      // passes
  std::uint32_t p = 0;      // lanes

  friend bool operator==(const KdfProfile&, const KdfProfile&) = default;
};
inline auto record_fields(record::Of<KdfProfile>) {
  using record::field;
  return record::fields<KdfProfile>("KdfProfile", field("m_kib", &KdfProfile::m_kib),
                                    field("t", &KdfProfile::t), field("p", &KdfProfile::p));
}

// [kdf]: profiles of normal archives (hidden archives use the format table's own).
struct Kdf {
  std::string default_profile;
  std::map<std::string, KdfProfile> profiles;

  friend bool operator==(const Kdf&, const Kdf&) = default;
};
inline auto record_fields(record::Of<Kdf>) {
  using record::field;
  return record::fields<Kdf>("Kdf", field("default_profile", &Kdf::default_profile),
                             field("profiles", &Kdf::profiles));
}

// [hidden]
struct HiddenDefaults {
  std::string default_profile;  // a hidden-mode profile of the format table

  friend bool operator==(const HiddenDefaults&, const HiddenDefaults&) = default;
};
inline auto record_fields(record::Of<HiddenDefaults>) {
  return record::fields<HiddenDefaults>(
      "HiddenDefaults", record::field("default_profile", &HiddenDefaults::default_profile));
}

// [crypto]
struct CryptoDefaults {
  std::string write_suite;  // new archives only; every known suite is still read

  friend bool operator==(const CryptoDefaults&, const CryptoDefaults&) = default;
};
inline auto record_fields(record::Of<CryptoDefaults>) {
  return record::fields<CryptoDefaults>("CryptoDefaults",
                                        record::field("write_suite", &CryptoDefaults::write_suite));
}

// [padding]: the lengths a hidden archive is raised to, so its size tells little.
struct Padding {
  std::vector<units::ByteSize> buckets;  // ascending, none zero (checked after reading)

  // The smallest bucket not below `length`; past the last bucket, the next multiple of the
  // last one. Saturates at the largest length rather than wrapping.
  [[nodiscard]] std::uint64_t padded_len(std::uint64_t length) const;

  friend bool operator==(const Padding&, const Padding&) = default;
};
inline auto record_fields(record::Of<Padding>) {
  return record::fields<Padding>("Padding", record::field("buckets", &Padding::buckets));
}

// [recovery]
struct RecoveryDefaults {
  std::uint8_t default_pct = 0;            // 0: no recovery record
  std::vector<std::uint8_t> presets_pct;   // the percentages that may be chosen
  std::uint32_t stripe_data = 0;           // most data blocks in one stripe

  friend bool operator==(const RecoveryDefaults&, const RecoveryDefaults&) = default;
};
inline auto record_fields(record::Of<RecoveryDefaults>) {
  using record::field;
  return record::fields<RecoveryDefaults>("RecoveryDefaults",
                                          field("default_pct", &RecoveryDefaults::default_pct),
                                          field("presets_pct", &RecoveryDefaults::presets_pct),
                                          field("stripe_data", &RecoveryDefaults::stripe_data));
}

}  // namespace registry::defaults
