#pragma once

// The list of past operations, read afresh from the last line of every log file. A log whose
// last line is a readable summary is a past operation; everything else is passed over.

#include "core-log/settings.hpp"
#include "core-log/summary.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace core_log::history {

enum class State : std::uint8_t { Done = 0, Partial = 1, Failed = 2, Cancelled = 3 };

// First rule that applies: cancelled; fatal or interrupted; skipped entries or errors; done.
[[nodiscard]] State state_of(const OpSummary& summary);

struct Item {
  std::string op;
  std::filesystem::path log;
  std::optional<std::filesystem::path> archive;
  std::optional<std::filesystem::path> folder;
  std::int64_t ended = 0;
  std::uint64_t processed = 0;
  std::uint64_t bytes = 0;
  State state = State::Done;

  friend bool operator==(const Item&, const Item&) = default;
};

// The summary on the last non-empty line of the file, or none. Only the end of the file is
// read, backwards, in blocks of at most 4096 bytes.
[[nodiscard]] std::optional<OpSummary> read_summary(const std::filesystem::path& file);

// The rows of [history].ops under `root`, newest day first and newest `ended` first within a
// day, at most [history].max; quiet operations never appear. Never fails.
[[nodiscard]] std::vector<Item> read(const std::filesystem::path& root, const LogSettings& log,
                                     const HistorySettings& history);

}  // namespace core_log::history
