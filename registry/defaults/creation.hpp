#pragma once

// Settings records of creating archives: compression modes, creation profiles, the foreign
// formats that can be written, junk masks and the sample of the size estimate. The readers
// check kinds and widths only; relations between values are the settings validation's.

#include "registry/record.hpp"
#include "registry/units.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry::defaults {

// [mode]: the mode used when none is chosen, and the order in which modes are offered.
struct ModeSection {
  std::string default_;
  std::vector<std::string> order;

  friend bool operator==(const ModeSection&, const ModeSection&) = default;
};
inline auto record_fields(record::Of<ModeSection>) {
  using record::field;
  return record::fields<ModeSection>("ModeSection", field("default", &ModeSection::default_),
                                     field("order", &ModeSection::order));
}

// [modes.<id>]: one compression mode.
struct ModeProfile {
  std::int32_t zstd_level = 0;
  std::int32_t deflate_level = 0;  // 0–9 scale of the foreign formats
  std::uint8_t chunk_size_log2 = 0;
  bool enabled = false;

  friend bool operator==(const ModeProfile&, const ModeProfile&) = default;
};
inline auto record_fields(record::Of<ModeProfile>) {
  using record::field;
  return record::fields<ModeProfile>("ModeProfile",
                                     field("zstd_level", &ModeProfile::zstd_level),
                                     field("deflate_level", &ModeProfile::deflate_level),
                                     field("chunk_size_log2", &ModeProfile::chunk_size_log2),
                                     field("enabled", &ModeProfile::enabled));
}

// [profile]: the default creation profile, their order and the limits of the user's own.
struct ProfileSection {
  std::string default_;
  std::vector<std::string> order;
  std::string user_file;
  std::size_t user_max = 0;
  std::size_t name_max = 0;

  friend bool operator==(const ProfileSection&, const ProfileSection&) = default;
};
inline auto record_fields(record::Of<ProfileSection>) {
  using record::field;
  return record::fields<ProfileSection>("ProfileSection",
                                        field("default", &ProfileSection::default_),
                                        field("order", &ProfileSection::order),
                                        field("user_file", &ProfileSection::user_file),
                                        field("user_max", &ProfileSection::user_max).usize(),
                                        field("name_max", &ProfileSection::name_max).usize());
}

// [profiles.<id>]: a built-in profile states only what it changes. An absent field is not the
// same as a given one: it takes its section's default when an operation is built.
struct Profile {
  std::optional<std::string> mode;
  std::optional<std::uint8_t> recovery_pct;
  std::optional<std::string> volume;
  std::optional<bool> password;
  std::optional<bool> hidden;
  std::optional<bool> index_copy;

  friend bool operator==(const Profile&, const Profile&) = default;
};
inline auto record_fields(record::Of<Profile>) {
  using record::field;
  // Defaulted rather than merely optional: a short array form is no length error.
  return record::fields<Profile>("Profile",
                                 field("mode", &Profile::mode).defaults_to(std::nullopt),
                                 field("recovery_pct", &Profile::recovery_pct).defaults_to(std::nullopt),
                                 field("volume", &Profile::volume).defaults_to(std::nullopt),
                                 field("password", &Profile::password).defaults_to(std::nullopt),
                                 field("hidden", &Profile::hidden).defaults_to(std::nullopt),
                                 field("index_copy", &Profile::index_copy).defaults_to(std::nullopt));
}

// [formats.write.<id>]: how the archive library writes one foreign format.
struct WriteFormat {
  std::string writer;
  std::optional<std::string> filter;              // outer compression of the whole stream
  std::vector<std::string> methods;               // the first is the default
  std::map<std::string, std::string> levels;      // method or filter → key of the mode
  std::optional<std::string> encryption;          // none: the format takes no password
  std::vector<std::string> few_readers;           // methods few other programs can read

  // The listed method of that name; with no name, the default (first) one. None when absent.
  [[nodiscard]] std::optional<std::string_view> method(std::optional<std::string_view> name) const;
  // The level `mode` gives the method or filter `key`; none when the format writes it without.
  [[nodiscard]] std::optional<std::int32_t> level(std::string_view key, const ModeProfile& mode) const;

  friend bool operator==(const WriteFormat&, const WriteFormat&) = default;
};
inline auto record_fields(record::Of<WriteFormat>) {
  using record::field;
  return record::fields<WriteFormat>(
      "WriteFormat", field("writer", &WriteFormat::writer),
      field("filter", &WriteFormat::filter).defaults_to(std::nullopt),
      field("methods", &WriteFormat::methods).defaults_to({}),
      field("levels", &WriteFormat::levels).defaults_to({}),
      field("encryption", &WriteFormat::encryption).defaults_to(std::nullopt),
      field("few_readers", &WriteFormat::few_readers).defaults_to({}));
}

// [formats]: planned and writable foreign formats.
struct Formats {
  std::vector<std::string> planned;
  std::vector<std::string> order;
  std::map<std::string, WriteFormat> write;

  [[nodiscard]] const WriteFormat* write_format(std::string_view id) const;
  // Every format id holding a dot, so a numbered name keeps "tar.gz" whole: the write table's
  // keys in key order, then `order`, then `planned`; repeats stay.
  [[nodiscard]] std::vector<std::string_view> compound_exts() const;

  friend bool operator==(const Formats&, const Formats&) = default;
};
inline auto record_fields(record::Of<Formats>) {
  using record::field;
  return record::fields<Formats>("Formats", field("planned", &Formats::planned),
                                 field("order", &Formats::order), field("write", &Formats::write));
}

// [junk]: service files of other systems, left out of new archives.
struct Junk {
  bool enabled = false;
  std::vector<std::string> masks;

  friend bool operator==(const Junk&, const Junk&) = default;
};
inline auto record_fields(record::Of<Junk>) {
  using record::field;
  return record::fields<Junk>("Junk", field("enabled", &Junk::enabled), field("masks", &Junk::masks));
}

// [estimate]: how much of the sources the size estimate compresses.
struct Estimate {
  units::ByteSize sample;    // in all
  units::ByteSize per_file;  // at most from the beginning of one file

  friend bool operator==(const Estimate&, const Estimate&) = default;
};
inline auto record_fields(record::Of<Estimate>) {
  using record::field;
  return record::fields<Estimate>("Estimate", field("sample", &Estimate::sample),
                                  field("per_file", &Estimate::per_file));
}

}  // namespace registry::defaults
