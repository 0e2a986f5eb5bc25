#pragma once

// The TOML records of the two saved-password files: `keys.toml` (the index of the OS store, a
// `Form` of `Saved` rows) and the portable passwords file (a `Doc` of sealed `file::Entry`
// records, each `meta` holding a sealed `Meta`). Reading goes through the record engine; writing
// puts scalar keys first in field order, then the `entry` list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "registry/record.hpp"

namespace core_keys {

// One listed saved password.
struct Saved {
  std::string id;
  std::string name;
  std::int64_t saved = 0;  // time of saving, as the caller gives it
  friend bool operator==(const Saved&, const Saved&) = default;
};
inline auto record_fields(registry::record::Of<Saved>) {
  using registry::record::field;
  return registry::record::fields<Saved>("Saved", field("id", &Saved::id), field("name", &Saved::name),
                                         field("saved", &Saved::saved))
      .ignoring_unknown_keys();
}

// The whole `keys.toml` index.
struct Form {
  std::vector<Saved> entry;
  friend bool operator==(const Form&, const Form&) = default;
};
inline auto record_fields(registry::record::Of<Form>) {
  using registry::record::field;
  return registry::record::fields<Form>("Form", field("entry", &Form::entry).defaults_to({}))
      .ignoring_unknown_keys();
}

// The plaintext inside an entry's sealed `meta`.
struct Meta {
  std::string name;
  std::int64_t saved = 0;
  friend bool operator==(const Meta&, const Meta&) = default;
};
inline auto record_fields(registry::record::Of<Meta>) {
  using registry::record::field;
  return registry::record::fields<Meta>("Meta", field("name", &Meta::name), field("saved", &Meta::saved))
      .ignoring_unknown_keys();
}

namespace file {

// One saved password of the portable file: Base64 of two sealed records.
struct Entry {
  std::string id;
  std::string meta;
  std::string secret;
  friend bool operator==(const Entry&, const Entry&) = default;
};
inline auto record_fields(registry::record::Of<Entry>) {
  using registry::record::field;
  return registry::record::fields<Entry>("Entry", field("id", &Entry::id), field("meta", &Entry::meta),
                                         field("secret", &Entry::secret))
      .ignoring_unknown_keys();
}

}  // namespace file

// The whole portable passwords file.
struct Doc {
  std::uint32_t version = 0;
  std::string salt;  // Base64 of the Argon2id salt
  std::uint32_t m_kib = 0;
  std::uint32_t t = 0;
  std::uint32_t p = 0;
  std::string check;  // Base64 of the sealed empty text
  std::vector<file::Entry> entry;
  friend bool operator==(const Doc&, const Doc&) = default;
};
inline auto record_fields(registry::record::Of<Doc>) {
  using registry::record::field;
  return registry::record::fields<Doc>("Doc", field("version", &Doc::version), field("salt", &Doc::salt),
                                       field("m_kib", &Doc::m_kib), field("t", &Doc::t), field("p", &Doc::p),
                                       field("check", &Doc::check), field("entry", &Doc::entry).defaults_to({}))
      .ignoring_unknown_keys();
}

// Reads a whole document of one of the records above.
template <class T>
[[nodiscard]] registry::record::Result<T> read_record(std::string_view text) {
  return registry::record::read_document<T>(text);
}

// TOML texts of the records.
[[nodiscard]] std::string write_toml(const Form& form);
[[nodiscard]] std::string write_toml(const Meta& meta);
[[nodiscard]] std::string write_toml(const Doc& doc);

}  // namespace core_keys
