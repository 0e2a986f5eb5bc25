/*
 * Builds the settings tables for the reader tests and holds the test bodies that run them. The
 * embedded text is parsed once; with_changes() alters a copy, so cases cannot affect each other.
 * Defaults::deserialize() reads that copy, and the three TEST_P bodies compare the error, the
 * record or the validation findings with the case. array_text() turns embedded values back into
 * TOML text, which a case can use as a Change. The remaining functions name the cases and print
 * records in failure messages.
 */
#include "registry/defaults/settings_fixture.hpp"

#include "registry/format/consts.hpp"

#include "embedded/defaults.hpp"
#include "embedded/format.hpp"

#include <cctype>
#include <sstream>

namespace registry::defaults::testing {
namespace {

// Empty parts are kept, so "" gives one empty key and the result is never an empty list. Callers
// rely on that for back().
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // At the last key `slash` is npos, and substr() cuts the oversized length at the end of the
    // path.
    keys.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return keys;
    start = slash + 1;
  }
}

// The table that holds the last key of a path, created on the way when missing.
toml::table& parent_of(toml::table& root, const std::vector<std::string>& keys) {
  toml::table* table = &root;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    // emplace() leaves an existing entry as it is, so a table already there keeps its other keys.
    // A removal creates missing parents too.
    auto [it, inserted] = table->emplace(keys[i], toml::table{});
    table = it->second.as_table();
    // Reached when a key on the way holds something else, for instance after an earlier change set
    // `platform/windows` to 1.
    if (table == nullptr) throw std::logic_error("not a table on the way to a change: " + keys[i]);
  }
  return *table;
}

// gtest allows only letters, digits and underscores in these names, so "18 values" becomes
// "18_values". Titles within one instantiation must still differ after this.
std::string title_name(std::string_view title) {
  std::string name;
  for (const char c : title) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return name;
}

// Parsed once per test program: the case tables ask for it many times while they are built.
const toml::table& cached_embedded_table() {
  static const toml::table settings = toml::parse(registry::embedded::defaults());
  return settings;
}

}  // namespace

toml::table embedded_settings() { return cached_embedded_table(); }

// Changes apply in order, each to the result of those before it, so a whole table must be replaced
// before keys below it are changed.
toml::table with_changes(const std::vector<Change>& changes) {
  toml::table settings = embedded_settings();
  for (const auto& change : changes) {
    const auto keys = split_path(change.path);
    toml::table& parent = parent_of(settings, keys);
    if (change.value.empty()) {
      parent.erase(keys.back());
      continue;
    }
    // A bare value is not a TOML document, so "65536" is parsed as "v = 65536" and taken out
    // again.
    toml::table parsed = toml::parse("v = " + change.value);
    // visit() passes the node with its concrete type, and the copy replaces the old value whole,
    // without merging tables.
    parsed.get("v")->visit([&](const auto& node) { parent.insert_or_assign(keys.back(), node); });
  }
  return settings;
}

toml::array array_form(const toml::table& settings, std::string_view path,
                       const std::vector<std::string_view>& keys) {
  const toml::table* table = &settings;
  // split_path("") would give one empty key, so the root is handled apart.
  if (!path.empty())
    for (const auto& key : split_path(path)) table = table->get(key)->as_table();
  toml::array values;
  for (const auto key : keys) {
    const toml::node* value = table->get(key);
    // A gap cannot be skipped: every later value would move to the wrong field.
    if (value == nullptr) throw std::logic_error("no value for the array form: " + std::string(key));
    value->visit([&](const auto& node) { values.push_back(node); });
  }
  return values;
}

std::string array_text(std::string_view path, const std::vector<std::string_view>& keys, int extra) {
  toml::array values = array_form(cached_embedded_table(), path, keys);
  // With the 19 keys of WindowsPlatform, `extra` = 1 gives an array of 20.
  for (int i = 0; i < extra; ++i) values.push_back(0);
  std::ostringstream text;
  text << toml::toml_formatter(values);
  return text.str();
}

std::string fault_name(const ::testing::TestParamInfo<Fault>& info) { return title_name(info.param.title); }
std::string accepted_name(const ::testing::TestParamInfo<Accepted>& info) {
  return title_name(info.param.title);
}
std::string mutation_name(const ::testing::TestParamInfo<Mutation>& info) {
  return title_name(info.param.title);
}

std::string unknown_field_text(std::string_view key, const std::vector<std::string_view>& keys) {
  return record::unknown_field(key, keys).message;
}

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.title; }
void PrintTo(const Accepted& accepted, std::ostream* out) { *out << accepted.title; }
void PrintTo(const Mutation& mutation, std::ostream* out) { *out << mutation.title; }

TEST_P(SettingsFault, FailsWithMessageAndKeyPath) {
  const Fault& fault = GetParam();
  auto read = Defaults::deserialize(with_changes(fault.changes));
  ASSERT_FALSE(read.has_value()) << "read without complaint";
  EXPECT_EQ(read.error().display(), fault.expected);
}

TEST_P(SettingsAccepted, ReadsTheRecord) {
  const Accepted& accepted = GetParam();
  auto read = Defaults::deserialize(with_changes(accepted.changes));
  ASSERT_TRUE(read.has_value()) << read.error().display();
  accepted.check(*read);
}

TEST_P(SettingsFindings, ValidationReportsExactlyTheseFindings) {
  const Mutation& mutation = GetParam();
  auto read = Defaults::deserialize(with_changes(mutation.changes));
  ASSERT_TRUE(read.has_value()) << read.error().display();
  const auto format = format::FormatConsts::parse(embedded::format());
  ASSERT_TRUE(format.has_value()) << format.error().display();
  std::vector<std::string> found;
  // The first star takes the value out of the parse result, the second follows the pointer it
  // holds.
  read->validate(**format, found);
  // Compares order and count too, so an additional finding also fails the case.
  EXPECT_EQ(found, mutation.expected);
}

}  // namespace registry::defaults::testing

namespace registry::units {
void PrintTo(const ByteSize& size, std::ostream* out) { *out << size.bytes << " bytes"; }
}  // namespace registry::units

namespace registry::defaults {
namespace {

template <class T>
void print_optional(std::ostream* out, const char* key, const std::optional<T>& value) {
  *out << key << '=';
  // PrintToString() picks up the PrintTo overloads here, so a nested ModeProfile prints in its own
  // form.
  if (value) *out << ::testing::PrintToString(*value);
  else *out << "none";
  *out << ' ';
}

}  // namespace

void PrintTo(const ModeProfile& mode, std::ostream* out) {
  *out << "{zstd " << mode.zstd_level << ", deflate " << mode.deflate_level << ", chunk 2^"
       << static_cast<int>(mode.chunk_size_log2) << (mode.enabled ? ", on}" : ", off}");
}

void PrintTo(const Profile& profile, std::ostream* out) {
  *out << "{ ";
  print_optional(out, "mode", profile.mode);
  print_optional(out, "recovery_pct", profile.recovery_pct);
  print_optional(out, "volume", profile.volume);
  print_optional(out, "password", profile.password);
  print_optional(out, "hidden", profile.hidden);
  print_optional(out, "index_copy", profile.index_copy);
  *out << '}';
}

void PrintTo(const WriteFormat& format, std::ostream* out) {
  *out << "{writer " << format.writer << ' ';
  print_optional(out, "filter", format.filter);
  *out << "methods " << ::testing::PrintToString(format.methods) << " levels "
       << ::testing::PrintToString(format.levels) << ' ';
  print_optional(out, "encryption", format.encryption);
  *out << '}';
}

// The cast makes `squeeze` print as a number even if its type is character-sized.
void PrintTo(const DemoFile& file, std::ostream* out) {
  *out << '{' << file.path << ", " << file.size.bytes << " bytes, squeeze "
       << static_cast<int>(file.squeeze) << ", age " << file.age << '}';
}

void PrintTo(const DemoArchive& archive, std::ostream* out) {
  *out << '{' << archive.name << ": " << ::testing::PrintToString(archive.files) << '}';
}

}  // namespace registry::defaults
