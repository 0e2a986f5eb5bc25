/*
 * Turns disk names into stored names and back, and rewrites single components so that a file
 * system with Windows rules takes them. The settings are first condensed into a NameRules value,
 * which the mapping reads but does not change. Mapping runs in a fixed order: component check,
 * character replacement, trailing run, reserved stem, second check, with each step working on the
 * output of the one before. Storing composes a name and records the form it had, and the way out
 * uses that form to decide whether to decompose again.
 */
#include "core-fs/names.hpp"

#include "core-fs/unicode.hpp"
#include "sys/utf8.hpp"

#include <algorithm>

namespace core_fs {
namespace {

// Each non-empty key contributes its first character; the schema already insists on one.
std::map<char32_t, std::string> by_first_character(const std::map<std::string, std::string>& table) {
  std::map<char32_t, std::string> result;
  for (const auto& [key, replacement] : table) {
    if (key.empty()) continue;
    std::size_t pos = 0;
    // Keys that share a first character collide here, and emplace keeps the earlier one in key
    // order: with "ab" and "ac", the replacement of "ab" stands.
    result.emplace(unicode::next_code_point(key, pos), replacement);
  }
  return result;
}

std::string_view before_first_dot(std::string_view name) {
  // Without a dot, find gives npos and min turns that into the full size; ".con" gives an empty
  // stem.
  return name.substr(0, std::min(name.find('.'), name.size()));
}

// The bytes are a view into the decoded text, so they hold only while that string is neither
// changed nor destroyed.
struct Decoded {
  char32_t c;
  std::string_view bytes;
};

std::vector<Decoded> decode(std::string_view text) {
  std::vector<Decoded> result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_code_point(text, pos);
    result.push_back({c, text.substr(start, pos - start)});
  }
  return result;
}

// Forbidden characters first, so a character listed there never counts as a control character.
MappedName replace_forbidden_and_control(std::string_view component, const NameRules& rules) {
  MappedName out;
  for (const auto& [c, bytes] : decode(component)) {
    if (auto hit = rules.forbidden_replace.find(c); hit != rules.forbidden_replace.end()) {
      out.name += hit->second;
      if (c == U':') {
        out.issues.push_back(NameIssue::colon());
      } else {
        out.issues.push_back(NameIssue::forbidden(c));
      }
    } else if (c < 0x20 || c == 0x7F) {
      out.name += rules.control_replace;
      out.issues.push_back(NameIssue::control(c));
    } else {
      out.name += bytes;
    }
  }
  return out;
}

// Replaces the longest run at the end made only of keys of the trailing table.
void replace_trailing_run(MappedName& mapped, const NameRules& rules) {
  const std::vector<Decoded> chars = decode(mapped.name);
  std::size_t first = chars.size();
  while (first > 0 && rules.trailing_replace.count(chars[first - 1].c) != 0) --first;
  if (first == chars.size()) return;

  std::string tail;
  for (std::size_t i = first; i < chars.size(); ++i) tail += rules.trailing_replace.at(chars[i].c);
  // A byte offset, not a character index: in "ї. " the run starts at character 1 but byte 2. It is
  // taken before the resize, while the views still match the string.
  const auto cut = static_cast<std::size_t>(chars[first].bytes.data() - mapped.name.data());
  mapped.name.resize(cut);
  mapped.name += tail;
  mapped.issues.push_back(NameIssue::trailing());
}

}  // namespace

NameRules NameRules::from_settings(const FsSettings& settings) {
  const WindowsSettings& windows = settings.platform_windows;
  NameRules rules;
  rules.control_replace = windows.control_replace;
  rules.reserved_suffix = windows.reserved_suffix;
  rules.forbidden_replace = by_first_character(windows.forbidden_replace);
  rules.trailing_replace = by_first_character(windows.trailing_replace);
  // The lookup upper-cases the candidate but not these entries, so an entry in lower case would
  // match nothing.
  rules.reserved_names.insert(windows.reserved_names.begin(), windows.reserved_names.end());
  rules.name_max_bytes = settings.limits.name_max_bytes;
  rules.depth_max = settings.limits.depth_max;
  return rules;
}

bool NameRules::is_reserved(std::string_view name) const {
  std::string_view stem = before_first_dot(name);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return reserved_names.count(unicode::to_upper(stem)) != 0;
}

namespace names {

sys::Result<MappedName, PathReject> map_component(std::string_view component,
                                                  const NameRules& rules, bool keep, bool strict) {
  if (auto checked = path::check_component(component, rules); !checked) {
    return sys::fail(checked.error());
  }
  // Returning here means that strict has no effect together with keep.
  if (keep) return MappedName{std::string(component), {}};

  MappedName mapped = replace_forbidden_and_control(component, rules);
  replace_trailing_run(mapped, rules);
  // Tested on the mapped name, since the steps above can change the stem: "nul:x" is "nul：x" by
  // now and no longer reserved.
  if (rules.is_reserved(mapped.name)) {
    // The stem keeps its trailing spaces here, so the suffix goes in after them: for "CON .txt"
    // stem_end is 4, and "_" gives "CON _.txt".
    const std::size_t stem_end = before_first_dot(mapped.name).size();
    mapped.issues.push_back(NameIssue::reserved(mapped.name.substr(0, stem_end)));
    mapped.name.insert(stem_end, rules.reserved_suffix);
  }
  // This comes before the length check, so a changed name that also grew too long is refused as
  // WindowsName.
  if (strict && !mapped.issues.empty()) {
    return sys::fail(PathReject::with_component(PathReject::Kind::WindowsName, component));
  }
  // A replacement can make the name longer than the byte limit.
  if (auto checked = path::check_component(mapped.name, rules); !checked) {
    return sys::fail(checked.error());
  }
  return mapped;
}

StoredName archive_name(std::string_view disk_bytes) {
  if (sys::utf8::is_valid(disk_bytes)) {
    // The form is read from the disk bytes, because the composed name no longer shows it.
    return StoredName{unicode::to_nfc(disk_bytes), std::nullopt, name_form(disk_bytes)};
  }
  // Normalizing decodes lossily: every ill-formed sequence becomes U+FFFD.
  return StoredName{unicode::to_nfc(disk_bytes), std::string(disk_bytes), NameForm::Other};
}

std::string disk_name(std::string_view stored, NameForm recorded, bool restore_nfd) {
  // Nfd is recorded for text that equals its own decomposition, so decomposing the composed name
  // gives the same text back: é becomes e plus U+0301 again.
  if (restore_nfd && recorded == NameForm::Nfd) return unicode::to_nfd(stored);
  return unicode::to_nfc(stored);
}

// The composed form is tested first, so text that is in both forms, such as plain ASCII, counts as
// Nfc. A Maybe that composing changes goes on to the decomposed test, just as a No does.
NameForm name_form(std::string_view text) {
  switch (unicode::nfc_quick_check(text)) {
    case unicode::QuickCheck::Yes: return NameForm::Nfc;
    case unicode::QuickCheck::Maybe:
      if (unicode::to_nfc(text) == text) return NameForm::Nfc;
      break;
    case unicode::QuickCheck::No: break;
  }
  return unicode::nfd_quick_check(text) == unicode::QuickCheck::Yes ? NameForm::Nfd
                                                                    : NameForm::Other;
}

NameForm form_from_byte(std::uint8_t byte) {
  switch (byte) {
    case 0: return NameForm::Nfc;
    case 1: return NameForm::Nfd;
    default: return NameForm::Other;
  }
}

}  // namespace names
}  // namespace core_fs
