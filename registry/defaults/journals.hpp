#pragma once

// Where and how long records of past work are kept: operation logs, the history read back
// from them, the index and templates of saved passwords, and undo journals.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace registry::defaults {

// [log]
struct Log {
  std::uint32_t retention_days = 0;  // 0: keep every day folder
  bool copy_next_to_archive = false;
  std::string dir_name;
  std::string file_ext;

  friend bool operator==(const Log&, const Log&) = default;
};
inline auto record_fields(record::Of<Log>) {
  using record::field;
  return record::fields<Log>("Log", field("retention_days", &Log::retention_days),
                             field("copy_next_to_archive", &Log::copy_next_to_archive),
                             field("dir_name", &Log::dir_name), field("file_ext", &Log::file_ext));
}

// [history]
struct History {
  std::vector<std::string> ops;  // operation names whose logs are listed
  std::uint64_t max = 0;         // most entries listed

  friend bool operator==(const History&, const History&) = default;
};
inline auto record_fields(record::Of<History>) {
  using record::field;
  return record::fields<History>("History", field("ops", &History::ops),
                                 field("max", &History::max).usize());
}

// [keys]: saved passwords. The templates hold {name} (the product), {id} (an archive id in
// hexadecimal) and {version}.
struct KeysDefaults {
  std::string service;         // the system store's service name
  std::string windows_target;
  std::string index_name;      // the plain index beside the settings
  std::string kdf_profile;     // turns the portable master password into the file's key
  std::string ad;              // context bound into every sealed value of the portable file
  std::uint32_t version = 0;

  // The template with {name}, then {id}, then {version} replaced; other braces stay.
  [[nodiscard]] std::string fill(std::string_view text, std::string_view name,
                                 std::string_view id) const;

  friend bool operator==(const KeysDefaults&, const KeysDefaults&) = default;
};
inline auto record_fields(record::Of<KeysDefaults>) {
  using record::field;
  using K = KeysDefaults;
  return record::fields<K>("KeysDefaults", field("service", &K::service),
                           field("windows_target", &K::windows_target),
                           field("index_name", &K::index_name),
                           field("kdf_profile", &K::kdf_profile), field("ad", &K::ad),
                           field("version", &K::version));
}

// [undo]
struct Undo {
  std::string dir_name;
  std::string journal_name;
  std::string stash_name;
  std::uint32_t depth = 0;          // journals kept, the new one included; 0 acts as 1
  units::ByteSize stash_max;        // a replaced file past this is not stashed
  std::uint32_t retention_days = 0;  // 0: no age limit

  friend bool operator==(const Undo&, const Undo&) = default;
};
inline auto record_fields(record::Of<Undo>) {
  using record::field;
  using U = Undo;
  return record::fields<U>("Undo", field("dir_name", &U::dir_name),
                           field("journal_name", &U::journal_name),
                           field("stash_name", &U::stash_name), field("depth", &U::depth),
                           field("stash_max", &U::stash_max),
                           field("retention_days", &U::retention_days));
}

}  // namespace registry::defaults
