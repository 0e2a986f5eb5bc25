#pragma once

#include <algorithm>
#include <string_view>

namespace registry {

// Names the tables give to tags, fields, keys and messages: an ASCII letter, then ASCII
// letters, digits or underscores. Nothing else, so the names read the same in every locale.
[[nodiscard]] constexpr bool is_identifier(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || !letter(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [&](char c) { return letter(c) || digit(c) || c == '_'; });
}

}  // namespace registry
