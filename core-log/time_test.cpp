/*
 * Checks the time texts against fixed examples, against their own inverse and against the system's
 * date tool. The fixed cases sit on the edges: the epoch, midnight, leap days and malformed names.
 * The round trip covers the calendar arithmetic far beyond the years an Instant can hold, and the
 * comparison with date guards against a mistake that both directions share. Where date is not
 * installed, those tests are skipped.
 */
#include "core-log/time.hpp"

#include "core-log/test_support.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace core_log {
namespace {

using testing::at;

Instant from_nanos(std::int64_t ns) { return Instant(std::chrono::nanoseconds(ns)); }

TEST(TimeText, FormatsInstantsInUtcWithTruncatedMilliseconds) {
  struct Case {
    Instant instant;
    std::string_view text;
    std::string_view day;
    std::int64_t day_number;
  };
  // Rounding up would show in the last case of 2024, where 999,900,000 ns has to stay .999 and not
  // spill into 2025. Exactly one day before the epoch is still day -1, since flooring an exact
  // multiple takes nothing more away.
  const Case cases[] = {
      {from_nanos(0), "1970-01-01T00:00:00.000Z", "1970-01-01", 0},
      // Before the epoch the time of day stays non-negative.
      {from_nanos(-500'000'000), "1969-12-31T23:59:59.500Z", "1969-12-31", -1},
      {from_nanos(-1), "1969-12-31T23:59:59.999Z", "1969-12-31", -1},
      {from_nanos(-86'400'000'000'000), "1969-12-31T00:00:00.000Z", "1969-12-31", -1},
      {at(2024, 3, 5, 7, 8, 9, 123'987'000), "2024-03-05T07:08:09.123Z", "2024-03-05", 19787},
      {at(2024, 12, 31, 23, 59, 59, 999'900'000), "2024-12-31T23:59:59.999Z", "2024-12-31", 20088},
      {at(2024, 2, 29, 12), "2024-02-29T12:00:00.000Z", "2024-02-29", 19782},
      {at(1700, 1, 1), "1700-01-01T00:00:00.000Z", "1700-01-01", -98615},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(time::rfc3339(c.instant), c.text);
    EXPECT_EQ(time::day_name(c.instant), c.day);
    EXPECT_EQ(time::day_number(c.instant), c.day_number);
  }
}

TEST(TimeText, SplitsWithFloorBeforeTheEpoch) {
  EXPECT_EQ(time::split(from_nanos(-500'000'000)).secs, -1);
  EXPECT_EQ(time::split(from_nanos(-500'000'000)).nanos, 500'000'000u);
  // A whole negative second borrows nothing: the rest is 0 and the second stays -1, the same
  // second that holds the half-second case above.
  EXPECT_EQ(time::split(from_nanos(-1'000'000'000)).secs, -1);
  EXPECT_EQ(time::split(from_nanos(-1'000'000'000)).nanos, 0u);
}

TEST(TimeText, ParsesOnlyExactNamesOfRealDates) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> day;
  };
  // Several refusals come from different checks. "+024-01-05" has the right length and dashes and
  // fails on its first digit; the full-width digit takes three bytes, so that text is already too
  // long. 1900-02-29 is refused and 2000-02-29 accepted, because only century years divisible by
  // 400 are leap years.
  const Case cases[] = {
      {"1970-01-01", 0},
      {"2024-02-29", 19782},
      {"0000-03-01", -719468},
      {"9999-12-31", 2932896},
      {"2024-1-05", std::nullopt},
      {"2024_01_05", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2000-02-29", 11016},
      {"20240105", std::nullopt},
      {"2024-01-05 ", std::nullopt},
      {"2024-01-05.bak", std::nullopt},
      {"logs-2020-01-01", std::nullopt},
      {"+024-01-05", std::nullopt},
      {"2024-01-0５", std::nullopt},  // a full-width digit
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(time::parse_day(c.text), c.day);
  }
}

TEST(TimeText, CivilConversionsRoundTripOverFourCenturies) {
  // The range starts before 0000-03-01, where the era is negative, and runs past the year 9999,
  // about 26 eras in all. The assertion is fatal, so a broken formula reports one day and not
  // hundreds of thousands.
  for (std::int64_t day = -800'000; day <= 3'000'000; day += 7) {
    const time::Civil date = time::civil_from_days(day);
    ASSERT_EQ(time::days_from_civil(date.year, date.month, date.day), day);
  }
}

// Seconds spread over the years the clock can show, both sides of the epoch, with leap days
// and century years among them.
std::vector<std::int64_t> sample_seconds() {
  // Hand-picked edges: both sides of the epoch, the first and last second of 2000-02-29, the start
  // of 1900-03-01 and the last second of 2100-02-28, two century years without a leap day.
  std::vector<std::int64_t> secs = {0,           -1,          86'399,       -86'401,
                                    951'782'400, 951'868'799, -2'203'891'200, 4'107'542'399,
                                    1'709'622'489, 7'258'118'400};
  std::mt19937_64 random(42);
  // Nine thousand million seconds are 9e18 ns, just inside the signed 64-bit limit of about
  // 9.22e18. A wider range would overflow when the test multiplies by 1,000,000,000.
  std::uniform_int_distribution<std::int64_t> any(-9'000'000'000, 9'000'000'000);
  for (int i = 0; i < 200; ++i) secs.push_back(any(random));
  return secs;
}

TEST(TimeText, AgreesWithDate) {
  if (!sys::testing::have_tool("date")) GTEST_SKIP() << "date is not installed";
  const std::vector<std::int64_t> secs = sample_seconds();
  // The shell's printf repeats its format for each argument, giving one "@seconds" line per
  // sample. A single date process then reads them all from its standard input.
  std::string command = "printf '@%s\\n'";
  for (const std::int64_t s : secs) command += " " + std::to_string(s);
  command += " | date -u -f - '+%Y-%m-%dT%H:%M:%S %F'";
  const auto output = sys::testing::command_output(command);
  ASSERT_TRUE(output.has_value());
  std::istringstream lines(*output);
  for (const std::int64_t s : secs) {
    SCOPED_TRACE(s);
    std::string stamp;
    std::string day;
    // The stamp has a T and no blank inside, so each output line splits into exactly two words, in
    // the order of the samples.
    ASSERT_TRUE(lines >> stamp >> day);
    // The extra 654,321 ns are less than a millisecond and must vanish from the text, before the
    // epoch as well, where flooring still returns second s.
    const Instant instant = from_nanos(s * 1'000'000'000 + 654'321);
    EXPECT_EQ(time::rfc3339(instant), stamp + ".000Z");
    EXPECT_EQ(time::day_name(instant), day);
    EXPECT_EQ(time::parse_day(day), time::day_number(instant));
  }
}

TEST(TimeText, FarDayNamesAgreeWithDate) {
  if (!sys::testing::have_tool("date")) GTEST_SKIP() << "date is not installed";
  // Most of these days lie outside the range of an Instant, so only parse_day is compared and not
  // the stamp.
  for (const std::string_view day : {"0000-03-01", "0400-02-29", "1582-10-15", "9999-12-31"}) {
    SCOPED_TRACE(day);
    const auto output =
        sys::testing::command_output("date -u -d '" + std::string(day) + "' +%s");
    ASSERT_TRUE(output.has_value());
    // date prints the seconds at midnight UTC, an exact multiple of 86,400, so the division is
    // exact for negative values too.
    EXPECT_EQ(time::parse_day(day), std::stoll(*output) / 86'400);
  }
}

}  // namespace
}  // namespace core_log
