/*
 * Turns the remembered state into TOML text and back, falling back to defaults instead of
 * reporting a read failure. Reading runs from load through parse to a field table, whose readers
 * check value types; parse then corrects what has the right type but does not fit the current
 * settings. Writing runs from save through to_toml, which builds the whole text in memory before
 * the file is touched. The keys in the field tables and those written by to_toml must stay the
 * same, since nothing else ties the two directions together. Changes made in memory by remember
 * reach the file only when save is called.
 */
#include "app/state/state.hpp"

#include "app/paths/paths.hpp"
#include "registry/record.hpp"
#include "sys/utf8.hpp"
#include "sys/whole_file.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

namespace app {

// Every value is checked for its TOML type as it is read: a date is not a text, a number is
// not a path.
namespace {

using registry::record::invalid_type;
using registry::record::Result;

// as_string gives null for a node of another type, so numbers and dates are refused rather than
// converted to text.
Result<std::string> text_value(const toml::node& value) {
  if (const auto* text = value.as_string()) return std::string(text->get());
  return sys::fail(invalid_type(value, "a string"));
}

// Keeps the order and any duplicates. One element that is not a string fails the whole array, so
// no shortened list is returned.
Result<std::vector<std::string>> texts_value(const toml::node& value) {
  const auto* array = value.as_array();
  // A lone string is refused too; it is not taken as a list of one.
  if (array == nullptr) return sys::fail(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    auto text = text_value(element);
    if (!text) return sys::fail(std::move(text).error());
    out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace

// Reads through texts_value, so the same type checks apply; the range constructor then sorts and
// drops repeats: ["b", "a", "b"] becomes {"a", "b"}.
registry::record::Result<TextSet> TextSet::deserialize(const toml::node& value) {
  auto texts = texts_value(value);
  if (!texts) return sys::fail(std::move(texts).error());
  return TextSet(texts->begin(), texts->end());
}

// A table whose missing keys take their defaults.
inline auto record_fields(registry::record::Of<PendingUpdate>) {
  using registry::record::field;
  using P = PendingUpdate;
  return registry::record::fields<P>("PendingUpdate",
                                     field("version", &P::version).with(&text_value).defaults_to(std::string()),
                                     field("previous", &P::previous).with(&text_value).defaults_to(std::string()),
                                     field("at", &P::at).defaults_to(0))
      .ignoring_unknown_keys();
}

namespace {

// The table check comes first so that a plain value under this key is reported as a type error
// before the record reader sees it.
Result<PendingUpdate> pending_value(const toml::node& value) {
  if (!value.is_table()) return sys::fail(invalid_type(value, "struct PendingUpdate"));
  return registry::record::read<PendingUpdate>(value, registry::record::Dialect::settings);
}

}  // namespace

// The optional fields default to none rather than to the setting's value, which keeps "never
// chosen" distinct from a stored choice. A missing language or view becomes an empty string here,
// and parse settles it afterwards.
inline auto record_fields(registry::record::Of<AppState>) {
  using registry::record::field;
  using S = AppState;
  return registry::record::fields<S>(
             "AppState", field("onboarded", &S::onboarded).defaults_to(false),
             field("language", &S::language).with(&text_value).defaults_to(std::string()),
             field("view", &S::view).with(&text_value).defaults_to(std::string()),
             field("recent", &S::recent).with(&texts_value).defaults_to({}),
             field("dismissed", &S::dismissed).defaults_to({}),
             field("update_auto", &S::update_auto).defaults_to(std::nullopt),
             field("update_checked", &S::update_checked).defaults_to(0),
             field("update_skip", &S::update_skip).with(&text_value).defaults_to(std::string()),
             field("menus", &S::menus).defaults_to(std::nullopt),
             field("last_seen_version", &S::last_seen_version).with(&text_value).defaults_to(std::string()),
             field("update_pending", &S::update_pending).with(&pending_value).defaults_to(std::nullopt))
      .ignoring_unknown_keys();
}

namespace {

// Exact, case-sensitive comparison: "EN" does not match "en".
bool offered(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Lines of one TOML table, each value printed by the TOML library.
class TomlLines {
 public:
  TomlLines& boolean(std::string_view key, bool value) { return line(key, toml::value<bool>(value)); }
  TomlLines& integer(std::string_view key, std::int64_t value) { return line(key, toml::value<std::int64_t>(value)); }
  TomlLines& text(std::string_view key, std::string_view value) {
    // Once false, the flag stays false, so one bad value spoils the whole text even if later ones
    // are valid.
    valid_ = valid_ && sys::utf8::is_valid(value);
    return line(key, toml::value<std::string>(std::string(value)));
  }
  // A template so that the ordered vector and the set share one writer; elements come out in the
  // container's own iteration order.
  template <class Range>
  TomlLines& texts(std::string_view key, const Range& values) {
    toml::array array;
    for (const auto& value : values) {
      const std::string& text = value;
      valid_ = valid_ && sys::utf8::is_valid(text);
      array.push_back(text);
    }
    return line(key, array);
  }
  // In TOML, keys after a header belong to that table, so top-level keys must be written before
  // the first call.
  TomlLines& table(std::string_view name) {
    out_ << '\n' << '[' << name << "]\n";
    return *this;
  }
  // The text, none when a value was not UTF-8.
  [[nodiscard]] std::optional<std::string> str() const {
    if (!valid_) return std::nullopt;
    return out_.str();
  }

 private:
  // Values arrive as TOML nodes, so the library does the quoting and escaping. The key is written
  // as it stands and must therefore be a valid bare key, as the literals in to_toml are.
  template <class Value>
  TomlLines& line(std::string_view key, const Value& value) {
    out_ << key << " = " << value << '\n';
    return *this;
  }

  std::ostringstream out_;
  bool valid_ = true;
};

}  // namespace

std::optional<std::filesystem::path> AppState::path(const registry::Registry& registry) {
  return registry.dir(registry::DirKind::Config, registry.defaults().app.state_name);
}

// Fields not set here keep their member initialisers, such as an empty recent list and no pending
// update.
AppState AppState::defaults(const registry::Registry& registry, const registry::EnvLookup& env) {
  AppState state;
  state.language = registry.system_language(env);
  state.view = registry.defaults().app.view.default_;
  return state;
}

AppState AppState::load(const std::optional<std::filesystem::path>& path, const registry::Registry& registry,
                        const registry::EnvLookup& env) {
  if (!path) return defaults(registry, env);
  const auto text = sys::read_whole_file(*path);
  // The encoding is checked before parsing, so a file with a bad byte anywhere yields the
  // defaults, not a partial record.
  if (!text || !sys::utf8::is_valid(*text)) return defaults(registry, env);
  return parse(*text, registry, env);
}

AppState AppState::parse(std::string_view text, const registry::Registry& registry,
                         const registry::EnvLookup& env) {
  auto document = registry::record::parse_document(text);
  if (!document) return defaults(registry, env);
  auto read = registry::record::read<AppState>(*document, registry::record::Dialect::settings);
  // A single mistyped field lands here and discards the other fields as well, including valid
  // ones.
  if (!read) return defaults(registry, env);
  AppState state = std::move(*read);
  const auto& app = registry.defaults().app;
  // Also covers a missing key: view is then "", which is replaced by the default unless the
  // settings list an empty name.
  if (!offered(app.view.order, state.view)) state.view = app.view.default_;
  if (!offered(app.languages, state.language)) state.language = registry.system_language(env);
  // The guard matters because resize would otherwise pad a short list with empty paths. With a
  // maximum of 10 and 12 entries, the last two, the oldest, are dropped.
  if (state.recent.size() > app.recent_max) state.recent.resize(app.recent_max);
  return state;
}

std::optional<std::string> AppState::to_toml() const {
  TomlLines lines;
  lines.boolean("onboarded", onboarded).text("language", language).text("view", view);
  lines.texts("recent", recent).texts("dismissed", dismissed);  // a set: in byte order
  // Left out when unset, so the next load reads none again and the setting continues to decide;
  // writing the effective value would freeze it as a user choice.
  if (update_auto) lines.boolean("update_auto", *update_auto);
  lines.integer("update_checked", update_checked).text("update_skip", update_skip);
  if (menus) lines.boolean("menus", *menus);
  lines.text("last_seen_version", last_seen_version);
  if (update_pending) {
    // Must stay last: a top-level key added after this header would be read back as part of
    // update_pending.
    lines.table("update_pending")
        .text("version", update_pending->version)
        .text("previous", update_pending->previous)
        .integer("at", update_pending->at);
  }
  return lines.str();
}

sys::IoResult<void> AppState::save(const std::filesystem::path& path) const {
  // The text is complete and checked before write_atomic is called, so an encoding failure returns
  // without any write.
  const auto text = to_toml();
  if (!text) return sys::fail(std::make_error_code(std::errc::illegal_byte_sequence));
  return sys::write_atomic(path, *text);
}

void AppState::remember(std::string_view archive, const registry::Registry& registry) {
  // Kept, such a path would make every later save fail, and with it every other change.
  if (!sys::utf8::is_valid(archive)) return;
  // Erasing before inserting moves a known archive to the front instead of listing it twice, and
  // the newly given spelling replaces the old one. With a maximum of 3, [a, b, c] becomes [c, a,
  // b] after c, and [d, a, b] after a new d.
  std::erase_if(recent, [&](const std::string& entry) { return paths::same_path(entry, archive); });
  recent.insert(recent.begin(), std::string(archive));
  const std::size_t max = registry.defaults().app.recent_max;
  if (recent.size() > max) recent.resize(max);
}

// A stored false is still a choice: it wins over a setting of true, because only an empty optional
// falls through.
bool AppState::effective_update_auto(const registry::Registry& registry) const {
  return update_auto.value_or(registry.defaults().update.auto_);
}

// Follows the same rule as effective_update_auto, with the menu setting as the fallback.
bool AppState::effective_menus(const registry::Registry& registry) const {
  return menus.value_or(registry.defaults().menu.enabled);
}

}  // namespace app
