#pragma once

// Hints for setting up a new archive: split it into volumes when a mail or file-system limit
// would be exceeded, and warn that the recipient needs this program when it is encrypted.

#include "core-log/catalog.hpp"
#include "core-ops/event.hpp"
#include "registry/registry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core_ops::suggest {

struct SuggestInput {
  std::optional<std::uint64_t> volume;  // the size of each volume; none when not split
  std::uint64_t total = 0;              // bytes of the sources
  bool password = false;
};

struct Suggestion {
  std::vector<std::pair<std::string_view, std::string>> args;  // (placeholder, value), in order
  std::string_view msg_id;

  // An information notice of the suggestion, without entry.
  [[nodiscard]] Notice notice(const core_log::Catalog& catalog) const;

  friend bool operator==(const Suggestion&, const Suggestion&) = default;
};

// In the order "suggest.needs_app", "suggest.volumes_fs", "suggest.volumes_mail", each only
// when it applies. Never fails: a missing table or preset only leaves its hint out.
[[nodiscard]] std::vector<Suggestion> suggestions(const SuggestInput& input, const registry::Registry& registry);

}  // namespace core_ops::suggest
