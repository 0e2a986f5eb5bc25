#pragma once

// Settings with the values of the embedded defaults table, a clock the test sets by hand, and
// helpers to read the files a log wrote.

#include "core-log/oplog.hpp"
#include "core-log/settings.hpp"
#include "registry/lang.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace core_log::testing {

inline constexpr std::string_view kProduct = "Kestrix";

inline LogSettings default_log_settings() { return {90, false, "logs", "jsonl"}; }
inline HistorySettings default_history_settings() {
  return {{"create", "extract", "repair", "undo"}, 200};
}

// The base catalogue with a language laid over it, as the registry serves it.
inline registry::Messages messages(std::string_view code) {
  auto base = registry::catalog("uk", kProduct);
  if (!base || !*base) throw std::runtime_error("the base catalogue does not parse");
  if (code == "uk") return **base;
  auto language = registry::localize(**base, code);
  if (!language) throw std::runtime_error("the catalogue does not parse");
  return *language;
}

inline LogConfig config(std::string_view code = "en") {
  return {messages(code), default_log_settings(), default_history_settings(), nullptr};
}

// Time stands still until the test moves it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant wall = Instant{}) : wall_(wall.time_since_epoch().count()) {}

  [[nodiscard]] Instant now() const override {
    return Instant(std::chrono::nanoseconds(wall_.load()));
  }
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(mono_.load()));
  }

  void set(Instant wall) { wall_ = wall.time_since_epoch().count(); }
  void advance_monotonic(std::chrono::nanoseconds by) { mono_ += by.count(); }
  void advance(std::chrono::nanoseconds by) {
    wall_ += by.count();
    mono_ += by.count();
  }

 private:
  std::atomic<std::int64_t> wall_;
  std::atomic<std::int64_t> mono_{1'000'000'000};
};

inline registry::EnvLookup no_env() {
  return [](std::string_view) { return std::optional<std::string>(); };
}

// An instant from a UTC date and time.
inline Instant at(std::int64_t year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                  int second = 0, std::int64_t nanos = 0) {
  const std::int64_t days = time::days_from_civil(year, month, day);
  return Instant(std::chrono::nanoseconds(
      ((days * 86'400 + hour * 3600 + minute * 60 + second) * 1'000'000'000) + nanos));
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace core_log::testing
