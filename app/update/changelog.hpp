#pragma once
// The list of changes the web site publishes beside the release manifest: one entry per
// version, with its date and its notes per interface language.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace app::changelog {

struct Date {
  std::int64_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;

  friend bool operator==(const Date&, const Date&) = default;
};

struct Entry {
  std::optional<Date> date;
  std::string version;  // trimmed
  std::map<std::string, std::vector<std::string>> notes;  // language code → notes

  friend bool operator==(const Entry&, const Entry&) = default;
};

// One member of an entry as notes: the name and the value's string elements trimmed, blank
// ones left out; none when the value is not an array or nothing is left.
[[nodiscard]] std::optional<std::pair<std::string, std::vector<std::string>>> notes_member(
    std::string_view name, const nlohmann::json& value);

}  // namespace app::changelog
