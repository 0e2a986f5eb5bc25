/*
 * Checks which texts get isolation marks, how messages render in both writing directions, and how
 * instants turn into local dates and times. Registries are switched to a named language and clocks
 * are given a fixed offset, so no result depends on the machine's time zone. The last test renders
 * thousands of instants and compares them line by line with the output of a Python script.
 */
#include "app/text/text.hpp"

#include "registry/registry.hpp"
#include "sys/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using app::text::isolate;
using app::text::Tr;

constexpr std::string_view kFsi = "\u2068";
constexpr std::string_view kPdi = "\u2069";

registry::Registry registry_in(std::string_view code) {
  auto registry = registry::Registry::fixed();
  registry.localize(code);
  return registry;
}

// Changes a copy, so the registry's own clock keeps its offset. Tr stores only a pointer to the
// clock, so the result must be kept in a variable that outlives the Tr.
registry::Live clock_at(const registry::Registry& registry, std::int64_t offset) {
  registry::Live live = registry.live();
  live.utc_fixed = offset;
  return live;
}

TEST(AppTextIsolate, WrapsLettersAndSeparatorsOnly) {
  const struct {
    const char* text;
    bool wrapped;
  } cases[] = {
      {"report.pdf", true},
      {"/", true},
      {"\\", true},
      {"Звіт 2024", true},
      {"تقرير", true},
      {"報告", true},
      {"x", true},
      {"123-45", false},
      {"42", false},
      {"", false},
      {"  ,.;:!?()", false},
      {"١٢٣", false},  // Arabic-Indic digits are not letters
      {"€ 5 %", false},
      {"\xFF", false},  // a broken byte is no letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Built from the marks and the raw text, so a wrapped text must also keep its content
    // unchanged between them.
    const std::string expected =
        c.wrapped ? std::string(kFsi) + c.text + std::string(kPdi) : std::string(c.text);
    EXPECT_EQ(isolate(c.text), expected);
  }
}

TEST(AppTextTr, RightToLeftIsolatesArgumentsThatHoldLetters) {
  const auto arabic = registry_in("ar");
  ASSERT_TRUE(arabic.messages().rtl());
  const Tr tr(arabic);
  const std::string sentence = tr.r("warn.name_double_ext", {{"name", "report.pdf"}});
  EXPECT_NE(sentence.find(std::string(kFsi) + "report.pdf" + std::string(kPdi)), std::string::npos) << sentence;
  EXPECT_EQ(sentence, arabic.messages().render("warn.name_double_ext",
                                               {{"name", std::string(kFsi) + "report.pdf" + std::string(kPdi)}}));

  // A number given as an argument becomes digits, which hold no letter, so even the Arabic message
  // has no mark.
  const std::string counted = tr.r("warn.name_double_ext", {{"name", 42}});
  EXPECT_NE(counted.find("42"), std::string::npos);
  EXPECT_EQ(counted.find(kFsi), std::string::npos) << counted;

  // A left-to-right language renders the arguments untouched.
  const auto english = registry_in("en");
  EXPECT_EQ(Tr(english).r("warn.name_double_ext", {{"name", "report.pdf"}}),
            "Double extension — possibly a disguised program: report.pdf");
  // A missing key renders as the key itself.
  EXPECT_EQ(Tr(english).r("ui.no_such_key"), "ui.no_such_key");
}

TEST(AppTextTr, DatesTimesAndShortcuts) {
  const auto english = registry_in("en");
  const auto utc = clock_at(english, 0);
  const Tr tr(english, utc);
  EXPECT_EQ(tr.ymd(2024, 3, 7), "03/07/2024");
  EXPECT_EQ(tr.ymd(-44, 12, 31), "12/31/-44");
  // One nanosecond before 1970 floors to second -1, which is second 86399 of the previous day.
  EXPECT_EQ(tr.time(-1), "23:59");
  EXPECT_EQ(tr.time(0), "00:00");
  EXPECT_EQ(tr.date_time(0), "01/01/1970 00:00");
  // The temporary registry lives until the end of the full expression, so the pointer Tr holds is
  // still valid during the call.
  EXPECT_EQ(Tr(registry_in("uk"), utc).date_time(0), "01.01.1970 00:00");
  EXPECT_EQ(Tr(registry_in("zh"), utc).ymd(2024, 3, 7), "2024/03/07");

  // Offsets far beyond any instant a clock gives saturate instead of wrapping.
  const auto far_ahead = clock_at(english, std::numeric_limits<std::int64_t>::max());
  // The sum saturates at 9223372036854775807 seconds, which is 55807 seconds into its day:
  // 15:30:07.
  EXPECT_EQ(Tr(english, far_ahead).time(std::numeric_limits<std::int64_t>::max()), "15:30");

  EXPECT_EQ(tr.shortcut("f"), "Ctrl+F");
  EXPECT_EQ(tr.shortcut("ß"), "Ctrl+SS");  // full upper-casing
  EXPECT_EQ(tr.shortcut(","), "Ctrl+,");
  EXPECT_EQ(tr.shortcut("f", "macos"), "⌘F");
}

// Every instant from -2^62 to 2^62 ns, rendered at three offsets, matches python3's datetime.
TEST(AppTextTr, DateTimeMatchesPythonDatetime) {
  if (!sys::testing::have_tool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  // 2^62 nanoseconds are about 146 years, so the range runs from 1823 to 2116 and the sums below
  // stay inside 64 bits.
  const std::int64_t limit = std::int64_t{1} << 62;
  std::vector<std::int64_t> instants = {-limit, limit, 0, -1, 1, -1'000'000'000, 999'999'999,
                                        // 2000-02-29, 2100-03-01 and 1900-03-01 at midnight UTC
                                        951'782'400'000'000'000, 4'107'542'400'000'000'000,
                                        -2'203'891'200'000'000'000};
  // One nanosecond on each side of midnight: the earlier one must still show 23:59 of the day
  // before, such as 02/28/2100 ahead of 03/01/2100.
  for (std::int64_t day_edge : {951'782'400LL, 4'107'542'400LL, -2'203'891'200LL}) {
    instants.push_back(day_edge * 1'000'000'000 - 1);
    instants.push_back(day_edge * 1'000'000'000 + 1);
  }
  // The fixed seed draws the same instants on each run, so a failure can be repeated.
  std::mt19937_64 rng(69);
  std::uniform_int_distribution<std::int64_t> any(-limit, limit);
  for (int i = 0; i < 2000; ++i) instants.push_back(any(rng));
  // 13 hours 45 minutes is not a whole number of hours, so the minutes must shift as well.
  const std::int64_t offsets[] = {-12 * 3600, 0, 13 * 3600 + 45 * 60};

  sys::testing::TempDir dir;
  std::ostringstream input;
  // The offset is the outer loop and the instant the inner one. The comparison below must nest the
  // same way, because lines are matched by position alone.
  for (const auto offset : offsets)
    for (const auto t : instants) input << t << ' ' << offset << '\n';
  sys::testing::write_text(dir / "instants", input.str());
  // Python's // rounds down, also for negative numbers, as the seconds in Tr must. The script
  // prints the month first to match the English messages.
  sys::testing::write_text(dir / "oracle.py", R"(import sys
from datetime import datetime, timedelta
for line in open(sys.argv[1]):
    t, offset = map(int, line.split())
    local = datetime(1970, 1, 1) + timedelta(seconds=t // 10**9 + offset)
    print(f"{local.month:02}/{local.day:02}/{local.year} {local.hour:02}:{local.minute:02}")
)");
  // One run of the script answers all 3 * 2016 = 6048 lines, instead of one process for each
  // instant.
  const auto expected = sys::testing::command_output(
      "/usr/bin/python3 " + sys::testing::shell_quote((dir / "oracle.py").string()) + " " +
      sys::testing::shell_quote((dir / "instants").string()));
  ASSERT_TRUE(expected);

  const auto english = registry_in("en");
  std::istringstream lines(*expected);
  for (const auto offset : offsets) {
    const auto clock = clock_at(english, offset);
    const Tr tr(english, clock);
    for (const auto t : instants) {
      std::string line;
      // Stops the test if the script printed fewer lines than were asked for.
      ASSERT_TRUE(std::getline(lines, line));
      ASSERT_EQ(tr.date_time(t), line) << "t=" << t << " offset=" << offset;
    }
  }
}

}  // namespace
