#pragma once

// What the settings readers leave open: how the values of the whole settings record relate to
// each other and to the format table. `Defaults::validate` runs every rule; these are the
// pieces the rule groups share, and the group of the application, platform and update rules.

#include "registry/defaults.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace registry::defaults {

using Findings = std::vector<std::string>;

template <class List, class Value>
[[nodiscard]] bool contains(const List& list, const Value& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Texts that name one thing: not empty, no "/", "\" or NUL.
[[nodiscard]] bool is_plain_name(std::string_view text);
// A plain name without any ".".
[[nodiscard]] bool is_dot_free_name(std::string_view text);
// Fit to be one file name in a folder: no "/" or "\", not "." or "..". May be empty.
[[nodiscard]] bool is_file_name(std::string_view text);

// An extension list: each entry lower case, not empty, without a leading dot, and no entry
// repeated. Findings name the list by `key`.
void check_ext_list(std::string_view key, const std::vector<std::string>& list, Findings& errors);

// True when `text` may not stand in for a character in Windows file names: empty, or holding
// a control character, "/" or one of the characters it would replace.
[[nodiscard]] bool bad_replacement(const std::set<std::string, std::less<>>& forbidden, std::string_view text);

// The rules of the application, the platform tables, the portable edition, the package, the
// context menu and the self-update, in their order.
void check_app_side(const Defaults& settings, Findings& errors);

}  // namespace registry::defaults
