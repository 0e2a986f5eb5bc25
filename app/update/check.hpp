#pragma once
// Whether a newer release exists, and what the window may offer for it: an install in place
// or only a link to the download page.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/update/release.hpp"
#include "app/update/transfer.hpp"
#include "core-log/oplog.hpp"
#include "registry/registry.hpp"

namespace app::update {

// What updating may do.
enum class How : std::uint8_t { Off = 0, Page = 1, Install = 2 };

// The release-signing key of the settings: 32 bytes of Base64; none when empty or malformed.
[[nodiscard]] std::optional<std::array<std::uint8_t, 32>> public_key(const registry::Registry& registry);

// Off when the feature "update" is switched off, Page when "update_install" is, else Install.
[[nodiscard]] How how(const registry::Registry& registry);

struct CheckContext {
  const registry::Registry& registry;
  std::string homepage;
  std::string running;  // the running version
  std::optional<std::string> os_key;  // this system's key in the manifest
};

struct CheckOutcome {
  enum class Kind : std::uint8_t { Failed, NothingNew, Found };
  Kind kind = Kind::Failed;
  std::optional<Release> release;  // exactly when found

  friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
};

// Fetches and reads the manifest, picks this system's build of this edition and compares its
// version with the running one. Every step and failure is written to `log`. A fetch that
// `cancelled` stops (the window is closing) fails the check.
[[nodiscard]] CheckOutcome check(const Fetch& fetch, const CheckContext& context, core_log::OpLog& log,
                                 const CancelTest& cancelled = {});

}  // namespace app::update
