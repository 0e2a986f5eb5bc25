#pragma once

// Test support for the settings readers: the embedded defaults table as the loader would hand
// it over, with changes laid over it, and the two case tables the reader tests are written in.

#include "registry/defaults.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace registry::defaults::testing {

// One change of the settings table: the value at a "/"-separated key path becomes the TOML
// value written in `value`; an empty `value` removes the key.
struct Change {
  std::string path;
  std::string value;
};

// The embedded defaults table, parsed as the loader parses it.
[[nodiscard]] toml::table embedded_settings();

[[nodiscard]] toml::table with_changes(const std::vector<Change>& changes);

// The array form of the record at a "/"-separated key path of `settings` (the root for an
// empty path): its values in the order of `keys`.
[[nodiscard]] toml::array array_form(const toml::table& settings, std::string_view path,
                                     const std::vector<std::string_view>& keys);
// The same for the embedded settings, as TOML text for a Change; `extra` integers 0 follow the
// record's values.
[[nodiscard]] std::string array_text(std::string_view path, const std::vector<std::string_view>& keys,
                                     int extra = 0);

// The keys of a record's field table, optionally only the first `count` of them, or with one
// more key appended.
template <class T>
[[nodiscard]] std::vector<std::string_view> keys_of(std::size_t count = SIZE_MAX) {
  auto keys = record::table_of<T>().keys();
  if (count < keys.size()) keys.resize(count);
  return keys;
}

// A settings table that must fail: the error's text form, byte for byte.
struct Fault {
  std::string title;
  std::vector<Change> changes;
  std::string expected;
};

// A settings table that must be read; `check` looks at the record.
struct Accepted {
  std::string title;
  std::vector<Change> changes;
  std::function<void(const Defaults&)> check;
};

// A settings table that reads but breaks consistency rules: the validation's findings, in order.
struct Mutation {
  std::string title;
  std::vector<Change> changes;
  std::vector<std::string> expected;
};

// Cases show themselves by their titles.
void PrintTo(const Fault& fault, std::ostream* out);
void PrintTo(const Accepted& accepted, std::ostream* out);
void PrintTo(const Mutation& mutation, std::ostream* out);

// The one test of each table (in settings_fixture.cpp); every test file instantiates them with
// its own cases.
class SettingsFault : public ::testing::TestWithParam<Fault> {};
class SettingsAccepted : public ::testing::TestWithParam<Accepted> {};
class SettingsFindings : public ::testing::TestWithParam<Mutation> {};

// Test names made from the titles.
std::string fault_name(const ::testing::TestParamInfo<Fault>& info);
std::string accepted_name(const ::testing::TestParamInfo<Accepted>& info);
std::string mutation_name(const ::testing::TestParamInfo<Mutation>& info);

// The unknown-field message that lists `keys` (the record's keys as the settings define them).
[[nodiscard]] std::string unknown_field_text(std::string_view key, const std::vector<std::string_view>& keys);

}  // namespace registry::defaults::testing

// Records in test failures, as readable text.
namespace registry::units {
void PrintTo(const ByteSize& size, std::ostream* out);
}  // namespace registry::units
namespace registry::defaults {
void PrintTo(const ModeProfile& mode, std::ostream* out);
void PrintTo(const Profile& profile, std::ostream* out);
void PrintTo(const WriteFormat& format, std::ostream* out);
void PrintTo(const DemoFile& file, std::ostream* out);
void PrintTo(const DemoArchive& archive, std::ostream* out);
}  // namespace registry::defaults
