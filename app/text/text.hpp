#pragma once
// The texts the window shows, in the interface language: messages with named arguments, dates,
// clock times and shortcut labels. In a right-to-left language every argument that holds
// letters or a path separator is isolated, so a Latin file name or a path keeps its own
// direction inside an Arabic sentence.

#include "registry/messages.hpp"
#include "registry/platform.hpp"
#include "registry/registry.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace app::text {

// The text between U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE when it holds
// a letter (Unicode Alphabetic) or a "/" or "\"; otherwise an unchanged copy (digits, spaces,
// punctuation and symbols read the same in either direction).
[[nodiscard]] std::string isolate(std::string_view text);

// A copyable handle over a borrowed registry; it has no state of its own, so a new one made
// after the registry switches language speaks the new language.
class Tr {
 public:
  using Arg = registry::messages::Arg;

  explicit Tr(const registry::Registry& registry) : Tr(registry, registry.live()) {}
  // Local time from `clock` instead of the registry's measurements (a fixed offset in tests).
  Tr(const registry::Registry& registry, const registry::Live& clock) : registry_(&registry), clock_(&clock) {}

  // The message of `key` with its named arguments; in a left-to-right language the arguments
  // are passed through as they are.
  [[nodiscard]] std::string r(std::string_view key, std::span<const Arg> args = {}) const;
  [[nodiscard]] std::string r(std::string_view key, std::initializer_list<Arg> args) const {
    return r(key, std::span<const Arg>(args.begin(), args.size()));
  }

  // A calendar date by "ui.date": day and month with two digits at least, the year as it is.
  [[nodiscard]] std::string ymd(std::int64_t year, unsigned month, unsigned day) const;
  // The local clock time ("ui.time") of `t`, nanoseconds since 1970 UTC.
  [[nodiscard]] std::string time(std::int64_t t) const;
  // The local date and time ("ui.date_time") of `t`, nanoseconds since 1970 UTC.
  [[nodiscard]] std::string date_time(std::int64_t t) const;
  // The label of the command modifier with `key` in upper case: "ui.key_mod" ("Ctrl+") on
  // this system, "ui.key_mod_mac" ("⌘") for the macOS key.
  [[nodiscard]] std::string shortcut(std::string_view key,
                                     std::string_view system = registry::platform_key()) const;

 private:
  // Seconds since 1970 in local time, saturating at the limits of the type.
  [[nodiscard]] std::int64_t local_seconds(std::int64_t t) const;

  const registry::Registry* registry_;
  const registry::Live* clock_;
};

}  // namespace app::text
