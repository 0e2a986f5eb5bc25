/*
 * Renders messages, dates and clock times in the interface language. Everything but the shortcut
 * label goes through Tr::r, which isolates arguments in right-to-left languages. Instants pass
 * through local_seconds first and are then split into day and time of day with flooring division,
 * so moments before 1970 land on the right day.
 */
#include "app/text/text.hpp"

#include "core-log/time.hpp"
#include "registry/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace app::text {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

bool needs_isolation(char32_t c) {
  return c == U'/' || c == U'\\' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

// Division in C++ truncates towards zero; this rounds down. For -1 / 86400 the quotient 0 becomes
// -1, the day before 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Expects n of zero or more; the callers pass parts of a date or a day.
std::string two_digits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::string isolate(std::string_view text) {
  const auto chars = registry::text::characters(text);
  if (std::none_of(chars.begin(), chars.end(), [](const auto& c) { return needs_isolation(c.code); }))
    return std::string(text);
  return "\u2068" + std::string(text) + "\u2069";
}

std::string Tr::r(std::string_view key, std::span<const Arg> args) const {
  const auto& messages = registry_->messages();
  if (!messages.rtl()) return messages.render(key, args);
  std::vector<Arg> isolated;
  isolated.reserve(args.size());
  // The wrapped copies live in this vector, which outlasts the render call below.
  for (const Arg& arg : args) isolated.emplace_back(arg.name, isolate(arg.text));
  return messages.render(key, isolated);
}

std::string Tr::ymd(std::int64_t year, unsigned month, unsigned day) const {
  return r("ui.date", {Arg("d", two_digits(day)), Arg("m", two_digits(month)), Arg("y", std::to_string(year))});
}

std::int64_t Tr::local_seconds(std::int64_t t) const {
  const std::int64_t seconds = floor_div(t, kNanosPerSecond);
  std::int64_t local = 0;
  // A sum can overflow only when both parts share a sign, so the sign of seconds picks the limit.
  if (__builtin_add_overflow(seconds, clock_->utc_offset(seconds), &local))
    local = seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return local;
}

std::string Tr::time(std::int64_t t) const {
  const std::int64_t local = local_seconds(t);
  // For local = -1 this gives -1 + 86400 = 86399, shown as 23:59.
  const std::int64_t of_day = local - floor_div(local, kSecondsPerDay) * kSecondsPerDay;
  return r("ui.time", {Arg("hour", two_digits(of_day / 3600)), Arg("min", two_digits(of_day % 3600 / 60))});
}

std::string Tr::date_time(std::int64_t t) const {
  const auto civil = core_log::time::civil_from_days(floor_div(local_seconds(t), kSecondsPerDay));
  return r("ui.date_time", {Arg("date", ymd(civil.year, civil.month, civil.day)), Arg("time", time(t))});
}

std::string Tr::shortcut(std::string_view key, std::string_view system) const {
  const std::string_view modifier = system == "macos" ? "ui.key_mod_mac" : "ui.key_mod";
  return registry_->messages().text(modifier) + registry::text::upper(key);
}

}  // namespace app::text
