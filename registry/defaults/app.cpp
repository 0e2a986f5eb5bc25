/*
 * Turns colour text into channel values and puts theme colours into SVG text; parsing gives no
 * value for malformed text, while painting inserts the theme's strings exactly as they stand.
 */
#include "registry/defaults/app.hpp"

#include "registry/text.hpp"

namespace registry::defaults {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// The caller must pass at least two characters, since both are indexed directly; "1f" gives 1 * 16
// + 15 = 31.
std::optional<std::uint8_t> hex_pair(std::string_view two) {
  const auto high = hex_digit(two[0]);
  const auto low = hex_digit(two[1]);
  if (!high || !low) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
  // Requiring exactly 7 characters guarantees that each slice below holds two.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  const auto red = hex_pair(text.substr(1, 2));
  const auto green = hex_pair(text.substr(3, 2));
  const auto blue = hex_pair(text.substr(5, 2));
  if (!red || !green || !blue) return std::nullopt;
  return Rgb{*red, *green, *blue};
}

std::string AppBrand::paint(std::string_view svg, const AppTheme& theme) {
  return text::replace_all(text::replace_all(std::string(svg), "currentColor", theme.ink), "AccentColor",
                           theme.accent);
}

}  // namespace registry::defaults
