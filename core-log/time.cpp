/*
 * Converts nanosecond instants to UTC texts and day-folder names back to day numbers, using
 * integer arithmetic only. An instant is split into seconds and a rest, the seconds into a day and
 * a time of day, and civil_from_days turns the day into a date. parse_day goes the other way
 * through days_from_civil and uses civil_from_days to confirm the date. Every step that can meet a
 * negative value rounds down, which keeps times before the epoch on the right day.
 */
#include "core-log/time.hpp"

#include <fmt/format.h>

namespace core_log {

Instant SystemClock::now() const {
  // The tick of system_clock depends on the standard library; the cast brings it to the
  // nanoseconds of Instant.
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point SystemClock::monotonic() const {
  return std::chrono::steady_clock::now();
}

}  // namespace core_log

namespace core_log::time {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Integer division rounded towards minus infinity.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // C++ division cuts towards zero, so -1 / 86,400 gives 0 with a remainder of -1. The signs
  // differ and the remainder is not zero, so the result becomes -1.
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

std::string date_text(const Civil& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

}  // namespace

Split split(Instant instant) {
  const std::int64_t ns = instant.time_since_epoch().count();
  const std::int64_t secs = floor_div(ns, kNanosPerSecond);
  // Flooring keeps the rest within 0 to 999,999,999, which fits 32 bits: -1 ns becomes second -1
  // and 999,999,999 ns.
  return {secs, static_cast<std::uint32_t>(ns - secs * kNanosPerSecond)};
}

// The era-based conversions: eras of 400 years (146 097 days) starting on 1 March of year 0,
// so the leap day is the last day of each shifted year.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February belong to the shifted year that began the March before. 2024-02-29 has y
  // = 2023 and m = 11, which makes it day 337 + 28 = 365 of that year.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t year_of_era = y - era * 400;                                  // [0, 399]
  const std::int64_t m = month > 2 ? std::int64_t{month} - 3 : std::int64_t{month} + 9;  // March = 0
  // Five months from March on have 153 days together, and the rounding spreads them as 31, 30, 31,
  // 30, 31: April, m = 1, starts at 155 / 5 = 31.
  const std::int64_t day_of_year = (153 * m + 2) / 5 + std::int64_t{day} - 1;      // [0, 365]
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;      // [0, 146096]
  // 719,468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146'097 + day_of_era - 719'468;
}

Civil civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t day_of_era = z - era * 146'097;  // [0, 146096]
  // Takes the leap days out before dividing by 365. On the last day of an era, 146,096 - 100 + 4 -
  // 1 = 145,999 gives year 399; without the last term it would be 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  // Inverts the month formula: day 30 gives 152 / 153 = 0, still March, and day 31 gives 157 / 153
  // = 1, April.
  const std::int64_t mp = (5 * day_of_year + 2) / 153;                          // March = 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::int64_t day_number(Instant instant) { return floor_div(split(instant).secs, kSecondsPerDay); }

std::string rfc3339(Instant instant) {
  const Split at = split(instant);
  const std::int64_t days = floor_div(at.secs, kSecondsPerDay);
  // Always 0 to 86,399, because the day was rounded down. Half a second before the epoch is day -1
  // and second 86,399, so 23:59:59.500.
  const std::int64_t of_day = at.secs - days * kSecondsPerDay;
  return fmt::format("{}T{:02}:{:02}:{:02}.{:03}Z", date_text(civil_from_days(days)), of_day / 3600,
                     of_day % 3600 / 60, of_day % 60, at.nanos / 1'000'000);
}

std::string day_name(Instant instant) { return date_text(civil_from_days(day_number(instant))); }

std::optional<std::int64_t> parse_day(std::string_view text) {
  // The length is tested first, so the fixed positions read here and below exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  unsigned digits[10] = {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    digits[i] = static_cast<unsigned>(text[i] - '0');
  }
  const std::int64_t year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const unsigned month = digits[5] * 10 + digits[6];
  const unsigned day = digits[8] * 10 + digits[9];
  if (month < 1 || month > 12 || day == 0) return std::nullopt;
  // A day past the end of its month comes back as a different date.
  const std::int64_t days = days_from_civil(year, month, day);
  // 2023-02-29 comes back as 2023-03-01 and is refused.
  if (civil_from_days(days) != Civil{year, month, day}) return std::nullopt;
  return days;
}

std::int64_t unix_nanos(Instant instant) { return instant.time_since_epoch().count(); }

}  // namespace core_log::time
