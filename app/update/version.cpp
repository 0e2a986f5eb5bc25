/*
 * Reads version texts and orders them, which together decide whether a candidate is an update.
 * Parsing cuts the text into three numbers and a list of identifiers and gives none at the first
 * part that does not fit. Comparison looks at the numbers first, then at the identifiers pair by
 * pair.
 */
#include "app/update/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "registry/units.hpp"

namespace app::update {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number of ASCII digits only that fits 64 bits.
std::optional<std::uint64_t> number_of(std::string_view text) {
  // The digit test comes first, so that signs and empty text never reach the conversion.
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow lands here: 18446744073709551616 gives none, although it is all digits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Keeps empty parts, which the parser relies on to refuse "1..3" and "1.2.3.": the latter gives
// four parts, the last one empty.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::weak_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto number_a = number_of(a);
  const auto number_b = number_of(b);
  if (number_a && number_b) return *number_a <=> *number_b;
  if (number_a) return std::weak_ordering::less;  // numeric before alphanumeric
  if (number_b) return std::weak_ordering::greater;
  return a.compare(b) <=> 0;  // bytes, a proper prefix first
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  text = registry::units::trim(text);
  // Build metadata goes before the hyphen is sought, or "1.2.3+a-b" would seem to have a
  // pre-release.
  text = text.substr(0, text.find('+'));
  const std::size_t hyphen = text.find('-');
  const auto core = split(text.substr(0, hyphen), '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number_of(core[0]);
  const auto minor = number_of(core[1]);
  const auto patch = number_of(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  Version version{*major, *minor, *patch, {}};
  // Only the first hyphen separates, so "1.2.3-a-b" has the one identifier "a-b". A bare "1.2.3-"
  // yields one empty identifier and is refused.
  if (hyphen != std::string_view::npos) {
    for (const std::string_view identifier : split(text.substr(hyphen + 1), '.')) {
      if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), identifier_char))
        return std::nullopt;
      version.pre.emplace_back(identifier);
    }
  }
  return version;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto numbers = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      numbers != 0)
    return numbers;
  // A release comes after its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  const std::size_t common = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifiers(a.pre[i], b.pre[i]); order != 0) return order;
  }
  // All shared identifiers are equivalent, so the longer list comes later: "alpha" before
  // "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

bool newer(std::string_view current, std::string_view candidate) {
  const auto now = Version::parse(current);
  const auto next = Version::parse(candidate);
  return now && next && *next > *now;
}

}  // namespace app::update
