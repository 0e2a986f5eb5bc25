#pragma once

// Time texts of the logs, all in UTC: record stamps, day-folder names and their strict parsing.
// Calendar dates are proleptic Gregorian; day 0 is 1970-01-01.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core_log {

// A wall-clock instant relative to the Unix epoch; it may lie before it.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// The clocks a log reads. Injected, so tests decide what time it is.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual Instant now() const = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  [[nodiscard]] Instant now() const override;
  [[nodiscard]] std::chrono::steady_clock::time_point monotonic() const override;
};

}  // namespace core_log

namespace core_log::time {

// Whole seconds since the epoch rounded towards minus infinity, and the non-negative rest.
struct Split {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
};
[[nodiscard]] Split split(Instant instant);

struct Civil {
  std::int64_t year = 0;
  unsigned month = 0;  // 1..12
  unsigned day = 0;    // 1..31
  friend bool operator==(const Civil&, const Civil&) = default;
};

[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
[[nodiscard]] Civil civil_from_days(std::int64_t days);

// The UTC day an instant falls on.
[[nodiscard]] std::int64_t day_number(Instant instant);

// "2024-03-05T07:08:09.123Z": milliseconds truncated, never rounded up.
[[nodiscard]] std::string rfc3339(Instant instant);
// "2024-03-05"
[[nodiscard]] std::string day_name(Instant instant);
// The day number of a text that is exactly a day-folder name of a real date, else none.
[[nodiscard]] std::optional<std::int64_t> parse_day(std::string_view text);

// Nanoseconds since the epoch, negative before it.
[[nodiscard]] std::int64_t unix_nanos(Instant instant);

}  // namespace core_log::time
