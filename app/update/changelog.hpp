#pragma once
// The list of changes the web site publishes beside the release manifest: one entry per
// version, with its date and its notes per interface language.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/update/transfer.hpp"
#include "core-log/oplog.hpp"
#include "registry/registry.hpp"
#include "sys/result.hpp"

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

  // The notes of `language`, else of `fallback`, else of the first language in byte order;
  // empty when the entry has none.
  [[nodiscard]] const std::vector<std::string>& notes_in(std::string_view language, std::string_view fallback) const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// How `load` uses the saved copy.
enum class Cache : std::uint8_t {
  Saved = 0,         // the saved copy only; never fetch
  SavedIfKnown = 1,  // the saved copy when it has the asked version; otherwise fetch
  Fetch = 2,         // fetch, whatever is saved
};

// One member of an entry as notes: the name and the value's string elements trimmed, blank
// ones left out; none when the value is not an array or nothing is left.
[[nodiscard]] std::optional<std::pair<std::string, std::vector<std::string>>> notes_member(
    std::string_view name, const nlohmann::json& value);

// The entries of a changelog file, newest first (the file's order among equal versions);
// objects without a valid "version", and later ones of a version already taken, are skipped.
// The error is the JSON reader's text, or "не масив".
[[nodiscard]] sys::Result<std::vector<Entry>, std::string> parse(std::string_view bytes);

// The best list there is: fetched, else saved, else none. A fetched list that parses replaces
// the saved copy at `saved` (when given) as a whole; whatever fails is logged, nothing throws.
// A fetch that `cancelled` stops (the window is closing) counts as failed.
[[nodiscard]] std::optional<std::vector<Entry>> load(const update::Fetch& fetch, const registry::Registry& registry,
                                                     std::string_view homepage, std::string_view asked, Cache policy,
                                                     const std::optional<std::filesystem::path>& saved,
                                                     core_log::OpLog& log, const update::CancelTest& cancelled = {});

// Whether an entry's version equals `version` (numbers and identifiers as written).
[[nodiscard]] bool has(const std::vector<Entry>& entries, std::string_view version);

// Copies of the entries with lower < version <= upper, in list order; no lower bound when
// `lower` is none or invalid, nothing when `upper` is invalid.
[[nodiscard]] std::vector<Entry> between(const std::vector<Entry>& entries, std::optional<std::string_view> lower,
                                         std::string_view upper);

}  // namespace app::changelog
