#pragma once
// Version numbers of releases: three numbers and optional pre-release identifiers, ordered by
// the SemVer precedence rules, except that numeric identifiers compare as numbers even with
// leading zeros.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // empty for a release

  // "1.2.3", "1.2.3-rc.1", " 1.2.3+build.5 ": white space around, build metadata dropped,
  // leading zeros accepted. None for anything else.
  [[nodiscard]] static std::optional<Version> parse(std::string_view text);

  // Field by field, identifiers as strings ("01" is not "1").
  friend bool operator==(const Version&, const Version&) = default;
  // Precedence: "01" and "1" are equivalent, so this is a weak ordering.
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
};

// Whether both texts parse and the candidate comes after the current version.
[[nodiscard]] bool newer(std::string_view current, std::string_view candidate);

}  // namespace app::update
