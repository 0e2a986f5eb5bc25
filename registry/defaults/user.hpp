#pragma once

// [user]: which settings the user's settings.toml may override. Read twice: alone, before the
// user's file is merged (UserOnly, which passes over any other key of the table), and as a
// section of the whole settings record (User).

#include "registry/record.hpp"

#include <string>
#include <vector>

namespace registry::defaults {

// Dotted key paths: a section name alone covers the whole section.
struct User {
  std::vector<std::string> editable;

  friend bool operator==(const User&, const User&) = default;
};
inline auto record_fields(record::Of<User>) {
  return record::fields<User>("User", record::field("editable", &User::editable));
}

struct UserOnly {
  std::vector<std::string> editable;

  // Reads the [user] value of the embedded defaults alone.
  static record::Result<UserOnly> deserialize(const toml::node& value);

  friend bool operator==(const UserOnly&, const UserOnly&) = default;
};
inline auto record_fields(record::Of<UserOnly>) {
  return record::fields<UserOnly>("UserOnly", record::field("editable", &UserOnly::editable))
      .ignoring_unknown_keys();
}

inline record::Result<UserOnly> UserOnly::deserialize(const toml::node& value) {
  return record::read<UserOnly>(value, record::Dialect::settings);
}

}  // namespace registry::defaults
