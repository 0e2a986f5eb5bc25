/*
 * Keeps the user's own profiles in memory and moves them to and from a TOML file. Loading is
 * forgiving: an unreadable file gives an empty list, and single entries with unknown choices or a
 * refused name are dropped. Changing is strict: put() passes a profile through check_name() and
 * the same check of choices, and reports why it refuses. Names are compared trimmed and in lower
 * case throughout, so the list holds at most one profile per such name. Changes stay in memory
 * until save() is called.
 */
#include "core-ops/profiles.hpp"

#include "core-fs/unicode.hpp"
#include "registry/record.hpp"
#include "registry/units.hpp"
#include "sys/whole_file.hpp"
#include "sys/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace core_ops::profiles {

// The file's layout: an array of tables under "profile"; unknown keys are passed over.
struct FileForm {
  std::vector<UserProfile> profile;
};

namespace {

// A TOML string and nothing else: a date written without quotes is not a name.
registry::record::Result<std::string> string_only(const toml::node& value) {
  if (const auto* text = value.as_string()) return std::string(text->get());
  return sys::fail(registry::record::invalid_type(value, "a string"));
}

}  // namespace

// Kept outside the unnamed namespaces, next to UserProfile, so that argument-dependent lookup can
// find it through the template argument of Of. The three flags fall back to false when absent; the
// other fields are given no default.
inline auto record_fields(registry::record::Of<UserProfile>) {
  using registry::record::field;
  using P = UserProfile;
  return registry::record::fields<P>(
             "UserProfile", field("name", &P::name).with(&string_only),
             field("mode", &P::mode).with(&string_only), field("recovery_pct", &P::recovery_pct),
             field("volume", &P::volume).with(&string_only), field("password", &P::password).defaults_to(false),
             field("hidden", &P::hidden).defaults_to(false), field("index_copy", &P::index_copy).defaults_to(false))
      .ignoring_unknown_keys();
}

inline auto record_fields(registry::record::Of<FileForm>) {
  using registry::record::field;
  // The empty default lets a file without any profile table read as an empty list instead of a
  // fault.
  return registry::record::fields<FileForm>("FileForm", field("profile", &FileForm::profile).defaults_to({}))
      .ignoring_unknown_keys();
}

namespace {

std::string lower_trimmed(std::string_view name) { return core_fs::unicode::to_lower(trim_name(name)); }

// Counts code points, not bytes: "Фото" is 4 although it takes 8 bytes in UTF-8. A letter followed
// by a combining mark counts as 2.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) core_fs::unicode::next_code_point(text, pos);
  return count;
}

bool has_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Decoding first matters, because the bytes 0x80 to 0x9F also occur inside ordinary letters:
    // "А" (U+0410) is stored as D0 90, and a test on bytes would take 0x90 for a control
    // character.
    const char32_t c = core_fs::unicode::next_code_point(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

bool is_built_in(std::string_view name, const registry::Registry& registry) {
  for (const auto& id : registry.defaults().profile.order) {
    // Both the id and the name shown for it are reserved. The shown name comes from the registry's
    // messages, so what counts as taken depends on the messages loaded.
    if (same_name(name, id) || same_name(name, registry.messages().text("profile." + id))) return true;
  }
  return false;
}

// Front ends offer only these choices, so anything else in a profile is a fault.
bool known_choices(const UserProfile& profile, const registry::defaults::Defaults& settings) {
  const auto* mode = settings.find_mode(profile.mode);
  const auto& pcts = settings.recovery.presets_pct;
  return mode != nullptr && mode->enabled && settings.volumes.presets.count(profile.volume) != 0 &&
         std::find(pcts.begin(), pcts.end(), profile.recovery_pct) != pcts.end();
}

// A TOML basic string.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out += c;
    }
  }
  return out + "\"";
}

std::string_view toml_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// The result is a view into `name`, so the text behind it must outlive it.
std::string_view trim_name(std::string_view name) { return registry::units::trim(name); }

bool same_name(std::string_view a, std::string_view b) { return lower_trimmed(a) == lower_trimmed(b); }

registry::defaults::Profile UserProfile::to_profile() const {
  // Filled by position, so the order has to follow the members of Profile; two swapped flags would
  // still compile.
  return {mode, recovery_pct, volume, password, hidden, index_copy};
}

std::string SaveError::display() const { return path.string() + ": " + error.message(); }

// Only the path goes into the translated message; the system's error text appears in display()
// alone.
std::vector<registry::messages::Arg> SaveError::msg_args() const {
  return {registry::messages::Arg("path", registry::display_path(path))};
}

std::string SaveError::render(const registry::Messages& messages) const {
  const auto args = msg_args();
  return messages.render(kMsgId, args);
}

std::optional<std::filesystem::path> UserProfiles::path(const registry::Registry& registry) {
  return registry.dir(registry::DirKind::Config, registry.defaults().profile.user_file);
}

UserProfiles UserProfiles::load(const std::optional<std::filesystem::path>& path,
                                const registry::Registry& registry) {
  // No path, an unreadable file and invalid UTF-8 all end in the same empty list, so a caller
  // cannot tell them from a user without profiles.
  if (!path) return {};
  const auto text = sys::read_whole_file(*path);
  if (!text || !sys::utf8::is_valid(*text)) return {};
  return parse(*text, registry);
}

UserProfiles UserProfiles::parse(std::string_view text, const registry::Registry& registry) {
  auto document = registry::record::parse_document(text);
  if (!document) return {};
  auto form = registry::record::read<FileForm>(*document, registry::record::Dialect::settings);
  // A fault in the document or its form discards everything, unlike the checks in the loop, which
  // drop one profile each.
  if (!form) return {};
  UserProfiles out;
  const auto& settings = registry.defaults();
  for (auto& profile : form->profile) {
    // Counts kept profiles only. With a limit of 2, a list of good, bad, good, good keeps the
    // first and the third.
    if (out.list_.size() >= settings.profile.user_max) break;
    if (!known_choices(profile, settings)) continue;
    // Checked against the profiles kept so far, so of two entries with the same name the first in
    // the file wins.
    if (!out.check_name(profile.name, registry, std::nullopt)) continue;
    out.list_.push_back(std::move(profile));  // the name as the file writes it
  }
  return out;
}

std::optional<std::string> UserProfiles::to_toml() const {
  std::string out;
  for (const auto& profile : list_) {
    // toml_string() passes high bytes through as they are, so one invalid string would make the
    // whole file unreadable to load().
    for (const auto* text : {&profile.name, &profile.mode, &profile.volume})
      if (!sys::utf8::is_valid(*text)) return std::nullopt;
    if (!out.empty()) out += '\n';
    out += "[[profile]]\n";
    out += "name = " + toml_string(profile.name) + "\n";
    out += "mode = " + toml_string(profile.mode) + "\n";
    out += fmt::format("recovery_pct = {}\n", profile.recovery_pct);
    out += "volume = " + toml_string(profile.volume) + "\n";
    out += fmt::format("password = {}\n", toml_bool(profile.password));
    out += fmt::format("hidden = {}\n", toml_bool(profile.hidden));
    out += fmt::format("index_copy = {}\n", toml_bool(profile.index_copy));
  }
  return out;
}

sys::Result<void, SaveError> UserProfiles::save(const std::filesystem::path& path) const {
  // A text that cannot be written must not replace the profiles already on disk.
  const auto text = to_toml();
  if (!text) return sys::fail(SaveError{path, std::make_error_code(std::errc::illegal_byte_sequence)});
  if (auto written = sys::write_atomic(path, *text); !written) return sys::fail(SaveError{path, written.error()});
  return {};
}

// Gives back the trimmed name to store, or the reason for refusal. `current` names the profile
// being edited, if there is one.
Refusal<std::string> UserProfiles::check_name(std::string_view proposed, const registry::Registry& registry,
                                              std::optional<std::string_view> current) const {
  const std::string_view name = trim_name(proposed);
  if (name.empty()) return sys::fail(kNameEmpty);
  // Control characters share the refusal for length. A name of exactly name_max characters passes.
  if (count_characters(name) > registry.defaults().profile.name_max || has_control(name))
    return sys::fail(kNameLong);
  if (is_built_in(name, registry)) return sys::fail(kNameTaken);
  for (const auto& profile : list_) {
    if (!same_name(name, profile.name)) continue;
    // A profile does not clash with itself: with `current` "Photos", the new name "photos" matches
    // that entry, is passed over here and is accepted.
    if (current && same_name(profile.name, *current)) continue;
    return sys::fail(kNameTaken);
  }
  return std::string(name);
}

// The pointer leads into list_, so it must not be kept across a put() or remove().
const UserProfile* UserProfiles::get(std::string_view name) const {
  const auto found = std::find_if(list_.begin(), list_.end(),
                                  [&](const UserProfile& profile) { return same_name(profile.name, name); });
  return found == list_.end() ? nullptr : &*found;
}

// The checks come before the first change to list_, so a refusal leaves the list as it was.
Refusal<void> UserProfiles::put(std::optional<std::string_view> current, UserProfile profile,
                                const registry::Registry& registry) {
  auto name = check_name(profile.name, registry, current);
  if (!name) return sys::fail(name.error());
  profile.name = std::move(*name);
  if (!known_choices(profile, registry.defaults())) return sys::fail(kInternal);
  // Replacing keeps the profile's place and is not subject to the limit, so a full list can still
  // be edited. If `current` is no longer in the list, the profile is added as new.
  if (current) {
    const auto found = std::find_if(list_.begin(), list_.end(),
                                    [&](const UserProfile& kept) { return same_name(kept.name, *current); });
    if (found != list_.end()) {
      *found = std::move(profile);
      return {};
    }
  }
  if (list_.size() >= registry.defaults().profile.user_max) return sys::fail(kFull);
  list_.push_back(std::move(profile));
  return {};
}

// False when no name matched. Built-in names are refused by check_name(), so asking to remove one
// finds nothing.
bool UserProfiles::remove(std::string_view name) {
  const auto removed = std::erase_if(list_, [&](const UserProfile& profile) { return same_name(profile.name, name); });
  return removed > 0;
}

}  // namespace core_ops::profiles
